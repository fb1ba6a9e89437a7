#include "ServerListExport.h"

#include "ByteBuffer.h"
#include "Database.h"
#include "Statements.h"
#include "Text.h"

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

using RawRow = db::Query::RawRow;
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
    explicit ValueBytes(QStringConverter::Encoding encoding) : m_encoder(encoding) {}

    QByteArray encode(QStringView text) { return m_encoder.encode(text); }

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
    QStringEncoder m_encoder;
};

void appendVarint(db::ByteBuffer &out, quint64 value)
{
    while (value >= 0x80) {
        out.append(char(value | 0x80));
        value >>= 7;
    }
    out.append(char(value));
}

quint64 takeVarint(const char *&in)
{
    quint64 value = 0;
    for (int shift = 0;; shift += 7) {
        const auto byte = quint8(*in++);
        value |= quint64(byte & 0x7f) << shift;
        if (byte < 0x80)
            return value;
    }
}

// The services of the servers, each server's one after the other and in the order the list
// shows them, kept as the bytes the list gives their values until their server's turn comes.
class ServiceStore
{
public:
    static constexpr int columnCount = 3;
    using Columns = std::array<int, columnCount>;
    // The services of one server: where the first starts, and how many there are.
    struct Group
    {
        size_t offset = 0;
        size_t count = 0;
    };

    void clear()
    {
        m_bytes.clear();
        m_servers.clear();
        m_groups.clear();
        m_byId.clear();
        m_unshowable.clear();
    }

    // Adds a service of server, whose services so far were the last ones added. columns are
    // where the row holds the name, the port and the comment.
    void add(qint64 server, const RawRow &row, const Columns &columns, ValueBytes &values)
    {
        if (m_servers.empty() || m_servers.back() != server) {
            m_servers.push_back(server);
            m_groups.push_back({m_bytes.size(), 0});
        }
        ++m_groups.back().count;
        for (int c = 0; c < columnCount; ++c) {
            const int index = columns[size_t(c)];
            const Empty empty = c == 0 ? Empty::Stays : Empty::ReadsNotSet;
            const Type type = row.type(index);
            if (!showable(type, empty)) {
                appendVarint(m_bytes, quint64(m_unshowable.size()) << 2 | Unshowable);
                m_unshowable.push_back(row.value(index));
                continue;
            }
            m_value.clear();
            if (values.append(row, index, type, empty, m_value)) {
                appendVarint(m_bytes, quint64(m_value.size()) << 2 | Shown);
                m_bytes.append(m_value.view());
            } else {
                appendVarint(m_bytes, NotSet);
            }
        }
    }

    // The server whose services were added last.
    std::optional<qint64> lastServer() const
    {
        return m_servers.empty() ? std::nullopt : std::optional<qint64>(m_servers.back());
    }

    // Makes find() quick; called once every service is in.
    void index()
    {
        if (m_servers.empty())
            return;
        // For ids close together, as a sound file has them: the group of each id from the first
        // server's on, so that a server's services are one look-up away.
        const quint64 span = quint64(m_servers.back() - m_servers.front()) + 1;
        if (span <= 4 * quint64(m_servers.size()) + 1024) {
            m_byId.reserve(size_t(span));
            db::preferHugePages(m_byId.data(), span * sizeof(Group));
            m_byId.resize(size_t(span));
            for (size_t g = 0; g < m_servers.size(); ++g)
                m_byId[size_t(m_servers[g] - m_servers.front())] = m_groups[g];
        }
    }

    // Starts fetching where the services of a server are found, which find() will read.
    void prefetch(qint64 server) const
    {
        if (!m_byId.empty() && server >= m_servers.front() && server <= m_servers.back())
            prefetchMemory(&m_byId[size_t(server - m_servers.front())]);
    }

    // The services of a server; none has a count of 0.
    Group find(qint64 server) const
    {
        if (m_servers.empty() || server < m_servers.front() || server > m_servers.back())
            return {};
        if (!m_byId.empty())
            return m_byId[size_t(server - m_servers.front())];
        const auto found = std::lower_bound(m_servers.begin(), m_servers.end(), server);
        return found != m_servers.end() && *found == server ? m_groups[size_t(found - m_servers.begin())]
                                                            : Group();
    }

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

private:
    enum : quint64
    {
        Shown,
        NotSet,
        Unshowable,
    };

    // Each value a varint, its size times four plus Shown followed by its bytes, NotSet, or
    // its index in m_unshowable times four plus Unshowable.
    db::ByteBuffer m_bytes;
    db::ByteBuffer m_value;
    // The servers in the order their services came, with their services.
    std::vector<qint64> m_servers;
    std::vector<Group> m_groups;
    // By id from the first server's on (see index()).
    std::vector<Group> m_byId;
    std::vector<db::Value> m_unshowable;
};

// Builds the list from the servers (mainQuery) and their services (secondQuery), in the bytes of
// an encoding. The services are read first, in one pass over all of them ordered by server and
// then by name; a server then gets the same rows in the same order as a query of its own would
// give. Only a file prepared elsewhere, whose Server column holds values other than integers
// (which SQLite compares with an id by rules of its own) or that the one pass cannot read, is
// read as before, one query per server. The servers are read as the list is written.
class ServerListBuilder
{
public:
    ServerListBuilder(db::Query &mainQuery, db::Query &secondQuery, QStringConverter::Encoding encoding)
        : m_main(mainQuery), m_second(secondQuery), m_values(encoding), m_labels(m_values)
    {
    }

    // Builds the list (without the one more line end of the file), handing it to put in pieces
    // of about blockSize bytes. A failure of the database or a value that cannot be shown
    // throws, after the pieces before it were handed on. Leaves both queries closed.
    void build(const std::function<void(QByteArrayView)> &put);

private:
    bool readAllServices();
    void readServicesOf(qint32 id);
    void appendServer(const RawRow &row);
    void appendServices(const ServiceStore::Group &group);
    // The not-set rule: a NULL or empty value reads "(not set)", any other its text; binary
    // data throws, naming column.
    void FieldTextOrNotSet(const RawRow &row, int index, QStringView column);
    ServiceStore::Columns serviceColumns() const
    {
        return {m_second.columnIndex(u"Name"), m_second.columnIndex(u"Port"),
                m_second.columnIndex(u"Comment")};
    }

    db::Query &m_main;
    db::Query &m_second;
    ValueBytes m_values;
    ServiceStore m_services;
    bool m_oneServicePass = false;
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

    // The columns of the servers' statement, found at its first row.
    struct ServerColumns
    {
        int id, nickname, fields[5];
    };
    std::optional<ServerColumns> m_serverColumns;
    static constexpr std::array<const char16_t *, 5> fieldColumns = {u"PrimaryDomain", u"IPv4", u"IPv6",
                                                                     u"OperatingSystem", u"Comment"};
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
    std::optional<ServiceStore::Columns> columns;
    int serverColumn = 0;
    try {
        m_second.setSql(db::sql::SelectAllServicesByServer);
        m_second.forSomeRows(
            [&](const RawRow &row) {
                if (!columns) {
                    columns = serviceColumns();
                    serverColumn = m_second.columnIndex(u"Server");
                }
                if (row.type(serverColumn) != Type::Integer)
                    throw NotGrouped();
                const qint64 server = row.integer(serverColumn);
                const std::optional<qint64> last = m_services.lastServer();
                if (last && server < *last)
                    throw NotGrouped();
                m_services.add(server, row, *columns, m_values);
            },
            db::Query::AllRows);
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

void ServerListBuilder::readServicesOf(qint32 id)
{
    m_services.clear();
    std::optional<ServiceStore::Columns> columns;
    m_second.setSql(db::sql::SelectServicesOfServer);
    m_second.setParam("id", id);
    m_second.forSomeRows(
        [&](const RawRow &row) {
            if (!columns)
                columns = serviceColumns();
            m_services.add(id, row, *columns, m_values);
        },
        db::Query::AllRows);
}

void ServerListBuilder::build(const std::function<void(QByteArrayView)> &put)
{
    m_oneServicePass = readAllServices();
    m_out.clear();
    m_out.reserve(blockSize + 64 * 1024);
    m_out.append(m_values.encode(QStringLiteral("Servers") + db::lineBreak));
    bool any = false;
    m_serverColumns.reset();
    m_main.setSql(db::sql::SelectAllServers);
    m_main.forSomeRows(
        [&](const RawRow &row) {
            // A server follows, so the one before it was not the last: all before it can go.
            if (m_out.size() >= blockSize) {
                put(m_out.view());
                m_out.clear();
            }
            appendServer(row);
            any = true;
        },
        db::Query::AllRows);
    m_second.close();
    if (any) {
        for (size_t at : m_barsAt)
            m_out[at] = ' ';
    }
    put(m_out.view());
    m_out.clear();
}

void ServerListBuilder::appendServer(const RawRow &row)
{
    if (!m_serverColumns) {
        m_serverColumns = ServerColumns{m_main.columnIndex(u"id"), m_main.columnIndex(u"Nickname"), {}};
        for (size_t f = 0; f < fieldColumns.size(); ++f)
            m_serverColumns->fields[f] = m_main.columnIndex(fieldColumns[f]);
    }
    const ServerColumns &columns = *m_serverColumns;

    // Where this server's services are kept is fetched from memory while its fields are written.
    if (m_oneServicePass && row.type(columns.id) == Type::Integer)
        m_services.prefetch(row.integer(columns.id));

    m_out.append(m_labels.serverStart);
    const Type nicknameType = row.type(columns.nickname);
    if (!showable(nicknameType, Empty::Stays))
        failToShow(row.value(columns.nickname), u"Nickname");
    m_values.append(row, columns.nickname, nicknameType, Empty::Stays, m_out);
    size_t bar = 0;
    for (size_t f = 0; f < fieldColumns.size(); ++f) {
        m_barsAt[bar++] = m_out.size() + m_labels.barInStart;
        m_out.append(m_labels.fieldStart[f]);
        FieldTextOrNotSet(row, columns.fields[f], fieldColumns[f]);
    }
    m_barsAt[bar++] = m_out.size() + m_labels.barInStart;
    m_out.append(m_labels.servicesHeading);

    const qint32 id = row.toInt32(columns.id, u"id");
    if (!m_oneServicePass)
        readServicesOf(id);
    if (const ServiceStore::Group group = m_services.find(id); group.count != 0) {
        m_out.append(m_labels.servicesStart);
        appendServices(group);
    } else {
        m_out.append(m_labels.noServices);
    }
    m_barsAt[bar++] = m_out.size() + m_labels.barInEnd;
    m_out.append(m_labels.serverEnd);
}

void ServerListBuilder::FieldTextOrNotSet(const RawRow &row, int index, QStringView column)
{
    const Type type = row.type(index);
    if (!showable(type, Empty::ReadsNotSet))
        failToShow(row.value(index), column);
    if (!m_values.append(row, index, type, Empty::ReadsNotSet, m_out))
        m_out.append(m_labels.notSet);
}

void ServerListBuilder::appendServices(const ServiceStore::Group &group)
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
QByteArray buildServerListBytes(db::Query &mainQuery, db::Query &secondQuery,
                                QStringConverter::Encoding encoding)
{
    QByteArray bytes;
    ServerListBuilder(mainQuery, secondQuery, encoding).build([&bytes](QByteArrayView piece) {
        bytes += piece;
    });
    return bytes;
}

} // namespace

QString buildServerListText(db::Query &mainQuery, db::Query &secondQuery)
{
    return QString::fromUtf8(buildServerListBytes(mainQuery, secondQuery, QStringConverter::Utf8));
}

void streamServerList(db::Query &mainQuery, db::Query &secondQuery,
                      const std::function<void(QByteArrayView)> &put)
{
    ServerListBuilder(mainQuery, secondQuery, fileEncoding).build(put);
    const QByteArray last = QStringEncoder(fileEncoding).encode(lineEnd);
    put(last);
}

namespace {

// Why a write failed: the system's own text where it said (a full disk says "No space left on
// device"; Qt may only know "Unknown error" then), otherwise Qt's.
QString failureReason(const QSaveFile &file)
{
    const int code = errno;
    if (code != 0)
        return QString::fromLocal8Bit(std::strerror(code));
    return file.errorString();
}

// The file a list goes to. A new file is written beside the old one and put in its place only
// once complete; a folder that takes no new file but holds a writable one gets its content
// replaced in place instead. Every write goes straight to the system, so one that fails (a full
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

} // namespace

void writeServerListFile(const QString &path, const QString &text)
{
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

void exportServerList(db::Query &mainQuery, db::Query &secondQuery, const QString &path)
{
    // Written over in place, the old file would be lost to a value that cannot be read half-way:
    // the whole list is built before any of it is written.
    if (!folderTakesNewFiles(path)) {
        const QByteArray list = buildServerListBytes(mainQuery, secondQuery, fileEncoding);
        ListFile file(path);
        file.put(list);
        const QByteArray last = QStringEncoder(fileEncoding).encode(lineEnd);
        file.put(last);
        file.commit();
        return;
    }
    // A value that cannot be read throws while the list is built and the unfinished file is
    // dropped. Once the file could not be made or written, the rest is still built, so that such a
    // value is the error reported, as when the whole text was built before the file was touched.
    ListFile file(path);
    streamServerList(mainQuery, secondQuery, [&file](QByteArrayView piece) { file.put(piece); });
    file.commit();
}
