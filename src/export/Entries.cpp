#include "Entries.h"

#include "core/Text.h"

#include <cmath>
#include <memory>
#include <optional>

namespace tool {

namespace {

using db::StoredRow;
using Type = db::Value::Type;

// A column as the exports read it: NULL stays NULL, a number becomes its text, a text loses its
// trailing blanks; binary data throws, naming the column.
Field fieldOf(const StoredRow &row, int index, QStringView column)
{
    switch (row.type(index)) {
    case Type::Null:
        return {};
    case Type::Integer:
        return QString::number(row.integer(index));
    case Type::Real:
    case Type::Text: {
        // Blanks are single bytes in UTF-8: they go before the text is decoded.
        QByteArrayView bytes = row.utf8(index);
        while (!bytes.isEmpty() && db::isBlankChar(QChar(char16_t(quint8(bytes.back())))))
            bytes.chop(1);
        return QString::fromUtf8(bytes);
    }
    case Type::Blob:
        break;
    }
    return row.value(index).toText(column); // throws the conversion error
}

// A server's id as stored, for a message.
QString idTextOf(const StoredRow &row, int index)
{
    switch (row.type(index)) {
    case Type::Null:
        return QStringLiteral("NULL");
    case Type::Blob:
        return QStringLiteral("binary data");
    case Type::Integer:
        return QString::number(row.integer(index));
    case Type::Real:
    case Type::Text:
        break;
    }
    return QString::fromUtf8(row.utf8(index));
}

// The id of a server whose services are read with it: they are matched by it, so an id that
// is no whole number (a file made elsewhere may hold one) would give one server another's
// services.
qint64 serverIdOf(const StoredRow &row, int index)
{
    bool ok = false;
    qint64 id = 0;
    switch (row.type(index)) {
    case Type::Integer:
        return row.integer(index);
    case Type::Text:
        id = row.utf8(index).toLongLong(&ok);
        break;
    case Type::Real: {
        const double real = row.utf8(index).toDouble(&ok);
        ok = ok && std::trunc(real) == real && std::abs(real) < 9.0e18;
        id = ok ? qint64(real) : 0;
        break;
    }
    case Type::Null:
    case Type::Blob:
        break;
    }
    if (!ok) {
        const QString shown = row.type(index) == Type::Text ? QStringLiteral("'%1'").arg(idTextOf(row, index))
                                                            : idTextOf(row, index);
        throw db::ConversionError(
            QStringLiteral("The column id holds %1, which is not a valid integer").arg(shown));
    }
    return id;
}

// The columns of Rows::ServicesInTreeOrder.
enum ServiceColumn
{
    ServiceServerId,
    ServiceServerNickname,
    ServiceName,
    ServicePort,
    ServiceComment,
};

// One service of a row of Rows::ServicesInTreeOrder.
ServiceEntry serviceOfRow(const StoredRow &row)
{
    return {fieldOf(row, ServiceName, u"Name"), fieldOf(row, ServicePort, u"Port"),
            fieldOf(row, ServiceComment, u"Comment")};
}

// The services of the servers in the tree's order, taken as their servers come: a read in the
// same order as the servers', one row ahead.
class ServiceWalk
{
public:
    explicit ServiceWalk(db::ServerStore &store) : m_rows(store.openRows(db::Rows::ServicesInTreeOrder))
    {
        takeNext();
    }

    // Appends the services of the server with this id, the next of those that have any.
    void takeFor(qint64 server, std::vector<ServiceEntry> &services)
    {
        while (m_pending && m_pendingServer == server) {
            services.push_back(std::move(m_pendingService));
            takeNext();
        }
    }

private:
    void takeNext()
    {
        m_pending = false;
        if (m_ended)
            return;
        m_ended = m_rows->readMore(
            [this](const StoredRow &row) {
                try {
                    m_pendingServer = serverIdOf(row, ServiceServerId);
                    m_pendingService = serviceOfRow(row);
                } catch (const db::ConversionError &error) {
                    rethrowNamingServer(error, row, ServiceServerId, ServiceServerNickname);
                }
                m_pending = true;
            },
            1);
    }

    std::unique_ptr<db::RowReader> m_rows;
    bool m_pending = false;
    bool m_ended = false;
    qint64 m_pendingServer = 0;
    ServiceEntry m_pendingService;
};

// The servers that have services, each with its nickname and services, from the services'
// read alone.
void readServiceGroups(db::ServerStore &store, const OnServer &onServer)
{
    std::optional<qint64> current;
    ServerEntry server;
    store.readRows(db::Rows::ServicesInTreeOrder, [&](const StoredRow &row) {
        ServiceEntry service;
        qint64 id = 0;
        bool next = false;
        QString nickname;
        try {
            id = serverIdOf(row, ServiceServerId);
            next = current != id;
            if (next)
                nickname = nicknameOf(row, ServiceServerNickname);
            service = serviceOfRow(row);
        } catch (const db::ConversionError &error) {
            rethrowNamingServer(error, row, ServiceServerId, ServiceServerNickname);
        }
        if (next) {
            if (current)
                onServer(server);
            current = id;
            server.nickname = std::move(nickname);
            server.services.clear();
        }
        server.services.push_back(std::move(service));
    });
    if (current)
        onServer(server);
}

const QStringView serverColumns[] = {u"PrimaryDomain", u"IPv4", u"IPv6", u"OperatingSystem", u"Comment"};

} // namespace

QString nicknameOf(const StoredRow &row, int index)
{
    const Field nickname = fieldOf(row, index, u"Nickname");
    return nickname ? *nickname : db::Value().toText(u"Nickname"); // NULL throws
}

void rethrowNamingServer(const db::ConversionError &error, const StoredRow &row, int id, int nickname)
{
    const Type type = row.type(nickname);
    const QString where = type == Type::Null || type == Type::Blob
                              ? QStringLiteral("in the server with id %1").arg(idTextOf(row, id))
                              : QStringLiteral("in the server \"%1\" (id %2)")
                                    .arg(nicknameOf(row, nickname), idTextOf(row, id));
    throw db::ConversionError(QString::fromUtf8(error.what()) + QStringLiteral(", ") + where);
}

ServerSource sourceOf(const std::vector<ServerEntry> &servers)
{
    return [&servers](const OnServer &onServer) {
        for (const ServerEntry &server : servers)
            onServer(server);
    };
}

void readServers(db::ServerStore &store, ServerParts parts, const OnServer &onServer)
{
    if (parts == ServerParts::Services) {
        readServiceGroups(store, onServer);
        return;
    }
    std::optional<ServiceWalk> services;
    if (parts == ServerParts::Everything)
        services.emplace(store);
    // The columns of Rows::Servers: id, Nickname, then the five fields.
    constexpr int id = 0;
    constexpr int nickname = 1;
    ServerEntry server;
    store.readRows(db::Rows::Servers, [&](const StoredRow &row) {
        qint64 serverId = 0;
        try {
            server.nickname = nicknameOf(row, nickname);
            for (int f = 0; f < ServerFieldCount; ++f)
                server.fields[size_t(f)] = fieldOf(row, nickname + 1 + f, serverColumns[f]);
            if (services)
                serverId = serverIdOf(row, id);
        } catch (const db::ConversionError &error) {
            rethrowNamingServer(error, row, id, nickname);
        }
        if (services) {
            server.services.clear();
            services->takeFor(serverId, server.services);
        }
        onServer(server);
    });
}

} // namespace tool
