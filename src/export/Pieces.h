#pragma once

#include "core/ByteBuffer.h"

#include <QByteArray>
#include <QByteArrayView>

#include <functional>

namespace tool {

// An export's bytes handed on in pieces of a few hundred kilobytes as they are made, so that a
// large inventory's file is never held whole.
template <typename Buffer> class PiecesOf
{
public:
    explicit PiecesOf(const std::function<void(QByteArrayView)> &put) : m_put(put)
    {
        m_out.reserve(pieceSize + 64 * 1024);
    }

    // Where the next bytes go.
    Buffer &out() { return m_out; }
    // Hands on what was written once it makes a piece; called between records.
    void recordDone()
    {
        if (qsizetype(m_out.size()) >= pieceSize)
            handOn();
    }
    // Hands on the rest.
    void finish() { handOn(); }

private:
    static constexpr qsizetype pieceSize = 256 * 1024;

    void handOn()
    {
        m_put(QByteArrayView(m_out.data(), qsizetype(m_out.size())));
        emptyKeepingRoom(m_out);
    }

    static void emptyKeepingRoom(QByteArray &bytes) { bytes.resize(0); }
    static void emptyKeepingRoom(db::ByteBuffer &bytes) { bytes.clear(); }

    const std::function<void(QByteArrayView)> &m_put;
    Buffer m_out;
};

// For the formats that build their text with QByteArray's own operations.
using Pieces = PiecesOf<QByteArray>;
// For the formats that only copy bytes: each append is a capacity check and a copy (ssh-config's
// writing at 100,000 servers took 50 instead of 275 million instructions).
using BytePieces = PiecesOf<db::ByteBuffer>;

} // namespace tool
