#pragma once

#include "ByteBuffer.h"

#include <QtGlobal>

#include <unordered_map>
#include <vector>

namespace db {

// Values looked up by a server's id. Where the ids lie close together, as a sound file has them,
// a table indexed by id from the lowest one holds them: one look-up, whose slot can be fetched
// ahead. Otherwise a hash map. The first value given for an id stays.
template <typename T> class IdTable
{
public:
    // Found for an id that was given no value.
    explicit IdTable(T missing = T()) : m_missing(missing) {}

    void clear()
    {
        m_table.clear();
        m_map.clear();
        m_dense = true;
    }

    // Makes room for count ids from low to high, then given with add().
    void prepare(qint64 low, qint64 high, size_t count)
    {
        m_low = low;
        m_table.clear();
        m_map.clear();
        const quint64 span = quint64(high - low) + 1;
        m_dense = span <= 4 * quint64(count) + 1024;
        if (m_dense) {
            m_table.reserve(size_t(span));
            preferHugePages(m_table.data(), size_t(span) * sizeof(T));
            m_table.assign(size_t(span), m_missing);
        } else {
            m_map.reserve(count);
        }
    }

    void add(qint64 id, const T &value)
    {
        if (!m_dense) {
            m_map.emplace(id, value);
            return;
        }
        T &slot = m_table[size_t(id - m_low)];
        if (slot == m_missing)
            slot = value;
    }

    const T &find(qint64 id) const
    {
        if (m_dense) {
            const qint64 at = id - m_low;
            return at >= 0 && quint64(at) < m_table.size() ? m_table[size_t(at)] : m_missing;
        }
        const auto found = m_map.find(id);
        return found == m_map.end() ? m_missing : found->second;
    }

    // Where find() will look for an id in the table, to be fetched ahead; nothing otherwise.
    const T *slotOf(qint64 id) const
    {
        const qint64 at = id - m_low;
        return m_dense && at >= 0 && quint64(at) < m_table.size() ? &m_table[size_t(at)] : nullptr;
    }

private:
    T m_missing;
    qint64 m_low = 0;
    bool m_dense = true;
    std::vector<T> m_table;
    std::unordered_map<qint64, T> m_map;
};

} // namespace db
