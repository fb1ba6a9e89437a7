#pragma once

#include "db/ServerStore.h"

#include <QString>
#include <QStringList>
#include <QStringView>

#include <array>
#include <deque>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

// Full Unicode case folding, the same in every locale (so "ß" and "SS" fold alike), as UTF-8.
std::string foldedForFinding(QStringView text);

// The words of a find text: split at blank characters (code 32 or less), each folded.
std::vector<std::string> findWords(QStringView text);

// Finds servers by words over what they can be found by: their fields and their services'
// names, ports and comments. Works on storage rows, the tree's rows in the order they were
// read, each known by its server id; nothing here knows the tree or the window. The folded
// texts of all rows lie in one buffer in row order. A find that only adds to a recent one looks
// among the rows that one found.
class ServerFilter
{
public:
    // Which of the 256 byte values occur.
    using ByteSet = std::array<quint64, 4>;

    // Takes the match texts for the tree's rows: idsByRow holds each storage row's server id;
    // read hands over the texts, as db::readMatchTexts() does. Texts of servers that have no
    // row are left out. If read throws, the data held before stays.
    void setData(std::vector<qint64> idsByRow, const std::function<void(const db::MatchTextsRow &)> &read);
    // Replaces one server's texts, after a save that left the tree's rows as they were.
    // Does nothing for a server without a row.
    void replaceServer(qint64 id, const QStringList &texts);
    void clear();
    bool hasData() const { return m_hasData; }

    // Servers shown whatever the words: one just saved or added. Kept by id across setData
    // until clearPinned().
    void pin(qint64 id) { m_pinned.insert(id); }
    // Pins every server of these that the rows of the data held now do not have.
    void pinServersNotIn(const std::vector<qint64> &ids);
    void clearPinned() { m_pinned.clear(); }

    // The rows to show for this find text, ascending: the matching rows and the pinned ones;
    // nothing when the text has no word (every row is shown then).
    std::optional<std::vector<quint32>> rowsToShow(QStringView text);
    // The first row that matches this find text, pinned rows not counted; nothing when none does.
    std::optional<quint32> firstMatch(QStringView text);

private:
    std::vector<quint32> matchingRows(const std::vector<std::string> &words);
    std::optional<quint32> rowOfServer(qint64 id) const;

    bool m_hasData = false;
    std::vector<qint64> m_ids;
    // The folded texts, each followed by a line feed; row r is [m_offsets[r], m_offsets[r + 1]).
    std::string m_text;
    std::vector<size_t> m_offsets;
    std::vector<ByteSet> m_bytes;
    std::set<qint64> m_pinned;

    // The last finds, newest first: their words and the rows that matched them. Cleared
    // whenever the texts change.
    struct Found
    {
        std::vector<std::string> words;
        std::vector<quint32> rows;
    };
    static constexpr size_t recentFinds = 16;
    std::deque<Found> m_recent;
};
