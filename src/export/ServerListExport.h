#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <functional>
#include <stdexcept>

namespace db {
class ServerStore;
} // namespace db

// A file that could not be created or written; the message names the file and the cause.
class FileWriteError : public std::runtime_error
{
public:
    explicit FileWriteError(const QString &message);
};

// The whole inventory as an indented text tree with CR LF line ends.
QString buildServerListText(db::ServerStore &store);

// Replaces the file at path with text followed by one more CR LF, encoded as this system's
// editors expect (UTF-8 without a byte-order mark on Unix, the ANSI code page on Windows).
// The old file stays as it was unless the new one was written completely.
void writeServerListFile(const QString &path, const QString &text);

// The list followed by one more CR LF, encoded as writeServerListFile() encodes it and handed to
// put in pieces as it is built, for a stream that cannot be put back, such as a pipe. A value
// that cannot be read, or a failure of the database, throws after some pieces may have been
// handed on.
void streamServerList(db::ServerStore &store, const std::function<void(QByteArrayView)> &put);

// Both of the above in one, writing the text as it is built rather than holding all of it:
// the same bytes, the same errors in the same order (a value that cannot be read before a
// file that cannot be written), and the old file stays as it was unless the new one was
// written completely.
void exportServerList(db::ServerStore &store, const QString &path);
