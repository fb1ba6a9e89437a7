#pragma once

#include <QSet>
#include <QString>

#include <optional>
#include <utility>
#include <vector>

// Server id to nickname, one entry per server of the last tree rebuild, kept in tree order.
class ServerNames
{
public:
    // Adding an id that is already present is an error (a damaged file).
    void add(qint32 id, const QString &nickname);
    // The id of the first entry whose nickname equals text exactly.
    std::optional<qint32> idOf(const QString &text) const;
    void reserve(qsizetype count);

private:
    std::vector<std::pair<qint32, QString>> m_entries;
    QSet<qint32> m_ids;
};
