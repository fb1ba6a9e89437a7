#include "Check.h"

#include "Database.h"
#include "Inventory.h"
#include "SqliteServerStore.h"
#include "Statements.h"

#include <QMap>

namespace db {

namespace {

template <typename Run> void runCheck(CheckReport &report, const QString &name, Run run)
{
    QStringList findings;
    try {
        findings = run();
    } catch (const DbError &error) {
        if (error.isBusy())
            throw;
        findings << error.message();
    } catch (const ConversionError &error) {
        findings << QString::fromUtf8(error.what());
    }
    if (findings.isEmpty()) {
        report.lines << QStringLiteral("%1: ok").arg(name);
        return;
    }
    report.passed = false;
    for (const QString &finding : findings)
        report.lines << QStringLiteral("%1: %2").arg(name, finding);
}

} // namespace

CheckReport checkInventory(const QString &file)
{
    CheckReport report;
    Connection connection(file, connectionAccess(file, FileUse::SharedReading));
    try {
        connection.execute(sql::UseNormalLocking);
    } catch (const DbError &error) {
        // A file that SQLite cannot even open as a database fails the check.
        if (error.isBusy())
            throw;
        report.lines << QStringLiteral("integrity: %1").arg(error.message());
        report.passed = false;
        return report;
    }
    Query query(connection);

    runCheck(report, QStringLiteral("integrity"), [&] {
        query.setSql(sql::IntegrityCheck);
        query.open();
        QStringList findings;
        for (; !query.eof(); query.next()) {
            const QString line = query.fieldAt(0).toText(u"integrity_check");
            if (line != QLatin1String("ok"))
                findings << line;
        }
        query.close();
        return findings;
    });

    runCheck(report, QStringLiteral("foreign keys"), [&] {
        query.setSql(sql::ForeignKeyCheck);
        query.open();
        // Per table and missing parent: how many rows, and the first few row ids.
        QMap<QString, QStringList> rowsOf;
        const int table = query.columnIndex(u"table");
        const int rowid = query.columnIndex(u"rowid");
        const int parent = query.columnIndex(u"parent");
        for (; !query.eof(); query.next()) {
            const QString key =
                QStringLiteral("%1 rows name a row of %2 that does not exist")
                    .arg(query.fieldAt(table).toText(u"table"), query.fieldAt(parent).toText(u"parent"));
            rowsOf[key] << (query.fieldAt(rowid).isNull() ? QStringLiteral("?")
                                                          : query.fieldAt(rowid).toText(u"rowid"));
        }
        query.close();
        QStringList findings;
        for (auto it = rowsOf.cbegin(); it != rowsOf.cend(); ++it) {
            const QStringList &ids = it.value();
            findings << QStringLiteral("%1 %2 (row ids %3%4)")
                            .arg(ids.size())
                            .arg(it.key(), ids.mid(0, 10).join(QStringLiteral(", ")),
                                 ids.size() > 10 ? QStringLiteral(", …") : QString());
        }
        return findings;
    });

    runCheck(report, QStringLiteral("schema version"), [&] {
        query.setSql(sql::SelectSchemaVersion);
        query.open();
        QStringList findings;
        if (query.rowCount() != 1)
            findings << QStringLiteral("the meta table holds %1 rows where it should hold one")
                            .arg(query.rowCount());
        else if (const qint32 version = query.fieldAt(0).toInt32(u"schema_ver"); version != 1)
            findings << QStringLiteral("%1, where 1 is expected").arg(version);
        query.close();
        return findings;
    });

    try {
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

} // namespace db
