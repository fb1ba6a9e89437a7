#include "Startup.h"

#include "WindowListener.h"
#include "core/OpenWindow.h"
#include "dialogs/AddNewServerForm.h"
#include "pg/InventoryName.h"
#include "pg/OpenStore.h"
#include "widgets/ErrorHandler.h"
#include "widgets/Style.h"

#include <QApplication>

int runRackmere(QApplication &app, MainFormContext context)
{
    const QString databaseFile = context.databaseFile;
    TRackmereForm mainForm(std::move(context));
    // A refused database ends the program once its box is closed; the window is never shown.
    if (mainForm.startupRefused())
        return 0;

    // Created as part of the start sequence and never shown; "add" makes its own each time.
    TAddServerForm unusedAddDialog(pg::openStore(databaseFile), &mainForm);

    // A later start from the menu on the same file brings this window forward instead.
    // A database on a server is named by no file: windows on it are not brought forward.
    WindowListener listener(&mainForm);
    if (!pg::isPostgresUri(databaseFile))
        listener.listen(db::openWindowSocket(databaseFile));

    // Applied only now, so the start-up messages appear in the system's own look.
    runGuarded([&app]() { applyObsidianStyle(app); });

    mainForm.show();
    app.exec();
    return 0;
}
