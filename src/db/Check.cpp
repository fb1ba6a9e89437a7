/*
 * Judges whether a file is an inventory that this program can read, and says what is wrong with it
 * in words for a person. The check turns away special files, opens the rest for shared reading and
 * runs its tests one after another through a single query. Each test gives a list of findings,
 * which become lines of the report, and may also fill a clause; the gravest clause becomes the
 * report's one problem. A simpler entry point tells missing, special and empty files apart first,
 * then wraps that problem in a sentence. A busy file is no finding: that error goes to the caller.
 */
#include "Check.h"

#include "Database.h"
#include "Inventory.h"
#include "SqliteServerStore.h"
#include "Statements.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>

#include <sqlite3.h>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>

namespace db {

namespace {

// The findings of one check; a failure to run it is its one finding.
template <typename Run> QStringList findingsOf(Run run)
{
    try {
        return run();
    } catch (const DbError &error) {
        // Busy means that another program holds the file, which says nothing about its soundness,
        // so the check is abandoned instead of failed.
        if (error.isBusy())
            throw;
        // Findings that run had gathered in its own list are lost here, but what it wrote to
        // variables captured by reference stays.
        return {error.message()};
    } catch (const ConversionError &error) {
        return {QString::fromUtf8(error.what())};
    }
}

// Without findings the report gets one "ok" line. Otherwise it gets a line for each finding and
// passed turns false; nothing here sets it back to true, so one failed test fails the whole
// report.
void addLines(CheckReport &report, const QString &name, const QStringList &findings)
{
    if (findings.isEmpty()) {
        report.lines << QStringLiteral("%1: ok").arg(name);
        return;
    }
    report.passed = false;
    for (const QString &finding : findings)
        report.lines << QStringLiteral("%1: %2").arg(name, finding);
}

// "3 services rows name … (row ids 1, 4, 9)": how many, what, and the first ten ids.
QString counted(const QStringList &ids, const QString &what)
{
    // The count covers all ids though only ten are listed: twelve ids give "12", the first ten,
    // then ", …". The last arg() fills its three places in one pass, so a percent sign in a
    // table's name is not taken for a place marker.
    return QStringLiteral("%1 %2 (row ids %3%4)")
        .arg(ids.size())
        .arg(what, ids.mid(0, 10).join(QStringLiteral(", ")),
             ids.size() > 10 ? QStringLiteral(", …") : QString());
}

// The caller sets the statement and its parameters first. The values come from column 0, whatever
// it is called; the name given is only passed on to toText().
QStringList firstColumn(Query &query, QStringView column)
{
    query.open();
    QStringList values;
    for (; !query.eof(); query.next())
        values << query.fieldAt(0).toText(column);
    query.close();
    return values;
}

// The columns each table must have: what the program reads and writes.
struct TableColumns
{
    QString table;
    QStringList columns;
};

// checkInventory() compares the number of missing tables with the three entries here and names
// them in a message, so a table added here needs both changed.
const TableColumns requiredColumns[] = {
    {QStringLiteral("meta"), {QStringLiteral("schema_ver")}},
    {QStringLiteral("servers"),
     {QStringLiteral("id"), QStringLiteral("Nickname"), QStringLiteral("PrimaryDomain"),
      QStringLiteral("IPv4"), QStringLiteral("IPv6"), QStringLiteral("OperatingSystem"),
      QStringLiteral("Comment")}},
    {QStringLiteral("services"),
     {QStringLiteral("Name"), QStringLiteral("Port"), QStringLiteral("Comment"), QStringLiteral("Server")}},
};

// What SQLite's failure to read the file says of it, for a person.
QString readingProblem(const DbError &error)
{
    switch (error.sqliteCode()) {
    case SQLITE_NOTADB:
        return QStringLiteral("it is not an SQLite database");
    case SQLITE_CORRUPT:
        return QStringLiteral("it is damaged (%1)").arg(error.message());
    default:
        return QStringLiteral("it cannot be read (%1)").arg(error.message());
    }
}

// The list must not be empty, as front() is read either way. Three findings give the first one
// followed by "; 2 more findings".
QString withMore(const QStringList &findings)
{
    return findings.size() > 1
               ? QStringLiteral("%1; %2 more findings").arg(findings.front()).arg(findings.size() - 1)
               : findings.front();
}

} // namespace

// An empty result means a regular file or one that stat() could not examine, such as a missing
// one, so it does not prove that the file exists. As stat() follows links, a link is judged by
// what it leads to.
QString specialFileKind(const QString &path)
{
    struct stat status = {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0 || S_ISREG(status.st_mode))
        return QString();
    return S_ISDIR(status.st_mode)    ? QStringLiteral("a folder")
           : S_ISFIFO(status.st_mode) ? QStringLiteral("a named pipe (FIFO)")
           : S_ISCHR(status.st_mode)  ? QStringLiteral("a character device")
           : S_ISBLK(status.st_mode)  ? QStringLiteral("a block device")
           : S_ISSOCK(status.st_mode) ? QStringLiteral("a socket")
                                      : QStringLiteral("no regular file");
}

// Gives a full sentence with its full stop, or the empty string that specialFileKind() returned.
QString specialFileProblem(const QString &path)
{
    const QString kind = specialFileKind(path);
    if (kind.isEmpty())
        return kind;
    const QString shown = QDir::toNativeSeparators(path);
    // The words every command has used for a folder.
    if (kind == QLatin1String("a folder"))
        return QStringLiteral("%1 is a folder, not an inventory.").arg(shown);
    return QStringLiteral("%1 is %2, not an inventory file.").arg(shown, kind);
}

CheckReport checkInventory(const QString &file, CheckDepth depth)
{
    CheckReport report;
    // This comes before the connection because opening a named pipe for reading can wait until
    // some program writes to it.
    if (const QString special = specialFileProblem(file); !special.isEmpty()) {
        report.lines << QStringLiteral("file: %1").arg(special);
        report.passed = false;
        // Here problem is a whole sentence, while further down it is a clause such as "it is
        // damaged (…)". unusableInventory() turns special files away itself, so it does not wrap
        // this sentence in another.
        report.problem = special;
        return report;
    }
    Connection connection(file, connectionAccess(file, FileUse::SharedReading));
    try {
        connection.execute(sql::UseNormalLocking);
        // The schema is read here: a file that SQLite cannot open as a database fails now.
        connection.executeScalar(sql::CountNicknameIndexes);
    } catch (const DbError &error) {
        if (error.isBusy())
            throw;
        // Reported under integrity at either depth. The tests below all need a readable schema, so
        // the report ends here.
        report.lines << QStringLiteral("integrity: %1").arg(error.message());
        report.passed = false;
        report.problem = readingProblem(error);
        return report;
    }
    Query query(connection);

    // Each check's clause for the one problem told, gravest first.
    QString notSqlite, noTables, damaged, badKeys, noColumns, badValues, badVersion;

    const bool everything = depth == CheckDepth::Everything;
    // At a lesser depth the list stays empty and no line is written below, so the report does not
    // call a test "ok" that was not run.
    const QStringList integrity = !everything ? QStringList() : findingsOf([&] {
        query.setSql(sql::IntegrityCheck);
        query.open();
        QStringList findings;
        for (; !query.eof(); query.next()) {
            // A row may hold several lines under a heading that names the schema.
            const QString text = query.fieldAt(0).toText(u"integrity_check");
            for (const QString &line : text.split(u'\n', Qt::SkipEmptyParts)) {
                // SQLite answers a sound file with the single row "ok", which is no finding. A
                // heading such as "*** in database main ***" is dropped too, leaving the lines
                // that tell of the damage.
                if (line != QLatin1String("ok") && !line.startsWith(QLatin1String("*** ")))
                    findings << line;
            }
        }
        query.close();
        return findings;
    });
    if (everything)
        addLines(report, QStringLiteral("integrity"), integrity);
    if (!integrity.isEmpty())
        damaged = QStringLiteral("it failed the integrity check (%1)").arg(withMore(integrity));

    const QStringList keys = !everything ? QStringList() : findingsOf([&] {
        query.setSql(sql::ForeignKeyCheck);
        query.open();
        // Per table and missing parent: the row ids.
        QMap<QString, QStringList> rowsOf;
        const int table = query.columnIndex(u"table");
        const int rowid = query.columnIndex(u"rowid");
        const int parent = query.columnIndex(u"parent");
        for (; !query.eof(); query.next()) {
            const QString key =
                QStringLiteral("%1 rows name a row of %2 that does not exist")
                    .arg(query.fieldAt(table).toText(u"table"), query.fieldAt(parent).toText(u"parent"));
            // SQLite gives NULL as the row id for a table made WITHOUT ROWID; the "?" keeps such a
            // row in the count. Rows with the same table and parent share one key, so three of
            // them make one finding with three ids.
            rowsOf[key] << (query.fieldAt(rowid).isNull() ? QStringLiteral("?")
                                                          : query.fieldAt(rowid).toText(u"rowid"));
        }
        query.close();
        QStringList findings;
        for (auto it = rowsOf.cbegin(); it != rowsOf.cend(); ++it)
            findings << counted(it.value(), it.key());
        return findings;
    });
    if (everything)
        addLines(report, QStringLiteral("foreign keys"), keys);
    if (!keys.isEmpty())
        badKeys = QStringLiteral("it failed the foreign key check (%1)").arg(withMore(keys));

    // Both lists live outside the lambda because the clauses and the values test below read them.
    QStringList missingTables;
    QStringList missingColumns;
    const QStringList tables =
        findingsOf([&] {
            query.setSql(sql::SelectInventoryTables);
            const QStringList present = firstColumn(query, u"name");
            QStringList findings;
            for (const TableColumns &required : requiredColumns) {
                if (!present.contains(required.table)) {
                    missingTables << required.table;
                    // The columns of a missing table are not listed as well, as its absence
                    // already says so.
                    continue;
                }
                query.setSql(sql::SelectTableColumns);
                query.setParam("table", required.table);
                const QStringList columns = firstColumn(query, u"name");
                for (const QString &column : required.columns) {
                    // SQLite matches column names without regard to case, so a column called
                    // nickname serves as Nickname.
                    if (!columns.contains(column, Qt::CaseInsensitive))
                        missingColumns
                            << QStringLiteral("the table %1 has no column %2").arg(required.table, column);
                }
            }
            // All missing tables go into one finding, so that tables.front() below names every one
            // of them.
            if (!missingTables.isEmpty())
                findings << QStringLiteral("the table %1 is missing")
                                .arg(missingTables.join(QStringLiteral(" and the table ")));
            return findings;
        });
    addLines(report, QStringLiteral("tables"), tables);
    // Three is the number of entries in requiredColumns. When no table is missing but there is
    // still a finding, it is the error that stopped the reading, which the last branch tells.
    if (missingTables.size() == 3)
        noTables = QStringLiteral("it is no Rackmere inventory (it has none of the tables meta, servers and "
                                  "services)");
    else if (!missingTables.isEmpty())
        noTables = QStringLiteral("it is no Rackmere inventory (%1)").arg(tables.front());
    else if (!tables.isEmpty())
        notSqlite = QStringLiteral("its tables cannot be read (%1)").arg(tables.front());
    addLines(report, QStringLiteral("columns"), missingColumns);
    if (!missingColumns.isEmpty())
        noColumns =
            QStringLiteral("it is no Rackmere inventory (%1)").arg(missingColumns.join(QStringLiteral(", ")));

    // Values a reader would stop at: only where the tables and columns are there to read.
    if (everything && missingTables.isEmpty() && missingColumns.isEmpty()) {
        const QStringList values = findingsOf([&] {
            QStringList findings;
            // Runs one statement that selects the ids of offending rows; when it selects none,
            // nothing is added.
            const auto rows = [&](const char *sql, const QString &what) {
                query.setSql(sql);
                if (const QStringList ids = firstColumn(query, u"id"); !ids.isEmpty())
                    findings << counted(ids, what);
            };
            const QString noNickname =
                QStringLiteral("servers have no nickname of text (NULL or binary data)");
            rows(sql::SelectServersWithoutNickname, noNickname);
            rows(sql::SelectServersWithBinaryFields, QStringLiteral("servers hold binary data in a field"));
            rows(sql::SelectServicesWithBinaryValues, QStringLiteral("services hold binary data"));
            return findings;
        });
        addLines(report, QStringLiteral("values"), values);
        if (!values.isEmpty())
            badValues =
                QStringLiteral("its values cannot be read (%1)").arg(values.join(QStringLiteral("; ")));
    } else if (everything) {
        // passed needs no change here: the missing tables or columns have set it to false already.
        report.lines << QStringLiteral("values: not read, as tables or columns are missing");
    }

    // Runs at either depth. Findings are worded to follow "schema version: " and badVersion to
    // stand as a clause: version 2 gives "2, where 1 is expected" in the lines and "it has schema
    // version 2; this program reads version 1" as the problem.
    const QStringList version = findingsOf([&] {
        query.setSql(sql::SelectSchemaVersion);
        query.open();
        QStringList findings;
        if (query.rowCount() != 1) {
            findings << QStringLiteral("the meta table holds %1 rows where it should hold one")
                            .arg(query.rowCount());
            badVersion =
                QStringLiteral("its meta table holds %1 rows where it should hold one").arg(query.rowCount());
        } else if (const Value value = query.fieldAt(0); value.type() != Value::Type::Integer) {
            // Text is shown in quotes, so a 1 stored as text appears as '1' and can be told from
            // the number, which alone is accepted.
            const QString shown = value.isNull() ? QStringLiteral("NULL")
                                  : value.type() == Value::Type::Blob
                                      ? QStringLiteral("binary data")
                                      : QStringLiteral("'%1'").arg(value.toText(u"schema_ver"));
            findings << QStringLiteral("%1, where the whole number 1 is expected").arg(shown);
            badVersion = QStringLiteral("it has schema version %1; this program reads version 1").arg(shown);
        } else if (const qint32 number = value.toInt32(u"schema_ver"); number != 1) {
            findings << QStringLiteral("%1, where 1 is expected").arg(number);
            badVersion = QStringLiteral("it has schema version %1; this program reads version 1").arg(number);
        }
        query.close();
        return findings;
    });
    addLines(report, QStringLiteral("schema version"), version);
    // badVersion is still empty when the query itself failed, as the lambda then never reached the
    // lines that set it.
    if (!version.isEmpty() && badVersion.isEmpty())
        badVersion = QStringLiteral("its schema version cannot be read (%1)").arg(version.front());

    // The order of this list, not that of the declarations, decides which clause is told: a
    // damaged file with schema version 2 is reported as damaged. The other findings remain in the
    // report's lines.
    for (const QString &clause : {noTables, damaged, badKeys, noColumns, notSqlite, badValues, badVersion}) {
        if (!clause.isEmpty()) {
            report.problem = clause;
            break;
        }
    }

    try {
        // A missing index only adds advice. It leaves passed alone, since the inventory can be
        // read without it.
        report.lines << (hasNicknameIndex(connection)
                             ? QStringLiteral("nickname index: ok")
                             : QStringLiteral(
                                   "nickname index: missing; the window then takes several times as "
                                   "long to show many servers (rackmere-cli optimize adds it)"));
    } catch (const DbError &error) {
        // Only a damaged file gets here, and the checks above have failed it already.
        if (error.isBusy())
            throw;
        report.lines << QStringLiteral("nickname index: %1").arg(error.message());
    }
    return report;
}

// Returns an empty string for a usable inventory, otherwise one full sentence. A busy file makes
// it throw, as checkInventory() does.
QString unusableInventory(const QString &path)
{
    const QString shown = QDir::toNativeSeparators(path);
    const QFileInfo info(path);
    // exists() follows the link, so a broken one would otherwise be said not to exist although the
    // person can see it in the folder.
    if (info.isSymLink() && !info.exists())
        return QStringLiteral("%1 is a link to %2, which does not exist.")
            .arg(shown, QDir::toNativeSeparators(info.symLinkTarget()));
    if (!info.exists())
        return QStringLiteral("%1 does not exist.").arg(shown);
    if (const QString special = specialFileProblem(path); !special.isEmpty())
        return special;
    // SQLite opens a file of 0 bytes as a database without tables, so the check would speak of
    // missing tables instead of the plain cause. Special files are handled before this because a
    // pipe may also have size 0.
    if (info.size() == 0)
        return QStringLiteral("%1 cannot be used: it is empty (0 bytes).").arg(shown);
    const CheckReport report = checkInventory(path);
    return report.passed ? QString() : QStringLiteral("%1 cannot be used: %2.").arg(shown, report.problem);
}

} // namespace db
