#pragma once

#include "Connection.h"

#include <QByteArray>

namespace pg {

// One column of many rows as a PostgreSQL array literal, bound as one parameter: every text is
// quoted, its quotes and backslashes escaped, so that no value can end its element.
class ArrayParam
{
public:
    void append(const Param &text)
    {
        m_bytes += m_bytes.isEmpty() ? '{' : ',';
        if (!text) {
            m_bytes += "NULL";
            return;
        }
        m_bytes += '"';
        for (const char c : *text) {
            if (c == '"' || c == '\\')
                m_bytes += '\\';
            m_bytes += c;
        }
        m_bytes += '"';
    }
    void append(qint64 number)
    {
        m_bytes += m_bytes.isEmpty() ? '{' : ',';
        m_bytes += QByteArray::number(number);
    }
    Param take()
    {
        QByteArray bytes = m_bytes.isEmpty() ? QByteArray("{") : std::move(m_bytes);
        m_bytes.clear();
        return bytes + '}';
    }

private:
    QByteArray m_bytes;
};

} // namespace pg
