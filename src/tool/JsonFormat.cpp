/*
 * Writes an inventory as JSON text and reads such text back into import records. Writing takes one
 * server at a time and passes the text on through Pieces, so no document is built. Reading first
 * tries a strict event-driven parser that fills the records directly. When that one gives up, its
 * partial result is dropped and Qt's parser reads the same bytes from the start, either accepting
 * what the strict one would not or naming the problems. Both number the records from 1 in file
 * order, so their labels agree.
 */
#include "Formats.h"
#include "Pieces.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <bitset>
#include <optional>

namespace tool {

namespace {

// The writer puts this name and version at the head, and both readers refuse a file with others.
// Raising the version therefore shuts out files written before.
const QString formatName = QStringLiteral("rackmere-inventory");
constexpr int formatVersion = 1;

// JSON text of a string: quotes, backslashes and control characters escaped, everything else
// as UTF-8 (RFC 8259). Written here rather than through QJsonDocument, which costs several
// times the reading of the rows; the tests read every export back with Qt's parser.
void putString(QByteArray &out, QStringView text)
{
    // Most texts are printable ASCII that needs no escape: copied as they are.
    const bool plain = std::all_of(text.begin(), text.end(), [](QChar c) {
        return c.unicode() >= 0x20 && c.unicode() < 0x80 && c != u'"' && c != u'\\';
    });
    // Room for the text and its two quotes is made in one step and filled through a pointer: web1
    // takes 6 bytes. An empty text takes this path too and gives just the quotes.
    if (plain) {
        const qsizetype at = out.size();
        out.resize(at + text.size() + 2);
        char *p = out.data() + at;
        *p++ = '"';
        for (QChar c : text)
            *p++ = char(c.unicode());
        *p = '"';
        return;
    }
    out += '"';
    const QByteArray utf8 = text.toUtf8();
    // run marks the first byte not yet copied. Bytes that need no escape are passed over and
    // copied together at the next escape or at the end.
    const char *run = utf8.constData();
    const char *const end = run + utf8.size();
    for (const char *p = run; p != end; ++p) {
        // Unsigned, because the bytes of a non-ASCII character are 0x80 and above. As negative
        // chars they would pass for control characters and be escaped one by one.
        const auto c = static_cast<unsigned char>(*p);
        if (c >= 0x20 && c != '"' && c != '\\')
            continue;
        // What came before this byte goes out first, and the next run starts after it. For a"b
        // that is a, then the escaped quote, and b after the loop.
        out.append(run, p - run);
        run = p + 1;
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default: {
            static const char hex[] = "0123456789abcdef";
            const char escaped[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
            // The array has no terminating zero, so its length of 6 is passed along.
            out.append(escaped, sizeof escaped);
        }
        }
    }
    out.append(run, end - run);
    out += '"';
}

// The key comes with its quotes, colon and leading comma or brace already in place and is copied
// unescaped, so it must be a literal that is valid JSON as it stands. An absent field becomes
// null.
void putField(QByteArray &out, const char *key, const Field &field)
{
    out += key;
    if (field)
        putString(out, *field);
    else
        out += "null";
}

void putServer(QByteArray &out, const ServerEntry &server)
{
    // The keys written here must agree with serverColumnNames and serviceColumnNames, by which
    // both readers look them up. A key that differs would be refused as unknown on import.
    out += "{\"nickname\":";
    putString(out, server.nickname);
    putField(out, ",\"primary_domain\":", server.fields[PrimaryDomain]);
    putField(out, ",\"ipv4\":", server.fields[IPv4]);
    putField(out, ",\"ipv6\":", server.fields[IPv6]);
    putField(out, ",\"operating_system\":", server.fields[OperatingSystem]);
    putField(out, ",\"comment\":", server.fields[Comment]);
    out += ",\"services\":[";
    bool first = true;
    for (const ServiceEntry &service : server.services) {
        out += first ? "" : ",";
        first = false;
        putField(out, "{\"name\":", service.name);
        putField(out, ",\"port\":", service.port);
        putField(out, ",\"comment\":", service.comment);
        out += '}';
    }
    out += "]}";
}

// Line and column (both from 1) of a byte offset, for a parse error a person can find.
QString placeOf(const QByteArray &bytes, qsizetype offset)
{
    // Keeps the place within the text when the parser reports an offset beyond its end.
    offset = std::min(offset, bytes.size());
    const QByteArray before = bytes.left(offset);
    const qsizetype line = before.count('\n') + 1;
    const qsizetype column = QString::fromUtf8(before.mid(before.lastIndexOf('\n') + 1)).size() + 1;
    return QStringLiteral("line %1, column %2").arg(line).arg(column);
}

// Reads one text-or-null value; a port may also be written as a whole number.
bool readField(const QJsonValue &value, Field &into, bool numberAllowed)
{
    // A missing key arrives as undefined and is treated like null: the field is absent.
    if (value.isNull() || value.isUndefined()) {
        into.reset();
        return true;
    }
    if (value.isString()) {
        into = value.toString();
        return true;
    }
    if (numberAllowed && value.isDouble()) {
        const double number = value.toDouble();
        // 8080 and 8080.0 both give the text 8080, while 80.5, -1 and 65536 are refused. The port
        // is kept as text either way.
        if (number == double(qint64(number)) && number >= 0 && number <= 65535) {
            into = QString::number(qint64(number));
            return true;
        }
    }
    // The field is left as it was; the caller reports the problem under the name of the key.
    return false;
}

void readServer(const QJsonValue &value, const QString &where, ParsedFile &parsed)
{
    if (!value.isObject()) {
        parsed.problems << QStringLiteral("%1: not an object").arg(where);
        return;
    }
    const QJsonObject object = value.toObject();
    ImportRecord record;
    record.where = where;
    // Checking goes on after a problem, so that one run names all that is wrong with the record.
    // ok decides at the end whether the record is kept.
    bool ok = true;
    const auto problem = [&](const QString &text) {
        parsed.problems << QStringLiteral("%1: %2").arg(where, text);
        ok = false;
    };
    // A misspelt key would otherwise be ignored and its value lost without a word.
    for (auto it = object.begin(); it != object.end(); ++it) {
        const QString &key = it.key();
        if (key != QLatin1String("services") &&
            std::find(std::begin(serverColumnNames), std::end(serverColumnNames), key) ==
                std::end(serverColumnNames))
            problem(QStringLiteral("unknown key \"%1\"").arg(key));
    }

    const QJsonValue nickname = object.value(serverColumnNames[0]);
    if (nickname.isUndefined() || nickname.isNull())
        problem(QStringLiteral("the nickname is missing"));
    else if (!nickname.isString())
        problem(QStringLiteral("\"nickname\" must be text"));
    else
        record.server.nickname = nickname.toString();
    for (int f = 0; f < ServerFieldCount; ++f) {
        const QString &name = serverColumnNames[f + 1];
        if (!readField(object.value(name), record.server.fields[size_t(f)], false))
            problem(QStringLiteral("\"%1\" must be text or null").arg(name));
    }

    const QJsonValue services = object.value(QStringLiteral("services"));
    // A missing list counts as empty, since toArray() of an undefined value is empty. An explicit
    // null is refused, unlike null for a text field.
    if (!services.isUndefined() && !services.isArray()) {
        problem(QStringLiteral("\"services\" must be a list"));
    } else {
        const QJsonArray list = services.toArray();
        record.server.services.reserve(size_t(list.size()));
        for (qsizetype s = 0; s < list.size(); ++s) {
            const QString serviceWhere = QStringLiteral("service %1").arg(s + 1);
            if (!list.at(s).isObject()) {
                problem(QStringLiteral("%1: not an object").arg(serviceWhere));
                continue;
            }
            const QJsonObject entry = list.at(s).toObject();
            for (auto it = entry.begin(); it != entry.end(); ++it) {
                if (std::find(std::begin(serviceColumnNames), std::end(serviceColumnNames), it.key()) ==
                    std::end(serviceColumnNames))
                    problem(QStringLiteral("%1: unknown key \"%2\"").arg(serviceWhere, it.key()));
            }
            ServiceEntry service;
            // In the order of serviceColumnNames, so that index c names the key and its field
            // alike; 1 is the port.
            Field *fields[] = {&service.name, &service.port, &service.comment};
            for (int c = 0; c < 3; ++c) {
                const bool isPort = c == 1;
                if (!readField(entry.value(serviceColumnNames[c]), *fields[c], isPort))
                    problem(QStringLiteral("%1: \"%2\" must be text%3 or null")
                                .arg(serviceWhere, serviceColumnNames[c],
                                     isPort ? QStringLiteral(", a whole number") : QString()));
            }
            // Added even when one of its values was wrong; ok is false then and the whole record
            // is dropped.
            record.server.services.push_back(std::move(service));
        }
    }
    if (ok)
        parsed.records.push_back(std::move(record));
}

} // namespace

void writeJson(const ServerSource &servers, const std::function<void(QByteArrayView)> &put)
{
    Pieces pieces(put);
    QByteArray &out = pieces.out();
    // The keys in the order people read them; one server a line.
    out += "{\"format\":\"" + formatName.toUtf8() + "\",\"version\":" + QByteArray::number(formatVersion) +
           ",\"servers\":[";
    // The separator goes before each server but the first, so the end needs no correction. Without
    // servers the list is just a line break between its brackets.
    bool first = true;
    servers([&](const ServerEntry &server) {
        out += first ? "\n" : ",\n";
        first = false;
        putServer(out, server);
        pieces.recordDone();
    });
    out += "\n]}\n";
    pieces.finish();
}

QByteArray writeJson(const ServerSource &servers)
{
    QByteArray all;
    // Gathers the pieces of the streaming form, so both give the same bytes.
    writeJson(servers, [&all](QByteArrayView piece) { all += piece; });
    return all;
}

namespace {

// Reads a file as writeJson() writes it, straight into records, as the file is parsed: no
// document of the whole file is built (Qt's took half of the import of 100,000 servers, and
// 4 GB for a million). It gives up, for readJsonDocument() to read the file, at anything
// that reading would report or might read otherwise: invalid JSON or UTF-8, a repeated or
// unknown key, a value of another kind than the one writeJson() writes (a port may be a whole
// number up to 65535 without a fraction), a missing nickname, another format or version.
class WrittenJsonReader : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, WrittenJsonReader>
{
public:
    std::optional<ParsedFile> read(const QByteArray &bytes)
    {
        // The stream reads the caller's bytes in place, by pointer and length, so they must stay
        // alive during the parse.
        rapidjson::MemoryStream stream(bytes.constData(), size_t(bytes.size()));
        rapidjson::Reader reader;
        // Parsing stops with an error as soon as a handler below returns false, so false means
        // giving up everywhere in this class.
        if (!reader.Parse<rapidjson::kParseValidateEncodingFlag>(stream, *this) || !m_rootDone)
            return std::nullopt;
        // Moves the result out, so a reader object serves for one file.
        return std::move(m_parsed);
    }

    // Any event not handled below (booleans, negative or large numbers, reals) gives up.
    bool Default() { return false; }

    bool StartObject()
    {
        switch (m_level) {
        case Level::Outside:
            // A root object is accepted once. Its three keys may come in any order.
            return !m_rootDone && enter(Level::Root, Slot::Format, Slot::Servers);
        case Level::Servers:
            // Starts from an empty record, since the one before was moved away and its fields and
            // services must not carry over.
            m_record = ImportRecord();
            // The records so far plus one: after two servers this is record 3, the label
            // readJsonDocument() gives by position.
            m_record.where = QStringLiteral("record %1").arg(m_parsed.records.size() + 1);
            return enter(Level::Server, Slot::Nickname, Slot::Services);
        case Level::Services:
            m_service = ServiceEntry();
            return enter(Level::Service, Slot::Name, Slot::ServiceComment);
        default:
            return false;
        }
    }

    bool EndObject(rapidjson::SizeType)
    {
        switch (m_level) {
        case Level::Root:
            // A key that is absent is noticed here, at the closing brace, as no event reports it
            // earlier.
            if (!seen(Slot::Format) || !seen(Slot::Version) || !seen(Slot::Servers))
                return false;
            m_rootDone = true;
            m_level = Level::Outside;
            return true;
        case Level::Server:
            // Just the nickname is required. Other keys that are left out keep the values of a new
            // ImportRecord.
            if (!seen(Slot::Nickname))
                return false;
            m_parsed.records.push_back(std::move(m_record));
            m_level = Level::Servers;
            return true;
        case Level::Service:
            m_record.server.services.push_back(std::move(m_service));
            m_level = Level::Services;
            return true;
        default:
            return false;
        }
    }

    bool StartArray()
    {
        // A list may start where the last key was "servers" in the root or "services" in a server;
        // a list within a list gives up.
        if (m_level == Level::Root && m_slot == Slot::Servers) {
            m_level = Level::Servers;
            return true;
        }
        if (m_level == Level::Server && m_slot == Slot::Services) {
            m_level = Level::Services;
            return true;
        }
        return false;
    }

    bool EndArray(rapidjson::SizeType)
    {
        // m_slot still holds a key from inside the list. That does no harm, because in an object
        // the next event is another key or the closing brace.
        if (m_level == Level::Servers) {
            m_level = Level::Root;
            return true;
        }
        if (m_level == Level::Services) {
            m_level = Level::Server;
            return true;
        }
        return false;
    }

    bool Key(const char *text, rapidjson::SizeType length, bool)
    {
        if (!wholeText(text, length))
            return false;
        const QString key = QString::fromUtf8(text, qsizetype(length));
        switch (m_level) {
        case Level::Root:
            if (key == QLatin1String("format"))
                return take(Slot::Format);
            if (key == QLatin1String("version"))
                return take(Slot::Version);
            if (key == QLatin1String("servers"))
                return take(Slot::Servers);
            return false;
        case Level::Server:
            // Column c is turned into a slot by adding it to Nickname, so this stretch of Slot
            // must follow serverColumnNames: c = 2 gives 3 + 2 = 5, which is IPv4.
            for (int c = 0; c < 1 + ServerFieldCount; ++c) {
                if (key == serverColumnNames[c])
                    return take(Slot(int(Slot::Nickname) + c));
            }
            return key == QLatin1String("services") && take(Slot::Services);
        case Level::Service:
            // The same step from Name, in the order of serviceColumnNames: c = 1 gives Port.
            for (int c = 0; c < 3; ++c) {
                if (key == serviceColumnNames[c])
                    return take(Slot(int(Slot::Name) + c));
            }
            return false;
        default:
            return false;
        }
    }

    bool String(const char *text, rapidjson::SizeType length, bool)
    {
        if (!wholeText(text, length))
            return false;
        const QString value = QString::fromUtf8(text, qsizetype(length));
        if (m_level == Level::Root && m_slot == Slot::Format)
            return value == formatName;
        // Handled apart from the other texts because the nickname may not be null:
        // textOrNullField() does not offer it, so Null() gives up there.
        if (m_level == Level::Server && m_slot == Slot::Nickname) {
            m_record.server.nickname = value;
            return true;
        }
        Field *field = textOrNullField();
        if (field)
            *field = value;
        return field != nullptr;
    }

    bool Null()
    {
        Field *field = textOrNullField();
        if (field)
            field->reset();
        return field != nullptr;
    }

    bool Uint(unsigned number)
    {
        if (m_level == Level::Root && m_slot == Slot::Version)
            return number == unsigned(formatVersion);
        // A number is turned into the text that readField() would make of it. A larger one falls
        // through to false.
        if (m_level == Level::Service && m_slot == Slot::Port && number <= 65535) {
            m_service.port = QString::number(number);
            return true;
        }
        return false;
    }
    // The parser reports numbers with a minus sign here. Negative ones give up, while -0 arrives
    // as 0 and is read like 0.
    bool Int(int number) { return number >= 0 && Uint(unsigned(number)); }

private:
    // Where the parser stands. Servers and Services are the inside of a list, Root, Server and
    // Service the inside of an object, and Outside is before and after the root.
    enum class Level
    {
        Outside,
        Root,
        Servers,
        Server,
        Services,
        Service,
    };
    // The keys of every level, each level's together, server fields in ServerField order.
    enum class Slot
    {
        Format,
        Version,
        Servers,
        Nickname,
        PrimaryDomain,
        IPv4,
        IPv6,
        OperatingSystem,
        Comment,
        Services,
        Name,
        Port,
        ServiceComment,
        // Stays last: its value, 13 here, is the number of bits in m_seen.
        Count
    };

    // The file's bytes are valid UTF-8, but an escaped lone low surrogate (\udc00) comes out
    // as one encoded; Qt's reading keeps it as a surrogate in the text.
    static bool wholeText(const char *text, rapidjson::SizeType length)
    {
        // Written as i + 1 < length because length is unsigned: length - 1 would wrap round for an
        // empty text.
        for (rapidjson::SizeType i = 0; i + 1 < length; ++i) {
            if (quint8(text[i]) == 0xED && quint8(text[i + 1]) >= 0xA0)
                return false;
        }
        return true;
    }

    // Enters an object whose keys are first to last: none of them seen yet.
    bool enter(Level level, Slot first, Slot last)
    {
        m_level = level;
        // Clears the keys of this object alone. Entering a service must leave the marks of the
        // server around it, which EndObject() and take() still need after the services.
        for (int slot = int(first); slot <= int(last); ++slot)
            m_seen.reset(size_t(slot));
        return true;
    }
    bool seen(Slot slot) const { return m_seen.test(size_t(slot)); }
    // A key, unless the object had it already (left to Qt's reading).
    bool take(Slot slot)
    {
        if (seen(slot))
            return false;
        m_seen.set(size_t(slot));
        // Remembered for the event that follows, since a value arrives without its key.
        m_slot = slot;
        return true;
    }

    // The field the current key names where the value may be text or null.
    Field *textOrNullField()
    {
        // The slot's distance from PrimaryDomain is the index of the field: IPv6 is 6 - 4 = 2.
        if (m_level == Level::Server && m_slot >= Slot::PrimaryDomain && m_slot <= Slot::Comment)
            return &m_record.server.fields[size_t(int(m_slot) - int(Slot::PrimaryDomain))];
        if (m_level == Level::Service && m_slot == Slot::Name)
            return &m_service.name;
        if (m_level == Level::Service && m_slot == Slot::Port)
            return &m_service.port;
        if (m_level == Level::Service && m_slot == Slot::ServiceComment)
            return &m_service.comment;
        // No text-or-null value belongs here, which makes String() and Null() give up.
        return nullptr;
    }

    Level m_level = Level::Outside;
    // Counts from a key to its value; the starting value is not consulted, because no value is
    // accepted outside the root.
    Slot m_slot = Slot::Format;
    std::bitset<size_t(Slot::Count)> m_seen;
    bool m_rootDone = false;
    ParsedFile m_parsed;
    // The server being read and, below, the service being read. Each is moved to its list when its
    // object closes.
    ImportRecord m_record;
    ServiceEntry m_service;
};

} // namespace

ParsedFile readJson(const QByteArray &bytes)
{
    // A partial result is not kept: either the strict reader took the whole file, or the other one
    // starts again at the first byte.
    if (std::optional<ParsedFile> parsed = WrittenJsonReader().read(bytes))
        return std::move(*parsed);
    return readJsonDocument(bytes);
}

// Collects problems where it can go on and returns early where the rest could not be understood:
// invalid JSON, another format or version, or no list of servers.
ParsedFile readJsonDocument(const QByteArray &bytes)
{
    ParsedFile parsed;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError) {
        parsed.problems << QStringLiteral("%1: %2 (not valid JSON)")
                               .arg(placeOf(bytes, error.offset), error.errorString());
        return parsed;
    }
    if (!document.isObject()) {
        parsed.problems << QStringLiteral("the document is not a JSON object");
        return parsed;
    }
    const QJsonObject root = document.object();
    const QJsonValue format = root.value(QStringLiteral("format"));
    // toString() gives an empty text for a missing or non-text value, so those fail this
    // comparison too; the message then tells the cases apart.
    if (format.toString() != formatName) {
        const QString shown = format.isString()      ? QStringLiteral("\"%1\"").arg(format.toString())
                              : format.isUndefined() ? QStringLiteral("missing")
                                                     : QStringLiteral("not text");
        parsed.problems << QStringLiteral("\"format\" is %1, not \"%2\": this is not a Rackmere inventory")
                               .arg(shown, formatName);
        return parsed;
    }
    const QJsonValue version = root.value(QStringLiteral("version"));
    // Compared as a number, so 1.0 passes while the text "1" does not.
    if (!version.isDouble() || version.toDouble() != formatVersion) {
        parsed.problems << QStringLiteral("\"version\" is %1; this program reads version %2")
                               .arg(version.isUndefined() ? QStringLiteral("missing")
                                                          : version.toVariant().toString(),
                                    QString::number(formatVersion));
        return parsed;
    }
    // An unknown key is reported without returning, so the problems of the records are still found
    // in the same run.
    for (auto it = root.begin(); it != root.end(); ++it) {
        if (it.key() != QLatin1String("format") && it.key() != QLatin1String("version") &&
            it.key() != QLatin1String("servers"))
            parsed.problems << QStringLiteral("unknown key \"%1\"").arg(it.key());
    }
    const QJsonValue servers = root.value(QStringLiteral("servers"));
    if (!servers.isArray()) {
        parsed.problems << QStringLiteral("\"servers\" is missing or not a list");
        return parsed;
    }
    const QJsonArray list = servers.toArray();
    parsed.records.reserve(size_t(list.size()));
    // A record with a problem is left out while the others are read. The labels follow the
    // position in the list, so they stay right after such a gap.
    for (qsizetype i = 0; i < list.size(); ++i)
        readServer(list.at(i), QStringLiteral("record %1").arg(i + 1), parsed);
    return parsed;
}

} // namespace tool
