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
        // Distances are taken in unsigned arithmetic: ids at both ends of the 64-bit range lie
        // further apart than any signed number reaches.
        const quint64 lastOffset = offsetOf(high);
        m_dense = high >= low && lastOffset < 4 * quint64(count) + 1024;
        if (m_dense) {
            const size_t span = size_t(lastOffset) + 1;
            m_table.reserve(span);
            preferHugePages(m_table.data(), span * sizeof(T));
            m_table.assign(span, m_missing);
        } else {
            m_map.reserve(count);
        }
    }

    void add(qint64 id, const T &value)
    {
        if (m_dense && offsetOf(id) >= m_table.size())
            spill();
        if (!m_dense) {
            m_map.emplace(id, value);
            return;
        }
        T &slot = m_table[size_t(offsetOf(id))];
        if (slot == m_missing)
            slot = value;
    }

    const T &find(qint64 id) const
    {
        if (m_dense) {
            const quint64 at = offsetOf(id);
            return at < m_table.size() ? m_table[size_t(at)] : m_missing;
        }
        const auto found = m_map.find(id);
        return found == m_map.end() ? m_missing : found->second;
    }

    // Where find() will look for an id in the table, to be fetched ahead; nothing otherwise.
    const T *slotOf(qint64 id) const
    {
        const quint64 at = offsetOf(id);
        return m_dense && at < m_table.size() ? &m_table[size_t(at)] : nullptr;
    }

private:
    // An id's place in the table; an id below the lowest one wraps to beyond any table's end.
    quint64 offsetOf(qint64 id) const { return quint64(id) - quint64(m_low); }

    // An id outside the prepared range moves every value into the hash map.
    void spill()
    {
        for (size_t at = 0; at < m_table.size(); ++at) {
            if (!(m_table[at] == m_missing))
                m_map.emplace(qint64(quint64(m_low) + at), m_table[at]);
        }
        m_table.clear();
        m_table.shrink_to_fit();
        m_dense = false;
    }

    T m_missing;
    qint64 m_low = 0;
    bool m_dense = true;
    std::vector<T> m_table;
    std::unordered_map<qint64, T> m_map;
};

} // namespace db
