#pragma once

#include <QString>
#include <QStringView>
#include <QtGlobal>

#include <stdexcept>

namespace db {

// A failure of the database. The message is SQLite's own text behind our prefix.
class DbError : public std::runtime_error
{
public:
    explicit DbError(const QString &message, int sqliteCode = 0);
    QString message() const { return QString::fromUtf8(what()); }
    // SQLite's primary result code when SQLite raised the failure, otherwise 0.
    int sqliteCode() const { return m_sqliteCode; }
    // Another program (or connection) held a lock this statement needed.
    bool isBusy() const;

private:
    int m_sqliteCode;
};

// A value read from a column that cannot be turned into what the reader asked for.
class ConversionError : public std::runtime_error
{
public:
    explicit ConversionError(const QString &message);
};

// One column value of a result row: NULL, an integer, a real, text or a blob.
class Value
{
public:
    enum class Type
    {
        Null,
        Integer,
        Real,
        Text,
        Blob
    };

    Value() = default;
    static Value integer(qint64 number);
    static Value real(QString asText);
    static Value text(QString text);
    static Value blob(qsizetype size);

    Type type() const { return m_type; }
    bool isNull() const { return m_type == Type::Null; }
    // The number of an Integer value.
    qint64 integer() const { return m_type == Type::Integer ? m_number : 0; }

    // The value as text; numbers come back as their decimal text.
    // NULL and blobs cannot be turned into text and raise ConversionError.
    QString toText(QStringView column) const;
    // The text, or empty text for NULL.
    QString textOrEmpty(QStringView column) const;
    // A 64-bit integer; NULL, binary data, and text or a real that is not a whole number in range
    // raise ConversionError, naming the column and the value.
    qint64 toInt64(QStringView column) const;
    // The same, in 32 bits.
    qint32 toInt32(QStringView column) const;

private:
    [[noreturn]] void throwNotAnInteger(QStringView column) const;

    Type m_type = Type::Null;
    qint64 m_number = 0;
    QString m_text;
};

} // namespace db
