#include "BuildSettings.h"
#include "app/Startup.h"
#include "platform/Shell.h"

#include <QApplication>

#include <chrono>
#include <random>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    app.setApplicationVersion(QStringLiteral(RACKMERE_FILE_VERSION));

    platform::DesktopShell shell;
    std::mt19937 generator(unsigned(std::chrono::system_clock::now().time_since_epoch().count()));
    std::uniform_int_distribution<int> percent(0, 99);

    MainFormContext context;
    context.shell = &shell;
    context.drawPercent = [&]() { return percent(generator); };
    return runRackmere(app, std::move(context));
}
