#pragma once

#include "db/ByteBuffer.h"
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

// Servers with their services, kept compactly: a value takes its UTF-8 bytes and one or two more,
// where a ServerEntry holds a string object for it (a million servers took 1.6 GB that way).
// Each server is made a ServerEntry when asked for.
class ServerEntries
{
public:
    size_t size() const { return m_servers.size(); }
    bool empty() const { return m_servers.empty(); }
    ServerEntry at(size_t index) const;
    // The nickname alone of at(index).
    QString nicknameAt(size_t index) const;
    // Adds a server read through the query layer (whose texts come without trailing blanks).
    void append(const ServerEntry &server);

private:
    friend ServerEntries readInventory(db::Connection &connection);

    // Each value a varint, 0 for NULL or its size plus one, followed by its UTF-8 bytes.
    db::ByteBuffer m_bytes;
    // Where each server's nickname and fields start, and each service's name, port and comment,
    // the services of server i from m_firstService[i] to m_firstService[i + 1].
    db::PodArray<size_t> m_servers;
    std::vector<size_t> m_services;
    std::vector<size_t> m_firstService{0};
};

// Every server in the tree's order (nickname ascending) with its services in name order,
// read in one snapshot.
ServerEntries readInventory(db::Connection &connection);

// The servers carrying exactly this nickname (a file prepared elsewhere may hold more than
// one), oldest first, with their services.
ServerEntries readServersNamed(db::Connection &connection, const QString &nickname);

} // namespace tool
