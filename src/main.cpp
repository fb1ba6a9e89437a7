#include "BuildSettings.h"
#include "app/Startup.h"
#include "core/Secrets.h"
#include "icon/AppIcon.h"
#include "options/CommandLine.h"
#include "pg/InventoryName.h"
#include "platform/Shell.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

namespace {

// Makes folder the working directory; says why on standard error when it cannot.
bool enterFolder(const QString &folder)
{
    std::error_code error;
    std::filesystem::current_path(std::filesystem::path(QFile::encodeName(folder).toStdString()), error);
    if (!error)
        return true;
    std::fprintf(stderr, "rackmere: cannot use %s as the working folder: %s\n",
                 QFile::encodeName(db::withoutSecrets(folder)).constData(), error.message().c_str());
    return false;
}

} // namespace

int main(int argc, char *argv[])
{
    // Qt takes its own options out of argv; the passwords are looked for in all of them.
    std::vector<char *> given(argv, argv + argc);
    QCoreApplication::setApplicationName(QStringLiteral("Rackmere"));
    QCoreApplication::setApplicationVersion(QStringLiteral(RACKMERE_FILE_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Keeps an inventory of servers in Rackmere.db in the working folder, or in a\n"
                       "PostgreSQL database a team shares.\n"
                       "Qt's own options (-platform, -style, ...) are accepted as well."));
    const QCommandLineOption inventory(
        QStringLiteral("inventory"),
        QStringLiteral("Open DIR/Rackmere.db: DIR becomes the working folder before anything else. "
                       "A postgresql:// URI instead opens the inventory in the PostgreSQL database it "
                       "names (the password from ~/.pgpass, the service file or PGPASSWORD, else asked "
                       "in a box)."),
        QStringLiteral("DIR"));
    parser.addOption(inventory);
    if (const std::optional<int> status = options::parseOrAnswer(parser, argc, argv))
        return *status;

    // A database on a server: the working folder stays, for the export file.
    const bool onServer = parser.isSet(inventory) && pg::isPostgresUri(parser.value(inventory));
    // Before anything else, so that every file name of the program is taken from there.
    if (parser.isSet(inventory) && !onServer && !enterFolder(parser.value(inventory)))
        return 1;

    MainFormContext context;
    if (onServer)
        context.databaseFile = parser.value(inventory);
    // The start-up box keeps its fixed words; a terminal also learns where the program looked.
    else if (!QFileInfo(context.databaseFile).isFile())
        std::fprintf(stderr, "rackmere: there is no %s in %s\n",
                     QFile::encodeName(context.databaseFile).constData(),
                     QFile::encodeName(db::withoutSecrets(QDir::currentPath())).constData());

    QApplication app(argc, argv);
    // The window lives long: a password in the URI would show in ps for all of it. Once the
    // options and Qt have read the arguments, the password's bytes are overwritten.
    db::hideSecretsInArguments(int(given.size()), given.data());
    db::keepSecretsOutOfLog();
    QGuiApplication::setDesktopFileName(QStringLiteral("net.frostjam.Rackmere"));
    QApplication::setWindowIcon(rackmereIcon());

    platform::DesktopShell shell;
    context.shell = &shell;
    return runRackmere(app, std::move(context));
}
