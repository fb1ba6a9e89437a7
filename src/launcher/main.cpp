#include "Launcher.h"
#include "core/Secrets.h"
#include "icon/AppIcon.h"
#include "options/CommandLine.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>

#include <cstdio>

namespace {

// Says why on standard error and in a box: started from a menu, there is no terminal to read.
int showFailure(int argc, char **argv, const QString &said)
{
    const QString message = db::withoutSecrets(said);
    std::fprintf(stderr, "rackmere-launcher: %s\n", message.toLocal8Bit().constData());
    QApplication app(argc, argv);
    QGuiApplication::setDesktopFileName(QStringLiteral("net.frostjam.Rackmere"));
    QApplication::setWindowIcon(rackmereIcon());
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Rackmere"),
                    QStringLiteral("Rackmere cannot start.") + QLatin1Char('\n') + QLatin1Char('\n') +
                        message,
                    QMessageBox::Ok);
    box.setObjectName(QStringLiteral("launchFailureBox"));
    box.setTextFormat(Qt::PlainText);
    box.exec();
    return 1;
}

// Says what went wrong with a step the start does not depend on, then lets the start go on.
void showWarning(int argc, char **argv, const QString &said)
{
    const QString message = db::withoutSecrets(said);
    std::fprintf(stderr, "rackmere-launcher: %s\n", message.toLocal8Bit().constData());
    QApplication app(argc, argv);
    QGuiApplication::setDesktopFileName(QStringLiteral("net.frostjam.Rackmere"));
    QApplication::setWindowIcon(rackmereIcon());
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Rackmere"), message, QMessageBox::Ok);
    box.setObjectName(QStringLiteral("backupWarningBox"));
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication::setApplicationName(QStringLiteral("rackmere-launcher"));
    QCoreApplication::setApplicationVersion(QStringLiteral(RACKMERE_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Starts Rackmere on the inventory in $XDG_DATA_HOME/Rackmere (~/.local/share/Rackmere),\n"
        "creating an empty one the first time.\n"
        "Qt's own options (-platform, -style, ...) are passed on to the program."));
    const QCommandLineOption team(
        QStringLiteral("team"),
        QStringLiteral(
            "Start Rackmere on the team's inventory instead: the PostgreSQL database of the "
            "connection service rackmere in ~/.pg_service.conf, the password from ~/.pgpass or else "
            "asked for in a box."));
    parser.addOption(team);
    if (const std::optional<int> status = options::parseOrAnswer(parser, argc, argv))
        return *status;

    // Everything else on the command line is one of Qt's options: the program gets them too.
    QStringList forwarded;
    for (int i = 1; i < argc; ++i) {
        const QString argument = QString::fromLocal8Bit(argv[i]);
        if (argument != QLatin1String("--team") && argument != QLatin1String("-team"))
            forwarded.append(argument);
    }
    // Taken: the passwords among them are overwritten where ps reads them. The program they are
    // passed on to does the same with its own.
    db::hideSecretsInArguments(argc, argv);
    db::keepSecretsOutOfLog();

    try {
        const QString self = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
        // The team's database has no file to prepare or copy: the team's server keeps it.
        if (parser.isSet(team))
            launcher::startProgram(launcher::findProgram(QFileInfo(self).absolutePath()),
                                   launcher::teamInventory, forwarded);
        const QString folder = launcher::dataFolder();
        // One window per inventory: a start while it is open brings that window forward, before
        // a backup or anything else touches the file.
        if (launcher::raiseOpenWindow(QDir(folder).filePath(QStringLiteral("Rackmere.db"))))
            return 0;
        const QString inventory = launcher::prepareInventory(folder);

        // Every start after a change leaves a restorable copy. One that cannot be made is
        // told, and the window starts all the same: the inventory is left as it was.
        if (const QString problem = launcher::backUpInventory(inventory, folder); !problem.isEmpty())
            showWarning(argc, argv, problem);
        // Only a matter of speed, and whatever keeps the index out (a damaged or locked file)
        // the window reports itself: said on standard error alone.
        if (const QString problem = launcher::addMissingNicknameIndex(inventory); !problem.isEmpty())
            std::fprintf(stderr, "rackmere-launcher: %s\n",
                         db::withoutSecrets(problem).toLocal8Bit().constData());

        const QString program = launcher::findProgram(QFileInfo(self).absolutePath());
        launcher::startProgram(program, folder, forwarded);
    } catch (const launcher::LaunchError &e) {
        return showFailure(argc, argv, e.message());
    }
}
