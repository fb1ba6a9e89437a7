#include "Launcher.h"

#include "core/OpenWindow.h"
#include "core/Secrets.h"
#include "db/Backup.h"
#include "db/Check.h"
#include "db/Inventory.h"
#include "db/ServerStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QtGlobal>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace launcher {

namespace {

QString nativePath(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

QString reason(const std::error_code &error)
{
    return QString::fromLocal8Bit(error.message().c_str());
}

QString withFullStop(const QString &text)
{
    return text.endsWith(QLatin1Char('.')) ? text : text + QLatin1Char('.');
}

// Whether the process at the other end of socket runs as this user. Where the socket is not in
// the user's own runtime folder, another user could have taken its name first.
bool answeredByThisUser(const QLocalSocket &socket)
{
#ifdef SO_PEERCRED
    struct ucred peer = {};
    socklen_t size = sizeof peer;
    if (::getsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0)
        return false;
    return peer.uid == ::geteuid();
#else
    Q_UNUSED(socket);
    return true;
#endif
}

} // namespace

LaunchError::LaunchError(const QString &message) : std::runtime_error(message.toStdString()) {}

QString dataFolder()
{
    // A relative XDG_DATA_HOME is to be ignored; QStandardPaths of Qt 6.4 would take it as it
    // is, relative to wherever the launcher happened to start.
    const QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    const QString base =
        QDir::isAbsolutePath(dataHome) ? dataHome : QDir::homePath() + QStringLiteral("/.local/share");
    return QDir::cleanPath(base + QStringLiteral("/Rackmere"));
}

bool raiseOpenWindow(const QString &inventory)
{
    const QString name = db::openWindowSocket(inventory);
    if (name.isEmpty())
        return false;
    QLocalSocket socket;
    socket.connectToServer(name);
    // Nobody listening, or a name left behind by a copy that crashed: the start goes on.
    if (!socket.waitForConnected(2000) || !answeredByThisUser(socket))
        return false;
    socket.write(db::RaiseRequest);
    // A window busy with a long task reads the request once it is done; it is open either way.
    if (!socket.waitForBytesWritten(2000) || !socket.waitForReadyRead(10000) ||
        socket.readLine(64) != db::RaiseAnswer)
        std::fprintf(stderr,
                     "rackmere-launcher: Rackmere already has %s open; its window did not answer yet.\n",
                     QFile::encodeName(db::withoutSecrets(inventory)).constData());
    return true;
}

QString prepareInventory(const QString &folder)
{
    if (QFileInfo(folder).exists() && !QFileInfo(folder).isDir())
        throw LaunchError(QStringLiteral("The data folder %1 is a file, not a folder. It was left as it is.")
                              .arg(nativePath(folder)));
    std::error_code error;
    const std::filesystem::path folderPath(QFile::encodeName(folder).toStdString());
    std::filesystem::create_directories(folderPath, error);
    if (error || !QFileInfo(folder).isDir())
        throw LaunchError(
            QStringLiteral("The data folder %1 cannot be made: %2.")
                .arg(nativePath(folder), error ? reason(error) : QStringLiteral("it is not a folder")));

    const QString file = QDir(folder).filePath(QStringLiteral("Rackmere.db"));
    QFileInfo info(file);
    // A link counts as what it points to, as the program sees it; a link to nothing is left
    // alone rather than made into a new inventory somewhere else.
    if (!info.exists() && !info.isSymLink()) {
        try {
            db::createInventory(file);
        } catch (const db::DbError &e) {
            throw LaunchError(QStringLiteral("A new inventory cannot be made in %1: %2")
                                  .arg(nativePath(file), withFullStop(e.message())));
        }
        info.refresh();
    }

    if (info.isSymLink() && !info.exists())
        throw LaunchError(QStringLiteral("%1 is a link to %2, which does not exist. It was left as it is.")
                              .arg(nativePath(file), nativePath(info.symLinkTarget())));
    // The window would wait for ever on a named pipe, and a backup read a device.
    if (const QString special = db::specialFileProblem(file); !special.isEmpty())
        throw LaunchError(special + QStringLiteral(" It was left as it is."));
    return file;
}

QString backUpInventory(const QString &inventory, const QString &folder)
{
    const QString backups = QDir(folder).filePath(QStringLiteral("backups"));
    try {
        const db::FolderBackup done =
            db::backupInventoryInto(inventory, backups, backupsKept, db::WhenUnchanged::Skip);
        if (!done.notRemoved.isEmpty())
            return QStringLiteral("An older backup in %1 could not be removed: %2.")
                .arg(nativePath(backups), done.notRemoved.join(QStringLiteral(", ")));
        return QString();
    } catch (const db::DbError &error) {
        return QStringLiteral("No backup of the inventory could be made in %1: %2")
            .arg(nativePath(backups), withFullStop(error.message()));
    }
}

QString addMissingNicknameIndex(const QString &inventory)
{
    try {
        // A file of another version is the window's to refuse, and is not changed here.
        if (db::openServerStore(inventory, db::FileUse::Shared)->schemaVersion() != 1 ||
            db::hasNicknameIndex(inventory))
            return QString();
        if (db::optimizeInventory(inventory) == db::Optimized::IndexNameTaken)
            return QStringLiteral("%1 has an index named servers_by_nickname that is not on the servers' "
                                  "nicknames; the window may take long to show many servers.")
                .arg(nativePath(inventory));
        return QString();
    } catch (const db::DbError &error) {
        return QStringLiteral("The nickname index could not be added to %1: %2")
            .arg(nativePath(inventory), withFullStop(error.message()));
    } catch (const db::ConversionError &error) {
        return QStringLiteral("The nickname index could not be added to %1: %2")
            .arg(nativePath(inventory), withFullStop(QString::fromUtf8(error.what())));
    }
}

QString findProgram(const QString &launcherFolder)
{
    const QString beside = QDir(launcherFolder).filePath(QStringLiteral("rackmere"));
    const QFileInfo besideInfo(beside);
    if (besideInfo.isFile() && besideInfo.isExecutable())
        return beside;
    const QString onPath = QStandardPaths::findExecutable(QStringLiteral("rackmere"));
    if (!onPath.isEmpty())
        return onPath;
    throw LaunchError(
        QStringLiteral(
            "The program rackmere was found neither beside the launcher in %1 nor on the search path (PATH).")
            .arg(nativePath(launcherFolder)));
}

void startProgram(const QString &program, const QString &folder, const QStringList &extraArguments)
{
    std::vector<QByteArray> arguments{QFile::encodeName(program), QByteArrayLiteral("--inventory"),
                                      QFile::encodeName(folder)};
    for (const QString &argument : extraArguments)
        arguments.push_back(argument.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    // The same process goes on as the program, so the desktop's start-up notice and its
    // idea of which process it started stay true.
    ::execv(argv.front(), argv.data());
    const int failure = errno;
    throw LaunchError(QStringLiteral("The program %1 cannot be started: %2.")
                          .arg(nativePath(program), QString::fromLocal8Bit(std::strerror(failure))));
}

} // namespace launcher
