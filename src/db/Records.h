#pragma once

#include <QString>
#include <QtGlobal>

namespace db {

// One row of `servers` as the program handles it.
struct ServerRecord
{
    qint32 id = 0;
    QString nickname;
    QString primaryDomain;
    QString ipv4;
    QString ipv6;
    QString operatingSystem;
    QString comment;
};

// One row of `services`.
struct ServiceRecord
{
    QString name;
    QString port;
    QString comment;
    qint32 server = 0;
};

} // namespace db
