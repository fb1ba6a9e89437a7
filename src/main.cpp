#include "BuildSettings.h"
#include "app/Startup.h"
#include "platform/Shell.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    app.setApplicationVersion(QStringLiteral(RACKMERE_FILE_VERSION));

    platform::DesktopShell shell;
    MainFormContext context;
    context.shell = &shell;
    return runRackmere(app, std::move(context));
}
