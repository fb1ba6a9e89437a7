#pragma once

#include "db/Database.h"

#include <QString>

#include <array>
#include <optional>
#include <vector>

namespace tool {

// A column as the interchange formats carry it: NULL (nothing) and empty text stay apart, as
// in the database.
using Field = std::optional<QString>;

struct ServiceEntry
{
    Field name;
    Field port;
    Field comment;
};

// The server columns after the nickname, in the formats' order.
enum ServerField
{
    PrimaryDomain,
    IPv4,
    IPv6,
    OperatingSystem,
    Comment,
    ServerFieldCount
};

// One server with its services, as exported and imported.
struct ServerEntry
{
    QString nickname;
    std::array<Field, ServerFieldCount> fields;
    std::vector<ServiceEntry> services;
};

// The column names of the interchange formats: the nickname, then the ServerField order.
inline const QString serverColumnNames[] = {
    QStringLiteral("nickname"), QStringLiteral("primary_domain"),   QStringLiteral("ipv4"),
    QStringLiteral("ipv6"),     QStringLiteral("operating_system"), QStringLiteral("comment"),
};
inline const QString serviceColumnNames[] = {QStringLiteral("name"), QStringLiteral("port"),
                                             QStringLiteral("comment")};

// A field as a parameter: NULL stays NULL.
inline db::Param fieldParam(const Field &field)
{
    return field ? db::Param(*field) : db::Param::null();
}

// Every server in the tree's order (nickname ascending) with its services in name order,
// read in one snapshot.
std::vector<ServerEntry> readInventory(db::Connection &connection);

// The servers carrying exactly this nickname (a file prepared elsewhere may hold more than
// one), oldest first, with their services.
std::vector<ServerEntry> readServersNamed(db::Connection &connection, const QString &nickname);

} // namespace tool
