#include "Formats.h"
#include "Pieces.h"

#include "core/ByteBuffer.h"

#include <QLocale>

#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <bitset>
#include <charconv>
#include <cstring>
#include <string_view>

namespace tool {

namespace {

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
    const char *run = utf8.constData();
    const char *const end = run + utf8.size();
    for (const char *p = run; p != end; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (c >= 0x20 && c != '"' && c != '\\')
            continue;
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
            out.append(escaped, sizeof escaped);
        }
        }
    }
    out.append(run, end - run);
    out += '"';
}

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

} // namespace

void writeJson(const ServerSource &servers, const std::function<void(QByteArrayView)> &put)
{
    Pieces pieces(put);
    QByteArray &out = pieces.out();
    // The keys in the order people read them; one server a line.
    out += "{\"format\":\"" + formatName.toUtf8() + "\",\"version\":" + QByteArray::number(formatVersion) +
           ",\"servers\":[";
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
    writeJson(servers, [&all](QByteArrayView piece) { all += piece; });
    return all;
}

namespace {

// Line and column (both from 1) of a byte offset, for a parse error a person can find.
QString placeOf(const QByteArray &bytes, qsizetype offset)
{
    offset = std::min(offset, bytes.size());
    const QByteArray before = bytes.left(offset);
    const qsizetype line = before.count('\n') + 1;
    const qsizetype column = QString::fromUtf8(before.mid(before.lastIndexOf('\n') + 1)).size() + 1;
    return QStringLiteral("line %1, column %2").arg(line).arg(column);
}

// A scalar JSON value as the reader meets it.
struct Scalar
{
    enum Kind
    {
        Null,
        Boolean,
        Number,
        Text,
    };
    Kind kind;
    double number = 0;
    bool truth = false;
    std::string_view text;

    static Scalar of(Kind kind, double number = 0, bool truth = false, std::string_view text = {})
    {
        Scalar value;
        value.kind = kind;
        value.number = number;
        value.truth = truth;
        value.text = text;
        return value;
    }
};

// Reads the file as it is parsed, straight into records: no document of the whole file is
// built (Qt's took half of the import of 100,000 servers, and 4 GB for a million). Every
// problem is collected, each named by its record (and service), so that one reading tells
// everything that is wrong; a record with a problem is left out.
class InventoryJsonReader : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, InventoryJsonReader>
{
public:
    ParsedFile read(const QByteArray &bytes)
    {
        // A byte-order mark is allowed before the document, as most readers allow it.
        const size_t skipped = bytes.startsWith("\xef\xbb\xbf") ? 3 : 0;
        rapidjson::MemoryStream stream(bytes.constData() + skipped, size_t(bytes.size()) - skipped);
        // Room for every record at once, rather than moving those read each time the list grows:
        // each has one "nickname" key (a text "nickname" only makes the room larger).
        m_records.reserve(size_t(bytes.count("\"nickname\"")));
        // In huge pages where the system gives them: in small ones, the 30 MB of 100,000
        // records took 7,500 page faults.
        db::preferHugePages(m_records.data(), m_records.capacity() * sizeof(ImportRecord));
        rapidjson::Reader reader;
        // Iterative: lists nested a million deep take memory, not the call stack.
        const rapidjson::ParseResult result =
            reader.Parse<rapidjson::kParseValidateEncodingFlag | rapidjson::kParseIterativeFlag>(stream,
                                                                                                 *this);
        ParsedFile parsed;
        if (result.IsError()) {
            QString reason = QString::fromUtf8(rapidjson::GetParseError_En(result.Code()));
            if (reason.endsWith(u'.'))
                reason.chop(1);
            if (!reason.isEmpty())
                reason[0] = reason[0].toLower();
            parsed.problems << QStringLiteral("%1: %2 (not valid JSON)")
                                   .arg(placeOf(bytes, qsizetype(skipped + result.Offset())), reason);
            return parsed;
        }
        if (!m_rootIsObject) {
            parsed.problems << QStringLiteral("the document is not a JSON object");
            return parsed;
        }
        if (m_format != formatName) {
            parsed.problems << QStringLiteral(
                                   "\"format\" is %1, not \"%2\": this is not a Rackmere inventory")
                                   .arg(m_format, formatName);
            return parsed;
        }
        if (m_version != QString::number(formatVersion)) {
            parsed.problems << QStringLiteral("\"version\" is %1; this program reads version %2")
                                   .arg(m_version, QString::number(formatVersion));
            return parsed;
        }
        if (!m_hasServers)
            m_problems << QStringLiteral("\"servers\" is missing or not a list");
        parsed.problems = std::move(m_problems);
        parsed.records = std::move(m_records);
        return parsed;
    }

    bool Null() { return scalar(Scalar::of(Scalar::Null)); }
    bool Bool(bool truth) { return scalar(Scalar::of(Scalar::Boolean, 0, truth)); }
    bool Int(int number) { return scalar(Scalar::of(Scalar::Number, double(number))); }
    bool Uint(unsigned number) { return scalar(Scalar::of(Scalar::Number, double(number))); }
    bool Int64(int64_t number) { return scalar(Scalar::of(Scalar::Number, double(number))); }
    bool Uint64(uint64_t number) { return scalar(Scalar::of(Scalar::Number, double(number))); }
    bool Double(double number) { return scalar(Scalar::of(Scalar::Number, number)); }
    bool String(const char *text, rapidjson::SizeType length, bool)
    {
        return scalar(Scalar::of(Scalar::Text, 0, false, std::string_view(text, length)));
    }

    bool StartObject()
    {
        if (m_skipDepth > 0 || !expectContainer(true)) {
            ++m_skipDepth;
            return true;
        }
        switch (m_level) {
        case Level::Outside:
            m_rootIsObject = true;
            return enter(Level::Root, Slot::Format, Slot::Servers);
        case Level::Servers:
            m_record = ImportRecord();
            m_record.where = numbered("record ", ++m_recordCount);
            m_record.hasServices = false;
            m_record.fieldsGiven.reset();
            m_recordOk = true;
            m_nicknameNull = false;
            m_serviceCount = 0;
            return enter(Level::Server, Slot::Nickname, Slot::Services);
        default: // Level::Services
            m_service = ServiceEntry();
            ++m_serviceCount;
            return enter(Level::Service, Slot::Name, Slot::ServiceComment);
        }
    }

    bool EndObject(rapidjson::SizeType)
    {
        if (m_skipDepth > 0) {
            --m_skipDepth;
            return true;
        }
        switch (m_level) {
        case Level::Root:
            m_level = Level::Outside;
            return true;
        case Level::Server:
            if (!seen(Slot::Nickname) || m_nicknameNull)
                recordProblem(QStringLiteral("the nickname is missing"));
            if (m_recordOk)
                m_records.push_back(std::move(m_record));
            m_level = Level::Servers;
            return true;
        default: // Level::Service
            if (!seen(Slot::Name) || !m_service.name)
                recordProblem(QStringLiteral("%1: the name is missing").arg(serviceWhere()));
            // Most servers have a few services: room for them at once.
            if (m_record.server.services.empty())
                m_record.server.services.reserve(4);
            m_record.server.services.push_back(std::move(m_service));
            m_level = Level::Services;
            return true;
        }
    }

    bool StartArray()
    {
        if (m_skipDepth > 0 || !expectContainer(false)) {
            ++m_skipDepth;
            return true;
        }
        if (m_level == Level::Root) {
            m_hasServers = true;
            m_level = Level::Servers;
        } else {
            m_record.hasServices = true;
            m_level = Level::Services;
        }
        return true;
    }

    bool EndArray(rapidjson::SizeType)
    {
        if (m_skipDepth > 0)
            --m_skipDepth;
        else
            m_level = m_level == Level::Servers ? Level::Root : Level::Server;
        return true;
    }

    bool Key(const char *text, rapidjson::SizeType length, bool)
    {
        if (m_skipDepth > 0)
            return true;
        const std::string_view key(text, length);
        switch (m_level) {
        case Level::Root:
            for (Slot slot : {Slot::Format, Slot::Version, Slot::Servers}) {
                if (key == keyOf(slot))
                    return take(slot, key);
            }
            break;
        case Level::Server:
            for (int slot = int(Slot::Nickname); slot <= int(Slot::Services); ++slot) {
                if (key == keyOf(Slot(slot)))
                    return take(Slot(slot), key);
            }
            break;
        default: // Level::Service
            for (int slot = int(Slot::Name); slot <= int(Slot::ServiceComment); ++slot) {
                if (key == keyOf(Slot(slot)))
                    return take(Slot(slot), key);
            }
        }
        problem(QStringLiteral("unknown key \"%1\"").arg(textOf(key)));
        m_slot = Slot::Ignored;
        return true;
    }

private:
    enum class Level
    {
        Outside,
        Root,
        Servers,
        Server,
        Services,
        Service,
    };
    // The keys of every level, each level's together, server fields in ServerField order;
    // Ignored for the value of a key that is unknown or given twice.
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
        Ignored,
    };

    static std::string_view keyOf(Slot slot)
    {
        static const char *const keys[] = {
            "format",           "version", "servers",  "nickname", "primary_domain", "ipv4",   "ipv6",
            "operating_system", "comment", "services", "name",     "port",           "comment"};
        return keys[int(slot)];
    }

    // "record 12": made for every record, so without parsing a pattern.
    static QString numbered(const char *what, int number)
    {
        char text[32];
        const size_t length = std::strlen(what);
        std::memcpy(text, what, length);
        const auto end = std::to_chars(text + length, text + sizeof text, number).ptr;
        return QString::fromLatin1(text, end - text);
    }

    QString serviceWhere() const { return QStringLiteral("service %1").arg(m_serviceCount); }

    static QString textOf(std::string_view text)
    {
        return QString::fromUtf8(text.data(), qsizetype(text.size()));
    }

    // The file's bytes are valid UTF-8, but an escaped lone low surrogate (\udc00) comes out
    // encoded as one, which is not text (a lone high one is refused by the parser).
    static bool holdsSurrogate(std::string_view text)
    {
        for (size_t i = 0; i + 1 < text.size(); ++i) {
            if (quint8(text[i]) == 0xED && quint8(text[i + 1]) >= 0xA0)
                return true;
        }
        return false;
    }

    // Whether a value is not a text that holds a lone surrogate; if it is, that is told.
    bool wholeText(const Scalar &value)
    {
        if (value.kind != Scalar::Text || !holdsSurrogate(value.text))
            return true;
        problem(QStringLiteral("\"%1\" holds a lone UTF-16 surrogate (\\udc00 to \\udfff), which is not text")
                    .arg(textOf(keyOf(m_slot))));
        return false;
    }

    // A problem where the reading is: in a service, a record or the document.
    void problem(const QString &text)
    {
        if (m_level == Level::Service)
            recordProblem(QStringLiteral("%1: %2").arg(serviceWhere(), text));
        else if (m_level == Level::Server)
            recordProblem(text);
        else
            m_problems << text;
    }
    void recordProblem(const QString &text)
    {
        m_problems << QStringLiteral("%1: %2").arg(m_record.where, text);
        m_recordOk = false;
    }

    // Enters an object whose keys are first to last: none of them seen yet.
    bool enter(Level level, Slot first, Slot last)
    {
        m_level = level;
        for (int slot = int(first); slot <= int(last); ++slot)
            m_seen.reset(size_t(slot));
        return true;
    }
    bool seen(Slot slot) const { return m_seen.test(size_t(slot)); }
    // A key, unless the object had it already: a repeated key is a problem, for readers differ
    // on which one counts (the last or the first) and one of the two is lost either way.
    bool take(Slot slot, std::string_view key)
    {
        if (seen(slot)) {
            problem(QStringLiteral("the key \"%1\" is given twice").arg(textOf(key)));
            m_slot = Slot::Ignored;
            return true;
        }
        m_seen.set(size_t(slot));
        m_slot = slot;
        return true;
    }

    // Whether an object (or a list) is expected here; if not, the problem is told and the
    // value is skipped.
    bool expectContainer(bool object)
    {
        switch (m_level) {
        case Level::Outside:
            return object;
        case Level::Root:
            if (m_slot == Slot::Servers && !object)
                return true;
            if (m_slot == Slot::Format)
                m_format = QStringLiteral("not text");
            else if (m_slot == Slot::Version)
                m_version = QStringLiteral("not a number");
            return false;
        case Level::Servers:
            if (!object) {
                m_problems << QStringLiteral("record %1: not an object").arg(++m_recordCount);
            }
            return object;
        case Level::Server:
            if (m_slot == Slot::Services && !object)
                return true;
            wrongKind();
            return false;
        case Level::Services:
            if (!object)
                recordProblem(QStringLiteral("service %1: not an object").arg(++m_serviceCount));
            return object;
        case Level::Service:
            wrongKind();
            return false;
        }
        return false;
    }

    // The value of the current key is of a kind it cannot have.
    void wrongKind()
    {
        switch (m_slot) {
        case Slot::Ignored:
            return;
        case Slot::Nickname:
            problem(QStringLiteral("\"nickname\" must be text"));
            return;
        case Slot::Services:
            problem(QStringLiteral("\"services\" must be a list"));
            return;
        case Slot::Port:
            problem(QStringLiteral("\"port\" must be text, a whole number or null"));
            return;
        default:
            problem(QStringLiteral("\"%1\" must be text or null").arg(textOf(keyOf(m_slot))));
        }
    }

    // The field the current key names, where the value may be text or null.
    Field *textOrNullField()
    {
        if (m_level == Level::Server && m_slot >= Slot::PrimaryDomain && m_slot <= Slot::Comment)
            return &m_record.server.fields[size_t(int(m_slot) - int(Slot::PrimaryDomain))];
        if (m_level == Level::Service && m_slot == Slot::Name)
            return &m_service.name;
        if (m_level == Level::Service && m_slot == Slot::Port)
            return &m_service.port;
        if (m_level == Level::Service && m_slot == Slot::ServiceComment)
            return &m_service.comment;
        return nullptr;
    }

    bool scalar(const Scalar &value)
    {
        if (m_skipDepth > 0)
            return true;
        switch (m_level) {
        case Level::Outside:
            return true; // not an object: told at the end
        case Level::Root:
            rootScalar(value);
            return true;
        case Level::Servers:
            m_problems << QStringLiteral("record %1: not an object").arg(++m_recordCount);
            return true;
        case Level::Services:
            recordProblem(QStringLiteral("service %1: not an object").arg(++m_serviceCount));
            return true;
        case Level::Server:
            if (m_slot == Slot::Ignored || !wholeText(value))
                return true;
            if (m_slot == Slot::Nickname) {
                if (value.kind == Scalar::Text)
                    m_record.server.nickname = textOf(value.text);
                else if (value.kind == Scalar::Null)
                    m_nicknameNull = true;
                else
                    wrongKind();
                return true;
            }
            if (m_slot == Slot::Services) {
                wrongKind();
                return true;
            }
            m_record.fieldsGiven.set(size_t(int(m_slot) - int(Slot::PrimaryDomain)));
            break;
        case Level::Service:
            if (m_slot == Slot::Ignored || !wholeText(value))
                return true;
            // A port may also be written as a whole number.
            if (m_slot == Slot::Port && value.kind == Scalar::Number) {
                if (value.number == double(qint64(value.number)) && value.number >= 0 &&
                    value.number <= 65535)
                    m_service.port = QString::number(qint64(value.number));
                else
                    wrongKind();
                return true;
            }
            break;
        }
        Field *field = textOrNullField();
        if (value.kind == Scalar::Text)
            *field = textOf(value.text);
        else if (value.kind == Scalar::Null)
            field->reset();
        else
            wrongKind();
        return true;
    }

    void rootScalar(const Scalar &value)
    {
        if (m_slot == Slot::Format) {
            m_format = value.kind == Scalar::Text ? QStringLiteral("\"%1\"").arg(textOf(value.text))
                                                  : QStringLiteral("not text");
            if (value.kind == Scalar::Text && value.text == formatName.toStdString())
                m_format = formatName;
        } else if (m_slot == Slot::Version) {
            switch (value.kind) {
            case Scalar::Number:
                m_version = QString::number(value.number, 'g', QLocale::FloatingPointShortest);
                break;
            case Scalar::Text:
                m_version = QStringLiteral("\"%1\"").arg(textOf(value.text));
                break;
            case Scalar::Boolean:
                m_version = value.truth ? QStringLiteral("true") : QStringLiteral("false");
                break;
            case Scalar::Null:
                m_version = QStringLiteral("null");
            }
        }
    }

    Level m_level = Level::Outside;
    Slot m_slot = Slot::Format;
    std::bitset<size_t(Slot::Ignored)> m_seen;
    // Containers inside a value that is skipped (of the wrong kind, or under an unknown key).
    int m_skipDepth = 0;
    bool m_rootIsObject = false;
    QString m_format = QStringLiteral("missing");
    QString m_version = QStringLiteral("missing");
    bool m_hasServers = false;
    QStringList m_problems;
    std::vector<ImportRecord> m_records;
    int m_recordCount = 0;
    ImportRecord m_record;
    bool m_recordOk = true;
    bool m_nicknameNull = false;
    int m_serviceCount = 0;
    ServiceEntry m_service;
};

} // namespace

ParsedFile readJson(const QByteArray &bytes)
{
    return InventoryJsonReader().read(bytes);
}

} // namespace tool
