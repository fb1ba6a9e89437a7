cmake_minimum_required(VERSION 3.22)

# Fails when a source folder includes a folder it may not: each layer sees only the layers
# it builds on (core sees nothing of ours; db sees core; export sees core and db; platform and
# widgets see core alone, and are siblings that never see each other; dialogs see core, db and
# widgets; app sees all of these and pg; options sees core; the launcher sees core, db, options
# and icon; the command-line tool sees core, db, export and pg, PostgreSQL's inventories, which
# sees core and db),
# so no folder includes one that includes it back. Run by CTest as "layers".
set(allowed_core "")
set(allowed_db "core")
set(allowed_export "core;db")
set(allowed_platform "core")
set(allowed_widgets "core")
set(allowed_dialogs "core;db;widgets")
set(allowed_app "core;db;export;platform;widgets;dialogs;pg")
set(allowed_options "core")
set(allowed_icon "")
set(allowed_launcher "core;db;options;icon")
set(allowed_tool "core;db;export;pg")
set(allowed_pg "core;db")
set(layers core db export platform widgets dialogs app options icon launcher tool pg)

set(failures "")
foreach(layer ${layers})
    file(GLOB_RECURSE sources "${SOURCE_DIR}/src/${layer}/*.h" "${SOURCE_DIR}/src/${layer}/*.cpp"
         "${SOURCE_DIR}/src/${layer}/*.in")
    foreach(source ${sources})
        file(STRINGS "${source}" includes REGEX "^#include \"[a-z]+/")
        foreach(line ${includes})
            string(REGEX REPLACE "^#include \"([a-z]+)/.*" "\\1" folder "${line}")
            if(NOT folder IN_LIST layers)
                continue()
            endif()
            if(NOT folder STREQUAL layer AND NOT folder IN_LIST allowed_${layer})
                file(RELATIVE_PATH shown "${SOURCE_DIR}" "${source}")
                list(APPEND failures "${shown}: ${line} (src/${layer} may include: ${allowed_${layer}})")
            endif()
        endforeach()
    endforeach()
endforeach()

# The core, the database layers, the export and the command-line tool never see a widget or
# Qt Gui.
file(GLOB_RECURSE db_sources "${SOURCE_DIR}/src/core/*" "${SOURCE_DIR}/src/db/*"
     "${SOURCE_DIR}/src/export/*" "${SOURCE_DIR}/src/pg/*" "${SOURCE_DIR}/src/tool/*")
foreach(source ${db_sources})
    file(STRINGS "${source}" gui_lines REGEX "QtWidgets|QWidget|QtGui|QGui|QApplication")
    if(gui_lines)
        file(RELATIVE_PATH shown "${SOURCE_DIR}" "${source}")
        list(APPEND failures "${shown}: uses Qt Gui or widgets")
    endif()
endforeach()

if(failures)
    list(JOIN failures "\n" text)
    message(FATAL_ERROR "Layering broken:\n${text}")
endif()
message(STATUS "Layering holds")
