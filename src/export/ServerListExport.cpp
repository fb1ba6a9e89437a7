#include "ServerListExport.h"

#include "core/ByteBuffer.h"
#include "core/IdTable.h"
#include "core/Text.h"
#include "db/ServerStore.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringEncoder>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <vector>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#endif

namespace {

const QString &lineEnd = db::lineBreak;
const QString notSet = QStringLiteral("(not set)");

// The encoding of the written file: on Unix UTF-8 without a byte-order mark, so the
// line-drawing characters survive; on Windows the ANSI code page, whose missing characters get
// the system's best-fit replacement. Both keep ASCII as it is.
constexpr QStringConverter::Encoding fileEncoding = QStringConverter::System;

} // namespace

FileWriteError::FileWriteError(const QString &message) : std::runtime_error(message.toStdString()) {}

namespace {

using RawRow = db::StoredRow;
using Type = db::Value::Type;

// Pieces of about this many bytes are handed on while the rest is built.
constexpr size_t blockSize = 256 * 1024;

// Starts fetching memory that is about to be read.
inline void prefetchMemory(const void *at)
{
#if defined(__GNUC__) || defined(__clang__)
    __builtin_prefetch(at);
#else
    Q_UNUSED(at);
#endif
}

// What the list shows for a NULL or empty text: a nickname or service name stays empty (and
// NULL cannot be shown), any other value reads "(not set)".
enum class Empty
{
    Stays,
    ReadsNotSet,
};

// Whether a value can be shown at all: binary data never can, NULL only as "(not set)".
bool showable(Type type, Empty empty)
{
    return type != Type::Blob && (type != Type::Null || empty == Empty::ReadsNotSet);
}

// Throws the ConversionError that reading a value that cannot be shown as text raises.
[[noreturn]] void failToShow(const db::Value &value, QStringView column)
{
    value.toText(column);
    Q_UNREACHABLE();
}

// Puts the values the list shows into the bytes of an encoding. A value reads as
// Value::toText() reads it: numbers as their decimal text, texts without trailing blanks.
class ValueBytes
{
public:
    explicit ValueBytes(QStringConverter::Encoding encoding) : m_encoding(encoding), m_encoder(encoding) {}

    QByteArray encode(QStringView text) { return m_encoder.encode(text); }
    QString decode(QByteArrayView bytes) const { return QStringDecoder(m_encoding).decode(bytes); }

    // Appends a showable value of the given type to out; returns false, appending nothing,
    // where the list shows "(not set)" instead.
    bool append(const RawRow &row, int index, Type type, Empty empty, db::ByteBuffer &out)
    {
        switch (type) {
        case Type::Null:
        case Type::Blob:
            return false;
        case Type::Integer: {
            char digits[24];
            const int size =
                std::snprintf(digits, sizeof digits, "%lld", static_cast<long long>(row.integer(index)));
            out.append(digits, size_t(size));
            return true;
        }
        case Type::Real:
            // SQLite's own text of it, which is never empty.
            out.append(row.utf8(index));
            return true;
        case Type::Text:
            break;
        }
        const QByteArrayView bytes = row.utf8(index);
        qsizetype end = bytes.size();
        while (end > 0 && quint8(bytes[end - 1]) <= 32)
            --end;
        quint8 seen = 0;
        for (qsizetype i = 0; i < end; ++i)
            seen |= quint8(bytes[i]);
        if (seen < 0x80) {
            // ASCII, nearly every value, goes in as SQLite holds it: every encoding the list is
            // written in keeps ASCII as it is.
            if (end == 0 && empty == Empty::ReadsNotSet)
                return false;
            out.append(bytes.data(), size_t(end));
        } else {
            // Decoded as a whole, so an invalid sequence reads as it always has, then encoded.
            const QByteArray encoded = m_encoder.encode(db::trimTrailingBlanks(QString::fromUtf8(bytes)));
            out.append(encoded);
        }
        return true;
    }

private:
    QStringConverter::Encoding m_encoding;
    QStringEncoder m_encoder;
};

using db::appendVarint;
using db::takeVarint;

// Rows kept as the bytes the list shows their values as until their turn comes, grouped by an
// id and added in the order of the ids: the services of each server, or each server's fields.
class RowStore
{
public:
    // The rows of one id: where the first starts, and how many there are.
    struct Group
    {
        size_t offset = 0;
        size_t count = 0;
        bool operator==(const Group &other) const { return offset == other.offset && count == other.count; }
    };

    // What an empty value reads as, for each column kept.
    explicit RowStore(std::initializer_list<Empty> columns) : m_empty(columns) {}

    void clear()
    {
        m_bytes.clear();
        m_ids.clear();
        m_groups.clear();
        m_byId.clear();
        m_unshowable.clear();
        m_idCount = 0;
        m_sharedIds = false;
    }

    // Adds a row of id, taking its values from the given columns of row (as many as the store
    // keeps). Returns false, adding nothing, where id comes before the id added last.
    bool add(qint64 id, const RawRow &row, const int *columns, ValueBytes &values)
    {
        if (m_idCount == 0 || id != m_lastId) {
            if (m_idCount != 0 && id < m_lastId)
                return false;
            if (m_idCount++ == 0)
                m_firstId = id;
            m_lastId = id;
            m_ids.push_back(id);
            m_groups.push_back({m_bytes.size(), 0});
        } else {
            m_sharedIds = true;
        }
        ++m_groups.back().count;
        for (size_t c = 0; c < m_empty.size(); ++c) {
            const int index = columns[c];
            const Type type = row.type(index);
            if (!showable(type, m_empty[c])) {
                appendVarint(m_bytes, quint64(m_unshowable.size()) << 2 | Unshowable);
                m_unshowable.push_back(row.value(index));
                continue;
            }
            m_value.clear();
            if (values.append(row, index, type, m_empty[c], m_value)) {
                appendVarint(m_bytes, quint64(m_value.size()) << 2 | Shown);
                m_bytes.append(m_value.view());
            } else {
                appendVarint(m_bytes, NotSet);
            }
        }
        return true;
    }

    // How many ids have rows, and whether any has more than one.
    size_t idCount() const { return m_idCount; }
    bool hasSharedIds() const { return m_sharedIds; }

    // Makes the rows findable by id; called once every row is in.
    void index()
    {
        if (m_idCount == 0)
            return;
        m_byId.prepare(m_firstId, m_lastId, m_idCount);
        for (size_t g = 0; g < m_idCount; ++g)
            m_byId.add(m_ids[g], m_groups[g]);
        m_ids.discard();
        m_groups.discard();
    }

    // Starts fetching where the rows of an id are found, which find() will read.
    void prefetch(qint64 id) const
    {
        if (const Group *slot = m_byId.slotOf(id))
            prefetchMemory(slot);
    }

    // Starts fetching the first row of an id, once prefetch() has had time to. Without a
    // condition: with one, the compiler dropped the fetch. An id without rows fetches the
    // store's start, which does no harm.
    void prefetchRows(qint64 id) const { prefetchMemory(m_bytes.data() + find(id).offset); }

    // The rows of an id, once index() has run; none has a count of 0.
    Group find(qint64 id) const { return m_byId.find(id); }

    // Appends the stored value at at to out and moves at past it; returns false, appending
    // nothing, for "(not set)". A value that cannot be shown throws its conversion error.
    bool appendValue(const char *&at, db::ByteBuffer &out, QStringView column) const
    {
        const quint64 header = takeVarint(at);
        const quint64 payload = header >> 2;
        switch (header & 3) {
        case Shown:
            out.append(at, size_t(payload));
            at += payload;
            return true;
        case Unshowable:
            failToShow(m_unshowable[size_t(payload)], column);
        default:
            return false;
        }
    }

    const char *data() const { return m_bytes.data(); }

    // The bytes of the value at at, where it is shown; nothing for "(not set)" or one that
    // cannot be shown.
    static std::optional<QByteArrayView> shownValue(const char *at)
    {
        const quint64 header = takeVarint(at);
        if ((header & 3) != Shown)
            return std::nullopt;
        return QByteArrayView(at, qsizetype(header >> 2));
    }

private:
    enum : quint64
    {
        Shown,
        NotSet,
        Unshowable,
    };

    std::vector<Empty> m_empty;
    // Each value a varint, its size times four plus Shown followed by its bytes, NotSet, or
    // its index in m_unshowable times four plus Unshowable.
    db::ByteBuffer m_bytes;
    db::ByteBuffer m_value;
    // The ids in the order their rows came, with their rows, until index() puts them in m_byId.
    // (With a binary search over plain vectors instead, and no prefetch, the export's growth to
    // 1,000,000 servers was 14.2x against 8.0x, timed in turn; the goal is 11x.)
    db::PodArray<qint64> m_ids;
    db::PodArray<Group> m_groups;
    db::IdTable<Group> m_byId;
    size_t m_idCount = 0;
    qint64 m_firstId = 0;
    qint64 m_lastId = 0;
    bool m_sharedIds = false;
    std::vector<db::Value> m_unshowable;
};

// Builds the list from the store's servers and their services, in the bytes of
// an encoding. Both are read first, each in one plain pass: the services ordered by server and
// then by name, so that a server gets the same rows in the same order as a query of its own
// would give, and the servers as the table keeps them, to be written in the order of their ids
// in the tree's order, which the nickname index gives without a sort. A file prepared elsewhere
// whose Server column holds values other than integers (which SQLite compares with an id by
// rules of its own), or that a pass cannot read, has its services read one query per server;
// one whose ids are not the table's own keys, or that the servers' passes cannot read, has its
// servers read in one sorted query as the list is written.
class ServerListBuilder
{
public:
    ServerListBuilder(db::ServerStore &store, QStringConverter::Encoding encoding)
        : m_store(store), m_values(encoding), m_labels(m_values)
    {
    }

    // Builds the list (without the one more line end of the file), handing it to put in pieces
    // of about blockSize bytes. A failure of the database or a value that cannot be shown
    // throws, after the pieces before it were handed on.
    void build(const std::function<void(QByteArrayView)> &put);

private:
    bool readAllServices();
    bool readAllServers();
    void readServicesOf(qint64 id);
    void putFullBlock(const std::function<void(QByteArrayView)> &put);
    void appendServer(const char *fields, const db::Value &id);
    void appendServerLines(const char *fields, const db::Value &id);
    void appendServices(const RowStore::Group &group);
    // The not-set rule: a NULL or empty value reads "(not set)", any other its text; binary
    // data throws, naming column.
    void FieldTextOrNotSet(const char *&at, QStringView column);
    // The columns of the services' reads: name, port, comment (then the server).
    static constexpr std::array<int, 3> serviceColumns = {0, 1, 2};
    static constexpr int serviceServerColumn = 3;

    db::ServerStore &m_store;
    ValueBytes m_values;
    // Name, port and comment of each service.
    RowStore m_services{Empty::Stays, Empty::ReadsNotSet, Empty::ReadsNotSet};
    bool m_oneServicePass = false;
    // Nickname and the five fields of each server; with the servers' ids in the tree's order,
    // unless they are read in one sorted query.
    RowStore m_servers{Empty::Stays,       Empty::ReadsNotSet, Empty::ReadsNotSet,
                       Empty::ReadsNotSet, Empty::ReadsNotSet, Empty::ReadsNotSet};
    db::PodArray<qint64> m_treeOrder;
    db::ByteBuffer m_out;

    // The fixed parts of the list, encoded once, each running from the end of one value to the
    // start of the next.
    struct Labels
    {
        explicit Labels(ValueBytes &values);
        QByteArray serverStart, fieldStart[5], servicesHeading, noServices, servicesStart, serverEnd, notSet,
            serviceStart;
        // Each for a service that is not the last of its server and for the last.
        QByteArray portStart[2], commentStart[2], serviceEnd[2];
        // Where the continuing bar is drawn in fieldStart and servicesHeading, and in serverEnd.
        size_t barInStart, barInEnd;
    };
    const Labels m_labels;

    // The columns of the servers' reads, id first, then the nickname and the five fields.
    using ServerColumns = std::array<int, 7>;
    static constexpr ServerColumns serverColumns = {0, 1, 2, 3, 4, 5, 6};
    static constexpr std::array<const char16_t *, 7> serverColumnNames = {
        u"id", u"Nickname", u"PrimaryDomain", u"IPv4", u"IPv6", u"OperatingSystem", u"Comment"};
    // Where the continuing bars of the server added last are in m_out: they are drawn again as
    // blanks when that server turns out to be the last.
    std::array<size_t, 7> m_barsAt{};
};

ServerListBuilder::Labels::Labels(ValueBytes &values)
{
    const QString &end = db::lineBreak;
    const QString bar = QStringLiteral(" |");
    const QString fields[] = {
        QStringLiteral("    ├── Primary Domain:   "), QStringLiteral("    ├── IPv4 Address:     "),
        QStringLiteral("    ├── IPv6 Address:     "), QStringLiteral("    ├── Operating System: "),
        QStringLiteral("    ├── Comment:          ")};
    serverStart = values.encode(QStringLiteral(" ├── "));
    for (size_t f = 0; f < std::size(fields); ++f)
        fieldStart[f] = values.encode(end + bar + fields[f]);
    servicesHeading = values.encode(end + bar + QStringLiteral("    └── Services"));
    noServices = values.encode(QStringLiteral(":         (not set)") + end);
    servicesStart = values.encode(end);
    serverEnd = values.encode(bar + end);
    notSet = values.encode(::notSet);
    serviceStart = values.encode(QStringLiteral("        ├── Name: "));
    const QString serviceBars[] = {QStringLiteral("        |"), QStringLiteral("         ")};
    for (size_t last = 0; last < 2; ++last) {
        portStart[last] = values.encode(end + serviceBars[last] + QStringLiteral("    ├── Port:      "));
        commentStart[last] = values.encode(end + serviceBars[last] + QStringLiteral("    └── Comment:   "));
        serviceEnd[last] = values.encode(end + serviceBars[last] + end);
    }
    barInStart = size_t(values.encode(end + QLatin1Char(' ')).size());
    barInEnd = size_t(values.encode(QStringLiteral(" ")).size());
}

bool ServerListBuilder::readAllServices()
{
    // Thrown to stop the pass at a row it cannot group.
    struct NotGrouped
    {
    };
    m_services.clear();
    try {
        m_store.readRows(db::Rows::ServicesByServer, [&](const RawRow &row) {
            if (row.type(serviceServerColumn) != Type::Integer ||
                !m_services.add(row.integer(serviceServerColumn), row, serviceColumns.data(), m_values))
                throw NotGrouped();
        });
    } catch (const db::DbError &) {
        // Server by server, the failure shows where it did before, or not at all when it lies
        // in rows that no server's query reads.
        m_services.clear();
        return false;
    } catch (const NotGrouped &) {
        m_services.clear();
        return false;
    }
    m_services.index();
    return true;
}

bool ServerListBuilder::readAllServers()
{
    // Thrown to stop a pass at a row whose id is not one key of the table.
    struct NotKeyed
    {
    };
    m_servers.clear();
    m_treeOrder.clear();
    try {
        m_store.readRows(db::Rows::ServersAsStored, [&](const RawRow &row) {
            const int id = serverColumns[0];
            if (row.type(id) != Type::Integer ||
                !m_servers.add(row.integer(id), row, &serverColumns[1], m_values))
                throw NotKeyed();
        });
        if (m_servers.hasSharedIds())
            throw NotKeyed();
        m_servers.index();

        // The tree's own statement: servers sharing a nickname then come in the order the tree
        // lists them, whatever index the file orders nicknames by.
        m_treeOrder.reserve(m_servers.idCount());
        m_store.readRows(db::Rows::TreeNames, [&](const RawRow &row) {
            if (row.type(0) != Type::Integer)
                throw NotKeyed();
            m_treeOrder.push_back(row.integer(0));
        });
        // Both passes read one snapshot of the file, so they find the same ids.
        if (m_treeOrder.size() == m_servers.idCount())
            return true;
    } catch (const db::DbError &) {
        // The sorted query then shows the failure where it did, or gets past it.
    } catch (const NotKeyed &) {
    }
    m_servers.clear();
    m_treeOrder.discard();
    return false;
}

void ServerListBuilder::readServicesOf(qint64 id)
{
    m_services.clear();
    m_store.readServiceRowsOf(
        id, [&](const RawRow &row) { m_services.add(id, row, serviceColumns.data(), m_values); });
    m_services.index();
}

void ServerListBuilder::putFullBlock(const std::function<void(QByteArrayView)> &put)
{
    // Called before a server is added, so the one before it was not the last: all of it can go.
    if (m_out.size() >= blockSize) {
        put(m_out.view());
        m_out.clear();
    }
}

void ServerListBuilder::build(const std::function<void(QByteArrayView)> &put)
{
    m_oneServicePass = readAllServices();
    const bool serversRead = readAllServers();
    m_out.clear();
    m_out.reserve(blockSize + 64 * 1024);
    m_out.append(m_values.encode(QStringLiteral("Servers") + db::lineBreak));
    bool any = false;
    if (serversRead) {
        // Where the servers a few turns ahead are kept is fetched from memory meanwhile (see
        // m_byId for what the export takes without it).
        constexpr size_t ahead = 8;
        const size_t count = m_treeOrder.size();
        for (size_t s = 0; s < count; ++s) {
            if (s + ahead < count) {
                m_servers.prefetch(m_treeOrder[s + ahead]);
                if (m_oneServicePass)
                    m_services.prefetch(m_treeOrder[s + ahead]);
            }
            if (s + ahead / 2 < count) {
                m_servers.prefetchRows(m_treeOrder[s + ahead / 2]);
                if (m_oneServicePass)
                    m_services.prefetchRows(m_treeOrder[s + ahead / 2]);
            }
            putFullBlock(put);
            const qint64 id = m_treeOrder[s];
            const RowStore::Group server = m_servers.find(id);
            if (server.count == 0)
                throw db::DbError(QStringLiteral("The servers changed while the list was read"));
            appendServer(m_servers.data() + server.offset, db::Value::integer(id));
        }
        any = count != 0;
    } else {
        m_store.readRows(db::Rows::Servers, [&](const RawRow &row) {
            putFullBlock(put);
            m_servers.clear();
            m_servers.add(0, row, &serverColumns[1], m_values);
            appendServer(m_servers.data(), row.value(serverColumns[0]));
            any = true;
        });
    }
    if (any) {
        for (size_t at : m_barsAt)
            m_out[at] = ' ';
    }
    put(m_out.view());
    m_out.clear();
}

void ServerListBuilder::appendServer(const char *fields, const db::Value &id)
{
    try {
        appendServerLines(fields, id);
    } catch (const db::ConversionError &error) {
        // The server whose value it is, so that it can be found and mended.
        // An id that is no text (binary data, NULL) cannot be read as one: it is named by its kind.
        const QString idText = id.type() == db::Value::Type::Integer ? QString::number(id.integer())
                               : id.type() == db::Value::Type::Blob  ? QStringLiteral("binary data")
                               : id.isNull()                         ? QStringLiteral("NULL")
                                                                     : id.toText(u"id");
        const std::optional<QByteArrayView> nickname = RowStore::shownValue(fields);
        const QString where =
            nickname ? QStringLiteral("in the server \"%1\" (id %2)").arg(m_values.decode(*nickname), idText)
                     : QStringLiteral("in the server with id %1").arg(idText);
        throw db::ConversionError(QString::fromUtf8(error.what()) + QStringLiteral(", ") + where);
    }
}

void ServerListBuilder::appendServerLines(const char *fields, const db::Value &id)
{
    m_out.append(m_labels.serverStart);
    m_servers.appendValue(fields, m_out, u"Nickname");
    size_t bar = 0;
    for (size_t f = 0; f < 5; ++f) {
        m_barsAt[bar++] = m_out.size() + m_labels.barInStart;
        m_out.append(m_labels.fieldStart[f]);
        FieldTextOrNotSet(fields, serverColumnNames[f + 2]);
    }
    m_barsAt[bar++] = m_out.size() + m_labels.barInStart;
    m_out.append(m_labels.servicesHeading);

    const qint64 serverId = id.toInt64(u"id");
    if (!m_oneServicePass)
        readServicesOf(serverId);
    if (const RowStore::Group group = m_services.find(serverId); group.count != 0) {
        m_out.append(m_labels.servicesStart);
        appendServices(group);
    } else {
        m_out.append(m_labels.noServices);
    }
    m_barsAt[bar++] = m_out.size() + m_labels.barInEnd;
    m_out.append(m_labels.serverEnd);
}

void ServerListBuilder::FieldTextOrNotSet(const char *&at, QStringView column)
{
    if (!m_servers.appendValue(at, m_out, column))
        m_out.append(m_labels.notSet);
}

void ServerListBuilder::appendServices(const RowStore::Group &group)
{
    const char *at = m_services.data() + group.offset;
    for (size_t s = 1; s <= group.count; ++s) {
        // The last service is drawn without a continuing bar.
        const size_t last = s == group.count ? 1 : 0;
        m_out.append(m_labels.serviceStart);
        m_services.appendValue(at, m_out, u"Name");
        m_out.append(m_labels.portStart[last]);
        if (!m_services.appendValue(at, m_out, u"Port"))
            m_out.append(m_labels.notSet);
        m_out.append(m_labels.commentStart[last]);
        if (!m_services.appendValue(at, m_out, u"Comment"))
            m_out.append(m_labels.notSet);
        m_out.append(m_labels.serviceEnd[last]);
    }
}

// The whole list in an encoding, without the one more line end of the file.
QByteArray buildServerListBytes(db::ServerStore &store, QStringConverter::Encoding encoding)
{
    QByteArray bytes;
    ServerListBuilder(store, encoding).build([&bytes](QByteArrayView piece) { bytes += piece; });
    return bytes;
}

} // namespace

QString buildServerListText(db::ServerStore &store)
{
    return QString::fromUtf8(buildServerListBytes(store, QStringConverter::Utf8));
}

void streamServerList(db::ServerStore &store, const std::function<void(QByteArrayView)> &put)
{
    ServerListBuilder(store, fileEncoding).build(put);
    const QByteArray last = QStringEncoder(fileEncoding).encode(lineEnd);
    put(last);
}

namespace {

// Why a write failed: the system's own text where it said (a full disk says "No space left on
// device"; Qt may only know "Unknown error" then), otherwise Qt's.
QString failureReason(const QFileDevice &file)
{
    const int code = errno;
    if (code != 0)
        return QString::fromLocal8Bit(std::strerror(code));
    return file.errorString();
}

// The file a list goes to. A new file is written beside the old one and put in its place only
// once complete (should the folder stop taking new files meanwhile, the content is replaced
// in place). Every write goes straight to the system, so one that fails (a full
// disk) names the system's own reason rather than an unknown error at the end.
class ListFile
{
public:
    explicit ListFile(const QString &path) : m_path(path), m_file(path)
    {
        m_file.setDirectWriteFallback(true);
        if (!m_file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
            m_failure = QStringLiteral("Cannot create %1: %2").arg(path, m_file.errorString());
    }

    // Writes bytes of the file's encoding; after a failure nothing more is written.
    void put(QByteArrayView bytes)
    {
        if (!m_failure.isEmpty())
            return;
        errno = 0;
        if (m_file.write(bytes.data(), bytes.size()) != bytes.size())
            m_failure = QStringLiteral("Cannot write %1: %2").arg(m_path, failureReason(m_file));
    }

    // Puts the new file in place, or drops it and throws the first failure.
    void commit()
    {
        if (m_failure.isEmpty()) {
            errno = 0;
            if (m_file.commit())
                return;
            m_failure = QStringLiteral("Cannot write %1: %2").arg(m_path, failureReason(m_file));
        }
        m_file.cancelWriting();
        throw FileWriteError(m_failure);
    }

private:
    QString m_path;
    QSaveFile m_file;
    QString m_failure;
};

// Whether a new file can be made beside the one at path, so that the old one stays whole until
// the new one is complete.
bool folderTakesNewFiles(const QString &path)
{
    return QFileInfo(QFileInfo(path).absolutePath()).isWritable();
}

// Takes room for size bytes in file before any of its old content is overwritten, so that a full
// disk fails here, with the old content untouched.
bool reserveRoom(QFile &file, qint64 size)
{
    errno = 0;
    if (size <= file.size())
        return true;
#ifdef Q_OS_UNIX
    const int result = ::posix_fallocate(file.handle(), 0, off_t(size));
    if (result == 0)
        return true;
    errno = result;
    return false;
#else
    return file.resize(size);
#endif
}

// Puts content in place of the file's old content, in a folder that takes no new file. The old
// bytes are read first and the room for the new ones taken before anything is overwritten; a
// write that fails all the same puts the old bytes back. Throws FileWriteError.
void replaceInPlace(const QString &path, QByteArrayView content)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite | QIODevice::ExistingOnly | QIODevice::Unbuffered)) {
        // No file there, or one that cannot be read back: it is written as it ever was.
        QSaveFile created(path);
        created.setDirectWriteFallback(true);
        if (!created.open(QIODevice::WriteOnly))
            throw FileWriteError(QStringLiteral("Cannot create %1: %2").arg(path, created.errorString()));
        if (created.write(content.data(), content.size()) != content.size() || !created.commit())
            throw FileWriteError(QStringLiteral("Cannot write %1: %2").arg(path, created.errorString()));
        return;
    }
    const QByteArray old = file.readAll();
    const auto fail = [&](const QString &reason) {
        // The old content fits where it was: the file held it before.
        file.seek(0);
        file.write(old);
        file.resize(old.size());
        throw FileWriteError(QStringLiteral("Cannot write %1: %2").arg(path, reason));
    };
    if (!reserveRoom(file, content.size()))
        fail(failureReason(file));
    errno = 0;
    if (!file.seek(0) || file.write(content.data(), content.size()) != content.size() ||
        !file.resize(content.size()))
        fail(failureReason(file));
}

} // namespace

void writeServerListFile(const QString &path, const QString &text)
{
    if (!folderTakesNewFiles(path)) {
        QStringEncoder encoder(fileEncoding);
        QByteArray bytes = encoder.encode(text);
        bytes += encoder.encode(lineEnd);
        replaceInPlace(path, bytes);
        return;
    }
    ListFile file(path);
    // Encoded in pieces, so a large inventory is never held twice more in memory. The encoder
    // carries a surrogate pair split between two pieces over.
    QStringEncoder encoder(fileEncoding);
    constexpr qsizetype pieceSize = 256 * 1024;
    for (qsizetype at = 0; at < text.size(); at += pieceSize) {
        const QByteArray piece =
            encoder.encode(QStringView(text).mid(at, std::min(pieceSize, text.size() - at)));
        file.put(piece);
    }
    const QByteArray last = encoder.encode(lineEnd);
    file.put(last);
    file.commit();
}

void exportServerList(db::ServerStore &store, const QString &path)
{
    // Written over in place, the old file would be lost to a value that cannot be read half-way:
    // the whole list is built before any of it is written.
    if (!folderTakesNewFiles(path)) {
        QByteArray list = buildServerListBytes(store, fileEncoding);
        list += QStringEncoder(fileEncoding).encode(lineEnd);
        replaceInPlace(path, list);
        return;
    }
    // A value that cannot be read throws while the list is built and the unfinished file is
    // dropped. Once the file could not be made or written, the rest is still built, so that such a
    // value is the error reported, as when the whole text was built before the file was touched.
    ListFile file(path);
    streamServerList(store, [&file](QByteArrayView piece) { file.put(piece); });
    file.commit();
}
