#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <functional>

namespace tool {

// An export's bytes handed on in pieces of a few hundred kilobytes as they are made, so that a
// large inventory's file is never held whole.
class Pieces
{
public:
    explicit Pieces(const std::function<void(QByteArrayView)> &put) : m_put(put)
    {
        m_out.reserve(pieceSize + 64 * 1024);
    }

    // Where the next bytes go.
    QByteArray &out() { return m_out; }
    // Hands on what was written once it makes a piece; called between records.
    void recordDone()
    {
        if (m_out.size() >= pieceSize)
            handOn();
    }
    // Hands on the rest.
    void finish() { handOn(); }

private:
    static constexpr qsizetype pieceSize = 256 * 1024;

    void handOn()
    {
        m_put(m_out);
        m_out.resize(0); // keeps the capacity
    }

    const std::function<void(QByteArrayView)> &m_put;
    QByteArray m_out;
};

} // namespace tool
