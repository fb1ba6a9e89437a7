/*
 * Keeps server nicknames packed in one UTF-8 block and builds the store's shared reads on top of
 * the virtual calls each store supplies. Rows flow from openRows() through ServerNamesReader into
 * a ServerNameList, which notes while it grows whether the nicknames still arrive in byte order.
 * Exact searches depend on that note: an ordered list is searched directly, another through a
 * sorted index of rows made on demand. Changes to the list therefore have to keep ids, end
 * offsets, text, order flag and index in step.
 */
#include "ServerStore.h"

#include "core/Text.h"

#include <QStringDecoder>

#include <algorithm>
#include <array>
#include <cstring>
#include <numeric>
#include <optional>

namespace db {

namespace {

// Byte order, as SQLite's own binary collation compares UTF-8.
int compareBytes(QByteArrayView a, QByteArrayView b)
{
    const qsizetype common = std::min(a.size(), b.size());
    // An empty view may hold a null pointer, which memcmp must not be given even for zero bytes.
    if (common > 0) {
        if (const int order = std::memcmp(a.data(), b.data(), size_t(common)); order != 0)
            return order;
    }
    // With an equal common part the shorter one comes first: "ab" before "abc".
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

const QByteArrayView byteOrderMark("\xEF\xBB\xBF");

} // namespace

ServerNameList::ServerNameList(const ServerNameList &other)
{
    *this = other;
}

ServerNameList &ServerNameList::operator=(const ServerNameList &other)
{
    // Without this, assigning a list to itself would clear the rows before they are copied.
    if (this == &other)
        return *this;
    m_ids.clear();
    m_wideIds.clear();
    m_ends.clear();
    m_text.clear();
    m_wide = other.m_wide;
    if (m_wide)
        m_wideIds.reserve(other.size());
    else
        m_ids.reserve(other.size());
    m_ends.reserve(other.size());
    for (size_t row = 0; row < other.size(); ++row) {
        if (m_wide)
            m_wideIds.push_back(other.m_wideIds[row]);
        else
            m_ids.push_back(other.m_ids[row]);
        m_ends.push_back(other.m_ends[row]);
    }
    m_text.append(other.m_text.view());
    m_inByteOrder = other.m_inByteOrder;
    // The index holds row numbers, not pointers, so it stays valid for the copied rows.
    m_byText = other.m_byText;
    return *this;
}

QByteArrayView ServerNameList::utf8At(size_t row) const
{
    // A nickname begins where the previous row's ends: with ends 3, 3, 8, row 1 is empty and row 2
    // takes bytes 3 to 7.
    const size_t begin = row == 0 ? 0 : m_ends[row - 1];
    return QByteArrayView(m_text.data() + begin, qsizetype(m_ends[row] - begin));
}

QString ServerNameList::nicknameAt(size_t row) const
{
    const QByteArrayView utf8 = utf8At(row);
    // QString::fromUtf8 would drop a leading U+FEFF that the nickname itself holds.
    if (utf8.startsWith(byteOrderMark)) {
        QStringDecoder decoder(QStringConverter::Utf8,
                               QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
        return decoder.decode(utf8);
    }
    return QString::fromUtf8(utf8);
}

void ServerNameList::appendStored(qint64 id, QByteArrayView utf8)
{
    // Comparing with the last row is enough, as the rows before it are already in order. Equal
    // nicknames keep the flag; once false, it stays false for later appends.
    if (m_inByteOrder && !empty() && compareBytes(utf8, utf8At(size() - 1)) < 0)
        m_inByteOrder = false;
    // An id beyond 32 bits changes in the cast: 2147483648 becomes -2147483648, so the whole list
    // turns wide before this id is added.
    if (!m_wide && id != qint32(id))
        widenIds();
    if (m_wide)
        m_wideIds.push_back(id);
    else
        m_ids.push_back(qint32(id));
    m_text.append(utf8);
    m_ends.push_back(m_text.size());
    // The index lacks the new row, so the next search that needs it builds it afresh.
    m_byText.clear();
}

void ServerNameList::appendUtf8(qint64 id, QByteArrayView nickname)
{
    // ASCII, nearly every nickname, is kept as read less its trailing blanks. Anything else
    // is decoded as every text read is (invalid bytes become U+FFFD), so that it reads back
    // exactly as the text the rest of the program sees.
    bool ascii = true;
    for (char c : nickname)
        ascii = ascii && quint8(c) < 0x80;
    if (!ascii) {
        append(id, trimTrailingBlanks(QString::fromUtf8(nickname)));
        return;
    }
    // A nickname made up of blanks alone ends as an empty one and still takes a row.
    qsizetype end = nickname.size();
    while (end > 0 && isBlankChar(QLatin1Char(nickname[end - 1])))
        --end;
    appendStored(id, nickname.first(end));
}

void ServerNameList::append(qint64 id, const QString &nickname)
{
    appendStored(id, nickname.toUtf8());
}

void ServerNameList::truncate(size_t count)
{
    if (count >= size())
        return;
    m_ids.truncate(count);
    m_wideIds.truncate(count);
    m_ends.truncate(count);
    // m_ends is already cut, so its last entry is the new length of the text; with no rows left
    // there is no entry to ask.
    m_text.truncate(count == 0 ? 0 : m_ends.back());
    // findRows() tells a stale index by its size alone, which would miss a cut followed by as many
    // appends.
    m_byText.clear();
}

void ServerNameList::reserveLike(const ServerNameList &other)
{
    // A little over, for the servers added since.
    const size_t rows = other.size() + other.size() / 64 + 16;
    // Ids as wide as the last list's: one read of the same file needs them again.
    if (other.m_wide && !m_wide)
        widenIds();
    if (m_wide)
        m_wideIds.reserve(rows);
    else
        m_ids.reserve(rows);
    m_ends.reserve(rows);
    m_text.reserve(other.m_text.size() + other.m_text.size() / 64 + 1024);
}

void ServerNameList::widenIds()
{
    // Leaves room for further rows too: 1,000 ids reserve 1,516 places.
    m_wideIds.reserve(m_ids.size() + m_ids.size() / 2 + 16);
    for (qint32 id : m_ids)
        m_wideIds.push_back(id);
    // Every id now stands in m_wideIds under its old row number, so the one flag tells idAt()
    // where to look for all rows.
    m_ids.discard();
    m_wide = true;
}

std::optional<size_t> ServerNameList::firstRowOf(const QString &text) const
{
    std::optional<size_t> first;
    findRows(text, [&first](size_t row) {
        // Returning true ends the search at the first match, which is the lowest row since matches
        // come in list order.
        first = row;
        return true;
    });
    return first;
}

bool ServerNameList::findRows(const QString &text, const std::function<bool(size_t)> &visit) const
{
    // A stored nickname never holds a lone surrogate, which toUtf8() would turn into '?'.
    if (!text.isValidUtf16())
        return false;
    const QByteArray key = text.toUtf8();
    const auto before = [this, &key](size_t row) { return compareBytes(utf8At(row), key) < 0; };
    // Finds the first row not below the key, then walks the equal ones. For "b" in a, b, b, c the
    // range 0 to 4 narrows to 0 to 2, then 0 to 1, and ends at row 1.
    if (m_inByteOrder) {
        size_t low = 0;
        size_t high = size();
        while (low < high) {
            const size_t middle = low + (high - low) / 2;
            if (before(middle))
                low = middle + 1;
            else
                high = middle;
        }
        for (size_t row = low; row < size() && compareBytes(utf8At(row), key) == 0; ++row) {
            if (visit(row))
                return true;
        }
        return false;
    }

    // Appending and truncating empty the index, so it is sorted once and then serves every search
    // until the list changes.
    if (m_byText.size() != size()) {
        m_byText.resize(size());
        std::iota(m_byText.begin(), m_byText.end(), 0u);
        std::sort(m_byText.begin(), m_byText.end(), [this](quint32 a, quint32 b) {
            const int order = compareBytes(utf8At(a), utf8At(b));
            // std::sort does not keep equal elements in order; the row number as second key gives
            // equal nicknames in list order.
            return order != 0 ? order < 0 : a < b;
        });
    }
    auto at = std::partition_point(m_byText.begin(), m_byText.end(), before);
    for (; at != m_byText.end() && compareBytes(utf8At(*at), key) == 0; ++at) {
        if (visit(*at))
            return true;
    }
    return false;
}

ServerNamesReader::ServerNamesReader(std::unique_ptr<RowReader> rows, const ServerNameList *previous)
    : m_rows(std::move(rows))
{
    if (previous)
        m_read.servers.reserveLike(*previous);
}

bool ServerNamesReader::readMore(size_t maxRows)
{
    return m_rows->readMore(
        [this](const StoredRow &row) {
            // The rows after one that cannot be read are still stepped through, so that a
            // failure of the database further on is reported as such, with nothing shown.
            if (m_read.stoppedBy)
                return;
            // Only a conversion error is kept for later; a DbError passes through to the caller of
            // readMore().
            try {
                // The id is read before anything is appended, so a row that fails on either column
                // leaves no half entry in the list.
                const qint64 id = row.toInt64(0, u"id");
                if (row.type(1) == Value::Type::Text)
                    m_read.servers.appendUtf8(id, row.utf8(1));
                else
                    m_read.servers.append(id, row.value(1).toText(u"Nickname"));
            } catch (const ConversionError &) {
                // Stored instead of thrown, because an exception leaving this callback would end
                // the read.
                m_read.stoppedBy = std::current_exception();
            }
        },
        maxRows);
}

void ServerStore::readRows(Rows rows, const OnStoredRow &onRow)
{
    openRows(rows)->readMore(onRow, RowReader::AllRows);
}

std::unique_ptr<ServerNamesReader> ServerStore::readServerNamesInSteps(const ServerNameList *previous)
{
    return std::make_unique<ServerNamesReader>(openRows(Rows::TreeNames), previous);
}

WriteConflict::WriteConflict(int attempts)
    : DbError(QStringLiteral("Others were changing the same servers at the same moment; the change was "
                             "tried %1 times and nothing of it was stored. Try it again.")
                  .arg(attempts))
{
}

ChangedMeanwhile::ChangedMeanwhile(const QString &nickname)
    : std::runtime_error(
          QStringLiteral("%1 was changed by someone else since it was shown").arg(nickname).toStdString()),
      m_nickname(nickname)
{
}

ServerNamesRead ServerStore::readServerNames(const ServerNameList *previous)
{
    const std::unique_ptr<ServerNamesReader> reader = readServerNamesInSteps(previous);
    reader->readMore(ServerNamesReader::AllRows);
    // Moves the list out just before the reader goes. An unreadable row is not thrown here: the
    // caller has to look at stoppedBy.
    return reader->take();
}

void ServerStore::readMatchTexts(const MatchTextsRow &onRow)
{
    constexpr size_t columns = 6;
    std::array<QByteArrayView, columns> texts;
    // Read as it comes: the finder keeps the texts folded in a form of its own.
    readRows(Rows::MatchTexts, [&](const StoredRow &row) {
        const qint64 server = row.toInt64(0, u"Server");
        for (size_t c = 0; c < columns; ++c) {
            // Column 0 is the server's id, so the texts stand in columns 1 to 6.
            const int column = int(c) + 1;
            texts[c] = row.type(column) == Value::Type::Null ? QByteArrayView() : row.utf8(column);
        }
        onRow(server, texts.data(), columns);
    });
}

void ServerStore::insertServers(const std::vector<const ServerRecord *> &servers)
{
    // Goes one by one in the given order; a failure stops the loop and leaves it to the
    // surrounding transaction to drop the servers already added.
    for (const ServerRecord *server : servers)
        insertServer(*server);
}

std::vector<ServerRecord> ServerStore::readServersNamed(const QString &nickname)
{
    std::vector<ServerRecord> servers;
    inTransaction(TransactionKind::Reads, [&] {
        // Should the work be run again, the servers gathered by the earlier run must not appear
        // twice.
        servers.clear();
        for (qint64 id : serverIdsNamed(nickname)) {
            // An id for which no server is found is skipped, so the result may be shorter than the
            // list of ids.
            if (std::optional<ServerRecord> server = readServer(id))
                servers.push_back(std::move(*server));
        }
    });
    return servers;
}

} // namespace db
