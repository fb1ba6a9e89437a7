#pragma once

#include <QIcon>

// Rackmere's icon in every size rendered from its drawing, built into the program, so the
// windows carry it whether or not the icon theme has it installed.
QIcon rackmereIcon();
