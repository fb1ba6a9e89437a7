#pragma once

#include <QString>
#include <QStringView>

namespace db {

// The line break of stored texts and written files, shared with copies of the program on
// other systems.
inline const QString lineBreak = QStringLiteral("\r\n");

// The one blank rule: characters of code 32 or less (spaces and control characters).
inline bool isBlankChar(QChar c)
{
    return c.unicode() <= 32;
}

// Blank: nothing left once leading and trailing blank characters are removed. The button
// rules and the ping check test fields for it.
inline bool isBlank(QStringView text)
{
    for (QChar c : text) {
        if (!isBlankChar(c))
            return false;
    }
    return true;
}

// The text without its leading and trailing blank characters.
inline QStringView trimmedOfBlanks(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlankChar(text.at(begin)))
        ++begin;
    while (end > begin && isBlankChar(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

// Drops trailing blank characters; leading ones stay. Every text bound as a parameter and
// read from a column goes through it.
inline QString trimTrailingBlanks(const QString &text)
{
    qsizetype end = text.size();
    while (end > 0 && isBlankChar(text.at(end - 1)))
        --end;
    return end == text.size() ? text : text.left(end);
}

} // namespace db
