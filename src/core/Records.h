#pragma once

#include <QString>
#include <QtGlobal>

#include <array>
#include <optional>
#include <vector>

namespace db {

// A column that may hold NULL: NULL (nothing) and empty text stay apart, as in the database.
// The window reads NULL as empty text and always stores text; an imported inventory keeps NULL.
using Field = std::optional<QString>;

// One row of `services`; the server it belongs to is known from where it was read or saved.
struct ServiceRecord
{
    Field name;
    Field port;
    Field comment;
};

// The server columns after the nickname, in the order of the table and of the formats.
enum ServerField
{
    PrimaryDomain,
    IPv4,
    IPv6,
    OperatingSystem,
    Comment,
    ServerFieldCount
};

// One server with its services, as the window shows and saves it and as the command-line
// tool exports and imports it.
struct ServerRecord
{
    qint64 id = 0;
    QString nickname;
    std::array<Field, ServerFieldCount> fields;
    std::vector<ServiceRecord> services;
};

} // namespace db
