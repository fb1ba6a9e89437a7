// Passwords given on the command line stay secret: no message of rackmere-cli shows one, also
// where libpq quotes the part of a URI it could not read, or a URI or a key=value string is
// taken for a file or a name; neither do the window's and the launcher's lines on standard
// error; and rackmere-cli, the window and the launcher overwrite the password in their command
// line, which every user of the machine may read (ps), while they run.

#include "../support/TempInventory.h"
#include "CliProcess.h"

#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

using namespace testsupport;
using namespace Qt::StringLiterals;

namespace {

// The two halves of every password here: neither may show, whatever libpq made of the whole.
const QString head = u"Sesame"_s;
const QString tail = u"Xq91d2"_s;

// Nothing listens on port 1 of this machine: libpq's reading of a URI is all that happens.
const QString nowhere = u"127.0.0.1:1"_s;

bool showsAPiece(const QByteArray &said)
{
    return said.contains(head.toUtf8()) || said.contains(tail.toUtf8());
}

// A running process's arguments as other users read them, the program's own first.
QStringList commandLineOf(qint64 pid)
{
    QFile file(u"/proc/%1/cmdline"_s.arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList arguments;
    for (const QByteArray &argument : file.readAll().split('\0'))
        arguments << QString::fromLocal8Bit(argument);
    if (!arguments.isEmpty() && arguments.last().isEmpty())
        arguments.removeLast();
    return arguments;
}

} // namespace

class TestCliSecrets : public QObject
{
    Q_OBJECT

private slots:
    void noMessageShowsAPassword_data();
    void noMessageShowsAPassword();
    void theWindowAndTheLauncherSayNoPasswordOnStandardError_data();
    void theWindowAndTheLauncherSayNoPasswordOnStandardError();
    void theCommandLineShowsNoPasswordWhileTheProgramRuns_data();
    void theCommandLineShowsNoPasswordWhileTheProgramRuns();
};

void TestCliSecrets::noMessageShowsAPassword_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("said");

    const QString password = head + tail;
    QTest::newRow("A raw percent sign in the password, which libpq quotes")
        << QStringList{u"-f"_s, u"postgresql://alice:%1%zz%2@%3/inventory"_s.arg(head, tail, nowhere),
                       u"list"_s}
        << 3 << u"invalid percent-encoded token: \"***\""_s;
    QTest::newRow("An encoded NUL in the password, which libpq quotes")
        << QStringList{u"-f"_s,
                       u"postgresql://alice:"_s + head + u"%00"_s + tail + u"@"_s + nowhere + u"/inventory"_s,
                       u"list"_s}
        << 3 << u"forbidden value %00 in percent-encoded value: \"***\""_s;
    QTest::newRow("An unclosed bracket of an address, for which libpq quotes the whole URI")
        << QStringList{u"-f"_s, u"postgresql://alice:%1@[::1/inventory"_s.arg(password), u"list"_s} << 3
        << u"in IPv6 host address in URI: \"postgresql://alice:***@[::1/inventory\""_s;
    QTest::newRow("A raw slash in the password, whose first part libpq reads as the port")
        << QStringList{u"-f"_s, u"postgresql://alice:%1/%2@%3/inventory"_s.arg(head, tail, nowhere),
                       u"list"_s}
        << 3
        << u"postgresql://alice:***@%1/inventory: [Rackmere DB] cannot connect to "
           u"postgresql://alice:***@%1/inventory: "
           u"invalid integer value \"***\" for connection option \"port\""_s.arg(nowhere);
    QTest::newRow("A raw ampersand in the password parameter, whose rest libpq quotes")
        << QStringList{u"-f"_s, u"postgresql://%1/inventory?password=%2&%3"_s.arg(nowhere, head, tail),
                       u"backup"_s, u"copy.db"_s}
        << 3 << u"in URI query parameter: \"***\""_s;
    QTest::newRow("A URI given as the export's output file")
        << QStringList{u"export"_s, u"--format"_s, u"csv"_s, u"-o"_s,
                       u"postgresql://alice:%1@db.example/inventory"_s.arg(password)}
        << 4 << u"Cannot write postgresql://alice:***@db.example/inventory"_s;
    QTest::newRow("A URI given as the backup's destination")
        << QStringList{u"backup"_s, u"postgresql://alice:%1@db.example/inventory"_s.arg(password)} << 4
        << u"Cannot write postgresql://alice:***@db.example/inventory"_s;
    QTest::newRow("A URI given as the file to import")
        << QStringList{u"import"_s, u"--format"_s, u"json"_s,
                       u"postgresql://alice:%1/%2@db.example/inventory"_s.arg(head, tail)}
        << 1 << u"Cannot read postgresql://alice:***@db.example/inventory"_s;
    QTest::newRow("A URI given as the nickname to show")
        << QStringList{u"show"_s, u"postgresql://alice:%1@db.example/inventory"_s.arg(password)} << 1
        << u"No server is named \"postgresql://alice:***@db.example/inventory\""_s;
    QTest::newRow("A key=value string taken for the inventory's file")
        << QStringList{u"-f"_s, u"host=127.0.0.1 password=%1"_s.arg(password), u"list"_s} << 3
        << u"host=127.0.0.1 password=*** does not exist"_s;
    QTest::newRow("A quoted key=value password as an argument too many")
        << QStringList{u"list"_s, u"host=db password='%1 %2'"_s.arg(head, tail)} << 2
        << u"unexpected argument 'host=db password=***'"_s;
}

void TestCliSecrets::noMessageShowsAPassword()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, said);

    const TempInventory folder;
    const CliResult result = runCli(arguments);
    QVERIFY2(result.exitCode == exitCode && result.errText().contains(said), result.described());
    QVERIFY2(!showsAPiece(result.err) && !showsAPiece(result.out), result.described());
}

void TestCliSecrets::theWindowAndTheLauncherSayNoPasswordOnStandardError_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("said");

    const QString window = QStringLiteral(RACKMERE_WINDOW);
    const QString launcher = QStringLiteral(RACKMERE_LAUNCHER);
    QTest::newRow("The window given a key=value string for its folder")
        << window << QStringList{u"--inventory"_s, u"host=db password=%1%2"_s.arg(head, tail)} << 1
        << u"rackmere: cannot use host=db password=*** as the working folder"_s;
    QTest::newRow("The window given a URI without --inventory")
        << window << QStringList{u"postgresql://alice:%1/%2@db.example/inventory"_s.arg(head, tail)} << 2
        << u"Unexpected argument 'postgresql://alice:***@db.example/inventory'."_s;
    QTest::newRow("The launcher given a URI")
        << launcher << QStringList{u"postgresql://alice:%1%2@db.example/inventory"_s.arg(head, tail)} << 2
        << u"Unexpected argument 'postgresql://alice:***@db.example/inventory'."_s;
}

void TestCliSecrets::theWindowAndTheLauncherSayNoPasswordOnStandardError()
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, said);

    const QTemporaryDir folder;
    QProcess process;
    process.setWorkingDirectory(folder.path());
    process.start(program, arguments);
    const CliResult result = finishProcess(process);
    QVERIFY2(result.exitCode == exitCode && result.errText().contains(said), result.described());
    QVERIFY2(!showsAPiece(result.err) && !showsAPiece(result.out), result.described());
}

void TestCliSecrets::theCommandLineShowsNoPasswordWhileTheProgramRuns_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("shown");

    // Each program is kept running: rackmere-cli reading an import from standard input, which
    // stays open; the window and the launcher with a box open, which nobody answers.
    const QString cli = QStringLiteral(RACKMERE_CLI);
    QTest::newRow("rackmere-cli, both passwords of a URI, the user information's with a raw slash")
        << cli
        << QStringList{u"-f"_s,
                       u"postgresql://alice:%1/%2@%3/inventory?password=%1&%2"_s.arg(head, tail, nowhere),
                       u"import"_s,
                       u"--format"_s,
                       u"json"_s,
                       u"-"_s}
        << QStringList{u"-f"_s,
                       u"postgresql://alice:xxxxxxxxxxxxx@%1/inventory?password=xxxxxxxxxxxxx"_s.arg(nowhere),
                       u"import"_s,
                       u"--format"_s,
                       u"json"_s,
                       u"-"_s};
    QTest::newRow("rackmere-cli, a quoted password of a key=value string joined to its option")
        << cli
        << QStringList{u"-fhost=127.0.0.1 port=1 password='%1 %2'"_s.arg(head, tail), u"import"_s,
                       u"--format"_s, u"json"_s, u"-"_s}
        << QStringList{u"-fhost=127.0.0.1 port=1 password=xxxxxxxxxxxxxxx"_s, u"import"_s, u"--format"_s,
                       u"json"_s, u"-"_s};
    QTest::newRow("The window, its box telling that the server cannot be reached")
        << QStringLiteral(RACKMERE_WINDOW)
        << QStringList{u"-platform"_s, u"offscreen"_s,
                       u"--inventory=postgresql://alice:%1%2@%3/inventory"_s.arg(head, tail, nowhere)}
        << QStringList{u"-platform"_s, u"offscreen"_s,
                       u"--inventory=postgresql://alice:xxxxxxxxxxxx@%1/inventory"_s.arg(nowhere)};
    QTest::newRow("The launcher, its box telling that the data folder cannot be made")
        << QStringLiteral(RACKMERE_LAUNCHER)
        << QStringList{u"-platform"_s, u"offscreen"_s, u"-qwindowtitle"_s,
                       u"postgresql://alice:%1%2@db.example/inventory"_s.arg(head, tail)}
        << QStringList{u"-platform"_s, u"offscreen"_s, u"-qwindowtitle"_s,
                       u"postgresql://alice:xxxxxxxxxxxx@db.example/inventory"_s};
}

void TestCliSecrets::theCommandLineShowsNoPasswordWhileTheProgramRuns()
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, shown);

    const QTemporaryDir folder;
    // The launcher's data folder cannot be made inside a file.
    QFile blocking(folder.filePath(u"not-a-folder"_s));
    QVERIFY(blocking.open(QIODevice::WriteOnly));
    blocking.close();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"XDG_DATA_HOME"_s, blocking.fileName());
    for (const QString &name : {u"PGPASSWORD"_s, u"PGPASSFILE"_s, u"PGSERVICEFILE"_s, u"PGSERVICE"_s})
        environment.remove(name);
    environment.insert(u"HOME"_s, folder.path());

    QProcess running;
    running.setProcessEnvironment(environment);
    running.setWorkingDirectory(folder.path());
    running.start(program, arguments);
    QVERIFY(running.waitForStarted(10000));
    const auto end = qScopeGuard([&running] {
        running.kill();
        running.waitForFinished(10000);
    });
    const QStringList expected = QStringList{program} + shown;
    QTRY_COMPARE_WITH_TIMEOUT(commandLineOf(running.processId()), expected, 30000);
    // Still running: the password was overwritten while the program works, not at its end.
    QCOMPARE(running.state(), QProcess::Running);
}

QTEST_GUILESS_MAIN(TestCliSecrets)
#include "tst_clisecrets.moc"
