// Several real rackmere-cli writers on one team inventory at once, on the private test server:
// what each asked for is stored, and nothing that none of them asked for; a writer that met
// another runs its change again; a text PostgreSQL cannot hold is refused before anything is
// written.

#include "../support/PgDatabase.h"
#include "../support/TempInventory.h"
#include "CliProcess.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QTest>

#include <memory>
#include <vector>

using namespace testsupport;
using namespace Qt::StringLiterals;

namespace {

QByteArray inventoryDocument(const QByteArray &servers)
{
    return R"({"format":"rackmere-inventory","version":1,"servers":[)" + servers + "]}";
}

QByteArray serverJson(const QString &nickname, const QStringList &services = {})
{
    QByteArray list;
    for (const QString &service : services)
        list += QByteArray(list.isEmpty() ? "" : ",") + R"({"name":")" + service.toUtf8() +
                R"(","port":"22","comment":null})";
    return R"({"nickname":")" + nickname.toUtf8() + R"(","services":[)" + list + "]}";
}

// Starts every run at once, then waits for all of them.
std::vector<CliResult> runAtOnce(const std::vector<std::pair<QStringList, QByteArray>> &runs)
{
    std::vector<std::unique_ptr<QProcess>> processes;
    for (const auto &[arguments, input] : runs) {
        processes.push_back(std::make_unique<QProcess>());
        processes.back()->start(cliProgram(), arguments);
    }
    std::vector<CliResult> results;
    for (size_t i = 0; i < processes.size(); ++i)
        results.push_back(finishProcess(*processes[i], runs[i].second));
    return results;
}

QString describe(const std::vector<CliResult> &results)
{
    QStringList lines;
    for (const CliResult &result : results)
        lines << QString::fromUtf8(result.described());
    return lines.join(u'\n');
}

} // namespace

class TestCliWriters : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void importsAtOnceAddEachNicknameOnce();
    void updatesAtOnceLeaveOneWritersServices();
    void aWriterThatMetAnotherRunsItsChangeAgain();
    void aNulCharacterIsRefusedNamingTheServerAndField_data();
    void aNulCharacterIsRefusedNamingTheServerAndField();

private:
    std::unique_ptr<PgDatabase> m_db;
};

void TestCliWriters::init()
{
    if (PgDatabase::serverUri().isEmpty())
        QSKIP(PgDatabase::skipReason());
    m_db = std::make_unique<PgDatabase>();
    QVERIFY2(m_db->error().isEmpty(), qPrintable(m_db->error()));
    const CliResult created = runCli({u"-f"_s, m_db->uri(), u"create"_s});
    QVERIFY2(created.exitCode == 0, created.described());
}

void TestCliWriters::importsAtOnceAddEachNicknameOnce()
{
    // Ten imports of the same thirty nicknames: the first adds them, every other one finds them
    // there and is refused, as it would be run after it.
    QByteArray servers;
    for (int i = 0; i < 30; ++i)
        servers += QByteArray(i ? "," : "") + serverJson(u"shared-%1"_s.arg(i));
    std::vector<std::pair<QStringList, QByteArray>> runs(
        10,
        {{u"-f"_s, m_db->uri(), u"import"_s, u"--format"_s, u"json"_s, u"-"_s}, inventoryDocument(servers)});
    const std::vector<CliResult> results = runAtOnce(runs);

    int added = 0;
    for (const CliResult &result : results) {
        if (result.exitCode == 0)
            ++added;
        else
            QVERIFY2(result.exitCode == 1 && result.errText().contains(u"is already in the inventory"_s),
                     result.described());
    }
    QVERIFY2(added == 1, qPrintable(describe(results)));
    QCOMPARE(m_db->rows(u"SELECT count(*), count(DISTINCT Nickname) FROM servers"_s),
             QStringList{u"30|30"_s});
}

void TestCliWriters::updatesAtOnceLeaveOneWritersServices()
{
    // Each run replaces the services of a server that has none with a list of its own: the
    // server ends with exactly one run's list, never several runs' lists together.
    QCOMPARE(runCli({u"-f"_s, m_db->uri(), u"import"_s, u"--format"_s, u"json"_s, u"-"_s},
                    inventoryDocument(serverJson(u"web"_s)))
                 .exitCode,
             0);
    for (int trial = 0; trial < 3; ++trial) {
        std::vector<std::pair<QStringList, QByteArray>> runs;
        for (int run = 0; run < 5; ++run)
            runs.push_back(
                {{u"-f"_s, m_db->uri(), u"import"_s, u"--format"_s, u"json"_s, u"--update"_s, u"-"_s},
                 inventoryDocument(serverJson(
                     u"web"_s, {u"t%1-r%2-a"_s.arg(trial).arg(run), u"t%1-r%2-b"_s.arg(trial).arg(run)}))});
        const std::vector<CliResult> results = runAtOnce(runs);
        for (const CliResult &result : results)
            QVERIFY2(result.exitCode == 0, result.described());
        const QStringList names = m_db->rows(u"SELECT Name FROM services ORDER BY Name"_s);
        QCOMPARE(names.size(), 2);
        QVERIFY2(names[0].endsWith(u"-a"_s) && names[1] == names[0].chopped(1) + u'b',
                 qPrintable(names.join(u' ')));
    }
}

void TestCliWriters::aWriterThatMetAnotherRunsItsChangeAgain()
{
    QCOMPARE(runCli({u"-f"_s, m_db->uri(), u"import"_s, u"--format"_s, u"json"_s, u"-"_s},
                    inventoryDocument(serverJson(u"web"_s)))
                 .exitCode,
             0);
    // A colleague holds the server's row, the import waits for it; the colleague then changes
    // the server, which waits for the import: a deadlock. The server gives it up in the import,
    // whose deadlock check comes first, so the import must run again to get its change in.
    const QString colleague =
        m_db->execute(u"BEGIN; SET LOCAL deadlock_timeout = '20s'; SELECT id FROM servers FOR UPDATE"_s);
    QVERIFY2(colleague.isEmpty(), qPrintable(colleague));
    QProcess import;
    import.start(cliProgram(),
                 {u"-f"_s, m_db->uri(), u"import"_s, u"--format"_s, u"json"_s, u"--update"_s, u"-"_s});
    QVERIFY(import.waitForStarted(10000));
    import.write(inventoryDocument(serverJson(u"web"_s, {u"ssh"_s})));
    import.closeWriteChannel();
    // Once the import waits for the row, the colleague's change closes the circle.
    QTRY_VERIFY_WITH_TIMEOUT(!m_db->rowsElsewhere(u"SELECT 1 FROM pg_stat_activity WHERE wait_event_type = "
                                                  "'Lock' AND query LIKE '%FOR UPDATE%'"_s)
                                  .isEmpty(),
                             10000);
    QCOMPARE(m_db->execute(u"UPDATE servers SET Comment = 'colleague'; COMMIT"_s), QString());

    const CliResult result = finishProcess(import);
    QVERIFY2(result.exitCode == 0, result.described());
    QCOMPARE(m_db->rows(u"SELECT s.Comment, v.Name FROM servers s JOIN services v ON v.Server = s.id"_s),
             QStringList{u"colleague|ssh"_s});
}

void TestCliWriters::aNulCharacterIsRefusedNamingTheServerAndField_data()
{
    QTest::addColumn<QByteArray>("server");
    QTest::addColumn<QString>("named");

    QTest::newRow("A nickname holding NUL names the nickname")
        << QByteArray(R"({"nickname":"db\u0000-primary"})")
        << uR"("db\0-primary" cannot be stored: its Nickname)"_s;
    QTest::newRow("A field holding NUL names its column")
        << QByteArray(R"({"nickname":"db","comment":"rack\u00003"})")
        << uR"("db" cannot be stored: its Comment)"_s;
    QTest::newRow("A service's port holding NUL names the service")
        << QByteArray(R"({"nickname":"db","services":[{"name":"ssh","port":"2\u00002","comment":null}]})")
        << uR"("db" cannot be stored: the Port of its service "ssh")"_s;
}

void TestCliWriters::aNulCharacterIsRefusedNamingTheServerAndField()
{
    QFETCH(QByteArray, server);
    QFETCH(QString, named);
    // A good server first in the same file: nothing of the import is kept.
    const CliResult result = runCli({u"-f"_s, m_db->uri(), u"import"_s, u"--format"_s, u"json"_s, u"-"_s},
                                    inventoryDocument(serverJson(u"first"_s) + ',' + server));
    QVERIFY2(result.exitCode == 1, result.described());
    QVERIFY2(result.errText().contains(named) && result.errText().contains(u"NUL character"_s) &&
                 result.errText().contains(u"Nothing was written."_s),
             result.described());
    QCOMPARE(m_db->rows(u"SELECT count(*) FROM servers"_s), QStringList{u"0"_s});
}

QTEST_GUILESS_MAIN(TestCliWriters)
#include "tst_cliwriters.moc"
