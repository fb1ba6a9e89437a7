#include "OpenWindow.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

namespace db {

QString openWindowSocket(const QString &file)
{
    const QString canonical = QFileInfo(file).canonicalFilePath();
    if (canonical.isEmpty())
        return QString();
    // A hash keeps the name short and free of the path's characters: a socket's whole path
    // must fit in about a hundred bytes.
    const QString hash = QString::fromLatin1(
        QCryptographicHash::hash(QFile::encodeName(canonical), QCryptographicHash::Sha256).toHex().left(32));
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (QDir::isAbsolutePath(runtime) && QFileInfo(runtime).isDir())
        return QDir::cleanPath(runtime) + QStringLiteral("/rackmere-") + hash;
    return QDir::tempPath() + QStringLiteral("/rackmere-%1-%2").arg(::getuid()).arg(hash);
}

} // namespace db
