#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <stdexcept>

namespace db {
class Query;
}

// A file that could not be created or written; the message names the file and the cause.
class FileWriteError : public std::runtime_error
{
public:
    explicit FileWriteError(const QString &message);
};

// The column's text, or "(not set)" when it is NULL or empty.
QString FieldTextOrNotSet(const db::Query &query, QStringView column);

// The whole inventory as an indented text tree with CR LF line ends. mainQuery walks the
// servers; secondQuery reads each server's services while mainQuery is open.
QString buildServerListText(db::Query &mainQuery, db::Query &secondQuery);

// The bytes of a text file as this system's editors expect them: UTF-8 without a byte-order
// mark where that is the system's encoding, the ANSI code page on Windows.
QByteArray encodeForTextFile(const QString &text);

// Replaces the file at path with text followed by one more CR LF. The old file stays as it
// was unless the new one was written completely.
void writeServerListFile(const QString &path, const QString &text);
