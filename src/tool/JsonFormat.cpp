#include "Formats.h"
#include "Pieces.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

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

// Line and column (both from 1) of a byte offset, for a parse error a person can find.
QString placeOf(const QByteArray &bytes, qsizetype offset)
{
    offset = std::min(offset, bytes.size());
    const QByteArray before = bytes.left(offset);
    const qsizetype line = before.count('\n') + 1;
    const qsizetype column = QString::fromUtf8(before.mid(before.lastIndexOf('\n') + 1)).size() + 1;
    return QStringLiteral("line %1, column %2").arg(line).arg(column);
}

// Reads one text-or-null value; a port may also be written as a whole number.
bool readField(const QJsonValue &value, Field &into, bool numberAllowed)
{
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
        if (number == double(qint64(number)) && number >= 0 && number <= 65535) {
            into = QString::number(qint64(number));
            return true;
        }
    }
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
    bool ok = true;
    const auto problem = [&](const QString &text) {
        parsed.problems << QStringLiteral("%1: %2").arg(where, text);
        ok = false;
    };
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
            Field *fields[] = {&service.name, &service.port, &service.comment};
            for (int c = 0; c < 3; ++c) {
                const bool isPort = c == 1;
                if (!readField(entry.value(serviceColumnNames[c]), *fields[c], isPort))
                    problem(QStringLiteral("%1: \"%2\" must be text%3 or null")
                                .arg(serviceWhere, serviceColumnNames[c],
                                     isPort ? QStringLiteral(", a whole number") : QString()));
            }
            record.server.services.push_back(std::move(service));
        }
    }
    if (ok)
        parsed.records.push_back(std::move(record));
}

} // namespace

void writeJson(const ServerEntries &servers, const std::function<void(QByteArrayView)> &put)
{
    Pieces pieces(put);
    QByteArray &out = pieces.out();
    // The keys in the order people read them; one server a line.
    out += "{\"format\":\"" + formatName.toUtf8() + "\",\"version\":" + QByteArray::number(formatVersion) +
           ",\"servers\":[\n";
    for (size_t i = 0; i < servers.size(); ++i) {
        putServer(out, servers.at(i));
        out += i + 1 < servers.size() ? ",\n" : "\n";
        pieces.recordDone();
    }
    out += "]}\n";
    pieces.finish();
}

QByteArray writeJson(const ServerEntries &servers)
{
    QByteArray all;
    writeJson(servers, [&all](QByteArrayView piece) { all += piece; });
    return all;
}

ParsedFile readJson(const QByteArray &bytes)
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
    if (format.toString() != formatName) {
        const QString shown = format.isString()      ? QStringLiteral("\"%1\"").arg(format.toString())
                              : format.isUndefined() ? QStringLiteral("missing")
                                                     : QStringLiteral("not text");
        parsed.problems << QStringLiteral("\"format\" is %1, not \"%2\": this is not a Rackmere inventory")
                               .arg(shown, formatName);
        return parsed;
    }
    const QJsonValue version = root.value(QStringLiteral("version"));
    if (!version.isDouble() || version.toDouble() != formatVersion) {
        parsed.problems << QStringLiteral("\"version\" is %1; this program reads version %2")
                               .arg(version.isUndefined() ? QStringLiteral("missing")
                                                          : version.toVariant().toString(),
                                    QString::number(formatVersion));
        return parsed;
    }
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
    for (qsizetype i = 0; i < list.size(); ++i)
        readServer(list.at(i), QStringLiteral("record %1").arg(i + 1), parsed);
    return parsed;
}

} // namespace tool
