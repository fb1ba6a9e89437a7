/*
 * Turns servers into CSV text and CSV bytes back into import records, with one table for the
 * servers' own fields and another for their services. On the way out, writeCsv() puts the header
 * first and calls back for the rows of each server, which go through putRow() and putField(). On
 * the way in, recordsOf() decodes, splits and checks the header, and the two readers build records
 * from the rows that remain. Both directions share the two header constants, so a change there
 * alters what is written and what is accepted. The readers go no further once recordsOf() has
 * reported a problem.
 */
#include "Formats.h"
#include "Pieces.h"

#include "core/Text.h"

#include <QHash>
#include <QStringDecoder>

namespace tool {

namespace {

// ---------------------------------------------------------------------------------------------
// Writing

void putField(QByteArray &out, const Field &field, bool safeForSpreadsheets)
{
    if (!field)
        return; // NULL: nothing between the commas
    QString text = *field;
    if (safeForSpreadsheets && !text.isEmpty()) {
        // The apostrophe goes in before the quoting test below, so it ends up inside the quotes:
        // =1,2 becomes '=1,2 and is written as "'=1,2". A plain negative number is changed too, -5
        // to '-5.
        const QChar first = text.front();
        if (first == u'=' || first == u'+' || first == u'-' || first == u'@' || first == u'\t' ||
            first == u'\r')
            text.prepend(u'\'');
    }
    // Empty text is quoted, so it is told apart from NULL; leading spaces are quoted so that
    // no reader takes them for padding.
    const bool quote = text.isEmpty() || text.front() == u' ' || text.contains(u'"') || text.contains(u',') ||
                       text.contains(u'\r') || text.contains(u'\n');
    if (!quote) {
        out += text.toUtf8();
        return;
    }
    out += '"';
    // Doubling the quotes after the conversion is sound because no byte of a multi-byte UTF-8
    // character equals the quote.
    out += text.toUtf8().replace('"', "\"\"");
    out += '"';
}

// Takes pointers so that listing a row's fields copies no text; they must stay valid for the call
// only. NULLs at the end still get their commas: a server with nothing but the nickname web1 is
// written as web1,,,,, and splitCsv() reads six fields from that.
void putRow(QByteArray &out, std::initializer_list<const Field *> fields, bool safe)
{
    bool first = true;
    for (const Field *field : fields) {
        if (!first)
            out += ',';
        first = false;
        putField(out, *field, safe);
    }
    out += "\r\n";
}

QByteArray headerOf(const QString *names, int count)
{
    QStringList list;
    for (int i = 0; i < count; ++i)
        list << names[i];
    return list.join(u',').toUtf8();
}

// The name arrays are inline variables of an included header, so they are initialized before these
// constants are built from them. The 6 covers the nickname and the five server fields; the
// services' names lack the nickname, which is why it is put in front below.
const QByteArray serversHeader = headerOf(serverColumnNames, 6);
const QByteArray servicesHeader = "nickname," + headerOf(serviceColumnNames, 3);

// ---------------------------------------------------------------------------------------------
// Reading

struct CsvRecord
{
    int line = 0; // where it starts
    std::vector<Field> fields;
};

// Splits the text into records: fields separated by commas, records by CR LF (or LF alone),
// quoted fields with doubled quotes inside. An unquoted empty field reads as NULL, a quoted
// one as empty text. Blank lines are skipped.
std::vector<CsvRecord> splitCsv(const QString &text, QStringList &problems)
{
    std::vector<CsvRecord> records;
    const qsizetype size = text.size();
    qsizetype i = 0;
    int line = 1;
    while (i < size) {
        CsvRecord record;
        // Taken before any field is read, since a quoted field may carry the count further down.
        record.line = line;
        // A line with nothing on it is no record.
        if (text.at(i) == u'\n' || (text.at(i) == u'\r' && i + 1 < size && text.at(i + 1) == u'\n')) {
            i += text.at(i) == u'\r' ? 2 : 1;
            ++line;
            continue;
        }
        bool endOfRecord = false;
        // Each turn reads one field and then what ends it. After a comma the loop goes round even
        // at the end of the text, so "a,b," gives three fields, the last NULL; hence the test of i
        // before text.at(i).
        while (!endOfRecord) {
            Field field;
            if (i < size && text.at(i) == u'"') {
                const int startLine = line;
                QString value;
                ++i;
                bool closed = false;
                while (i < size) {
                    const QChar c = text.at(i);
                    if (c == u'"') {
                        // A doubled quote stands for one and the field goes on: "a""b" reads as
                        // a"b. A single quote closes the field.
                        if (i + 1 < size && text.at(i + 1) == u'"') {
                            value += u'"';
                            i += 2;
                            continue;
                        }
                        ++i;
                        closed = true;
                        break;
                    }
                    if (c == u'\n')
                        ++line;
                    value += c;
                    ++i;
                }
                if (!closed) {
                    // An unclosed field swallows the rest of the text, so the message names the
                    // line where it opened, not the last one reached.
                    problems << QStringLiteral("line %1: a quoted field is not closed").arg(startLine);
                    return records;
                }
                // Set even when value is empty, which is what makes "" read as empty text and not
                // as NULL.
                field = value;
                if (i < size && text.at(i) != u',' && text.at(i) != u'\n' && text.at(i) != u'\r') {
                    problems << QStringLiteral("line %1: text after the closing quote of a field").arg(line);
                    return records;
                }
            } else {
                const qsizetype start = i;
                while (i < size && text.at(i) != u',' && text.at(i) != u'\n' && text.at(i) != u'\r') {
                    if (text.at(i) == u'"') {
                        problems << QStringLiteral(
                                        "line %1: a quote inside a field that does not begin with one")
                                        .arg(line);
                        return records;
                    }
                    ++i;
                }
                // With no characters before the separator, field stays unset, which is NULL.
                if (i > start)
                    field = text.mid(start, i - start);
            }
            record.fields.push_back(std::move(field));
            // The last record needs no line end after it.
            if (i >= size) {
                endOfRecord = true;
            } else if (text.at(i) == u',') {
                ++i;
            } else if (text.at(i) == u'\n') {
                ++i;
                ++line;
                endOfRecord = true;
            } else { // CR: only as part of CR LF
                if (i + 1 < size && text.at(i + 1) == u'\n') {
                    i += 2;
                    ++line;
                    endOfRecord = true;
                } else {
                    problems << QStringLiteral("line %1: a carriage return outside quotes").arg(line);
                    return records;
                }
            }
        }
        records.push_back(std::move(record));
    }
    return records;
}

// The records of a file whose header must be expected; problems with the text or the header
// end the reading.
std::vector<CsvRecord> recordsOf(const QByteArray &bytes, const QByteArray &expectedHeader,
                                 QStringList &problems)
{
    QStringDecoder decoder(QStringConverter::Utf8);
    // decode() returns a proxy that converts the bytes only when it is turned into a QString, so
    // hasError() must come after this assignment.
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) {
        // Named by the first line that does not decode.
        int line = 1;
        for (const QByteArray &part : bytes.split('\n')) {
            QStringDecoder lineDecoder(QStringConverter::Utf8);
            const QString decoded = lineDecoder.decode(part);
            if (lineDecoder.hasError())
                break;
            ++line;
        }
        problems << QStringLiteral("line %1: the text is not UTF-8").arg(line);
        return {};
    }
    if (text.startsWith(QChar(0xFEFF))) // a byte-order mark, as some spreadsheets write
        text.remove(0, 1);
    std::vector<CsvRecord> records = splitCsv(text, problems);
    // Records read before a syntax problem are dropped here. The list must therefore come in
    // empty, or a good file would be refused as well.
    if (!problems.isEmpty())
        return {};
    // Reached by an empty file and by one of blank lines alone.
    if (records.empty()) {
        problems << QStringLiteral("line 1: the header row is missing");
        return {};
    }
    QStringList header;
    for (const Field &field : records.front().fields)
        header << field.value_or(QString());
    // The parsed fields are compared, so names written in quotes match too; another order or
    // letter case does not.
    if (header.join(u',').toUtf8() != expectedHeader) {
        problems << QStringLiteral("line %1: the header must be \"%2\"")
                        .arg(records.front().line)
                        .arg(QString::fromUtf8(expectedHeader));
        return {};
    }
    const size_t columns = records.front().fields.size();
    records.erase(records.begin());
    // Goes on after a mismatch, so that one reading lists all the rows of the wrong length.
    for (const CsvRecord &record : records) {
        if (record.fields.size() != columns)
            problems << QStringLiteral("line %1: %2 fields where the header has %3")
                            .arg(record.line)
                            .arg(record.fields.size())
                            .arg(columns);
    }
    return records;
}

} // namespace

namespace {

// The header row, then the rows putRows() writes for each server, handed on in pieces.
void writeCsv(const ServerSource &servers, const QByteArray &header,
              const std::function<void(QByteArray &, const ServerEntry &)> &putRows,
              const std::function<void(QByteArrayView)> &put)
{
    Pieces pieces(put);
    pieces.out() += header + "\r\n";
    // A piece is marked done once per server, after all its rows, however many putRows() wrote.
    servers([&](const ServerEntry &server) {
        putRows(pieces.out(), server);
        pieces.recordDone();
    });
    pieces.finish();
}

} // namespace

void writeCsvServers(const ServerSource &servers, bool safeForSpreadsheets,
                     const std::function<void(QByteArrayView)> &put)
{
    writeCsv(
        servers, serversHeader,
        [&](QByteArray &out, const ServerEntry &server) {
            // putRow() wants the address of a Field, so the nickname is wrapped in one. It is
            // never NULL here: an empty nickname is written as "".
            const Field nickname = server.nickname;
            const auto &f = server.fields;
            // This order must stay that of serversHeader.
            putRow(out, {&nickname, &f[PrimaryDomain], &f[IPv4], &f[IPv6], &f[OperatingSystem], &f[Comment]},
                   safeForSpreadsheets);
        },
        put);
}

void writeCsvServices(const ServerSource &servers, bool safeForSpreadsheets,
                      const std::function<void(QByteArrayView)> &put)
{
    writeCsv(
        servers, servicesHeader,
        [&](QByteArray &out, const ServerEntry &server) {
            const Field nickname = server.nickname;
            // A server without services gets no row, so the services table does not mention it.
            for (const ServiceEntry &service : server.services)
                putRow(out, {&nickname, &service.name, &service.port, &service.comment}, safeForSpreadsheets);
        },
        put);
}

ParsedFile readCsvServers(const QByteArray &bytes)
{
    ParsedFile parsed;
    const std::vector<CsvRecord> records = recordsOf(bytes, serversHeader, parsed.problems);
    if (!parsed.problems.isEmpty())
        return parsed;
    parsed.records.reserve(records.size());
    for (const CsvRecord &row : records) {
        ImportRecord record;
        record.where = QStringLiteral("line %1").arg(row.line);
        // Tells the import that the file says nothing about services, so an update keeps those a
        // server has. fieldsGiven stays fully set: an empty cell is a NULL that was given, not a
        // field left out.
        record.hasServices = false;
        // Only an unquoted empty cell is missing; "" passes as empty text. The loop goes on, so
        // later rows are checked too.
        if (!row.fields[0]) {
            parsed.problems << QStringLiteral("%1: the nickname is missing").arg(record.where);
            continue;
        }
        record.server.nickname = *row.fields[0];
        // Column 0 is the nickname, so field f stands in column f + 1. This relies on the
        // ServerField values following the header's order, whereas the writer names each field.
        for (int f = 0; f < ServerFieldCount; ++f)
            record.server.fields[size_t(f)] = row.fields[size_t(f) + 1];
        parsed.records.push_back(std::move(record));
    }
    return parsed;
}

ParsedFile readCsvServices(const QByteArray &bytes)
{
    ParsedFile parsed;
    const std::vector<CsvRecord> records = recordsOf(bytes, servicesHeader, parsed.problems);
    if (!parsed.problems.isEmpty())
        return parsed;
    // Rows of one nickname, as it will be stored, make one server; it is named by its first line.
    QHash<QString, size_t> serverOf;
    for (const CsvRecord &row : records) {
        const QString where = QStringLiteral("line %1").arg(row.line);
        if (!row.fields[0]) {
            parsed.problems << QStringLiteral("%1: the nickname is missing").arg(where);
            continue;
        }
        // Rows for "web1" and "web1 " share the key "web1" and so one record, which keeps the
        // nickname as its first row spells it. The rows need not be next to each other.
        const QString key = db::trimTrailingBlanks(*row.fields[0]);
        auto found = serverOf.constFind(key);
        if (found == serverOf.constEnd()) {
            ImportRecord record;
            record.where = where;
            // An update from this record leaves the server's own fields alone.
            record.hasFields = false;
            record.server.nickname = *row.fields[0];
            parsed.records.push_back(std::move(record));
            // Keeps an index, not a pointer, because a later push_back() may move the records. The
            // record is already in the list, so the first one gets 0.
            found = serverOf.insert(key, parsed.records.size() - 1);
        }
        if (!row.fields[1]) {
            parsed.problems << QStringLiteral("%1: the service has no name").arg(where);
            continue;
        }
        parsed.records[*found].server.services.push_back({row.fields[1], row.fields[2], row.fields[3]});
    }
    return parsed;
}

} // namespace tool
