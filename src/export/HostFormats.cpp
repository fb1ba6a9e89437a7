#include "Formats.h"
#include "Pieces.h"

#include "core/ByteBuffer.h"
#include "core/IdTable.h"
#include "core/Text.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <charconv>
#include <cstring>
#include <limits>
#include <numeric>

namespace tool {

namespace {

using db::StoredRow;
using Type = db::Value::Type;

bool isBlankByte(char c)
{
    return db::isBlankChar(QLatin1Char(c));
}

bool isAscii(QByteArrayView bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return quint8(c) < 0x80; });
}

// Whether inet_pton reads the whole text as an address. It stops at the first NUL, so a value
// with one inside would pass with whatever follows it, a second line included.
bool parsesAs(int family, QByteArrayView text)
{
    if (text.isEmpty() || text.contains('\0'))
        return false;
    char shortText[64];
    QByteArray longText;
    const char *terminated = shortText;
    if (text.size() < qsizetype(sizeof shortText)) {
        std::memcpy(shortText, text.data(), size_t(text.size()));
        shortText[text.size()] = '\0';
    } else {
        longText = text.toByteArray();
        terminated = longText.constData();
    }
    unsigned char address[sizeof(struct in6_addr)];
    return inet_pton(family, terminated, address) == 1;
}

// A host name as RFC 1123 has it: dot-separated labels of 1 to 63 letters, digits and inner
// hyphens, 253 characters in all, with one dot at the end allowed (the absolute form). What
// merely looks like one ("a..b", ".", "under_score") could send ssh somewhere else.
bool isHostName(QByteArrayView text)
{
    if (text.endsWith('.'))
        text.chop(1);
    if (text.isEmpty() || text.size() > 253)
        return false;
    qsizetype labelStart = 0;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != '.') {
            const char c = text[i];
            if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'))
                return false;
            continue;
        }
        const QByteArrayView label = text.sliced(labelStart, i - labelStart);
        if (label.isEmpty() || label.size() > 63 || label.front() == '-' || label.back() == '-')
            return false;
        labelStart = i + 1;
    }
    return true;
}

// A column's text as the host formats judge it: blanks dropped at both ends of the text as the
// rest of the program reads it (UTF-8 decoded, which drops a leading byte order mark and
// replaces bytes that are not UTF-8; a number as its digits). NULL gives nothing; binary data
// throws, naming the column. The view is into the row or into scratch.
std::optional<QByteArrayView> judgedText(const StoredRow &row, int index, QStringView column,
                                         QByteArray &scratch)
{
    QByteArrayView bytes;
    switch (row.type(index)) {
    case Type::Null:
        return std::nullopt;
    case Type::Integer:
        scratch = QByteArray::number(row.integer(index));
        return QByteArrayView(scratch);
    case Type::Real:
    case Type::Text:
        bytes = row.utf8(index);
        break;
    case Type::Blob:
        row.value(index).toText(column); // throws the conversion error
        return std::nullopt;
    }
    if (!isAscii(bytes)) {
        const QString text = QString::fromUtf8(bytes);
        scratch = db::trimmedOfBlanks(text).toUtf8();
        return QByteArrayView(scratch);
    }
    while (!bytes.isEmpty() && isBlankByte(bytes.back()))
        bytes.chop(1);
    while (!bytes.isEmpty() && isBlankByte(bytes.front()))
        bytes = bytes.sliced(1);
    return bytes;
}

// The port of a service named ssh (any case) whose port is a number from 1 to 65535; 0 if not.
int sshPortOf(const StoredRow &row, QByteArray &scratch)
{
    const std::optional<QByteArrayView> name = judgedText(row, 2, u"Name", scratch);
    if (!name || name->size() != 3 || qstrnicmp(name->data(), "ssh", 3) != 0)
        return 0;
    const std::optional<QByteArrayView> port = judgedText(row, 3, u"Port", scratch);
    if (!port || port->isEmpty() || port->size() > 5 ||
        !std::all_of(port->begin(), port->end(), [](char c) { return c >= '0' && c <= '9'; }))
        return 0;
    int number = 0;
    for (char digit : *port)
        number = 10 * number + (digit - '0');
    return number >= 1 && number <= 65535 ? number : 0;
}

// What a host format writes of every server, in the tree's order: read in one pass over the
// servers, sorted as the tree is, and one over the services that may be ssh's. Per server up
// to two texts (its addresses that parse, or what to connect to), kept in one block.
class HostRows
{
public:
    enum Reading
    {
        Addresses, // IPv4 and IPv6, each when it parses
        Targets,   // what ssh and Ansible connect to, and ssh's port
    };

    HostRows(db::ServerStore &store, Reading reading)
    {
        // Where the read puts the id, the nickname, the domain, and the IPv4 and IPv6 addresses.
        const std::array<int, 5> columns =
            reading == Targets ? std::array<int, 5>{0, 1, 2, 3, 4} : std::array<int, 5>{0, 1, -1, 2, 3};
        std::array<QByteArray, 3> scratch; // texts that are not as stored
        qint64 low = std::numeric_limits<qint64>::max();
        qint64 high = std::numeric_limits<qint64>::min();
        const db::Rows rows = reading == Addresses ? db::Rows::ServerAddresses : db::Rows::ServerTargets;
        store.readRows(rows, [&](const StoredRow &row) {
            try {
                const qint64 id = row.toInt64(columns[0], u"id");
                low = std::min(low, id);
                high = std::max(high, id);
                if (row.type(columns[1]) == Type::Text)
                    m_names.appendUtf8(id, row.utf8(columns[1]));
                else
                    m_names.append(id, nicknameOf(row, columns[1]));
                if (reading == Addresses) {
                    add(address(row, columns[3], u"IPv4", AF_INET, scratch[0]));
                    add(address(row, columns[4], u"IPv6", AF_INET6, scratch[1]));
                } else {
                    add(target(row, columns, scratch));
                    add({});
                }
            } catch (const db::ConversionError &error) {
                rethrowNamingServer(error, row, columns[0], columns[1]);
            }
        });
        if (reading == Targets && !m_names.empty())
            readSshPorts(store, low, high);
    }

    size_t size() const { return m_names.size(); }
    const db::ServerNameList &names() const { return m_names; }
    // The IPv4 address or the target; empty when there is none.
    QByteArrayView first(size_t row) const { return text(2 * row); }
    // The IPv6 address; empty when there is none.
    QByteArrayView second(size_t row) const { return text(2 * row + 1); }
    // ssh's port; 0 when there is none.
    int sshPort(size_t row) const { return m_sshPorts.find(m_names.idAt(row)); }

private:
    static QByteArrayView address(const StoredRow &row, int index, QStringView column, int family,
                                  QByteArray &scratch)
    {
        const std::optional<QByteArrayView> text = judgedText(row, index, column, scratch);
        return text && parsesAs(family, *text) ? *text : QByteArrayView();
    }

    // The domain when it is a valid host name, else the IPv4 address, else the IPv6 address,
    // when they parse; nothing when none is usable.
    static QByteArrayView target(const StoredRow &row, const std::array<int, 5> &columns,
                                 std::array<QByteArray, 3> &scratch)
    {
        // Every column is read, so that a value that cannot be read stops the export whichever
        // one is written.
        const std::optional<QByteArrayView> domain =
            judgedText(row, columns[2], u"PrimaryDomain", scratch[0]);
        const std::optional<QByteArrayView> ipv4 = judgedText(row, columns[3], u"IPv4", scratch[1]);
        const std::optional<QByteArrayView> ipv6 = judgedText(row, columns[4], u"IPv6", scratch[2]);
        if (domain && isHostName(*domain))
            return *domain;
        if (ipv4 && parsesAs(AF_INET, *ipv4))
            return *ipv4;
        return ipv6 && parsesAs(AF_INET6, *ipv6) ? *ipv6 : QByteArrayView();
    }

    void add(QByteArrayView text)
    {
        m_text.append(text);
        m_ends.push_back(m_text.size());
    }

    QByteArrayView text(size_t at) const
    {
        const size_t begin = at == 0 ? 0 : m_ends[at - 1];
        return QByteArrayView(m_text.data() + begin, qsizetype(m_ends[at] - begin));
    }

    // Of each server's services named ssh, in the order of their names, the first whose port
    // is a number.
    void readSshPorts(db::ServerStore &store, qint64 low, qint64 high)
    {
        m_sshPorts.prepare(low, high, m_names.size());
        QByteArray scratch;
        store.readRows(db::Rows::SshServices, [&](const StoredRow &row) {
            try {
                if (const int port = sshPortOf(row, scratch))
                    m_sshPorts.add(row.integer(0), quint16(port));
            } catch (const db::ConversionError &error) {
                rethrowNamingServer(error, row, 0, 1);
            }
        });
    }

    db::ServerNameList m_names;
    db::ByteBuffer m_text;
    db::PodArray<size_t> m_ends;
    db::IdTable<quint16> m_sshPorts{0};
};

bool isAliasByte(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_';
}

// A made alias is cut to this length, so that with a number added it stays within the 253
// characters of a host name, and far within the 1,024 of a key that YAML readers (Ansible's
// among them) take: a longer one made them refuse the whole inventory.
constexpr qsizetype longestMadeAlias = 240;

// Whether a nickname (UTF-8) is an alias as it stands.
bool isOwnAlias(QByteArrayView nickname)
{
    if (nickname.isEmpty() || nickname.size() > longestMadeAlias || nickname.front() == '-' ||
        nickname.front() == '.' || nickname.back() == '-')
        return false;
    for (qsizetype i = 0; i < nickname.size(); ++i) {
        if (!isAliasByte(nickname[i]) && !(nickname[i] == '-' && nickname[i - 1] != '-'))
            return false;
    }
    return true;
}

// The alias a nickname (UTF-8) suggests before it is made unique, when it is not its own.
QByteArray madeAlias(QByteArrayView nickname)
{
    QByteArray alias;
    alias.reserve(nickname.size());
    for (char c : nickname) {
        if (isAliasByte(c))
            alias += c;
        else if (c >= 'A' && c <= 'Z')
            alias += char(c + ('a' - 'A'));
        else if (!alias.endsWith('-')) // spaces, patterns, quotes, other scripts: one dash a run
            alias += '-';
    }
    // A leading dash would read as an option of ssh.
    qsizetype begin = 0;
    while (begin < alias.size() && (alias[begin] == '-' || alias[begin] == '.'))
        ++begin;
    alias.remove(0, begin);
    alias.truncate(longestMadeAlias);
    while (alias.endsWith('-'))
        alias.chop(1);
    return alias.isEmpty() ? QByteArrayLiteral("server") : alias;
}

// An alias that must not stand as it is: what glibc reads as an IPv4 address ("12345", "1",
// "0x1f", "10.9.8.7"), which a resolver would answer without looking at the hosts file; localhost
// and its subdomains, which name this machine; and the groups every Ansible inventory has.
bool isReservedAlias(QByteArrayView alias)
{
    // inet_aton reads nothing that does not begin with a digit.
    if (alias.front() >= '0' && alias.front() <= '9') {
        struct in_addr address;
        if (inet_aton(alias.toByteArray().constData(), &address) != 0)
            return true;
    }
    QByteArrayView name(alias);
    if (name.endsWith('.'))
        name.chop(1);
    return name == "localhost" || name.endsWith(".localhost") || alias == "all" || alias == "ungrouped";
}

void appendNumber(db::ByteBuffer &out, int number)
{
    char digits[16];
    const char *end = std::to_chars(std::begin(digits), std::end(digits), number).ptr;
    out.append(digits, size_t(end - digits));
}

// Text (UTF-8) as a double-quoted YAML scalar. Escaped: what YAML does not allow in a file (C0
// and C1 controls, DEL, U+FFFE, U+FFFF), the line breaks YAML 1.1 folds inside a scalar (U+0085,
// U+2028, U+2029), the byte order mark, the no-break space, the quote and the backslash.
// Everything else is written as it is.
void appendQuoted(db::ByteBuffer &out, QByteArrayView text)
{
    static const char hexDigits[] = "0123456789abcdef";
    out.append('"');
    qsizetype plainFrom = 0;
    for (qsizetype i = 0; i < text.size();) {
        const auto lead = quint8(text[i]);
        // The text is UTF-8: each character's length follows from its first byte.
        const qsizetype length = lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
        char32_t u = lead;
        if (length == 2)
            u = ((lead & 0x1f) << 6) | (quint8(text[i + 1]) & 0x3f);
        else if (length == 3)
            u = ((lead & 0x0f) << 12) | ((quint8(text[i + 1]) & 0x3f) << 6) | (quint8(text[i + 2]) & 0x3f);
        const bool plain =
            (u >= 0x20 && u < 0x7f && u != U'"' && u != U'\\') ||
            (u > 0xa0 && u != 0x2028 && u != 0x2029 && u != 0xfeff && u != 0xfffe && u != 0xffff);
        if (plain) {
            i += length;
            continue;
        }
        out.append(text.sliced(plainFrom, i - plainFrom));
        i += length;
        plainFrom = i;
        switch (u) {
        case U'"':
            out.append("\\\"");
            continue;
        case U'\\':
            out.append("\\\\");
            continue;
        case U'\n':
            out.append("\\n");
            continue;
        case U'\t':
            out.append("\\t");
            continue;
        case U'\r':
            out.append("\\r");
            continue;
        case U'\b':
            out.append("\\b");
            continue;
        default:
            break;
        }
        const int digits = u < 0x100 ? 2 : 4;
        out.append(QByteArrayView(u < 0x100 ? "\\x" : "\\u", 2));
        for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
            out.append(hexDigits[(u >> shift) & 0xf]);
    }
    out.append(text.sliced(plainFrom));
    out.append('"');
}

// A nickname (UTF-8) as comment lines, one a line of the nickname (CR LF, CR or LF).
void appendCommentLines(db::ByteBuffer &out, QByteArrayView nickname)
{
    qsizetype lineStart = 0;
    for (qsizetype i = 0; i <= nickname.size(); ++i) {
        if (i < nickname.size() && nickname[i] != '\r' && nickname[i] != '\n')
            continue;
        out.append("# ");
        out.append(nickname.sliced(lineStart, i - lineStart));
        out.append('\n');
        if (i + 1 < nickname.size() && nickname[i] == '\r' && nickname[i + 1] == '\n')
            ++i;
        lineStart = i + 1;
    }
}

} // namespace

HostAliases::HostAliases(const db::ServerNameList &servers) : m_servers(servers)
{
    const size_t count = servers.size();
    // The rows by nickname in byte order, ties in list order, so that equal nicknames are
    // neighbours and a nickname is found by a binary search instead of in a set of every alias
    // (which took 36 of the 131 MB at a million servers). The tree lists an ordinary file so.
    // When the list is in byte order already, as it nearly always is, the order is the rows
    // themselves and is not kept.
    std::vector<quint32> byText;
    for (size_t row = 1; row < count && byText.empty(); ++row) {
        if (servers.utf8At(row) < servers.utf8At(row - 1)) {
            byText.resize(count);
            std::iota(byText.begin(), byText.end(), 0u);
            std::stable_sort(byText.begin(), byText.end(), [&servers](quint32 a, quint32 b) {
                return servers.utf8At(a) < servers.utf8At(b);
            });
        }
    }
    const auto rowAt = [&byText](size_t at) { return byText.empty() ? at : size_t(byText[at]); };

    // A nickname that is an alias already is that alias, whoever else is in the inventory; of
    // equal nicknames the oldest, which the tree lists first. Only the others are kept.
    struct Derived
    {
        qint64 id;
        size_t row;
        QByteArray base; // the alias before it is numbered
    };
    std::vector<Derived> derived;
    for (size_t at = 0; at < count; ++at) {
        const size_t row = rowAt(at);
        const QByteArrayView nickname = servers.utf8At(row);
        if (!isOwnAlias(nickname))
            derived.push_back({servers.idAt(row), row, madeAlias(nickname)});
        else if (isReservedAlias(nickname) || (at > 0 && servers.utf8At(rowAt(at - 1)) == nickname))
            derived.push_back({servers.idAt(row), row, nickname.toByteArray()});
    }
    // Whether a nickname that is an alias already holds it.
    const auto takenAsNickname = [&](QByteArrayView alias) {
        if (!isOwnAlias(alias) || isReservedAlias(alias))
            return false;
        size_t low = 0;
        size_t high = count;
        while (low < high) {
            const size_t middle = low + (high - low) / 2;
            if (servers.utf8At(rowAt(middle)) < alias)
                low = middle + 1;
            else
                high = middle;
        }
        return low < count && servers.utf8At(rowAt(low)) == alias;
    };

    // The others oldest first, so that a server added later never takes a made alias from one
    // that had it; each gets its made alias when free, else that alias numbered from 2.
    std::sort(derived.begin(), derived.end(),
              [](const Derived &a, const Derived &b) { return a.id != b.id ? a.id < b.id : a.row < b.row; });
    QSet<QByteArray> given;
    const auto taken = [&](const QByteArray &alias) {
        return given.contains(alias) || takenAsNickname(alias);
    };
    QHash<QByteArray, int> nextNumber; // 0: the made alias itself is yet to be tried
    for (Derived &server : derived) {
        int &next = nextNumber[server.base];
        QByteArray alias;
        if (next == 0) {
            next = 2;
            if (!isReservedAlias(server.base) && !taken(server.base))
                alias = server.base;
        }
        while (alias.isEmpty()) {
            QByteArray numbered = server.base + '-' + QByteArray::number(next++);
            if (!taken(numbered))
                alias = std::move(numbered);
        }
        given.insert(alias);
        m_made.push_back({server.row, std::move(alias)});
    }
    std::sort(m_made.begin(), m_made.end(), [](const Made &a, const Made &b) { return a.row < b.row; });
}

QByteArrayView HostAliases::at(size_t row) const
{
    if (m_made.empty())
        return m_servers.utf8At(row);
    const auto made =
        std::partition_point(m_made.begin(), m_made.end(), [row](const Made &m) { return m.row < row; });
    return made != m_made.end() && made->row == row ? QByteArrayView(made->alias) : m_servers.utf8At(row);
}

QStringList writeSshConfig(db::ServerStore &store, const std::function<void(QByteArrayView)> &put)
{
    const HostRows rows(store, HostRows::Targets);
    const HostAliases aliases(rows.names());
    QStringList leftOut;
    BytePieces pieces(put);
    bool first = true;
    for (size_t i = 0; i < rows.size(); ++i) {
        const QByteArrayView target = rows.first(i);
        if (target.isEmpty()) {
            leftOut << rows.names().nicknameAt(i);
            continue;
        }
        db::ByteBuffer &out = pieces.out();
        if (!first)
            out.append('\n');
        first = false;
        appendCommentLines(out, rows.names().utf8At(i));
        out.append("Host ");
        out.append(aliases.at(i));
        out.append("\n    HostName ");
        out.append(target);
        out.append('\n');
        if (const int port = rows.sshPort(i)) {
            out.append("    Port ");
            appendNumber(out, port);
            out.append('\n');
        }
        pieces.recordDone();
    }
    pieces.finish();
    return leftOut;
}

QStringList writeHosts(db::ServerStore &store, const std::function<void(QByteArrayView)> &put)
{
    const HostRows rows(store, HostRows::Addresses);
    const HostAliases aliases(rows.names());
    QStringList leftOut;
    BytePieces pieces(put);
    for (size_t i = 0; i < rows.size(); ++i) {
        const QByteArrayView ipv4 = rows.first(i);
        const QByteArrayView ipv6 = rows.second(i);
        db::ByteBuffer &out = pieces.out();
        for (QByteArrayView address : {ipv4, ipv6}) {
            if (address.isEmpty())
                continue;
            out.append(address);
            out.append(' ');
            out.append(aliases.at(i));
            out.append('\n');
        }
        if (ipv4.isEmpty() && ipv6.isEmpty())
            leftOut << rows.names().nicknameAt(i);
        pieces.recordDone();
    }
    pieces.finish();
    return leftOut;
}

QStringList writeAnsible(db::ServerStore &store, const std::function<void(QByteArrayView)> &put)
{
    const HostRows rows(store, HostRows::Targets);
    const HostAliases aliases(rows.names());
    QStringList leftOut;
    BytePieces pieces(put);
    // Every text double-quoted, so that no alias or nickname ("yes", "null", "123") changes type,
    // and every text from the inventory tagged !unsafe: Ansible then takes it as it is instead of
    // running it as a template ("{{ lookup('pipe', …) }}").
    pieces.out().append("all:\n  hosts:\n");
    bool any = false;
    for (size_t i = 0; i < rows.size(); ++i) {
        const QByteArrayView target = rows.first(i);
        if (target.isEmpty()) {
            leftOut << rows.names().nicknameAt(i);
            continue;
        }
        any = true;
        db::ByteBuffer &out = pieces.out();
        out.append("    ");
        appendQuoted(out, aliases.at(i));
        out.append(":\n      ansible_host: !unsafe ");
        appendQuoted(out, target);
        out.append('\n');
        if (const int port = rows.sshPort(i)) {
            out.append("      ansible_port: ");
            appendNumber(out, port);
            out.append('\n');
        }
        out.append("      rackmere_nickname: !unsafe ");
        appendQuoted(out, rows.names().utf8At(i));
        out.append('\n');
        pieces.recordDone();
    }
    if (!any)
        pieces.out().append("    {}\n");
    pieces.finish();
    return leftOut;
}

} // namespace tool
