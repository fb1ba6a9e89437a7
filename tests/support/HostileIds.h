#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QTest>

#include <limits>

namespace testsupport {

// Server ids a file prepared elsewhere may hold: negative ones, zero, both ends of the 32-bit
// range a server id has, and ids beyond it up to both ends of SQLite's 64-bit range. Every
// reader of the inventory is run over each row: ids it can use are read like any other, the
// others are refused with a message that names the id, and nothing is written.
inline void addHostileIdRows()
{
    QTest::addColumn<QList<qint64>>("ids");
    // The id a reader refuses first (the first in nickname order), none when every id is usable.
    QTest::addColumn<QString>("refusedId");

    QTest::newRow("negative ids, zero and both ends of the 32-bit range are used like any other")
        << QList<qint64>{-1, 0, std::numeric_limits<qint32>::min(), std::numeric_limits<qint32>::max()}
        << QString();
    QTest::newRow("ids at both ends of the 64-bit range are refused")
        << QList<qint64>{std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max()}
        << QString::number(std::numeric_limits<qint64>::min());
    QTest::newRow("ids of minus and plus five quintillion are refused")
        << QList<qint64>{-5000000000000000000LL, 5000000000000000000LL}
        << QStringLiteral("-5000000000000000000");
    QTest::newRow("one id just beyond 32 bits among ordinary ones is refused")
        << QList<qint64>{1, 2, qint64(std::numeric_limits<qint32>::max()) + 1}
        << QString::number(qint64(std::numeric_limits<qint32>::max()) + 1);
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
