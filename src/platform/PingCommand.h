#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace platform {

enum class AddressFamily
{
    IPv4,
    IPv6
};
enum class OsKind
{
    Windows,
    MacOS,
    Unix
};

struct ProcessCommand
{
    QString program;
    QStringList arguments;
    bool operator==(const ProcessCommand &other) const
    {
        return program == other.program && arguments == other.arguments;
    }
};

// The ping target from an edit's text: leading and trailing characters of code 32 or less
// removed; nothing when the rest is empty, holds anything but ASCII letters, digits, dot,
// hyphen, colon and percent sign, holds more than one percent sign, or starts with a
// hyphen (it would be read as an option).
std::optional<QString> pingTarget(const QString &fieldText);

// The operating system this program was built for.
OsKind currentOsKind();

// Finds an executable by name on the search path; empty when there is none.
using ExecutableFinder = std::function<QString(const QString &name)>;

// The program and arguments that open a terminal window running a continuous ping of host.
// Nothing when no terminal can be found.
std::optional<ProcessCommand> pingCommand(OsKind os, AddressFamily family, const QString &host,
                                          const ExecutableFinder &findExecutable);

// The address "Open as Website" hands to the browser: the text without blanks at either end,
// as it is when it begins with "http://" or "https://" in any case, otherwise with "http://"
// in front; a bare IPv6 address is put in brackets, as a web address needs it.
QString websiteAddress(const QString &domainText);

} // namespace platform
