// Dated copies in a folder: kept by the time their names give, the new copy never removed,
// and a copy that would hold the same inventory as the newest left unmade when asked.

#include "TempInventory.h"

#include "db/Backup.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTest>

#include <ctime>

using testsupport::TempInventory;

namespace {

// The time zone of this process for as long as the object lives.
class LocalZone
{
public:
    // Both members are filled before the body changes the variable. The flag is needed because
    // qgetenv returns an empty array for an unset variable as well as for an empty one.
    explicit LocalZone(const QByteArray &zone)
        : m_saved(qgetenv("TZ")), m_wasSet(qEnvironmentVariableIsSet("TZ"))
    {
        qputenv("TZ", zone);
        // Makes the C library read TZ again; changing the variable alone could leave conversions
        // in the zone used before.
        tzset();
    }
    // Runs also when a failed check returns early from a test, so the next row starts in the
    // original zone.
    ~LocalZone()
    {
        // An empty TZ is not the same as none, which means the system's own zone, so an unset
        // variable is unset again.
        if (m_wasSet)
            qputenv("TZ", m_saved);
        else
            qunsetenv("TZ");
        tzset();
    }

private:
    QByteArray m_saved;
    bool m_wasSet;
};

// The file stays empty, since rotation is tested by names alone. A failed open is recorded as a
// test failure but returns only from here, not from the caller.
void touch(const QString &path)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
}

} // namespace

class TestBackup : public QObject
{
    Q_OBJECT
private slots:
    void keepsTheNewCopyAndTheNewestByTheirTime_data();
    void keepsTheNewCopyAndTheNewestByTheirTime();
    void copiesOnlyWhatChanged_data();
    void copiesOnlyWhatChanged();
    void theRepeatedAutumnHourKeepsTheNewestCopies();
    void aClockSetBackKeepsEveryNewState();
};

// The files named in before lie in the folder when the backup starts. keep counts the copies that
// may remain, the new one included, and stay lists those of before that must survive. The new
// copy's name is not known in advance, so the test adds it itself.
void TestBackup::keepsTheNewCopyAndTheNewestByTheirTime_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<int>("keep");
    QTest::addColumn<QStringList>("stay");

    // With one place to fill, sorting by date alone would keep the copy of 2099 and remove the one
    // just made.
    QTest::newRow("copies dated in the future by another machine do not push out the new one")
        << QByteArray("UTC")
        << QStringList{QStringLiteral("Rackmere-2099-01-01T000000Z.db"),
                       QStringLiteral("Rackmere-2098-06-01-120000.db")}
        << 1 << QStringList{};
    // The new copy takes the first of three places, 2001 the second because it is not in the
    // future, and 2099 the third as the later of the two future dates. 2098 goes.
    QTest::newRow("after the new copy, those dated in the past, then the newest of the future")
        << QByteArray("UTC")
        << QStringList{QStringLiteral("Rackmere-2099-01-01T000000Z.db"),
                       QStringLiteral("Rackmere-2098-06-01-120000.db"),
                       QStringLiteral("Rackmere-2001-01-01T000000Z.db")}
        << 3
        << QStringList{QStringLiteral("Rackmere-2001-01-01T000000Z.db"),
                       QStringLiteral("Rackmere-2099-01-01T000000Z.db")};
    // 04:30 in Berlin's winter is 03:30 UTC: newer than the copy of 03:00 UTC, although its
    // name sorts before every name in UTC.
    QTest::newRow("names of earlier versions count by their local time")
        << QByteArray("Europe/Berlin")
        << QStringList{QStringLiteral("Rackmere-2026-10-25-043000.db"),
                       QStringLiteral("Rackmere-2026-10-25T030000Z.db"),
                       QStringLiteral("Rackmere-2026-10-25T040000Z.db")}
        << 3
        << QStringList{QStringLiteral("Rackmere-2026-10-25-043000.db"),
                       QStringLiteral("Rackmere-2026-10-25T040000Z.db")};
    // Berlin's clock goes from 02:00 to 03:00 on that day, so 02:30 is never shown. The name must
    // still count as a copy, or it would stay in the folder for good.
    QTest::newRow("a name of an earlier version in the hour spring skips is rotated out too")
        << QByteArray("Europe/Berlin") << QStringList{QStringLiteral("Rackmere-2026-03-29-023000.db")} << 1
        << QStringList{};
    // As text, -10 sorts before -9. Beside the new copy there is room for one, and the highest
    // number wins over both -9 and the name without a number.
    QTest::newRow("copies of one second by their number, -10 after -9")
        << QByteArray("UTC")
        << QStringList{QStringLiteral("Rackmere-2026-01-02T120000Z.db"),
                       QStringLiteral("Rackmere-2026-01-02T120000Z-9.db"),
                       QStringLiteral("Rackmere-2026-01-02T120000Z-10.db")}
        << 2 << QStringList{QStringLiteral("Rackmere-2026-01-02T120000Z-10.db")};
    // With keep at 1, each name taken for a copy would be removed. These miss the form in
    // different ways: another prefix, month 13 and day 45, a T without the closing Z, a word for
    // the date, and text after the Z.
    QTest::newRow("other files and impossible dates are never removed")
        << QByteArray("UTC")
        << QStringList{QStringLiteral("Other-2019-01-01T000000Z.db"),
                       QStringLiteral("Rackmere-2020-13-45T000000Z.db"),
                       QStringLiteral("Rackmere-2020-01-01T000000.db"),
                       QStringLiteral("Rackmere-old.db"),
                       QStringLiteral("Rackmere-2020-01-01T000000Z-replaced.db"),
                       QStringLiteral("notes.txt")}
        << 1
        << QStringList{QStringLiteral("Other-2019-01-01T000000Z.db"),
                       QStringLiteral("Rackmere-2020-01-01T000000.db"),
                       QStringLiteral("Rackmere-2020-01-01T000000Z-replaced.db"),
                       QStringLiteral("Rackmere-2020-13-45T000000Z.db"),
                       QStringLiteral("Rackmere-old.db"),
                       QStringLiteral("notes.txt")};
}

void TestBackup::keepsTheNewCopyAndTheNewestByTheirTime()
{
    QFETCH(QByteArray, zone);
    QFETCH(QStringList, before);
    QFETCH(int, keep);
    QFETCH(QStringList, stay);
    // Set before the backup reads the folder, because names without a Z are taken as local time.
    const LocalZone localZone(zone);
    TempInventory folder;
    folder.addServer(QStringLiteral("web-01"));
    const QDir backups(folder.path(QStringLiteral("backups")));
    QVERIFY(QDir().mkpath(backups.path()));
    for (const QString &name : before)
        touch(backups.filePath(name));

    // No time is passed, so the new name can only be matched against a pattern and is then taken
    // from the result. The optional number in the pattern is the one that tells copies of one
    // second apart.
    const db::FolderBackup done = db::backupInventoryInto(folder.dbPath(), backups.path(), keep);
    const QString made = QFileInfo(done.path).fileName();
    QVERIFY2(QRegularExpression(QStringLiteral("^Rackmere-\\d{4}-\\d\\d-\\d\\dT\\d{6}Z(-\\d+)?\\.db$"))
                 .match(made)
                 .hasMatch(),
             qPrintable(made));
    QVERIFY(done.notRemoved.isEmpty());
    // Both lists are sorted by name, so only their contents are compared. The filter includes
    // hidden files, so a leftover temporary file would show up as well.
    QStringList expected = stay + QStringList{made};
    expected.sort();
    QCOMPARE(backups.entryList(QDir::Files | QDir::Hidden, QDir::Name), expected);
    // Three names before and one to stay, as in the row of one second, means two reported as
    // removed.
    QCOMPARE(done.removed.size(), before.size() - stay.size());
}

// Each change is SQL run between two backups that skip an unchanged inventory; copied tells
// whether the second one must make a file.
void TestBackup::copiesOnlyWhatChanged_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("copied");

    QTest::newRow("nothing changed") << QString() << false;
    // The same two services come back with ssh before https, the reverse of how the test added
    // them. Neither row ids nor the order of rows may count as a change.
    QTest::newRow("a server's services written again under new row ids")
        << QStringLiteral("DELETE FROM services WHERE Server = 1; "
                          "INSERT INTO services (Name, Port, Comment, Server) VALUES ('ssh', '22', '', 1), "
                          "('https', '443', 'renews', 1);")
        << false;
    // VACUUM writes the whole file anew while the rows stay the same, so comparing the bytes of
    // the files would not do.
    QTest::newRow("the file rebuilt by VACUUM") << QStringLiteral("VACUUM;") << false;
    QTest::newRow("a comment changed")
        << QStringLiteral("UPDATE servers SET Comment = 'moved' WHERE id = 1;") << true;
    // NULL and empty text look alike when printed but are different values in SQL, so a comparison
    // of printed rows would miss this.
    QTest::newRow("no value where there was empty text")
        << QStringLiteral("UPDATE servers SET IPv6 = NULL WHERE id = 1;") << true;
    QTest::newRow("a service added")
        << QStringLiteral("INSERT INTO services (Name, Port, Server) VALUES ('ssh', '22', 1);") << true;
    QTest::newRow("a server removed") << QStringLiteral("DELETE FROM servers WHERE id = 2;") << true;
    // No row differs here, only the schema, and that is enough for a new copy.
    QTest::newRow("an index added") << QStringLiteral("CREATE INDEX by_address ON servers (IPv4);") << true;
}

void TestBackup::copiesOnlyWhatChanged()
{
    QFETCH(QString, change);
    QFETCH(bool, copied);
    TempInventory folder;
    // The SQL of the rows names servers 1 and 2 by number, so web-01 has to be added first and
    // db-01 second.
    const qint64 web = folder.addServer(QStringLiteral("web-01"), QStringLiteral("example.org"));
    folder.addServer(QStringLiteral("db-01"));
    folder.addService(web, QStringLiteral("https"), QStringLiteral("443"), QStringLiteral("renews"));
    folder.addService(web, QStringLiteral("ssh"), QStringLiteral("22"));
    const QString backups = folder.path(QStringLiteral("backups"));

    // There is no earlier copy to compare with, so even Skip has to make one.
    const db::FolderBackup first =
        db::backupInventoryInto(folder.dbPath(), backups, 10, db::WhenUnchanged::Skip);
    QVERIFY(!first.path.isEmpty());
    if (!change.isEmpty())
        folder.exec(change);
    const db::FolderBackup second =
        db::backupInventoryInto(folder.dbPath(), backups, 10, db::WhenUnchanged::Skip);
    // An empty path means that no copy was made; unchangedSince then names the copy that already
    // holds this state. Exactly one of the two is filled.
    QCOMPARE(!second.path.isEmpty(), copied);
    QCOMPARE(second.unchangedSince, copied ? QString() : first.path);
    QCOMPARE(QDir(backups).entryList(QDir::Files | QDir::Hidden).size(), copied ? 2 : 1);
}

void TestBackup::theRepeatedAutumnHourKeepsTheNewestCopies()
{
    // New York's clock shows 01:00 to 02:00 twice on 1 November 2026: 01:30 summer time comes
    // before 01:10 and 01:40 winter time, which names in local time would sort around it.
    const LocalZone localZone("America/New_York");
    TempInventory folder;
    folder.addServer(QStringLiteral("web-01"));
    const QString backups = folder.path(QStringLiteral("backups"));
    QStringList made;
    // These are 01:30 at four hours behind UTC, then 01:10 and 01:40 at five hours behind. Local
    // names would put the first between the other two.
    for (const char *utc : {"2026-11-01T05:30:00Z", "2026-11-01T06:10:00Z", "2026-11-01T06:40:00Z"}) {
        const QDateTime now = QDateTime::fromString(QString::fromLatin1(utc), Qt::ISODate);
        QVERIFY(now.isValid());
        // The inventory never changes in this loop, so Skip would leave the second and third
        // copies unmade.
        made << QFileInfo(
                    db::backupInventoryInto(folder.dbPath(), backups, 2, db::WhenUnchanged::Copy, now).path)
                    .fileName();
    }
    QCOMPARE(made, (QStringList{QStringLiteral("Rackmere-2026-11-01T053000Z.db"),
                                QStringLiteral("Rackmere-2026-11-01T061000Z.db"),
                                QStringLiteral("Rackmere-2026-11-01T064000Z.db")}));
    // Two are kept, so the third backup removes the copy of 05:30 UTC, the earliest.
    QCOMPARE(QDir(backups).entryList(QDir::Files | QDir::Hidden, QDir::Name), made.mid(1));
}

void TestBackup::aClockSetBackKeepsEveryNewState()
{
    // Nine starts while the clock ran a day ahead, then five starts, each after a change, once
    // it was set right: the copies of those five are the newest states, whatever their names.
    TempInventory folder;
    folder.addServer(QStringLiteral("web-01"));
    const QString backups = folder.path(QStringLiteral("backups"));
    const QDateTime setRight = QDateTime::fromString(QStringLiteral("2026-03-10T12:00:00Z"), Qt::ISODate);
    QStringList ahead;
    // Each start adds a server, so that Skip finds a change and makes a copy. The names run from
    // 12:00 to 12:08 on 11 March.
    for (int start = 0; start < 9; ++start) {
        folder.addServer(QStringLiteral("ahead-%1").arg(start));
        ahead << QFileInfo(db::backupInventoryInto(folder.dbPath(), backups, 10, db::WhenUnchanged::Skip,
                                                   setRight.addDays(1).addSecs(60 * start))
                               .path)
                     .fileName();
    }
    QStringList made;
    // These run from 12:00 to 12:04 on 10 March, so all nine copies from before lie in the future
    // for each of them.
    for (int start = 0; start < 5; ++start) {
        folder.addServer(QStringLiteral("later-%1").arg(start));
        const db::FolderBackup done = db::backupInventoryInto(
            folder.dbPath(), backups, 10, db::WhenUnchanged::Skip, setRight.addSecs(60 * start));
        QVERIFY(!done.path.isEmpty());
        made << QFileInfo(done.path).fileName();
    }
    // Fourteen copies were made and ten may stay. The five new ones do, and of the nine ahead the
    // four earliest go, leaving those from index 4 on.
    QStringList expected = made + ahead.mid(4);
    expected.sort();
    QCOMPARE(QDir(backups).entryList(QDir::Files | QDir::Hidden, QDir::Name), expected);

    // A start with nothing changed compares with the copy made last, not with the newest name.
    const db::FolderBackup unchanged =
        db::backupInventoryInto(folder.dbPath(), backups, 10, db::WhenUnchanged::Skip, setRight.addSecs(600));
    QVERIFY(unchanged.path.isEmpty());
    // The newest name is from 12:08 on 11 March, but that copy lacks the five servers added later;
    // a comparison with it would have found a change.
    QCOMPARE(QFileInfo(unchanged.unchangedSince).fileName(), made.last());
}

QTEST_GUILESS_MAIN(TestBackup)
#include "tst_backup.moc"
