#pragma once

#include <QString>
#include <QStringList>
#include <QTest>

namespace testsupport {

// Values a file prepared elsewhere may hold where the program keeps a text: NULLs, binary data,
// bytes that are not UTF-8, numbers, a NUL inside a text and 100,000 characters. Each is stored
// with raw SQL in one column of the server "victim" (id 7, with one service) beside a plain
// server, "zz bystander". Every reader either takes the value as the text in "read" or refuses
// it with a message that names the column; NULL reads as no value, which each reader shows in
// its own way. Ids are the other table's (HostileIds.h).
inline const QString hostileNull = QStringLiteral("<NULL>");

inline void addHostileValueRows()
{
    QTest::addColumn<QString>("table");  // servers or services
    QTest::addColumn<QString>("column"); // as the messages name it
    QTest::addColumn<QString>("stored"); // an SQL expression
    QTest::addColumn<QString>("read");   // hostileNull for NULL, a null QString when refused

    const QString longText = QString(99997, QLatin1Char('x')) + QStringLiteral("end");
    const auto row = [](const char *name, const char *table, const char *column, const char *stored,
                        const QString &read) {
        QTest::newRow(name) << QString::fromLatin1(table) << QString::fromLatin1(column)
                            << QString::fromLatin1(stored) << read;
    };
    row("a nickname of binary data is refused", "servers", "Nickname", "X'00FF10'", QString());
    row("a comment of binary data is refused", "servers", "Comment", "X'00FF10'", QString());
    row("a service port of empty binary data is refused", "services", "Port", "X''", QString());
    row("a nickname with a byte that is not UTF-8 reads with a replacement character", "servers", "Nickname",
        "CAST(X'766963C374696D' AS TEXT)", QStringLiteral("vic\uFFFDtim"));
    row("a domain cut inside a character reads with a replacement character for each byte", "servers",
        "PrimaryDomain", "CAST(X'766963746D2E6578E282' AS TEXT)", QStringLiteral("victm.ex\uFFFD\uFFFD"));
    row("a service comment of bytes that are not UTF-8 reads as replacement characters", "services",
        "Comment", "CAST(X'FFFE' AS TEXT)", QStringLiteral("\uFFFD\uFFFD"));
    row("a nickname with a NUL inside reads whole", "servers", "Nickname", "CAST(X'7669630074696D' AS TEXT)",
        QStringLiteral("vic") + QChar(0) + QStringLiteral("tim"));
    row("an IPv4 address with a NUL and a second line after it reads whole", "servers", "IPv4",
        "CAST(X'3139322E302E322E3432000A3132372E302E302E31206576696C' AS TEXT)",
        QStringLiteral("192.0.2.42") + QChar(0) + QStringLiteral("\n127.0.0.1 evil"));
    row("an integer as the nickname reads as its digits", "servers", "Nickname", "42", QStringLiteral("42"));
    row("a negative real as the IPv4 address reads as SQLite writes it", "servers", "IPv4", "-1.5",
        QStringLiteral("-1.5"));
    row("a huge real as the IPv6 address reads as SQLite writes it", "servers", "IPv6", "1e300",
        QStringLiteral("1.0e+300"));
    row("a real as the port reads as SQLite writes it", "services", "Port", "22.0", QStringLiteral("22.0"));
    row("NULL as the domain", "servers", "PrimaryDomain", "NULL", hostileNull);
    row("NULL as the comment", "servers", "Comment", "NULL", hostileNull);
    row("NULL as the service name", "services", "Name", "NULL", hostileNull);
    row("NULL as the port", "services", "Port", "NULL", hostileNull);
    row("a nickname of 100,000 characters reads whole", "servers", "Nickname",
        "printf('%.*c', 99997, 'x') || 'end'", longText);
    row("a comment of 100,000 characters reads whole", "servers", "Comment",
        "printf('%.*c', 99997, 'x') || 'end'", longText);
    row("a service comment of 100,000 characters reads whole", "services", "Comment",
        "printf('%.*c', 99997, 'x') || 'end'", longText);
}

// The SQL that stores the two servers, with the value in its column.
inline QString insertServersWithValue(const QString &table, const QString &column, const QString &stored)
{
    const QString target = table == QLatin1String("servers")
                               ? QStringLiteral("UPDATE servers SET %1 = %2 WHERE id = 7")
                               : QStringLiteral("UPDATE services SET %1 = %2 WHERE Server = 7");
    return QStringLiteral(
               "INSERT INTO servers (id, Nickname, PrimaryDomain, IPv4, IPv6, OperatingSystem, Comment)"
               " VALUES (7, 'victim', 'victim.example', '192.0.2.7', '2001:db8::7', 'Linux', 'first'),"
               " (8, 'zz bystander', 'by.example', '192.0.2.8', NULL, NULL, NULL);"
               " INSERT INTO services (Name, Port, Comment, Server) VALUES ('ssh', '22', 'admins', 7);") +
           target.arg(column, stored);
}

// The victim's nickname as every reader takes it.
inline QString hostileValueNickname(const QString &column, const QString &read)
{
    return column == QLatin1String("Nickname") ? read : QStringLiteral("victim");
}

} // namespace testsupport
