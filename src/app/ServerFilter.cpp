#include "ServerFilter.h"

#include "db/Text.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utypes.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <stdexcept>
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

// The folded text's UTF-8 length; most texts are ASCII, whose folding is A-Z to a-z.
size_t foldedSize(QStringView text)
{
    if (isAscii(text))
        return size_t(text.size());
    return size_t(fullyFolded(text).toUtf8().size());
}

// Writes the folded text at out, which has room for foldedSize(text) bytes.
void writeFolded(QStringView text, char *out)
{
    if (isAscii(text)) {
        for (QChar c : text) {
            const char16_t u = c.unicode();
            *out++ = char(u >= u'A' && u <= u'Z' ? u + (u'a' - u'A') : u);
        }
        return;
    }
    const QByteArray utf8 = fullyFolded(text).toUtf8();
    std::memcpy(out, utf8.constData(), size_t(utf8.size()));
}

} // namespace

std::string foldedForFinding(QStringView text)
{
    std::string folded(foldedSize(text), '\0');
    writeFolded(text, folded.data());
    return folded;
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

// One word, ready to be looked for many times over: UTF-8 matches UTF-8 byte for byte, and a
// match always starts on a character. A single byte goes to memchr.
class ServerFilter::Word
{
public:
    explicit Word(const std::string &word) : m_word(word), m_searcher(m_word.begin(), m_word.end()) {}
    Word(const Word &) = delete;
    Word &operator=(const Word &) = delete;

    // The first occurrence in [begin, end), or end.
    const char *find(const char *begin, const char *end) const
    {
        if (m_word.size() == 1) {
            const void *hit = std::memchr(begin, m_word.front(), size_t(end - begin));
            return hit ? static_cast<const char *>(hit) : end;
        }
        return std::search(begin, end, m_searcher);
    }

private:
    const std::string m_word;
    const std::boyer_moore_horspool_searcher<std::string::const_iterator> m_searcher;
};

void ServerFilter::setData(std::vector<qint32> idsByRow, const std::vector<db::MatchText> &texts)
{
    clear();
    m_ids = std::move(idsByRow);
    const size_t rows = m_ids.size();

    std::unordered_map<qint32, quint32> rowOf;
    rowOf.reserve(rows);
    for (size_t row = 0; row < rows; ++row)
        rowOf.emplace(m_ids[row], quint32(row));

    // Two passes, so that every row's texts land next to each other without a buffer per row:
    // first the size of each row, then the texts at their places.
    constexpr quint32 noRow = ~quint32(0);
    std::vector<quint32> rowOfText(texts.size(), noRow);
    std::vector<size_t> sizes(rows, 0);
    for (size_t i = 0; i < texts.size(); ++i) {
        const auto found = rowOf.find(texts[i].server);
        if (found == rowOf.end())
            continue;
        rowOfText[i] = found->second;
        sizes[found->second] += foldedSize(texts[i].text) + 1;
    }
    m_offsets.resize(rows + 1);
    m_offsets[0] = 0;
    for (size_t row = 0; row < rows; ++row)
        m_offsets[row + 1] = m_offsets[row] + sizes[row];
    m_text.resize(m_offsets[rows]);

    std::vector<size_t> cursor(m_offsets.begin(), m_offsets.end() - 1);
    for (size_t i = 0; i < texts.size(); ++i) {
        if (rowOfText[i] == noRow)
            continue;
        size_t &at = cursor[rowOfText[i]];
        const size_t size = foldedSize(texts[i].text);
        writeFolded(texts[i].text, m_text.data() + at);
        at += size;
        m_text[at++] = '\n';
    }
    m_hasData = true;
}

void ServerFilter::replaceServer(qint32 id, const QStringList &texts)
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
    // The server may now match words it did not: the next text looks at every row.
    m_lastWords.reset();
    m_lastMatches.clear();
}

void ServerFilter::clear()
{
    m_hasData = false;
    m_ids.clear();
    m_text.clear();
    m_text.shrink_to_fit();
    m_offsets.clear();
    m_offsets.shrink_to_fit();
    m_lastWords.reset();
    m_lastMatches.clear();
}

std::optional<quint32> ServerFilter::rowOfServer(qint32 id) const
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
    for (qint32 id : m_pinned) {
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

void ServerFilter::pinServersNotIn(const std::vector<qint32> &ids)
{
    if (!m_hasData)
        return;
    std::vector<qint32> before = m_ids;
    std::sort(before.begin(), before.end());
    for (qint32 id : ids) {
        if (!std::binary_search(before.begin(), before.end(), id))
            m_pinned.insert(id);
    }
}

std::vector<quint32> ServerFilter::matchingRows(const std::vector<std::string> &words)
{
    // The longest word leads: it is the rarest as a rule, and the searcher skips the most.
    std::vector<const std::string *> order;
    for (const std::string &word : words)
        order.push_back(&word);
    std::stable_sort(order.begin(), order.end(),
                     [](const std::string *a, const std::string *b) { return a->size() > b->size(); });
    std::vector<std::unique_ptr<Word>> searchers;
    for (const std::string *word : order)
        searchers.push_back(std::make_unique<Word>(*word));

    const char *const base = m_text.data();
    const auto rowHasAllFrom = [&](size_t first, size_t row) {
        const char *begin = base + m_offsets[row];
        const char *end = base + m_offsets[row + 1];
        for (size_t w = first; w < searchers.size(); ++w) {
            if (searchers[w]->find(begin, end) == end)
                return false;
        }
        return true;
    };

    std::vector<quint32> matches;
    // Only words added to the last ones: every row that matches now matched then.
    const bool narrowing = m_lastWords && !m_lastWords->empty() &&
                           std::all_of(m_lastWords->begin(), m_lastWords->end(), [&](const std::string &old) {
                               return std::any_of(words.begin(), words.end(), [&](const std::string &word) {
                                   return word.find(old) != std::string::npos;
                               });
                           });
    if (narrowing) {
        for (quint32 row : m_lastMatches) {
            if (rowHasAllFrom(0, row))
                matches.push_back(row);
        }
    } else {
        // One pass of the leading word over all texts; a hit names its row, which the other
        // words then check, and the search goes on at the next row.
        const char *const end = base + m_text.size();
        const char *at = base;
        size_t row = 0;
        while (at < end) {
            const char *hit = searchers.front()->find(at, end);
            if (hit == end)
                break;
            const size_t offset = size_t(hit - base);
            row = size_t(std::upper_bound(m_offsets.begin() + qsizetype(row) + 1, m_offsets.end(), offset) -
                         m_offsets.begin()) -
                  1;
            if (rowHasAllFrom(1, row))
                matches.push_back(quint32(row));
            at = base + m_offsets[row + 1];
        }
    }
    m_lastWords = words;
    m_lastMatches = matches;
    return matches;
}
