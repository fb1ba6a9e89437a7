/*
 * Moves servers and their services from the database into the packed bytes of ServerEntries and
 * unpacks one server at a time on request. Values are stored back to back without names, so the
 * order in which they are written (nickname and fields, then name, port and comment per service)
 * must match the order in which at() takes them. readInventory() packs raw rows directly and sorts
 * the service offsets afterwards, while readServersNamed() builds each ServerEntry first and packs
 * it through append().
 */
#include "Entries.h"

#include "db/Statements.h"

#include "db/Text.h"

#include <QHash>

#include <array>
#include <optional>

namespace tool {

namespace {

using RawRow = db::Query::RawRow;
using Type = db::Value::Type;

// The column name is passed on so that a failed conversion can say which column held the value.
Field fieldOf(const db::Value &value, QStringView column)
{
    return value.isNull() ? Field() : Field(value.toText(column));
}

// Indexed by ServerField: a different order here would put values under the wrong field without
// any error.
const QStringView serverColumns[] = {u"PrimaryDomain", u"IPv4", u"IPv6", u"OperatingSystem", u"Comment"};

// Leaves services empty for the caller to fill. The column positions must come from the query as
// it is now open.
ServerEntry serverOfRow(const db::Query &query, const int (&columns)[ServerFieldCount], int nicknameColumn)
{
    ServerEntry server;
    server.nickname = query.fieldAt(nicknameColumn).toText(u"Nickname");
    for (int f = 0; f < ServerFieldCount; ++f)
        server.fields[size_t(f)] = fieldOf(query.fieldAt(columns[f]), serverColumns[f]);
    return server;
}

ServiceEntry serviceOfRow(const db::Query &query, int name, int port, int comment)
{
    return {fieldOf(query.fieldAt(name), u"Name"), fieldOf(query.fieldAt(port), u"Port"),
            fieldOf(query.fieldAt(comment), u"Comment")};
}

// The size is stored plus one, which keeps 0 free for NULL: "ssh" becomes 4 and three bytes, an
// empty text becomes 1 and no bytes.
void appendBytes(db::ByteBuffer &out, QByteArrayView bytes)
{
    db::appendVarint(out, quint64(bytes.size()) + 1);
    out.append(bytes);
}

void appendField(db::ByteBuffer &out, const Field &field)
{
    if (field)
        appendBytes(out, field->toUtf8());
    else
        db::appendVarint(out, 0);
}

// Appends a column's value as fieldOf() reads it: NULL stays NULL (where allowed), a number
// becomes its text, binary data throws, naming column. A text's bytes go in as SQLite holds
// them; takeField() drops their trailing blanks as the query layer does.
void appendColumn(db::ByteBuffer &out, const RawRow &row, int index, QStringView column, bool nullAllowed)
{
    switch (row.type(index)) {
    case Type::Null:
        if (nullAllowed) {
            db::appendVarint(out, 0);
            return;
        }
        break;
    // A port kept as the number 22 is packed as the text "22", so readers needn't know the stored
    // type.
    case Type::Integer:
        appendBytes(out, QByteArray::number(row.integer(index)));
        return;
    case Type::Real:
    case Type::Text:
        appendBytes(out, row.utf8(index));
        return;
    case Type::Blob:
        break;
    }
    // Reached by a blob and by NULL where it is not allowed. toText() has to throw for both,
    // because Q_UNREACHABLE promises the compiler that control never gets past it.
    row.value(index).toText(column); // throws the conversion error
    Q_UNREACHABLE();
}

// Moves at past the value, so repeated calls walk through a record. There is no end marker or
// bounds check: at must stand at the start of a value. A text of blanks alone comes back empty,
// not NULL.
Field takeField(const char *&at)
{
    const quint64 header = db::takeVarint(at);
    if (header == 0)
        return {};
    const QString text = QString::fromUtf8(at, qsizetype(header - 1));
    at += header - 1;
    return db::trimTrailingBlanks(text);
}

} // namespace

// The index must be below size(). Reading the end of the service range at index + 1 works for the
// last server too, because m_firstService holds one element more than m_servers.
ServerEntry ServerEntries::at(size_t index) const
{
    ServerEntry server;
    const char *at = m_bytes.data() + m_servers[index];
    // Dereferenced unchecked: append() packs a plain QString and readInventory() refuses a NULL
    // nickname, so the header is never 0 here.
    server.nickname = *takeField(at);
    for (Field &field : server.fields)
        field = takeField(at);
    server.services.reserve(m_firstService[index + 1] - m_firstService[index]);
    for (size_t s = m_firstService[index]; s < m_firstService[index + 1]; ++s) {
        // Each service has its own offset, since readInventory() leaves the bytes in the order of
        // its pass and regroups only the offsets.
        at = m_bytes.data() + m_services[s];
        ServiceEntry service;
        service.name = takeField(at);
        service.port = takeField(at);
        service.comment = takeField(at);
        server.services.push_back(std::move(service));
    }
    return server;
}

// The nickname is the first value of a server's record, so nothing else has to be decoded.
QString ServerEntries::nicknameAt(size_t index) const
{
    const char *at = m_bytes.data() + m_servers[index];
    return *takeField(at);
}

void ServerEntries::append(const ServerEntry &server)
{
    m_servers.push_back(m_bytes.size());
    appendField(m_bytes, server.nickname);
    for (const Field &field : server.fields)
        appendField(m_bytes, field);
    for (const ServiceEntry &service : server.services) {
        m_services.push_back(m_bytes.size());
        appendField(m_bytes, service.name);
        appendField(m_bytes, service.port);
        appendField(m_bytes, service.comment);
    }
    // The end of this server's services is also the start of the next one's. After a server with
    // two services and one with none, m_firstService is {0, 2, 2}.
    m_firstService.push_back(m_services.size());
}

ServerEntries readInventory(db::Connection &connection)
{
    // A read transaction: servers and services come from the same moment even while
    // another program writes between the two reads.
    db::Transaction snapshot(connection);
    db::Query query(connection);
    ServerEntries entries;

    // From a server's id to its position in m_servers, which is how the second pass finds the
    // owner of a service.
    QHash<qint32, quint32> indexOfId;
    std::optional<std::array<int, 2 + ServerFieldCount>> columns;
    query.setSql(db::sql::SelectAllServers);
    query.forSomeRows(
        [&](const RawRow &row) {
            // Column positions are looked up at the first row and reused for the rest, sparing a
            // search by name per row.
            if (!columns) {
                columns = {query.columnIndex(u"id"), query.columnIndex(u"Nickname")};
                for (int f = 0; f < ServerFieldCount; ++f)
                    (*columns)[size_t(f) + 2] = query.columnIndex(serverColumns[f]);
            }
            // The size before the push is this server's own index, so the insert has to come
            // first.
            indexOfId.insert(row.toInt32((*columns)[0], u"id"), quint32(entries.m_servers.size()));
            entries.m_servers.push_back(entries.m_bytes.size());
            appendColumn(entries.m_bytes, row, (*columns)[1], u"Nickname", false);
            for (int f = 0; f < ServerFieldCount; ++f)
                appendColumn(entries.m_bytes, row, (*columns)[size_t(f) + 2], serverColumns[f], true);
        },
        db::Query::AllRows);

    // One pass over the services, each handed to its server; a row naming no server (a file
    // without the foreign key) belongs to nothing that is exported. A server's services keep
    // the order of the pass.
    std::vector<quint32> serverOf;
    std::optional<std::array<int, 4>> serviceColumns;
    query.setSql(db::sql::SelectAllServicesByServer);
    query.forSomeRows(
        [&](const RawRow &row) {
            if (!serviceColumns)
                serviceColumns = {query.columnIndex(u"Server"), query.columnIndex(u"Name"),
                                  query.columnIndex(u"Port"), query.columnIndex(u"Comment")};
            const auto found = indexOfId.constFind(row.toInt32((*serviceColumns)[0], u"Server"));
            if (found == indexOfId.constEnd())
                return;
            // serverOf and m_services grow together, and only for services that are kept, so the
            // same position means the same service in both.
            serverOf.push_back(*found);
            entries.m_services.push_back(entries.m_bytes.size());
            appendColumn(entries.m_bytes, row, (*serviceColumns)[1], u"Name", true);
            appendColumn(entries.m_bytes, row, (*serviceColumns)[2], u"Port", true);
            appendColumn(entries.m_bytes, row, (*serviceColumns)[3], u"Comment", true);
        },
        db::Query::AllRows);

    // The services grouped by server, in tree order.
    std::vector<size_t> &first = entries.m_firstService;
    // A counting sort. Counts go in one place further on, and the running sum turns them into
    // starts. With three servers and serverOf {2, 0, 2}, the counts are {0, 1, 0, 2} and the sums
    // {0, 1, 1, 3}: server 0 has service 0, server 1 has none, server 2 has 1 and 2.
    first.assign(entries.m_servers.size() + 1, 0);
    for (quint32 server : serverOf)
        ++first[server + 1];
    for (size_t i = 1; i < first.size(); ++i)
        first[i] += first[i - 1];
    std::vector<size_t> grouped(entries.m_services.size());
    // The next free place of each server, kept apart from first, which must stay as it is for
    // at(). Placing services in pass order preserves their order within a server.
    std::vector<size_t> next(first.begin(), first.end() - 1);
    for (size_t s = 0; s < serverOf.size(); ++s)
        grouped[next[serverOf[s]]++] = entries.m_services[s];
    entries.m_services = std::move(grouped);
    return entries;
}

ServerEntries readServersNamed(db::Connection &connection, const QString &nickname)
{
    // Held over all the queries below, so the ids and the rows fetched by them belong to one
    // transaction.
    db::Transaction snapshot(connection);
    db::Query ids(connection);
    ids.setSql(db::sql::SelectServerIdsByNickname);
    ids.setParam("name", nickname);
    ids.open();
    // The ids are collected completely and their query closed before the servers are read one by
    // one.
    std::vector<qint32> found;
    for (; !ids.eof(); ids.next())
        found.push_back(ids.field(u"id").toInt32(u"id"));
    ids.close();

    ServerEntries servers;
    db::Query query(connection);
    for (qint32 id : found) {
        query.setSql(db::sql::SelectServerById);
        query.setParam("id", id);
        query.open();
        if (query.eof())
            continue;
        // Looked up again for each server, as the one query object switches between the server and
        // the service statement.
        int columns[ServerFieldCount];
        for (int f = 0; f < ServerFieldCount; ++f)
            columns[f] = query.columnIndex(serverColumns[f]);
        ServerEntry server = serverOfRow(query, columns, query.columnIndex(u"Nickname"));
        query.close();

        query.setSql(db::sql::SelectServicesOfServer);
        query.setParam("id", id);
        query.open();
        const int name = query.columnIndex(u"Name");
        const int port = query.columnIndex(u"Port");
        const int comment = query.columnIndex(u"Comment");
        for (; !query.eof(); query.next())
            server.services.push_back(serviceOfRow(query, name, port, comment));
        query.close();
        servers.append(server);
    }
    return servers;
}

} // namespace tool
