/*
 * Writes servers as an ssh configuration, a hosts file or an Ansible inventory in YAML. Each
 * writer first derives unique aliases from the whole list of names, then takes the servers one by
 * one from the source and sends text through Pieces to put. Aliases are matched by position alone,
 * so names and servers must list the same servers in the same order, and a skipped server still
 * counts. Servers without a usable address are returned by nickname.
 */
#include "Formats.h"
#include "Pieces.h"

#include "db/Text.h"

#include <QRegularExpression>
#include <QSet>

#include <arpa/inet.h>
#include <yaml-cpp/yaml.h>

#include <ostream>
#include <streambuf>

namespace tool {

namespace {

bool parsesAs(int family, QStringView text)
{
    if (text.isEmpty())
        return false;
    unsigned char address[sizeof(struct in6_addr)];
    return inet_pton(family, text.toUtf8().constData(), address) == 1;
}

// NULL and blank text both end up empty, which the address and host name checks reject.
QString trimmed(const Field &field)
{
    return field ? db::trimmedOfBlanks(*field).toString() : QString();
}

// ASCII only, and a plain IPv4 address passes as well. A colon does not, so an IPv6 address in the
// domain column is refused. A leading dash is refused because it could be read as an option.
bool looksLikeHostName(QStringView text)
{
    if (text.isEmpty())
        return false;
    for (QChar c : text) {
        const char16_t u = c.unicode();
        const bool ok = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') ||
                        u == u'.' || u == u'-' || u == u'_';
        if (!ok)
            return false;
    }
    return text.front() != u'-';
}

// The alias a nickname suggests before it is made unique.
QString aliasOf(const QString &nickname)
{
    // Most nicknames are their own alias: kept as they are, without a copy.
    bool asIs = !nickname.isEmpty() && nickname.front() != u'-' && nickname.front() != u'.' &&
                nickname.back() != u'-';
    // Must accept only what the loop further down would leave unchanged. Looking at i - 1 is in
    // range, since a nickname starting with a dash was ruled out before.
    for (qsizetype i = 0; asIs && i < nickname.size(); ++i) {
        const char16_t u = nickname[i].unicode();
        asIs = (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') || u == u'.' || u == u'_' ||
               (u == u'-' && nickname[i - 1] != u'-');
    }
    if (asIs)
        return nickname;
    // "Web  Server (EU)" becomes "web-server-eu-" here: the second space and the bracket add
    // nothing after a dash. The trimming below then gives "web-server-eu".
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
    while (alias.endsWith(u'-'))
        alias.chop(1);
    return alias.isEmpty() ? QStringLiteral("server") : alias;
}

// What yaml-cpp writes, going into pieces.
class PiecesBuffer : public std::streambuf
{
public:
    // Keeps a reference, so the Pieces must outlive the buffer.
    explicit PiecesBuffer(Pieces &pieces) : m_pieces(pieces) {}

protected:
    // No put area is ever set, so the stream has nowhere to store single characters and hands each
    // one over here. Nothing is held back, and no flush is needed. For eof the result is still a
    // success value.
    int_type overflow(int_type c) override
    {
        if (!traits_type::eq_int_type(c, traits_type::eof()))
            m_pieces.out() += traits_type::to_char_type(c);
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char *bytes, std::streamsize count) override
    {
        m_pieces.out().append(bytes, qsizetype(count));
        return count;
    }

private:
    Pieces &m_pieces;
};

// Every line needs its own "# ", or the rest of a nickname with a line break would stand in the
// file as a setting. The pair \r\n is tried first so that it counts as one break, not two.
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

// The result has one alias per server, in list order. An alias depends on the names before it:
// "web", "web", "web-2" give "web", "web-2", "web-2-2", because the third finds its own name
// taken.
QStringList hostAliases(const db::ServerNameList &servers)
{
    QStringList aliases;
    QSet<QString> taken;
    for (size_t i = 0; i < servers.size(); ++i) {
        const QString base = aliasOf(servers.nicknameAt(i));
        QString alias = base;
        for (int n = 2; taken.contains(alias); ++n)
            alias = QStringLiteral("%1-%2").arg(base).arg(n);
        taken.insert(alias);
        aliases << alias;
    }
    return aliases;
}

// The first usable value wins: domain, then IPv4, then IPv6. A value that fails its check is
// passed over, so a domain with a space in it falls back to the addresses.
Field connectTarget(const ServerEntry &server)
{
    const QString domain = trimmed(server.fields[PrimaryDomain]);
    if (looksLikeHostName(domain))
        return domain;
    const QString ipv4 = trimmed(server.fields[IPv4]);
    if (isIPv4Address(ipv4))
        return ipv4;
    const QString ipv6 = trimmed(server.fields[IPv6]);
    if (isIPv6Address(ipv6))
        return ipv6;
    return {};
}

// An ssh service with a missing or unusable port doesn't end the search; a later one may still
// supply the port. Without a result the callers write no port at all.
std::optional<int> sshPort(const ServerEntry &server)
{
    for (const ServiceEntry &service : server.services) {
        if (!service.name || db::trimmedOfBlanks(*service.name).compare(u"ssh", Qt::CaseInsensitive) != 0)
            continue;
        const QStringView port = service.port ? db::trimmedOfBlanks(*service.port) : QStringView();
        // At most five digits keeps toInt() far from overflow: 99999 still converts and is then
        // refused by the range check.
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
        // Counted before the server can be left out, otherwise all later servers would get the
        // alias of a neighbour.
        ++i;
        const Field target = connectTarget(server);
        if (!target) {
            leftOut << server.nickname;
            return;
        }
        QString text;
        if (!first)
            text += u'\n';
        // Cleared only once a server is really written, so the file doesn't open with a blank line
        // when the first servers are left out.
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

// Only addresses count here, so a server with just a primary domain is left out although the other
// two formats take it. One with both addresses gets two lines under the same alias.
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
    // Buffer, stream and emitter each use the one declared before, so this order also makes them
    // go away in the right sequence.
    PiecesBuffer buffer(pieces);
    std::ostream stream(&buffer);
    // Every text double-quoted: no alias or nickname ("yes", "null", "123") changes type.
    YAML::Emitter out(stream);
    // Opens three nested maps, "all", "hosts" and the hosts themselves; they stay open during the
    // loop and are closed after it.
    out << YAML::BeginMap << YAML::Key << "all" << YAML::Value << YAML::BeginMap << YAML::Key << "hosts"
        << YAML::Value << YAML::BeginMap;
    qsizetype i = -1;
    servers([&](const ServerEntry &server) {
        ++i;
        const Field target = connectTarget(server);
        // Has to be decided before the key is emitted, as a key already written could not be taken
        // back.
        if (!target) {
            leftOut << server.nickname;
            return;
        }
        out << YAML::Key << YAML::DoubleQuoted << aliases[i].toStdString() << YAML::Value << YAML::BeginMap;
        out << YAML::Key << "ansible_host" << YAML::Value << YAML::DoubleQuoted << target->toStdString();
        // The port is left unquoted so that it stays a number in YAML.
        if (const std::optional<int> port = sshPort(server))
            out << YAML::Key << "ansible_port" << YAML::Value << *port;
        out << YAML::Key << "rackmere_nickname" << YAML::Value << YAML::DoubleQuoted
            << server.nickname.toStdString();
        out << YAML::EndMap;
        pieces.recordDone();
    });
    out << YAML::EndMap << YAML::EndMap << YAML::EndMap;
    // The emitter records an error instead of throwing, so one check at the end covers all the
    // writes above.
    if (!out.good())
        throw std::runtime_error("the YAML writer failed: " + out.GetLastError());
    // Goes straight to the pieces, behind the emitter's text, which ends without a line break.
    pieces.out() += '\n';
    pieces.finish();
    return leftOut;
}

} // namespace tool
