#include "ServerFilter.h"

#include "core/ByteBuffer.h"
#include "core/Text.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utypes.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <numeric>
#include <stdexcept>
#include <string_view>
#include <unordered_map>

namespace {

bool isAscii(QStringView text)
{
    for (QChar c : text) {
        if (c.unicode() >= 0x80)
            return false;
    }
    return true;
}

// ICU's default full folding: it maps "ß" to "ss" and "İ" to "i" with a combining dot, which
// Qt's toCaseFolded (simple folding) does not. The Turkic-only mappings are left out.
QString fullyFolded(QStringView text)
{
    QString folded(text.size() + 16, Qt::Uninitialized);
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        const int32_t length = u_strFoldCase(reinterpret_cast<UChar *>(folded.data()), int32_t(folded.size()),
                                             reinterpret_cast<const UChar *>(text.utf16()),
                                             int32_t(text.size()), U_FOLD_CASE_DEFAULT, &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            folded.resize(length);
            continue;
        }
        if (U_FAILURE(status))
            throw std::runtime_error(std::string("Case folding failed: ") + u_errorName(status));
        folded.resize(length);
        return folded;
    }
    throw std::runtime_error("Case folding failed: the folded text kept growing");
}

} // namespace

std::string foldedForFinding(QStringView text)
{
    // Most texts are ASCII, whose folding is A-Z to a-z.
    if (isAscii(text)) {
        std::string folded(size_t(text.size()), '\0');
        char *out = folded.data();
        for (QChar c : text) {
            const char16_t u = c.unicode();
            *out++ = char(u >= u'A' && u <= u'Z' ? u + (u'a' - u'A') : u);
        }
        return folded;
    }
    return fullyFolded(text).toStdString();
}

std::vector<std::string> findWords(QStringView text)
{
    std::vector<std::string> words;
    qsizetype i = 0;
    while (i < text.size()) {
        while (i < text.size() && db::isBlankChar(text.at(i)))
            ++i;
        const qsizetype begin = i;
        while (i < text.size() && !db::isBlankChar(text.at(i)))
            ++i;
        if (i > begin)
            words.push_back(foldedForFinding(text.mid(begin, i - begin)));
    }
    return words;
}

// ---------------------------------------------------------------------------------------------

namespace {

void addBytes(ServerFilter::ByteSet &set, const char *begin, const char *end)
{
    for (; begin < end; ++begin) {
        const auto byte = static_cast<unsigned char>(*begin);
        set[byte >> 6] |= quint64(1) << (byte & 63);
    }
}

bool holdsAll(const ServerFilter::ByteSet &set, const ServerFilter::ByteSet &needed)
{
    return (set[0] & needed[0]) == needed[0] && (set[1] & needed[1]) == needed[1] &&
           (set[2] & needed[2]) == needed[2] && (set[3] & needed[3]) == needed[3];
}

bool containsEvery(const std::vector<std::string> &words, const std::vector<std::string> &parts)
{
    return std::all_of(parts.begin(), parts.end(), [&](const std::string &part) {
        return std::any_of(words.begin(), words.end(),
                           [&](const std::string &word) { return word.find(part) != std::string::npos; });
    });
}

// Appends the folded UTF-8 text to out.
void appendFolded(db::ByteBuffer &out, QByteArrayView utf8)
{
    quint8 seen = 0;
    for (const char c : utf8)
        seen |= quint8(c);
    if (seen < 0x80) {
        for (const char c : utf8)
            out.append(c >= 'A' && c <= 'Z' ? char(c + ('a' - 'A')) : c);
        return;
    }
    out.append(fullyFolded(QString::fromUtf8(utf8)).toUtf8());
}

} // namespace

void ServerFilter::setData(std::vector<qint64> idsByRow,
                           const std::function<void(const db::MatchTextsRow &)> &read)
{
    // Each server id's row, the first where an id has two.
    std::unordered_map<qint64, quint32> rows;
    rows.reserve(idsByRow.size());
    for (size_t row = 0; row < idsByRow.size(); ++row)
        rows.emplace(idsByRow[row], quint32(row));
    // The texts are folded as they come, each followed by a line feed (a blank, so that no word
    // found spans two texts), then put in row order.
    db::ByteBuffer arrived;
    struct Piece
    {
        quint32 row;
        size_t end;
    };
    std::vector<Piece> pieces;
    read([&](qint64 server, const QByteArrayView *texts, size_t count) {
        const auto found = rows.find(server);
        if (found == rows.end())
            return;
        const quint32 row = found->second;
        for (size_t t = 0; t < count; ++t) {
            if (texts[t].isEmpty())
                continue;
            appendFolded(arrived, texts[t]);
            arrived.append('\n');
        }
        pieces.push_back({row, arrived.size()});
    });

    clear();
    m_ids = std::move(idsByRow);
    const size_t rowCount = m_ids.size();
    m_offsets.assign(rowCount + 1, 0);
    size_t begin = 0;
    for (const Piece &piece : pieces) {
        m_offsets[piece.row + 1] += piece.end - begin;
        begin = piece.end;
    }
    std::partial_sum(m_offsets.begin(), m_offsets.end(), m_offsets.begin());
    db::resizeForFilling(m_text, m_offsets[rowCount]);
    std::vector<size_t> cursor(m_offsets.begin(), m_offsets.end() - 1);
    begin = 0;
    for (const Piece &piece : pieces) {
        const size_t size = piece.end - begin;
        std::memcpy(m_text.data() + cursor[piece.row], arrived.data() + begin, size);
        cursor[piece.row] += size;
        begin = piece.end;
    }
    db::resizeForFilling(m_bytes, rowCount);
    for (size_t row = 0; row < rowCount; ++row)
        addBytes(m_bytes[row], m_text.data() + m_offsets[row], m_text.data() + m_offsets[row + 1]);
    m_hasData = true;
}

void ServerFilter::replaceServer(qint64 id, const QStringList &texts)
{
    const std::optional<quint32> row = rowOfServer(id);
    if (!row)
        return;
    std::string replacement;
    for (const QString &text : texts) {
        replacement += foldedForFinding(text);
        replacement += '\n';
    }
    const size_t begin = m_offsets[*row];
    const size_t oldSize = m_offsets[*row + 1] - begin;
    m_text.replace(begin, oldSize, replacement);
    for (size_t r = *row + 1; r < m_offsets.size(); ++r)
        m_offsets[r] = m_offsets[r] - oldSize + replacement.size();
    m_bytes[*row] = ByteSet{};
    addBytes(m_bytes[*row], replacement.data(), replacement.data() + replacement.size());
    // The server may now match words it did not: what was found before no longer holds.
    m_recent.clear();
}

void ServerFilter::clear()
{
    m_hasData = false;
    m_ids.clear();
    m_text.clear();
    m_text.shrink_to_fit();
    m_offsets.clear();
    m_offsets.shrink_to_fit();
    m_bytes.clear();
    m_bytes.shrink_to_fit();
    m_recent.clear();
}

std::optional<quint32> ServerFilter::rowOfServer(qint64 id) const
{
    const auto found = std::find(m_ids.begin(), m_ids.end(), id);
    if (found == m_ids.end())
        return std::nullopt;
    return quint32(found - m_ids.begin());
}

std::optional<std::vector<quint32>> ServerFilter::rowsToShow(QStringView text)
{
    std::vector<std::string> words = findWords(text);
    if (words.empty())
        return std::nullopt;
    std::vector<quint32> matches = matchingRows(words);

    std::vector<quint32> pinnedRows;
    for (qint64 id : m_pinned) {
        if (const std::optional<quint32> row = rowOfServer(id))
            pinnedRows.push_back(*row);
    }
    if (pinnedRows.empty())
        return matches;
    std::sort(pinnedRows.begin(), pinnedRows.end());
    std::vector<quint32> shown;
    shown.reserve(matches.size() + pinnedRows.size());
    std::set_union(matches.begin(), matches.end(), pinnedRows.begin(), pinnedRows.end(),
                   std::back_inserter(shown));
    return shown;
}

std::optional<quint32> ServerFilter::firstMatch(QStringView text)
{
    const std::vector<std::string> words = findWords(text);
    if (words.empty())
        return m_ids.empty() ? std::nullopt : std::optional<quint32>(0);
    const std::vector<quint32> matches = matchingRows(words);
    return matches.empty() ? std::nullopt : std::optional<quint32>(matches.front());
}

void ServerFilter::pinServersNotIn(const std::vector<qint64> &ids)
{
    if (!m_hasData)
        return;
    std::vector<qint64> before = m_ids;
    std::sort(before.begin(), before.end());
    for (qint64 id : ids) {
        if (!std::binary_search(before.begin(), before.end(), id))
            m_pinned.insert(id);
    }
}

std::vector<quint32> ServerFilter::matchingRows(const std::vector<std::string> &words)
{
    for (const Found &found : m_recent) {
        if (found.words == words)
            return found.rows;
    }

    // UTF-8 matches UTF-8 byte for byte, and a match always starts on a character. A row can
    // match only if it holds every byte of every word; a word of one byte needs nothing more.
    // (Without the byte sets a narrowing key took 16-23 ms at 100,000 servers, 13-19 with them.)
    ByteSet needed{};
    std::vector<const std::string *> searched;
    for (const std::string &word : words) {
        addBytes(needed, word.data(), word.data() + word.size());
        if (word.size() > 1)
            searched.push_back(&word);
    }
    const std::string_view text(m_text);
    const auto matches = [&](size_t row) {
        if (!holdsAll(m_bytes[row], needed))
            return false;
        const std::string_view texts = text.substr(m_offsets[row], m_offsets[row + 1] - m_offsets[row]);
        return std::all_of(searched.begin(), searched.end(), [&](const std::string *word) {
            return texts.find(*word) != std::string_view::npos;
        });
    };

    // Every row that matches these words matched the words of a recent find that they contain
    // (typing on narrows the last find): look among the fewest such rows.
    const Found *narrowest = nullptr;
    for (const Found &found : m_recent) {
        if (containsEvery(words, found.words) && (!narrowest || found.rows.size() < narrowest->rows.size()))
            narrowest = &found;
    }
    std::vector<quint32> found;
    if (narrowest) {
        for (quint32 row : narrowest->rows) {
            if (matches(row))
                found.push_back(row);
        }
    } else {
        for (size_t row = 0; row < m_ids.size(); ++row) {
            if (matches(row))
                found.push_back(quint32(row));
        }
    }

    // Taking a key back finds the words of a few keys ago: keep the last finds. (Without them
    // Backspace took 26-39 ms at 100,000 servers, 7-11 with them.)
    m_recent.push_front({words, found});
    if (m_recent.size() > recentFinds)
        m_recent.pop_back();
    return found;
}
