#include "ServerNames.h"

#include <QBitArray>

#include <algorithm>
#include <utility>
#include <vector>

ServerNames::ServerNames(std::shared_ptr<const db::ServerNameList> servers) : m_servers(std::move(servers)) {}

std::optional<QString> ServerNames::cutAtRepeatedId(db::ServerNameList &servers)
{
    const size_t count = servers.size();
    if (count < 2)
        return std::nullopt;
    qint64 low = servers.idAt(0);
    qint64 high = low;
    for (size_t row = 1; row < count; ++row) {
        low = std::min<qint64>(low, servers.idAt(row));
        high = std::max<qint64>(high, servers.idAt(row));
    }

    std::optional<size_t> repeated;
    // Taken in unsigned arithmetic: ids at both ends of the 64-bit range lie further apart than
    // any signed number reaches.
    const quint64 span = quint64(high) - quint64(low);
    if (span < 64 * quint64(count)) {
        // The ids of a sound file lie close together: one bit for each.
        QBitArray seen(qsizetype(span + 1));
        for (size_t row = 0; row < count && !repeated; ++row) {
            const auto bit = qsizetype(quint64(servers.idAt(row)) - quint64(low));
            if (seen.testBit(bit))
                repeated = row;
            seen.setBit(bit);
        }
    } else {
        // Ids far apart: sorted with their rows, an id's second row is where it repeats.
        std::vector<std::pair<qint64, size_t>> byId(count);
        for (size_t row = 0; row < count; ++row)
            byId[row] = {servers.idAt(row), row};
        std::sort(byId.begin(), byId.end());
        for (size_t i = 1; i < count; ++i) {
            if (byId[i].first == byId[i - 1].first && (!repeated || byId[i].second < *repeated))
                repeated = byId[i].second;
        }
    }
    if (!repeated)
        return std::nullopt;
    const qint64 id = servers.idAt(*repeated);
    servers.truncate(*repeated);
    return QStringLiteral("The server id %1 occurs twice in the database").arg(id);
}

std::optional<qint64> ServerNames::idOf(const QString &text) const
{
    if (!m_servers)
        return std::nullopt;
    if (const auto row = m_servers->firstRowOf(text))
        return m_servers->idAt(*row);
    return std::nullopt;
}
