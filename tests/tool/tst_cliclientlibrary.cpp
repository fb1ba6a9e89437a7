// rackmere-cli where PostgreSQL's client library cannot be used: the loader is pointed first at
// a folder with a libpq.so.5 that cannot be loaded, or at one with a library of that name that
// lacks libpq's functions. A team inventory then fails as a connection does, naming the package
// to install and never the password; a file works as ever.

#include "CliProcess.h"
#include "TempInventory.h"

#include <QProcess>
#include <QTest>

using namespace testsupport;
using namespace Qt::StringLiterals;

namespace {

// Stands as the password in the URI and is searched for in both output streams at the end, so it
// must be text no message would hold by chance.
const QString secret = u"Hunter2-c0ffee"_s;

CliResult runWithLibraryPath(const QString &folder, const QStringList &arguments)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Replaces any inherited value. The loader reads this variable when the program starts and
    // searches the folder before the system's default ones, so an installed libpq does not hide
    // the prepared one.
    environment.insert(u"LD_LIBRARY_PATH"_s, folder);
    process.setProcessEnvironment(environment);
    process.start(cliProgram(), arguments);
    return finishProcess(process);
}

} // namespace

class TestCliClientLibrary : public QObject
{
    Q_OBJECT

private slots:
    void aMissingClientLibraryIsNamed_data();
    void aMissingClientLibraryIsNamed();
};

void TestCliClientLibrary::aMissingClientLibraryIsNamed_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QStringList>("arguments"); // URI stands for a team inventory, FILE for a file
    QTest::addColumn<int>("exitCode");
    // Parts that standard error must contain; an empty list checks nothing.
    QTest::addColumn<QStringList>("said");

    const QString unloadable = QStringLiteral(RACKMERE_UNLOADABLE_LIBPQ_DIR);
    const QString cannotLoad =
        u"The PostgreSQL client library libpq.so.5 could not be loaded (install the package libpq5): "_s;
    // "file too short" is the loader's own reason, expected to follow the program's text.
    QTest::newRow("Listing a team inventory fails as a connection does, naming the package")
        << unloadable << QStringList{u"-f"_s, u"URI"_s, u"list"_s} << 3
        << QStringList{u"cannot connect to postgresql://…: "_s + cannotLoad, u"file too short"_s};
    QTest::newRow("Creating a team inventory fails the same way")
        << unloadable << QStringList{u"create"_s, u"URI"_s} << 3
        << QStringList{u"Cannot connect to postgresql://…: "_s + cannotLoad};
    QTest::newRow("Copying a file into a team inventory fails the same way")
        << unloadable << QStringList{u"copy"_s, u"FILE"_s, u"URI"_s} << 3 << QStringList{cannotLoad};
    // This library does load, so the failure comes one step later, when its functions are looked
    // up.
    QTest::newRow("A library without libpq's functions is named with the first one it lacks")
        << QStringLiteral(RACKMERE_HOLLOW_LIBPQ_DIR)
        << QStringList{u"-f"_s, u"URI"_s, u"export"_s, u"--format"_s, u"hosts"_s} << 3
        << QStringList{u"The PostgreSQL client library libpq.so.5 lacks the function PQconnectdbParams; the "
                       "package libpq5 may be too old."_s};
    // Runs with the same unloadable library, so it passes only if a file can be read without
    // libpq.
    QTest::newRow("A file is listed as ever")
        << unloadable << QStringList{u"-f"_s, u"FILE"_s, u"list"_s} << 0 << QStringList{};
}

void TestCliClientLibrary::aMissingClientLibraryIsNamed()
{
    QFETCH(QString, folder);
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QStringList, said);

    TempInventory inventory;
    inventory.addServer(u"web-01"_s, u"web.example"_s);
    const QByteArray before = inventory.fileBytes();
    // The placeholders are replaced in the fetched list itself. Port 1 on the loopback address
    // keeps a connection attempt on this machine.
    for (QString &argument : arguments) {
        if (argument == u"URI"_s)
            argument = u"postgresql://alice:%1@127.0.0.1:1/inventory"_s.arg(secret);
        else if (argument == u"FILE"_s)
            argument = inventory.dbPath();
    }
    const CliResult result = runWithLibraryPath(folder, arguments);
    QVERIFY2(result.exitCode == exitCode, result.described());
    for (const QString &part : said)
        QVERIFY2(result.errText().contains(part), result.described());
    // Success must also be silent: a warning about the library would fail the file's row.
    if (exitCode == 0)
        QVERIFY2(result.err.isEmpty() && result.outText().contains(u"web-01"_s), result.described());
    // Checked in each row, whatever its exit status, and on raw bytes, so decoding cannot hide a
    // match.
    QVERIFY2(!result.err.contains(secret.toUtf8()) && !result.out.contains(secret.toUtf8()),
             result.described());
    // Holds for the copy row too, where the file is the source.
    QCOMPARE(inventory.fileBytes(), before);
}

QTEST_MAIN(TestCliClientLibrary)
#include "tst_cliclientlibrary.moc"
