// Whether a file is an inventory the program can use, said in one sentence that names the file:
// what the window's start asks before it opens one.

#include "OtherProgram.h"
#include "TempInventory.h"

#include "db/Check.h"
#include "db/Database.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <sys/stat.h>

using testsupport::TempInventory;
using namespace Qt::StringLiterals;

// Makes a sound inventory for each row, spoils it in one way and compares the sentence that
// unusableInventory returns, where an empty one means usable. The kind column holds either a
// keyword, for which the file itself is replaced, or SQL that is run on the inventory. A lock held
// by another process is tested apart, because it is told by an exception and not by a sentence: it
// says nothing about whether the file is sound.
class TestCheck : public QObject
{
    Q_OBJECT
private slots:
    void unusableInventory_data();
    void unusableInventory();
    void aFileHeldByAnotherProgramThrowsBusy();
};

void TestCheck::unusableInventory_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("sentence"); // %1 is the file

    QTest::newRow("a sound inventory is usable") << QString() << QString();
    QTest::newRow("a file that is not there") << u"missing"_s << u"%1 does not exist."_s;
    // %1 stands here twice and both are filled with the path, since the link leads to the same
    // path with .gone added.
    QTest::newRow("a link to nothing names where it leads")
        << u"dangling"_s << u"%1 is a link to %1.gone, which does not exist."_s;
    // Opening a FIFO to read normally blocks until someone opens it to write, so the kind of file
    // has to be known before it is opened; otherwise this row would hang.
    QTest::newRow("a named pipe is told without waiting for a writer")
        << u"fifo"_s << u"%1 is a named pipe (FIFO), not an inventory file."_s;
    QTest::newRow("a folder") << u"folder"_s << u"%1 is a folder, not an inventory."_s;
    QTest::newRow("an empty file") << u"empty"_s << u"%1 cannot be used: it is empty (0 bytes)."_s;
    QTest::newRow("a text file") << u"text"_s << u"%1 cannot be used: it is not an SQLite database."_s;
    // SQLite accepts such a row while foreign keys are not enforced on the connection, so a file
    // can hold one and the check has to search for it.
    QTest::newRow("a service of a server that does not exist")
        << u"INSERT INTO services (Name, Port, Comment, Server) VALUES ('ssh', '22', '', 99)"_s
        << u"%1 cannot be used: it failed the foreign key check (1 services rows name a row of servers that "
           "does not exist (row ids 1))."_s;
    QTest::newRow("a missing column")
        << u"ALTER TABLE servers DROP COLUMN Comment"_s
        << u"%1 cannot be used: it is no Rackmere inventory (the table servers has no column Comment)."_s;
    QTest::newRow("a nickname of binary data") << u"INSERT INTO servers (Nickname) VALUES (x'00')"_s
                                               << u"%1 cannot be used: its values cannot be read (1 servers "
                                                  u"have no nickname of text (NULL or binary "
                                                  "data) (row ids 1))."_s;
    QTest::newRow("another schema version")
        << u"UPDATE meta SET schema_ver = 2"_s
        << u"%1 cannot be used: it has schema version 2; this program reads version 1."_s;
}

void TestCheck::unusableInventory()
{
    QFETCH(QString, kind);
    QFETCH(QString, sentence);
    TempInventory folder;
    const QString file = folder.dbPath();
    // The file is closed when the lambda returns, so the bytes are written out before the check
    // opens it.
    const auto replaceWith = [&](const QByteArray &bytes) {
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(bytes);
    };
    if (kind == u"missing"_s) {
        QVERIFY(QFile::remove(file));
    } else if (kind == u"dangling"_s) {
        QVERIFY(QFile::remove(file));
        QVERIFY(QFile::link(file + u".gone"_s, file));
    } else if (kind == u"fifo"_s) {
        // The inventory has to go first: mkfifo fails on a path that exists, as do the link and
        // the folder in the other branches.
        QVERIFY(QFile::remove(file));
        QCOMPARE(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);
    } else if (kind == u"folder"_s) {
        QVERIFY(QFile::remove(file));
        QVERIFY(QDir().mkdir(file));
    } else if (kind == u"empty"_s) {
        replaceWith({});
    } else if (kind == u"text"_s) {
        // 1700 bytes, longer than the 100 bytes of an SQLite header, so the file is refused for
        // what it holds and not for being short.
        replaceWith(QByteArray("not an inventory\n").repeated(100));
    } else if (!kind.isEmpty()) {
        folder.exec(kind);
    }
    // An empty sentence has no %1, and arg would print a warning about it.
    QCOMPARE(db::unusableInventory(file), sentence.isEmpty() ? QString() : sentence.arg(file));
}

void TestCheck::aFileHeldByAnotherProgramThrowsBusy()
{
    TempInventory folder;
    testsupport::OtherProgram other(folder.dbPath());
    if (!other.started())
        QSKIP("The sqlite3 shell is needed (scripts/install-deps installs it).");
    // The transaction is left open, so the lock lasts while the shell runs, and other has to
    // outlive the check below. An empty answer shows that both statements went through.
    QCOMPARE(other.run("BEGIN EXCLUSIVE; INSERT INTO servers (Nickname) VALUES ('held');"), QString());
    QString told = u"(nothing thrown)"_s;
    bool busy = false;
    try {
        told = db::unusableInventory(folder.dbPath());
    } catch (const db::DbError &error) {
        busy = error.isBusy();
        told = error.message();
    }
    // told holds the returned sentence or the exception's message, so a failure shows what came
    // instead of busy.
    QVERIFY2(busy, qPrintable(told));
}

QTEST_GUILESS_MAIN(TestCheck)
#include "tst_check.moc"
