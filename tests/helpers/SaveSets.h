#pragma once

// The two complete versions of one server that the save loop writes in turn, shared by the
// loop and the test that checks what a killed loop left behind. Every save carries its
// number, so a row left over from another save shows at once.

#include "core/Records.h"

#include <QString>

#include <vector>

namespace savesets {

inline constexpr int ServiceCount = 1000;

// Even saves write set A, odd ones set B.
inline QChar setLetter(qint64 save)
{
    return save % 2 == 0 ? u'a' : u'b';
}

inline QString saveLabel(qint64 save)
{
    return QStringLiteral("save %1").arg(save);
}

inline std::vector<db::ServiceRecord> services(qint64 save)
{
    const QChar letter = setLetter(save);
    const int firstPort = letter == u'a' ? 10000 : 20000;
    std::vector<db::ServiceRecord> list;
    list.reserve(ServiceCount);
    for (int i = 0; i < ServiceCount; ++i) {
        db::ServiceRecord service;
        service.name = QStringLiteral("%1%2").arg(letter).arg(i, 4, 10, QLatin1Char('0'));
        service.port = QString::number(firstPort + i);
        service.comment = saveLabel(save);
        list.push_back(service);
    }
    return list;
}

// The server as a save stores it, with its services.
inline db::ServerRecord server(qint32 id, qint64 save)
{
    const bool a = setLetter(save) == u'a';
    db::ServerRecord record;
    record.id = id;
    record.nickname = a ? QStringLiteral("node-a") : QStringLiteral("node-b");
    record.fields[db::PrimaryDomain] = a ? QStringLiteral("a.example") : QStringLiteral("b.example");
    record.fields[db::IPv4] = a ? QStringLiteral("192.0.2.10") : QStringLiteral("192.0.2.11");
    record.fields[db::IPv6] = a ? QStringLiteral("2001:db8::a") : QStringLiteral("2001:db8::b");
    record.fields[db::OperatingSystem] = a ? QStringLiteral("Debian 12") : QStringLiteral("Debian 11");
    record.fields[db::Comment] = saveLabel(save);
    record.services = services(save);
    return record;
}

} // namespace savesets
