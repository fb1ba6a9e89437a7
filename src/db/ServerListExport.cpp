#include "ServerListExport.h"

#include "Database.h"
#include "Statements.h"
#include "Text.h"

#include <QSaveFile>
#include <QStringEncoder>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

const QString &lineEnd = db::lineBreak;
const QString notSet = QStringLiteral("(not set)");

} // namespace

FileWriteError::FileWriteError(const QString &message) : std::runtime_error(message.toStdString()) {}

QString FieldTextOrNotSet(const db::Value &value, QStringView column)
{
    if (value.isNull())
        return notSet;
    QString text = value.toText(column);
    return text.isEmpty() ? notSet : text;
}

QString buildServerListText(db::Query &mainQuery, db::Query &secondQuery)
{
    QString text;
    text += QStringLiteral("Servers") + lineEnd;

    mainQuery.setSql(db::sql::SelectAllServers);
    mainQuery.open();
    // Columns are looked up once; the loop runs once per server.
    const int idColumn = mainQuery.columnIndex(u"id");
    const int nicknameColumn = mainQuery.columnIndex(u"Nickname");
    struct FieldLine
    {
        QString label;
        QStringView column;
        int index;
    };
    const FieldLine fieldLines[] = {
        {QStringLiteral("    ├── Primary Domain:   "), u"PrimaryDomain",
         mainQuery.columnIndex(u"PrimaryDomain")},
        {QStringLiteral("    ├── IPv4 Address:     "), u"IPv4", mainQuery.columnIndex(u"IPv4")},
        {QStringLiteral("    ├── IPv6 Address:     "), u"IPv6", mainQuery.columnIndex(u"IPv6")},
        {QStringLiteral("    ├── Operating System: "), u"OperatingSystem",
         mainQuery.columnIndex(u"OperatingSystem")},
        {QStringLiteral("    ├── Comment:          "), u"Comment", mainQuery.columnIndex(u"Comment")},
    };
    const QString lastBar = QStringLiteral("  ");
    const QString bar = QStringLiteral(" |");
    const QString lastBar2 = QStringLiteral("         ");
    const QString bar2 = QStringLiteral("        |");

    // Count down to find the last server, which is drawn without a continuing bar.
    int remaining = mainQuery.rowCount() - 1;
    while (!mainQuery.eof()) {
        const QString &serverBar = remaining <= 0 ? lastBar : bar;

        text += QStringLiteral(" ├── ");
        text += mainQuery.fieldAt(nicknameColumn).toText(u"Nickname");
        text += lineEnd;
        for (const FieldLine &line : fieldLines) {
            text += serverBar;
            text += line.label;
            text += FieldTextOrNotSet(mainQuery.fieldAt(line.index), line.column);
            text += lineEnd;
        }
        text += serverBar;
        text += QStringLiteral("    └── Services");

        secondQuery.setSql(db::sql::SelectServicesOfServer);
        secondQuery.setParam("id", mainQuery.fieldAt(idColumn).toInt32(u"id"));
        secondQuery.open();
        if (secondQuery.rowCount() != 0) {
            text += lineEnd;
            const int nameColumn = secondQuery.columnIndex(u"Name");
            const int portColumn = secondQuery.columnIndex(u"Port");
            const int commentColumn = secondQuery.columnIndex(u"Comment");
            int remainingServices = secondQuery.rowCount() - 1;
            while (!secondQuery.eof()) {
                const QString &serviceBar = remainingServices <= 0 ? lastBar2 : bar2;
                text += QStringLiteral("        ├── Name: ");
                text += secondQuery.fieldAt(nameColumn).toText(u"Name");
                text += lineEnd;
                text += serviceBar;
                text += QStringLiteral("    ├── Port:      ");
                text += FieldTextOrNotSet(secondQuery.fieldAt(portColumn), u"Port");
                text += lineEnd;
                text += serviceBar;
                text += QStringLiteral("    └── Comment:   ");
                text += FieldTextOrNotSet(secondQuery.fieldAt(commentColumn), u"Comment");
                text += lineEnd;
                text += serviceBar;
                text += lineEnd;
                --remainingServices;
                secondQuery.next();
            }
        } else {
            text += QStringLiteral(":         (not set)");
            text += lineEnd;
        }
        secondQuery.close();
        text += serverBar;
        text += lineEnd;
        --remaining;
        mainQuery.next();
    }
    mainQuery.close();
    return text;
}

namespace {

QStringEncoder textFileEncoder()
{
    // On Unix this is UTF-8 without a byte-order mark, so the line-drawing characters
    // survive; on Windows it is the ANSI code page, whose missing characters get the
    // system's best-fit replacement.
    return QStringEncoder(QStringConverter::System);
}

// Why a write failed: the system's own text where it said (a full disk says "No space left on
// device"; Qt may only know "Unknown error" then), otherwise Qt's.
QString failureReason(const QSaveFile &file)
{
    const int code = errno;
    if (code != 0)
        return QString::fromLocal8Bit(std::strerror(code));
    return file.errorString();
}

} // namespace

void writeServerListFile(const QString &path, const QString &text)
{
    QSaveFile file(path);
    // A folder the user cannot write may still hold a file the user can: then its content is
    // replaced in place.
    file.setDirectWriteFallback(true);
    // Unbuffered, so a write that fails (a full disk) reports the system's own reason at once
    // instead of an unknown error at the end; the pieces written are large anyway.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        throw FileWriteError(QStringLiteral("Cannot create %1: %2").arg(path, file.errorString()));

    // Encoded and written in pieces, so a large inventory is never held twice more in memory;
    // the old file stays as it was until the new one is complete.
    QStringEncoder encoder = textFileEncoder();
    const auto put = [&](QStringView part) {
        const QByteArray bytes = encoder.encode(part);
        errno = 0;
        if (file.write(bytes) != bytes.size()) {
            const QString reason = failureReason(file);
            file.cancelWriting();
            throw FileWriteError(QStringLiteral("Cannot write %1: %2").arg(path, reason));
        }
    };
    constexpr qsizetype pieceSize = 256 * 1024;
    for (qsizetype at = 0; at < text.size();) {
        qsizetype length = std::min(pieceSize, text.size() - at);
        // Never split a surrogate pair between two pieces.
        if (at + length < text.size() && text.at(at + length - 1).isHighSurrogate())
            ++length;
        put(QStringView(text).mid(at, length));
        at += length;
    }
    put(lineEnd);

    errno = 0;
    if (!file.commit())
        throw FileWriteError(QStringLiteral("Cannot write %1: %2").arg(path, failureReason(file)));
}
