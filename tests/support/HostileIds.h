#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QTest>

#include <limits>

namespace testsupport {

// Server ids a file prepared elsewhere may hold, and a team inventory's 64-bit identities:
// negative ones, zero, both ends of the 32-bit range, and ids beyond it up to both ends of the
// 64-bit range. Every reader of the inventory is run over each row and uses every id like any
// other.
inline void addHostileIdRows()
{
    QTest::addColumn<QList<qint64>>("ids");

    constexpr qint64 min64 = std::numeric_limits<qint64>::min();
    constexpr qint64 max64 = std::numeric_limits<qint64>::max();
    constexpr qint64 past32 = qint64(std::numeric_limits<qint32>::max()) + 1;
    QTest::newRow("negative ids, zero and both ends of the 32-bit range are used like any other")
        << QList<qint64>{-1, 0, std::numeric_limits<qint32>::min(), std::numeric_limits<qint32>::max()};
    QTest::newRow("ids at both ends of the 64-bit range are used like any other")
        << QList<qint64>{min64, max64};
    QTest::newRow("ids of minus and plus five quintillion are used like any other")
        << QList<qint64>{-5000000000000000000LL, 5000000000000000000LL};
    QTest::newRow("one id just beyond 32 bits among ordinary ones is used like any other")
        << QList<qint64>{1, 2, past32};
    QTest::newRow("both ends of the 64-bit range, -1, 0 and 2^31 side by side are used like any other")
        << QList<qint64>{min64, -1, 0, past32, max64};
}

// Ids that are no whole number of 64 bits, as a file whose tables were made elsewhere may hold
// (looseIdTables()): each is refused with a message that names it, and nothing is written.
inline void addUnreadableIdRows()
{
    // The id as an SQL literal, and as the message names it.
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("shown");

    QTest::newRow("an id that is text is refused") << QStringLiteral("'two'") << QStringLiteral("'two'");
    QTest::newRow("an id that is a real with a fraction is refused")
        << QStringLiteral("2.5") << QStringLiteral("'2.5'");
    QTest::newRow("an id that is a real beyond 64 bits is refused")
        << QStringLiteral("1e19") << QStringLiteral("'1.0e+19'");
    QTest::newRow("an id that is binary data is refused")
        << QStringLiteral("X'02'") << QStringLiteral("binary data");
}

// The tables as a file made elsewhere may have them: ids of any type.
inline QString looseIdTables()
{
    return QStringLiteral(
        "DROP TABLE services; DROP TABLE servers;"
        " CREATE TABLE servers (id PRIMARY KEY, Nickname TEXT, PrimaryDomain TEXT, IPv4 TEXT, IPv6 TEXT,"
        " OperatingSystem TEXT, Comment TEXT);"
        " CREATE TABLE services (Name TEXT, Port TEXT, Comment TEXT, Server);");
}

// The nickname and domain of the server with this id: the nicknames sort as the ids' texts do.
inline QString hostileIdNickname(qint64 id)
{
    return QStringLiteral("server ") + QString::number(id);
}

inline QString hostileIdDomain(qint64 id)
{
    return QStringLiteral("host") + QString::number(id).replace(QLatin1Char('-'), QLatin1String("minus")) +
           QStringLiteral(".example");
}

// The SQL that adds a server, with one service, for each id.
inline QString insertServersWithIds(const QList<qint64> &ids)
{
    QStringList servers, services;
    for (qint64 id : ids) {
        servers << QStringLiteral("(%1, '%2', '%3', '192.0.2.7')")
                       .arg(QString::number(id), hostileIdNickname(id), hostileIdDomain(id));
        services << QStringLiteral("('ssh', '22', NULL, %1)").arg(QString::number(id));
    }
    return QStringLiteral("INSERT INTO servers (id, Nickname, PrimaryDomain, IPv4) VALUES ") +
           servers.join(QLatin1String(", ")) +
           QStringLiteral("; INSERT INTO services (Name, Port, Comment, Server) VALUES ") +
           services.join(QLatin1String(", "));
}

} // namespace testsupport
