#pragma once

#include "core/Records.h"
#include "db/ServerStore.h"

#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <optional>
#include <vector>

namespace tool {

// A column as the interchange formats carry it: NULL (nothing) and empty text stay apart, as
// in the database.
using Field = db::Field;

// One server with its services, as exported and imported: the store's own record.
using ServiceEntry = db::ServiceRecord;
using ServerEntry = db::ServerRecord;

// The server columns after the nickname, in the formats' order.
using db::Comment;
using db::IPv4;
using db::IPv6;
using db::OperatingSystem;
using db::PrimaryDomain;
using db::ServerField;
using db::ServerFieldCount;

// The column names of the interchange formats: the nickname, then the ServerField order.
inline const QString serverColumnNames[] = {
    QStringLiteral("nickname"), QStringLiteral("primary_domain"),   QStringLiteral("ipv4"),
    QStringLiteral("ipv6"),     QStringLiteral("operating_system"), QStringLiteral("comment"),
};
inline const QString serviceColumnNames[] = {QStringLiteral("name"), QStringLiteral("port"),
                                             QStringLiteral("comment")};

// What an export is given: a function that hands every server, in the tree's order (nickname
// ascending, ties by id), to the function it is called with, one at a time as it is read.
using OnServer = std::function<void(const ServerEntry &)>;
using ServerSource = std::function<void(const OnServer &)>;

// The servers of a list, handed on as a ServerSource does.
ServerSource sourceOf(const std::vector<ServerEntry> &servers);

// What a format reads of each server; what it does not read stays NULL (fields) or empty
// (services).
enum class ServerParts
{
    Fields,     // the nickname and the five fields, no services
    Services,   // the nickname and the services; only servers that have services are handed on
    Everything, // the nickname, the five fields and the services
};

// Reads the parts of every server in the tree's order, handing each on as soon as it is read,
// with its services in name order. Run it in a transaction of the store: the servers and their
// services are read by two reads side by side.
void readServers(db::ServerStore &store, ServerParts parts, const OnServer &onServer);

// For a format that reads rows in a form of its own. A nickname as the exports read it (a
// number as its digits, trailing blanks dropped); NULL and binary data throw ConversionError.
QString nicknameOf(const db::StoredRow &row, int index);
// Adds to a conversion error which server the value belongs to, as the text export names it:
// by nickname and id, or by id alone when the nickname is what cannot be shown.
[[noreturn]] void rethrowNamingServer(const db::ConversionError &error, const db::StoredRow &row, int id,
                                      int nickname);

} // namespace tool
