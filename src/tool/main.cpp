// rackmere-cli: the inventory from the command line. Qt Core and the database layer only, so
// it runs without a display.

#include "Commands.h"
#include "core/Secrets.h"
#include "pg/Password.h"
#include "pg/Waiting.h"

#include <QCoreApplication>

#include <csignal>
#include <cstring>
#include <memory>
#include <optional>

#include <unistd.h>

int main(int argc, char *argv[])
{
    // Beyond a file size limit (ulimit -f) a write then fails with EFBIG, which every command
    // reports as the failure of what it was writing, cleaning up, instead of dying unheard.
    std::signal(SIGXFSZ, SIG_IGN);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("rackmere-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral(RACKMERE_VERSION));
    // The window's bounds on every wait for a team's server, but one: a statement here may take a
    // whole inventory at once (a copy that replaces a million servers deletes them in one, about
    // half a minute), so the server gives each ten minutes rather than fifteen seconds.
    pg::Bounds bounds;
    bounds.statementTimeoutMs = 10 * 60 * 1000;
    pg::setBounds(bounds);
    // On a terminal, a password the server wants and none of libpq's sources holds is asked
    // there, without echo. Elsewhere nobody could answer: the message says where to put one.
    if (::isatty(STDIN_FILENO))
        pg::setDefaultPasswordPrompt(std::make_shared<pg::PasswordPrompt>(
            [](const QString &user, const QString &) -> std::optional<QString> {
                char *typed =
                    ::getpass(QStringLiteral("Password for user %1: ").arg(user).toLocal8Bit().constData());
                if (!typed)
                    return std::nullopt;
                const QString password = QString::fromLocal8Bit(typed);
                std::memset(typed, 0, std::strlen(typed));
                return password;
            }));
    // Qt reads the arguments from argv's memory: they are taken first, and the passwords among
    // them then overwritten there, so that ps shows none while the command runs.
    const QStringList arguments = QCoreApplication::arguments();
    db::hideSecretsInArguments(argc, argv);
    db::keepSecretsOutOfLog();
    return tool::runCommandLine(arguments);
}
