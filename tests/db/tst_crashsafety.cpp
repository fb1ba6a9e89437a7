// A program killed in the middle of saving a server must leave the file sound, with the
// server's last committed version or the one being saved, complete, and never a mix of both.

#include "../helpers/SaveSets.h"
#include "TempInventory.h"

#include "db/Database.h"
#include "db/SqliteServerStore.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTest>

#include <optional>

using testsupport::TempInventory;

namespace {

constexpr int Kills = 20;
// Every fourth kill comes before the loop has reported its first commit.
constexpr int EarlyKillEvery = 4;
constexpr quint32 DefaultSeed = 20170611;
// The loop pauses this long before each page it writes to the database file, so that kills
// land in the middle of writing it often enough to matter.
constexpr int WriteDelayUs = 1000;
constexpr int FirstCommitTimeoutMs = 20000;

// The number of the save the file holds, or a description of what is wrong with it.
struct FoundSave
{
    std::optional<qint64> save;
    QString problem;
};

QString describeServices(const TempInventory &inventory)
{
    return inventory
        .rows(QStringLiteral("SELECT Server, substr(Name, 1, 1), Comment, count(*) FROM services "
                             "GROUP BY 1, 2, 3 ORDER BY 1, 2, 3"))
        .join(QLatin1String("; "));
}

FoundSave findCompleteSave(const TempInventory &inventory, qint32 id)
{
    const QStringList integrity = inventory.rows(QStringLiteral("PRAGMA integrity_check"));
    if (integrity != QStringList{QStringLiteral("ok")})
        return {std::nullopt, QStringLiteral("integrity check: ") +
                                  (integrity.isEmpty() ? QStringLiteral("no answer")
                                                       : integrity.mid(0, 3).join(QLatin1String("; ")))};

    const QStringList servers = inventory.rows(QStringLiteral(
        "SELECT id, Nickname, PrimaryDomain, IPv4, IPv6, OperatingSystem, Comment FROM servers"));
    if (servers.size() != 1)
        return {std::nullopt, QStringLiteral("servers: ") + servers.join(QLatin1String("; "))};
    const QString comment = servers.front().section(QLatin1Char('|'), -1);
    bool ok = false;
    const qint64 save = comment.section(QLatin1Char(' '), 1).toLongLong(&ok);
    if (!comment.startsWith(QLatin1String("save ")) || !ok)
        return {std::nullopt, QStringLiteral("server row: ") + servers.front()};

    const db::ServerRecord server = savesets::server(id, save);
    const QString expectedServer =
        QStringList{QString::number(server.id), server.nickname,          *server.fields[db::PrimaryDomain],
                    *server.fields[db::IPv4],   *server.fields[db::IPv6], *server.fields[db::OperatingSystem],
                    *server.fields[db::Comment]}
            .join(QLatin1Char('|'));
    if (servers.front() != expectedServer)
        return {std::nullopt, QStringLiteral("server row %1 is not %2").arg(servers.front(), expectedServer)};

    QStringList expectedServices;
    for (const db::ServiceRecord &service : savesets::services(save))
        expectedServices << QStringList{QString::number(id), *service.name, *service.port, *service.comment}
                                .join(QLatin1Char('|'));
    const QStringList services =
        inventory.rows(QStringLiteral("SELECT Server, Name, Port, Comment FROM services ORDER BY Name"));
    if (services != expectedServices)
        return {std::nullopt, QStringLiteral("the server row is from %1 but its services are: %2")
                                  .arg(comment, describeServices(inventory))};
    return {save, QString()};
}

// A rollback journal whose header is still valid: the kill came in the middle of a commit,
// and the next opener has to roll it back.
bool hotJournalLeft(const TempInventory &inventory)
{
    QFile journal(inventory.path(QStringLiteral("Rackmere.db-journal")));
    if (!journal.open(QIODevice::ReadOnly))
        return false;
    static const QByteArray magic = QByteArray::fromHex("d9d505f920a163d7");
    return journal.read(magic.size()) == magic;
}

std::optional<qint64> lastReportedSave(const QByteArray &output)
{
    std::optional<qint64> last;
    for (const QByteArray &line : output.split('\n')) {
        if (line.startsWith("committed "))
            last = line.mid(10).toLongLong();
    }
    return last;
}

} // namespace

class TestCrashSafety : public QObject
{
    Q_OBJECT

private slots:
    void killedSaveLeavesOneCompleteVersion();
};

void TestCrashSafety::killedSaveLeavesOneCompleteVersion()
{
    bool seedGiven = false;
    const quint32 seed = quint32(qEnvironmentVariableIntValue("RACKMERE_CRASH_SEED", &seedGiven));
    QRandomGenerator random(seedGiven ? seed : DefaultSeed);
    qInfo("kill timings seeded with %u (set RACKMERE_CRASH_SEED to vary)", seedGiven ? seed : DefaultSeed);

    TempInventory inventory;
    const auto id = qint32(inventory.addServer(QStringLiteral("seed")));
    {
        db::SqliteServerStore store(QStringLiteral("Rackmere.db"));
        store.saveServer(savesets::server(id, 0));
    }
    qint64 current = 0;

    int killsInCommit = 0;
    int commitsNotYetReported = 0;
    qint64 highestSave = 0;
    for (int kill = 0; kill < Kills; ++kill) {
        const bool early = kill % EarlyKillEvery == EarlyKillEvery - 1;
        QProcess loop;
        loop.start(QStringLiteral(RACKMERE_SAVE_LOOP),
                   {inventory.dbPath(), QString::number(id), QString::number(current + 1),
                    QString::number(WriteDelayUs)});
        QVERIFY2(loop.waitForStarted(), qPrintable(loop.errorString()));

        QByteArray output;
        int delayMs = 0;
        if (early) {
            delayMs = int(random.bounded(0, 60));
        } else {
            QElapsedTimer waiting;
            waiting.start();
            while (!output.contains("committed ")) {
                QVERIFY2(loop.state() == QProcess::Running, loop.readAllStandardError().constData());
                QVERIFY2(waiting.elapsed() < FirstCommitTimeoutMs, "the save loop committed nothing");
                loop.waitForReadyRead(100);
                output += loop.readAllStandardOutput();
            }
            delayMs = int(random.bounded(5, 301));
        }
        QTest::qWait(delayMs);
        output += loop.readAllStandardOutput();
        QVERIFY2(loop.state() == QProcess::Running, loop.readAllStandardError().constData());
        loop.kill();
        QVERIFY(loop.waitForFinished(10000));
        QCOMPARE(loop.exitStatus(), QProcess::CrashExit);
        output += loop.readAllStandardOutput();

        if (hotJournalLeft(inventory))
            ++killsInCommit;
        const FoundSave found = findCompleteSave(inventory, id);
        QVERIFY2(found.save.has_value(),
                 qPrintable(QStringLiteral("kill %1 (%2 ms%3): %4")
                                .arg(kill)
                                .arg(delayMs)
                                .arg(early ? QStringLiteral(", before the first commit") : QString())
                                .arg(found.problem)));

        // The last save reported as committed is kept; only the one after it may have been
        // committed too, just before the kill cut off its report.
        const qint64 reported = lastReportedSave(output).value_or(current);
        QVERIFY2(*found.save == reported || *found.save == reported + 1,
                 qPrintable(QStringLiteral("kill %1: the file holds save %2, the last reported one was %3")
                                .arg(kill)
                                .arg(*found.save)
                                .arg(reported)));
        if (*found.save != reported)
            ++commitsNotYetReported;
        current = *found.save;
        highestSave = qMax(highestSave, current);
    }
    qInfo("%d kills, %d in the middle of a commit, %d right after an unreported commit, %lld saves in all",
          Kills, killsInCommit, commitsNotYetReported, static_cast<long long>(highestSave));

    // What the loop left behind also opens and reads through our own layer.
    db::Connection connection;
    QCOMPARE(connection.executeScalar("SELECT count(*) FROM services"), savesets::ServiceCount);
}

QTEST_GUILESS_MAIN(TestCrashSafety)

#include "tst_crashsafety.moc"
