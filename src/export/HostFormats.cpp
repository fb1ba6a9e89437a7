#include "Formats.h"
#include "Pieces.h"

#include "core/Text.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <arpa/inet.h>

namespace tool {

namespace {

bool parsesAs(int family, QStringView text)
{
    if (text.isEmpty())
        return false;
    unsigned char address[sizeof(struct in6_addr)];
    return inet_pton(family, text.toUtf8().constData(), address) == 1;
}

QString trimmed(const Field &field)
{
    return field ? db::trimmedOfBlanks(*field).toString() : QString();
}

// A host name as RFC 1123 has it: dot-separated labels of 1 to 63 letters, digits and inner
// hyphens, 253 characters in all, with one dot at the end allowed (the absolute form). What
// merely looks like one ("a..b", ".", "under_score") could send ssh somewhere else.
bool isHostName(QStringView text)
{
    if (text.endsWith(u'.'))
        text.chop(1);
    if (text.isEmpty() || text.size() > 253)
        return false;
    for (QStringView label : text.tokenize(u'.')) {
        if (label.isEmpty() || label.size() > 63 || label.front() == u'-' || label.back() == u'-')
            return false;
        for (QChar c : label) {
            const char16_t u = c.unicode();
            if (!((u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') ||
                  u == u'-'))
                return false;
        }
    }
    return true;
}

// A made alias is cut to this length, so that with a number added it stays within the 253
// characters of a host name, and far within the 1,024 of a key that YAML readers (Ansible's
// among them) take: a longer one made them refuse the whole inventory.
constexpr qsizetype longestMadeAlias = 240;

// The alias a nickname suggests before it is made unique.
QString aliasOf(const QString &nickname)
{
    // Most nicknames are their own alias: kept as they are, without a copy.
    bool asIs = !nickname.isEmpty() && nickname.size() <= longestMadeAlias && nickname.front() != u'-' &&
                nickname.front() != u'.' && nickname.back() != u'-';
    for (qsizetype i = 0; asIs && i < nickname.size(); ++i) {
        const char16_t u = nickname[i].unicode();
        asIs = (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') || u == u'.' || u == u'_' ||
               (u == u'-' && nickname[i - 1] != u'-');
    }
    if (asIs)
        return nickname;
    QString alias;
    alias.reserve(nickname.size());
    for (QChar c : nickname) {
        const char16_t u = c.unicode();
        if ((u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') || u == u'.' || u == u'_')
            alias += c;
        else if (u >= u'A' && u <= u'Z')
            alias += QChar(u + (u'a' - u'A'));
        else if (!alias.endsWith(u'-')) // spaces, patterns, quotes, other scripts: one dash a run
            alias += u'-';
    }
    // A leading dash would read as an option of ssh.
    while (alias.startsWith(u'-') || alias.startsWith(u'.'))
        alias.remove(0, 1);
    alias.truncate(longestMadeAlias);
    while (alias.endsWith(u'-'))
        alias.chop(1);
    return alias.isEmpty() ? QStringLiteral("server") : alias;
}

// An alias that must not stand as it is: what glibc reads as an IPv4 address ("12345", "1",
// "0x1f", "10.9.8.7"), which a resolver would answer without looking at the hosts file; localhost
// and its subdomains, which name this machine; and the groups every Ansible inventory has.
bool isReservedAlias(const QString &alias)
{
    // inet_aton reads nothing that does not begin with a digit.
    if (alias.front() >= u'0' && alias.front() <= u'9') {
        struct in_addr address;
        if (inet_aton(alias.toLatin1().constData(), &address) != 0)
            return true;
    }
    QStringView name(alias);
    if (name.endsWith(u'.'))
        name.chop(1);
    return name == u"localhost" || name.endsWith(u".localhost") || alias == u"all" || alias == u"ungrouped";
}

// Text as a double-quoted YAML scalar. Escaped: what YAML does not allow in a file (C0 and C1
// controls, DEL, U+FFFE, U+FFFF), the line breaks YAML 1.1 folds inside a scalar (U+0085, U+2028,
// U+2029), the byte order mark, the quote and the backslash. Everything else is written as it is.
void appendQuoted(QByteArray &out, QStringView text)
{
    static const char hexDigits[] = "0123456789abcdef";
    out += '"';
    qsizetype plainFrom = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text[i].unicode();
        const bool plain = (u >= 0x20 && u < 0x7f && u != u'"' && u != u'\\') ||
                           (u > 0xa0 && u != 0x2028 && u != 0x2029 && u != 0xfeff && u < 0xfffe);
        if (plain)
            continue;
        out += text.sliced(plainFrom, i - plainFrom).toUtf8();
        plainFrom = i + 1;
        switch (u) {
        case u'"':
            out += "\\\"";
            continue;
        case u'\\':
            out += "\\\\";
            continue;
        case u'\n':
            out += "\\n";
            continue;
        case u'\t':
            out += "\\t";
            continue;
        case u'\r':
            out += "\\r";
            continue;
        case u'\b':
            out += "\\b";
            continue;
        default:
            break;
        }
        const int digits = u < 0x100 ? 2 : 4;
        out += u < 0x100 ? "\\x" : "\\u";
        for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
            out += hexDigits[(u >> shift) & 0xf];
    }
    out += text.sliced(plainFrom).toUtf8();
    out += '"';
}

QStringList commentLines(const QString &nickname)
{
    static const QRegularExpression lineBreak(QStringLiteral("\r\n|\r|\n"));
    return nickname.split(lineBreak);
}

} // namespace

bool isIPv4Address(QStringView text)
{
    return parsesAs(AF_INET, text);
}

bool isIPv6Address(QStringView text)
{
    return parsesAs(AF_INET6, text);
}

QStringList hostAliases(const db::ServerNameList &servers)
{
    const size_t count = servers.size();
    QStringList aliases;
    aliases.resize(qsizetype(count));
    QSet<QString> taken;
    taken.reserve(qsizetype(count));
    // A nickname that is an alias already is that alias, whoever else is in the inventory; of
    // equal nicknames the oldest, which the tree lists first.
    std::vector<size_t> derived;
    for (size_t i = 0; i < count; ++i) {
        const QString nickname = servers.nicknameAt(i);
        QString alias = aliasOf(nickname);
        if (alias == nickname && !isReservedAlias(alias) && !taken.contains(alias))
            taken.insert(alias);
        else
            derived.push_back(i);
        aliases[qsizetype(i)] = std::move(alias);
    }
    // The others oldest first, so that a server added later never takes a made alias from one
    // that had it; each gets its made alias when free, else that alias numbered from 2.
    std::stable_sort(derived.begin(), derived.end(),
                     [&servers](size_t a, size_t b) { return servers.idAt(a) < servers.idAt(b); });
    QHash<QString, int> nextNumber; // 0: the made alias itself is yet to be tried
    for (size_t i : derived) {
        QString &alias = aliases[qsizetype(i)];
        const QString base = alias;
        int &next = nextNumber[base];
        if (next == 0) {
            next = 2;
            if (!isReservedAlias(base) && !taken.contains(base)) {
                taken.insert(base);
                continue;
            }
        }
        do
            alias = QStringLiteral("%1-%2").arg(base).arg(next++);
        while (taken.contains(alias));
        taken.insert(alias);
    }
    return aliases;
}

Field connectTarget(const ServerEntry &server)
{
    const QString domain = trimmed(server.fields[PrimaryDomain]);
    if (isHostName(domain))
        return domain;
    const QString ipv4 = trimmed(server.fields[IPv4]);
    if (isIPv4Address(ipv4))
        return ipv4;
    const QString ipv6 = trimmed(server.fields[IPv6]);
    if (isIPv6Address(ipv6))
        return ipv6;
    return {};
}

std::optional<int> sshPort(const ServerEntry &server)
{
    for (const ServiceEntry &service : server.services) {
        if (!service.name || db::trimmedOfBlanks(*service.name).compare(u"ssh", Qt::CaseInsensitive) != 0)
            continue;
        const QStringView port = service.port ? db::trimmedOfBlanks(*service.port) : QStringView();
        const bool digits =
            !port.isEmpty() && port.size() <= 5 &&
            std::all_of(port.begin(), port.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
        const int number = digits ? port.toInt() : 0;
        if (number >= 1 && number <= 65535)
            return number;
    }
    return std::nullopt;
}

QStringList writeSshConfig(const db::ServerNameList &names, const ServerSource &servers,
                           const std::function<void(QByteArrayView)> &put)
{
    QStringList leftOut;
    const QStringList aliases = hostAliases(names);
    Pieces pieces(put);
    bool first = true;
    qsizetype i = -1;
    servers([&](const ServerEntry &server) {
        ++i;
        const Field target = connectTarget(server);
        if (!target) {
            leftOut << server.nickname;
            return;
        }
        QString text;
        if (!first)
            text += u'\n';
        first = false;
        for (const QString &line : commentLines(server.nickname))
            text += QStringLiteral("# %1\n").arg(line);
        text += QStringLiteral("Host %1\n    HostName %2\n").arg(aliases[i], *target);
        if (const std::optional<int> port = sshPort(server))
            text += QStringLiteral("    Port %1\n").arg(*port);
        pieces.out() += text.toUtf8();
        pieces.recordDone();
    });
    pieces.finish();
    return leftOut;
}

QStringList writeHosts(const db::ServerNameList &names, const ServerSource &servers,
                       const std::function<void(QByteArrayView)> &put)
{
    QStringList leftOut;
    const QStringList aliases = hostAliases(names);
    Pieces pieces(put);
    qsizetype i = -1;
    servers([&](const ServerEntry &server) {
        ++i;
        const QString ipv4 = trimmed(server.fields[IPv4]);
        const QString ipv6 = trimmed(server.fields[IPv6]);
        const bool hasIPv4 = isIPv4Address(ipv4);
        const bool hasIPv6 = isIPv6Address(ipv6);
        if (hasIPv4)
            pieces.out() += QStringLiteral("%1 %2\n").arg(ipv4, aliases[i]).toUtf8();
        if (hasIPv6)
            pieces.out() += QStringLiteral("%1 %2\n").arg(ipv6, aliases[i]).toUtf8();
        if (!hasIPv4 && !hasIPv6)
            leftOut << server.nickname;
        pieces.recordDone();
    });
    pieces.finish();
    return leftOut;
}

QStringList writeAnsible(const db::ServerNameList &names, const ServerSource &servers,
                         const std::function<void(QByteArrayView)> &put)
{
    QStringList leftOut;
    const QStringList aliases = hostAliases(names);
    Pieces pieces(put);
    // Every text double-quoted, so that no alias or nickname ("yes", "null", "123") changes type,
    // and every text from the inventory tagged !unsafe: Ansible then takes it as it is instead of
    // running it as a template ("{{ lookup('pipe', …) }}").
    pieces.out() += "all:\n  hosts:\n";
    bool any = false;
    qsizetype i = -1;
    servers([&](const ServerEntry &server) {
        ++i;
        const Field target = connectTarget(server);
        if (!target) {
            leftOut << server.nickname;
            return;
        }
        any = true;
        QByteArray &out = pieces.out();
        out += "    ";
        appendQuoted(out, aliases[i]);
        out += ":\n      ansible_host: !unsafe ";
        appendQuoted(out, *target);
        out += '\n';
        if (const std::optional<int> port = sshPort(server))
            out += "      ansible_port: " + QByteArray::number(*port) + '\n';
        out += "      rackmere_nickname: !unsafe ";
        appendQuoted(out, server.nickname);
        out += '\n';
        pieces.recordDone();
    });
    if (!any)
        pieces.out() += "    {}\n";
    pieces.finish();
    return leftOut;
}

} // namespace tool
