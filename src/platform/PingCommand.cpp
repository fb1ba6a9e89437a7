#include "PingCommand.h"

#include "core/Text.h"

#include <algorithm>

namespace platform {

namespace {

bool isAllowedTargetCharacter(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'.' ||
           u == u'-' || u == u':' || u == u'%';
}

QString familyOption(AddressFamily family)
{
    return family == AddressFamily::IPv6 ? QStringLiteral("-6") : QStringLiteral("-4");
}

// A terminal emulator and the option after which it takes the command to run.
struct Terminal
{
    QString name;
    QString commandOption;
    // lxterminal's -e takes the whole command as one string rather than as the remaining
    // arguments.
    bool commandAsOneArgument = false;
};

std::optional<ProcessCommand> unixPingCommand(const QString &familyArg, const QString &host,
                                              const ExecutableFinder &findExecutable)
{
    // Debian's x-terminal-emulator names the terminal the user chose; the others are the
    // common ones for desktops without it, in order of preference.
    const Terminal terminals[] = {
        {QStringLiteral("x-terminal-emulator"), QStringLiteral("-e")},
        {QStringLiteral("gnome-terminal"), QStringLiteral("--")},
        {QStringLiteral("konsole"), QStringLiteral("-e")},
        {QStringLiteral("xfce4-terminal"), QStringLiteral("-x")},
        {QStringLiteral("mate-terminal"), QStringLiteral("-x")},
        {QStringLiteral("lxterminal"), QStringLiteral("-e"), true},
        {QStringLiteral("xterm"), QStringLiteral("-e")},
    };
    // No -t here: ping runs until stopped by default, and -t would set the TTL.
    const QStringList ping{QStringLiteral("ping"), familyArg, host};
    for (const Terminal &terminal : terminals) {
        if (findExecutable(terminal.name).isEmpty())
            continue;
        // The bare name, so that QProcess looks it up on the same search path the finder did.
        ProcessCommand command{terminal.name, {terminal.commandOption}};
        // Joining is safe: the host has passed pingTarget(), so it holds no blank or quote
        // that the terminal's own splitting could misread.
        if (terminal.commandAsOneArgument)
            command.arguments << ping.join(u' ');
        else
            command.arguments << ping;
        return command;
    }
    return std::nullopt;
}

} // namespace

std::optional<QString> pingTarget(const QString &fieldText)
{
    // Only the blank rule's characters are trimmed: Unicode spaces reject the text instead.
    const QString target = db::trimmedOfBlanks(fieldText).toString();

    if (target.isEmpty() || target.startsWith(u'-'))
        return std::nullopt;
    if (!std::all_of(target.cbegin(), target.cend(), isAllowedTargetCharacter))
        return std::nullopt;
    if (target.count(u'%') > 1)
        return std::nullopt;
    return target;
}

OsKind currentOsKind()
{
#if defined(Q_OS_WIN)
    return OsKind::Windows;
#elif defined(Q_OS_MACOS)
    return OsKind::MacOS;
#else
    return OsKind::Unix;
#endif
}

std::optional<ProcessCommand> pingCommand(OsKind os, AddressFamily family, const QString &host,
                                          const ExecutableFinder &findExecutable)
{
    const QString familyArg = familyOption(family);
    switch (os) {
    case OsKind::Windows:
        // cmd.exe gives the ping a console window of its own; -t pings until stopped.
        return ProcessCommand{
            QStringLiteral("cmd.exe"),
            {QStringLiteral("/C"), QStringLiteral("ping"), QStringLiteral("-t"), familyArg, host}};
    case OsKind::MacOS: {
        // The host has passed pingTarget(), so it holds no quotation mark or backslash that
        // could end the AppleScript string early.
        const QString script =
            QStringLiteral("tell application \"Terminal\" to do script \"ping %1 %2\"").arg(familyArg, host);
        return ProcessCommand{QStringLiteral("osascript"),
                              {QStringLiteral("-e"), script, QStringLiteral("-e"),
                               QStringLiteral("tell application \"Terminal\" to activate")}};
    }
    case OsKind::Unix:
        break;
    }
    return unixPingCommand(familyArg, host, findExecutable);
}

namespace {

// A bare IPv6 address (with an optional zone after %), which a web address must bracket.
bool isBareIPv6Address(QStringView text)
{
    const qsizetype zone = text.indexOf(u'%');
    const QStringView address = zone < 0 ? text : text.left(zone);
    if (address.count(u':') < 2)
        return false;
    return std::all_of(address.begin(), address.end(), [](QChar c) {
        const char16_t u = c.unicode();
        return u == u':' || u == u'.' || (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f') ||
               (u >= u'A' && u <= u'F');
    });
}

} // namespace

QString websiteAddress(const QString &domainText)
{
    const QString text = db::trimmedOfBlanks(domainText).toString();
    if (text.startsWith(u"http://", Qt::CaseInsensitive) || text.startsWith(u"https://", Qt::CaseInsensitive))
        return text;
    if (isBareIPv6Address(text)) {
        // In a web address the zone's % is written %25.
        QString bracketed = text;
        bracketed.replace(QLatin1Char('%'), QLatin1String("%25"));
        return QStringLiteral("http://[") + bracketed + QLatin1Char(']');
    }
    return QStringLiteral("http://") + text;
}

} // namespace platform
