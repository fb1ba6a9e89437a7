#include "ServerListExport.h"

#include "Database.h"
#include "Statements.h"
#include "Text.h"

#include <QFileInfo>
#include <QSaveFile>
#include <QStringEncoder>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <vector>

namespace {

const QString &lineEnd = db::lineBreak;
const QString notSet = QStringLiteral("(not set)");

} // namespace

FileWriteError::FileWriteError(const QString &message) : std::runtime_error(message.toStdString()) {}

QString FieldTextOrNotSet(const db::Value &value, QStringView column)
{
    if (value.isNull())
        return notSet;
    QString text = value.toText(column);
    return text.isEmpty() ? notSet : text;
}

namespace {

// Blocks of about this many characters are encoded and written while the rest is built.
constexpr qsizetype blockSize = 64 * 1024;

// Builds the list from the servers (mainQuery) and their services (secondQuery). The services
// are read in one pass over all of them, ordered by server and then by name, and found by the
// server's id; a server gets the same rows in the same order as a query of its own would give.
// Only a file prepared elsewhere, whose Server column holds values other than integers (which
// SQLite compares with an id by rules of its own) or that the one pass cannot read, is read
// as before, one query per server.
class ServerListBuilder
{
public:
    ServerListBuilder(db::Query &mainQuery, db::Query &secondQuery) : m_main(mainQuery), m_second(secondQuery)
    {
    }

    // Opens the servers and reads the services; a failure of the database throws here.
    void open()
    {
        m_main.setSql(db::sql::SelectAllServers);
        m_main.open();
        m_oneSecondPass = m_main.rowCount() > 0 && readAllServices();
    }

    // Builds the text, handing it on in blocks of about blockSize characters (when given a
    // taker), and returns what was not handed on. Leaves both queries closed.
    QString build(const std::function<void(const QString &)> &onBlock);

private:
    struct Group
    {
        qint64 server;
        int count;
        db::Query::Mark first;
    };

    bool readAllServices();
    const Group *groupOf(qint32 id) const;

    db::Query &m_main;
    db::Query &m_second;
    bool m_oneSecondPass = false;
    // Each server's services in the one pass, ordered by server.
    std::vector<Group> m_groups;
    // For ids close together, as a sound file has them: the group of each id from the first
    // group's on, plus one (0 for none), so that a server's group is one look-up away.
    std::vector<quint32> m_groupById;
};

bool ServerListBuilder::readAllServices()
{
    try {
        m_second.setSql(db::sql::SelectAllServicesByServer);
        m_second.open();
    } catch (const db::DbError &) {
        // Server by server, the failure shows where it did before, or not at all when it lies
        // in rows that no server's query reads.
        m_second.close();
        return false;
    }
    const int serverColumn = m_second.columnIndex(u"Server");
    for (; !m_second.eof(); m_second.next()) {
        const db::Value server = m_second.fieldAt(serverColumn);
        const qint64 number = server.integer();
        if (server.type() != db::Value::Type::Integer ||
            (!m_groups.empty() && number < m_groups.back().server)) {
            m_groups.clear();
            m_second.close();
            return false;
        }
        if (!m_groups.empty() && m_groups.back().server == number)
            ++m_groups.back().count;
        else
            m_groups.push_back({number, 1, m_second.mark()});
    }
    if (!m_groups.empty()) {
        const quint64 span = quint64(m_groups.back().server - m_groups.front().server) + 1;
        if (span <= 4 * quint64(m_groups.size()) + 1024) {
            m_groupById.assign(size_t(span), 0);
            for (size_t g = 0; g < m_groups.size(); ++g)
                m_groupById[size_t(m_groups[g].server - m_groups.front().server)] = quint32(g + 1);
        }
    }
    return true;
}

const ServerListBuilder::Group *ServerListBuilder::groupOf(qint32 id) const
{
    if (m_groups.empty() || id < m_groups.front().server || id > m_groups.back().server)
        return nullptr;
    if (!m_groupById.empty()) {
        const quint32 g = m_groupById[size_t(id - m_groups.front().server)];
        return g == 0 ? nullptr : &m_groups[g - 1];
    }
    const auto group = std::lower_bound(m_groups.begin(), m_groups.end(), qint64(id),
                                        [](const Group &g, qint64 server) { return g.server < server; });
    return group != m_groups.end() && group->server == id ? &*group : nullptr;
}

QString ServerListBuilder::build(const std::function<void(const QString &)> &onBlock)
{
    QString text;
    const auto handOn = [&]() {
        if (onBlock && text.size() >= blockSize) {
            onBlock(text);
            text.resize(0); // keeps the memory for the next block
        }
    };
    text += QStringLiteral("Servers") + lineEnd;
    // A value read straight into the text; NULL cannot be turned into text.
    const auto appendText = [&text](const db::Query &query, int index, QStringView column) {
        if (!query.appendTextAt(index, text, column))
            query.fieldAt(index).toText(column); // throws the conversion error
    };
    // The same under the not-set rule of FieldTextOrNotSet().
    const auto appendTextOrNotSet = [&text](const db::Query &query, int index, QStringView column) {
        const qsizetype before = text.size();
        if (!query.appendTextAt(index, text, column) || text.size() == before)
            text += notSet;
    };

    // Columns are looked up once; the loop runs once per server.
    const int idColumn = m_main.columnIndex(u"id");
    const int nicknameColumn = m_main.columnIndex(u"Nickname");
    struct FieldLine
    {
        QString label;
        QStringView column;
        int index;
    };
    const FieldLine fieldLines[] = {
        {QStringLiteral("    ├── Primary Domain:   "), u"PrimaryDomain",
         m_main.columnIndex(u"PrimaryDomain")},
        {QStringLiteral("    ├── IPv4 Address:     "), u"IPv4", m_main.columnIndex(u"IPv4")},
        {QStringLiteral("    ├── IPv6 Address:     "), u"IPv6", m_main.columnIndex(u"IPv6")},
        {QStringLiteral("    ├── Operating System: "), u"OperatingSystem",
         m_main.columnIndex(u"OperatingSystem")},
        {QStringLiteral("    ├── Comment:          "), u"Comment", m_main.columnIndex(u"Comment")},
    };
    const QString lastBar = QStringLiteral("  ");
    const QString bar = QStringLiteral(" |");
    const QString lastBar2 = QStringLiteral("         ");
    const QString bar2 = QStringLiteral("        |");
    int nameColumn = 0;
    int portColumn = 0;
    int commentColumn = 0;
    const auto findServiceColumns = [&]() {
        nameColumn = m_second.columnIndex(u"Name");
        portColumn = m_second.columnIndex(u"Port");
        commentColumn = m_second.columnIndex(u"Comment");
    };
    if (m_oneSecondPass)
        findServiceColumns();

    // Count down to find the last server, which is drawn without a continuing bar.
    int remaining = m_main.rowCount() - 1;
    while (!m_main.eof()) {
        const QString &serverBar = remaining <= 0 ? lastBar : bar;

        text += QStringLiteral(" ├── ");
        appendText(m_main, nicknameColumn, u"Nickname");
        text += lineEnd;
        for (const FieldLine &line : fieldLines) {
            text += serverBar;
            text += line.label;
            appendTextOrNotSet(m_main, line.index, line.column);
            text += lineEnd;
        }
        text += serverBar;
        text += QStringLiteral("    └── Services");

        const qint32 id = m_main.fieldAt(idColumn).toInt32(u"id");
        int serviceCount = 0;
        if (m_oneSecondPass) {
            if (const Group *group = groupOf(id)) {
                serviceCount = group->count;
                m_second.seek(group->first);
            }
        } else {
            m_second.setSql(db::sql::SelectServicesOfServer);
            m_second.setParam("id", id);
            m_second.open();
            serviceCount = m_second.rowCount();
            if (serviceCount != 0)
                findServiceColumns();
        }
        if (serviceCount != 0) {
            text += lineEnd;
            // Count down to find the last service, drawn without a continuing bar.
            for (int remainingServices = serviceCount - 1; remainingServices >= 0; --remainingServices) {
                const QString &serviceBar = remainingServices <= 0 ? lastBar2 : bar2;
                text += QStringLiteral("        ├── Name: ");
                appendText(m_second, nameColumn, u"Name");
                text += lineEnd;
                text += serviceBar;
                text += QStringLiteral("    ├── Port:      ");
                appendTextOrNotSet(m_second, portColumn, u"Port");
                text += lineEnd;
                text += serviceBar;
                text += QStringLiteral("    └── Comment:   ");
                appendTextOrNotSet(m_second, commentColumn, u"Comment");
                text += lineEnd;
                text += serviceBar;
                text += lineEnd;
                m_second.next();
                handOn();
            }
        } else {
            text += QStringLiteral(":         (not set)");
            text += lineEnd;
        }
        if (!m_oneSecondPass)
            m_second.close();
        text += serverBar;
        text += lineEnd;
        --remaining;
        m_main.next();
        handOn();
    }
    m_main.close();
    m_second.close();
    return text;
}

} // namespace

QString buildServerListText(db::Query &mainQuery, db::Query &secondQuery)
{
    ServerListBuilder builder(mainQuery, secondQuery);
    builder.open();
    return builder.build({});
}

void streamServerList(db::Query &mainQuery, db::Query &secondQuery,
                      const std::function<void(QStringView)> &put)
{
    ServerListBuilder builder(mainQuery, secondQuery);
    builder.open();
    put(builder.build([&put](const QString &block) { put(block); }));
    put(lineEnd);
}

namespace {

QStringEncoder textFileEncoder()
{
    // On Unix this is UTF-8 without a byte-order mark, so the line-drawing characters
    // survive; on Windows it is the ANSI code page, whose missing characters get the
    // system's best-fit replacement.
    return QStringEncoder(QStringConverter::System);
}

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
    explicit ListFile(const QString &path) : m_path(path), m_file(path), m_encoder(textFileEncoder())
    {
        m_file.setDirectWriteFallback(true);
        if (!m_file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
            m_failure = QStringLiteral("Cannot create %1: %2").arg(path, m_file.errorString());
    }

    // Encodes and writes part; after a failure nothing more is written.
    void put(QStringView part)
    {
        if (!m_failure.isEmpty())
            return;
        const QByteArray bytes = m_encoder.encode(part);
        errno = 0;
        if (m_file.write(bytes) != bytes.size())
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
    QStringEncoder m_encoder;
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
    constexpr qsizetype pieceSize = 256 * 1024;
    for (qsizetype at = 0; at < text.size(); at += pieceSize)
        file.put(QStringView(text).mid(at, std::min(pieceSize, text.size() - at)));
    file.put(lineEnd);
    file.commit();
}

void exportServerList(db::Query &mainQuery, db::Query &secondQuery, const QString &path)
{
    // Written over in place, the old file would be lost to a value that cannot be read half-way:
    // the whole list is built before any of it is written.
    if (!folderTakesNewFiles(path)) {
        writeServerListFile(path, buildServerListText(mainQuery, secondQuery));
        return;
    }
    // A value that cannot be read throws while the list is built and the unfinished file is
    // dropped. Once the file could not be made or written, the rest is still built, so that such a
    // value is the error reported, as when the whole text was built before the file was touched.
    ListFile file(path);
    streamServerList(mainQuery, secondQuery, [&file](QStringView part) { file.put(part); });
    file.commit();
}
