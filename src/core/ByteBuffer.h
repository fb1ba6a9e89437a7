#pragma once

#include <QByteArrayView>
#include <QtGlobal>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#ifdef Q_OS_UNIX
#include <sys/mman.h>
#endif

namespace db {

// Asks for huge pages for a large block, where the system gives them on request: one fault then
// fills 2 MB instead of 4 KB (in a virtual machine a fault costs more than filling its page), and
// a block read in no particular order misses far fewer page-table entries.
inline void preferHugePages(void *data, size_t size)
{
#ifdef MADV_HUGEPAGE
    constexpr uintptr_t hugePage = 2 * 1024 * 1024;
    const uintptr_t begin = (uintptr_t(data) + hugePage - 1) & ~(hugePage - 1);
    const uintptr_t end = (uintptr_t(data) + size) & ~(hugePage - 1);
    if (end > begin)
        ::madvise(reinterpret_cast<void *>(begin), end - begin, MADV_HUGEPAGE);
#else
    Q_UNUSED(data);
    Q_UNUSED(size);
#endif
}

// Sizes a container that is about to be filled, asking for huge pages first: a large one is
// filled much faster with them.
template <typename Container> void resizeForFilling(Container &container, size_t size)
{
    container.reserve(size);
    preferHugePages(container.data(), size * sizeof(*container.data()));
    container.resize(size);
}

// Bytes appended to tens of millions of times: each append is a capacity check and a copy. The
// block grows in place where the system can, so its pages are touched once; in a virtual machine
// each first touch of a page costs more than copying it.
class ByteBuffer
{
public:
    ByteBuffer() = default;
    ByteBuffer(const ByteBuffer &) = delete;
    ByteBuffer &operator=(const ByteBuffer &) = delete;
    ByteBuffer(ByteBuffer &&other) noexcept
        : m_data(std::exchange(other.m_data, nullptr)), m_size(std::exchange(other.m_size, 0)),
          m_capacity(std::exchange(other.m_capacity, 0)), m_mapped(std::exchange(other.m_mapped, false))
    {
    }
    ByteBuffer &operator=(ByteBuffer &&other) noexcept
    {
        if (this != &other) {
            release();
            m_data = std::exchange(other.m_data, nullptr);
            m_size = std::exchange(other.m_size, 0);
            m_capacity = std::exchange(other.m_capacity, 0);
            m_mapped = std::exchange(other.m_mapped, false);
        }
        return *this;
    }
    ~ByteBuffer() { release(); }

    void append(const char *data, size_t size)
    {
        if (m_size + size > m_capacity)
            grow(size);
        if (size != 0)
            std::memcpy(m_data + m_size, data, size);
        m_size += size;
    }
    void append(QByteArrayView bytes) { append(bytes.data(), size_t(bytes.size())); }
    void append(char c) { append(&c, 1); }

    void clear() { m_size = 0; }
    // Keeps the first size bytes, and the memory.
    void truncate(size_t size) { m_size = std::min(m_size, size); }
    // Empties the buffer and gives its memory back.
    void discard()
    {
        release();
        m_data = nullptr;
        m_size = 0;
        m_capacity = 0;
        m_mapped = false;
    }
    void reserve(size_t capacity)
    {
        if (capacity > m_capacity)
            grow(capacity - m_size);
    }
    size_t size() const { return m_size; }
    const char *data() const { return m_data; }
    char *data() { return m_data; }
    char &operator[](size_t at) { return m_data[at]; }
    QByteArrayView view() const { return QByteArrayView(m_data, qsizetype(m_size)); }

private:
    // From this size on the block is mapped from the system directly, in whole huge pages: the
    // allocator would keep a freed block in its heap, where the system cannot give the next one
    // huge pages. From 256 KB rather than 2 MB: growing to 2 MB in small pages cost the hosts
    // export of 100,000 servers 870 more page faults (10 ms in a virtual machine).
    static constexpr size_t mappedFrom = 256 * 1024;
    static constexpr size_t hugePage = 2 * 1024 * 1024;

    void grow(size_t more)
    {
        const size_t capacity = std::max({2 * m_capacity, m_size + more, size_t(4096)});
#ifdef MREMAP_MAYMOVE
        if (capacity >= mappedFrom) {
            growMapped((capacity + hugePage - 1) / hugePage * hugePage);
            return;
        }
#endif
        void *grown = std::realloc(m_data, capacity);
        if (!grown)
            throw std::bad_alloc();
        m_data = static_cast<char *>(grown);
        m_capacity = capacity;
    }

#ifdef MREMAP_MAYMOVE
    void growMapped(size_t capacity)
    {
        void *grown = MAP_FAILED;
        if (m_mapped) {
            grown = ::mremap(m_data, m_capacity, capacity, MREMAP_MAYMOVE);
        } else {
            grown = ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (grown != MAP_FAILED) {
                // Asked before the copy touches it: a huge page cannot take the place of small
                // ones already there.
                preferHugePages(grown, capacity);
                if (m_size != 0)
                    std::memcpy(grown, m_data, m_size);
                std::free(m_data);
            }
        }
        if (grown == MAP_FAILED)
            throw std::bad_alloc();
        m_data = static_cast<char *>(grown);
        m_capacity = capacity;
        m_mapped = true;
        preferHugePages(m_data, m_capacity);
    }
#endif

    void release()
    {
#ifdef MREMAP_MAYMOVE
        if (m_mapped) {
            ::munmap(m_data, m_capacity);
            return;
        }
#endif
        std::free(m_data);
    }

    char *m_data = nullptr;
    size_t m_size = 0;
    size_t m_capacity = 0;
    bool m_mapped = false;
};

// A number in as few bytes as it needs, seven bits a byte, lowest first.
inline void appendVarint(ByteBuffer &out, quint64 value)
{
    while (value >= 0x80) {
        out.append(char(value | 0x80));
        value >>= 7;
    }
    out.append(char(value));
}

// Reads a number appendVarint() wrote at in and moves in past it.
inline quint64 takeVarint(const char *&in)
{
    quint64 value = 0;
    for (int shift = 0;; shift += 7) {
        const auto byte = quint8(*in++);
        value |= quint64(byte & 0x7f) << shift;
        if (byte < 0x80)
            return value;
    }
}

// Plain values appended one at a time, kept in a ByteBuffer for the same reasons.
template <typename T> class PodArray
{
    static_assert(std::is_trivially_copyable_v<T> && alignof(T) <= alignof(std::max_align_t));

public:
    void push_back(const T &value) { m_bytes.append(reinterpret_cast<const char *>(&value), sizeof(T)); }
    void clear() { m_bytes.clear(); }
    // Keeps the first count values.
    void truncate(size_t count) { m_bytes.truncate(count * sizeof(T)); }
    void discard() { m_bytes.discard(); }
    void reserve(size_t count) { m_bytes.reserve(count * sizeof(T)); }
    size_t size() const { return m_bytes.size() / sizeof(T); }
    bool empty() const { return m_bytes.size() == 0; }
    const T *begin() const { return reinterpret_cast<const T *>(m_bytes.data()); }
    const T *end() const { return begin() + size(); }
    const T &operator[](size_t at) const { return begin()[at]; }
    T &back() { return reinterpret_cast<T *>(m_bytes.data())[size() - 1]; }
    const T &back() const { return begin()[size() - 1]; }

private:
    ByteBuffer m_bytes;
};

} // namespace db
