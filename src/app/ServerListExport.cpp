/*
 * Lays out all servers and their services as a text tree and writes such a text to disk.
 * buildServerListText() only builds the string in memory; writeServerListFile() takes a finished
 * text, has encodeForTextFile() turn it into bytes and puts them in place through a QSaveFile. Any
 * failure to open, write or commit comes out as a FileWriteError.
 */
#include "ServerListExport.h"

#include "db/Database.h"
#include "db/Statements.h"

#include <QSaveFile>
#include <QStringEncoder>

namespace {

const QString lineEnd = QStringLiteral("\r\n");
const QString notSet = QStringLiteral("(not set)");

} // namespace

FileWriteError::FileWriteError(const QString &message) : std::runtime_error(message.toStdString()) {}

// Reads the row the query stands on, so the query must be open and not at its end.
QString FieldTextOrNotSet(const db::Query &query, QStringView column)
{
    const db::Value &value = query.field(column);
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
    // Count down to find the last server, which is drawn without a continuing bar.
    int remaining = mainQuery.rowCount() - 1;
    // With three servers remaining runs 2, 1, 0: the first two get the bar, the third gets blanks
    // of the same width. With no server it starts at -1, the loop is skipped and only the heading
    // is returned.
    while (!mainQuery.eof()) {
        const QString bar = remaining <= 0 ? QStringLiteral("  ") : QStringLiteral(" |");

        text += QStringLiteral(" ├── ");
        text += mainQuery.field(u"Nickname").toText(u"Nickname");
        text += lineEnd;
        // Captures by reference and reads mainQuery's current row, so it must be called before
        // next().
        const auto fieldLine = [&](const QString &label, QStringView column) {
            text += bar;
            text += label;
            text += FieldTextOrNotSet(mainQuery, column);
            text += lineEnd;
        };
        fieldLine(QStringLiteral("    ├── Primary Domain:   "), u"PrimaryDomain");
        fieldLine(QStringLiteral("    ├── IPv4 Address:     "), u"IPv4");
        fieldLine(QStringLiteral("    ├── IPv6 Address:     "), u"IPv6");
        fieldLine(QStringLiteral("    ├── Operating System: "), u"OperatingSystem");
        fieldLine(QStringLiteral("    ├── Comment:          "), u"Comment");
        text += bar;
        // No line end yet: either the services start on a new line or ":         (not set)"
        // completes this one.
        text += QStringLiteral("    └── Services");

        // One query object serves every server in turn: it gets this server's id, is read to its
        // end and is closed before the next round.
        secondQuery.setSql(db::sql::SelectServicesOfServer);
        secondQuery.setParam("id", mainQuery.field(u"id").toInt32(u"id"));
        secondQuery.open();
        if (secondQuery.rowCount() != 0) {
            text += lineEnd;
            int remainingServices = secondQuery.rowCount() - 1;
            while (!secondQuery.eof()) {
                // Both forms are nine characters wide, so the lines below a service keep their
                // columns.
                const QString bar2 =
                    remainingServices <= 0 ? QStringLiteral("         ") : QStringLiteral("        |");
                text += QStringLiteral("        ├── Name: ");
                text += secondQuery.field(u"Name").toText(u"Name");
                text += lineEnd;
                text += bar2;
                text += QStringLiteral("    ├── Port:      ");
                text += FieldTextOrNotSet(secondQuery, u"Port");
                text += lineEnd;
                text += bar2;
                text += QStringLiteral("    └── Comment:   ");
                text += FieldTextOrNotSet(secondQuery, u"Comment");
                text += lineEnd;
                text += bar2;
                text += lineEnd;
                --remainingServices;
                secondQuery.next();
            }
        } else {
            text += QStringLiteral(":         (not set)");
            text += lineEnd;
        }
        secondQuery.close();
        text += bar;
        text += lineEnd;
        --remaining;
        mainQuery.next();
    }
    mainQuery.close();
    return text;
}

QByteArray encodeForTextFile(const QString &text)
{
    // On Unix this is UTF-8, so the line-drawing characters survive; on Windows it is the
    // ANSI code page, whose missing characters get the system's best-fit replacement.
    QStringEncoder encoder(QStringConverter::System);
    // encode() returns a proxy; the bytes are made when it converts to the return type, while
    // encoder still exists.
    return encoder.encode(text);
}

void writeServerListFile(const QString &path, const QString &text)
{
    const QByteArray bytes = encodeForTextFile(text + lineEnd);
    // Opened without QIODevice::Text, so the CR LF pairs already in the text are written
    // unchanged.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw FileWriteError(QStringLiteral("Cannot create %1: %2").arg(path, file.errorString()));
    if (file.write(bytes) != bytes.size()) {
        // Taken before cancelWriting(), so the message gives the write's own error.
        const QString reason = file.errorString();
        file.cancelWriting();
        throw FileWriteError(QStringLiteral("Cannot write %1: %2").arg(path, reason));
    }
    // Written bytes may still be buffered, so an error such as a full disk can first show here.
    if (!file.commit())
        throw FileWriteError(QStringLiteral("Cannot write %1: %2").arg(path, file.errorString()));
}
