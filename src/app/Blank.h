#pragma once

#include <QString>

// Blank: nothing left once leading and trailing characters of code 32 or less (spaces and
// control characters) are removed. The button rules test fields for it.
inline bool isBlank(const QString &text)
{
    for (QChar c : text) {
        if (c.unicode() > 32)
            return false;
    }
    return true;
}
