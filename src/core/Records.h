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

// One row of `services`; the server it belongs to is known from where it was read or saved.
struct ServiceRecord
{
    QString name;
    QString port;
    QString comment;
};

} // namespace db
