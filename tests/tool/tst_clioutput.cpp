// Where rackmere-cli's output goes: -o replaces a file only when it is one, writes into devices,
// pipes and sockets as they are, refuses a folder and the inventory itself, and tells why a
// write failed with its own exit status.

#include "../support/TempInventory.h"
#include "CliProcess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include <thread>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

using namespace testsupport;
using namespace Qt::StringLiterals;

namespace {

// Runs script with sh in the working folder; "$CLI" is the real program.
CliResult runShell(const QString &script)
{
    QProcess process;
    // The system environment is copied and extended, not replaced, because the scripts still need
    // PATH to find sh and cat.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"CLI"_s, cliProgram());
    process.setProcessEnvironment(environment);
    // The script travels as one argument, so only sh interprets its quotes and redirections. Its
    // file names are relative and must resolve in the folder of the TempInventory the calling test
    // holds.
    process.start(u"sh"_s, {u"-c"_s, script});
    return finishProcess(process);
}

QByteArray contentOf(const QString &path)
{
    // An unreadable file yields a marker text instead of an empty array, so a comparison with
    // expected bytes fails visibly and is not mistaken for an empty file.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArrayLiteral("(cannot be read)");
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    // QVERIFY and QCOMPARE return from the function they stand in, so this helper must stay void.
    // The file is flushed and closed when it goes out of scope, before a script can look at it.
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// A device node of this system's null (1,3) or full (1,7) device in the folder, so that a fault
// replaces only the test's own node; false where nodes cannot be made (not root).
bool makeDevice(const QString &path, unsigned minor)
{
    return ::mknod(QFile::encodeName(path).constData(), S_IFCHR | 0666, makedev(1, minor)) == 0;
}

bool isCharacterDevice(const QString &path)
{
    // lstat does not follow links, so a link pointing to a device does not count as one.
    struct stat status = {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 && S_ISCHR(status.st_mode);
}

} // namespace

// Qt Test runs each slot once per row of the slot with the same name plus _data; the socket test
// has no table and runs once.
class TestCliOutput : public QObject
{
    Q_OBJECT
private slots:
    void outputGoesIntoWhatIsThere_data();
    void outputGoesIntoWhatIsThere();
    void outputIntoASocket();
    void outputRefusedOrFailed_data();
    void outputRefusedOrFailed();
};

void TestCliOutput::outputGoesIntoWhatIsThere_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("script");
    // The names and types of these columns must match the QFETCH calls in the test.
    QTest::addColumn<QString>("readFrom");  // a file, or empty for standard output
    QTest::addColumn<QByteArray>("before"); // what stays ahead of the export there

    // Eight rows for each of three formats make 24 runs.
    for (const QString &format : {u"text"_s, u"json"_s, u"csv"_s}) {
        // For csv this gives "$CLI" export --format csv; the inner quotes keep a program path with
        // spaces as one word.
        const QString f = u"\"$CLI\" export --format "_s + format;
        QTest::addRow("%s: a new file is made", qPrintable(format))
            << format << QString() << f + u" -o new.out"_s << u"new.out"_s << QByteArray();
        QTest::addRow("%s: a file is replaced and keeps its mode", qPrintable(format))
            << format << u"file"_s << f + u" -o old.out"_s << u"old.out"_s << QByteArray();
        QTest::addRow("%s: through a link the target is replaced, the link kept", qPrintable(format))
            << format << u"link"_s << f + u" -o link.out"_s << u"old.out"_s << QByteArray();
        QTest::addRow("%s: /dev/stdout into a pipe", qPrintable(format))
            << format << QString() << f + u" -o /dev/stdout"_s << QString() << QByteArray();
        // log.out must end as "old\n" followed by the export. Truncating or replacing the file
        // behind standard output would lose the first line.
        QTest::addRow("%s: /dev/stdout appended to a file is written where the shell left it",
                      qPrintable(format))
            << format << QString() << u"echo old > log.out && "_s + f + u" -o /dev/stdout >> log.out"_s
            << u"log.out"_s << QByteArray("old\n");
        QTest::addRow("%s: /dev/fd/1 redirected to a file", qPrintable(format))
            << format << QString() << f + u" -o /dev/fd/1 > new.out"_s << u"new.out"_s << QByteArray();
        // Opening a FIFO for writing blocks until someone reads, so cat starts first in the
        // background. The wait lets read.out become complete before the script ends; it also sets
        // the script's exit status, so a failed export shows in the error text or the content
        // instead.
        QTest::addRow("%s: a FIFO gets the data as it is made", qPrintable(format))
            << format << u"fifo"_s << u"cat fifo.out > read.out & "_s + f + u" -o fifo.out; wait"_s
            << u"read.out"_s << QByteArray();
        QTest::addRow("%s: a null device stays a device", qPrintable(format))
            << format << u"null"_s << f + u" -o null.out"_s << u"null.out"_s << QByteArray("");
    }
}

void TestCliOutput::outputGoesIntoWhatIsThere()
{
    QFETCH(QString, format);
    QFETCH(QString, setup);
    QFETCH(QString, script);
    QFETCH(QString, readFrom);
    QFETCH(QByteArray, before);
    TempInventory folder;
    addSample(folder);
    // The reference is the same export sent to plain standard output. It must not be empty, or a
    // target that received nothing would compare as equal.
    const CliResult expected = runCli({u"export"_s, u"--format"_s, format});
    QVERIFY2(expected.exitCode == 0 && !expected.out.isEmpty(), expected.described());

    if (setup == QLatin1String("file") || setup == QLatin1String("link")) {
        writeFile(folder.path(u"old.out"_s), "the old content\n");
        // Mode 0640 differs from the 0600 usual for temporary files and the 0644 of a common
        // umask, so finding it afterwards shows that the old mode was carried over.
        QVERIFY(QFile::setPermissions(folder.path(u"old.out"_s),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
        if (setup == QLatin1String("link"))
            QVERIFY(QFile::link(u"old.out"_s, folder.path(u"link.out"_s)));
    } else if (setup == QLatin1String("fifo")) {
        QCOMPARE(::mkfifo(QFile::encodeName(folder.path(u"fifo.out"_s)).constData(), 0600), 0);
    } else if (setup == QLatin1String("null") && !makeDevice(folder.path(u"null.out"_s), 3)) {
        QSKIP("Device nodes cannot be made here (not root).");
    }

    const CliResult result = runShell(script);
    QVERIFY2(result.exitCode == 0, result.described());
    QVERIFY2(result.err.isEmpty(), result.described());
    // A null device swallows what it gets and reads back as empty, so the export cannot be
    // compared here; what counts is that the node was not replaced by a regular file.
    if (setup == QLatin1String("null")) {
        QVERIFY(isCharacterDevice(folder.path(u"null.out"_s)));
        QCOMPARE(contentOf(folder.path(u"null.out"_s)), QByteArray());
        return;
    }
    QCOMPARE(readFrom.isEmpty() ? result.out : contentOf(folder.path(readFrom)), before + expected.out);
    if (setup == QLatin1String("file") || setup == QLatin1String("link")) {
        // Qt also reports permissions for the current user in the bits 0x0F00, which were not part
        // of the mode set above. For the owner, 0x6640 becomes 0x6040, which is ReadOwner,
        // WriteOwner and ReadGroup.
        QCOMPARE(QFileInfo(folder.path(u"old.out"_s)).permissions() & ~QFile::Permissions(0x0F00),
                 QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
    }
    if (setup == QLatin1String("link"))
        QCOMPARE(QFileInfo(folder.path(u"link.out"_s)).symLinkTarget(), folder.path(u"old.out"_s));
    if (setup == QLatin1String("fifo")) {
        // The path itself is examined, since a regular file put in place of the FIFO would
        // otherwise go unnoticed.
        struct stat status = {};
        QCOMPARE(::lstat(QFile::encodeName(folder.path(u"fifo.out"_s)).constData(), &status), 0);
        QVERIFY(S_ISFIFO(status.st_mode));
    }
    // Nothing left behind: no temporary file beside the output.
    for (const QString &name : QDir(folder.dir()).entryList(QDir::Files | QDir::Hidden | QDir::System))
        QVERIFY2(!name.contains(u".out."_s) && !name.startsWith(u'.'), qPrintable(name));
}

void TestCliOutput::outputIntoASocket()
{
    TempInventory folder;
    addSample(folder);
    const CliResult expected = runCli({u"export"_s, u"--format"_s, u"csv"_s});
    QVERIFY2(expected.exitCode == 0, expected.described());

    const QByteArray path = QFile::encodeName(folder.path(u"listener.sock"_s));
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    // The strict comparison leaves room for the terminating zero, which comes from the zeroed
    // structure. With a sun_path of 108 bytes, a path of at most 107 fits.
    QVERIFY(size_t(path.size()) < sizeof(address.sun_path));
    memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    QVERIFY(listener >= 0);
    QCOMPARE(::bind(listener, reinterpret_cast<const sockaddr *>(&address), sizeof(address)), 0);
    // Listening starts before the program runs, so its connection can queue even if the reader
    // thread has not reached accept yet.
    QCOMPARE(::listen(listener, 1), 0);
    QByteArray received;
    // The reader needs its own thread because runCli blocks this one, and an export larger than
    // the socket buffer would stall without someone draining it. It stops when read returns 0,
    // once the other side has closed.
    std::thread reader([&] {
        const int connection = ::accept(listener, nullptr, nullptr);
        char buffer[4096];
        ssize_t got = 0;
        while (connection >= 0 && (got = ::read(connection, buffer, sizeof buffer)) > 0)
            received.append(buffer, got);
        ::close(connection);
    });
    // A socket file cannot be opened like a regular file; the program has to connect to it.
    const CliResult result = runCli({u"export"_s, u"--format"_s, u"csv"_s, u"-o"_s, u"listener.sock"_s});
    if (result.exitCode != 0) {
        // The reader still waits for a connection: give it one, empty.
        const int unblock = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ::connect(unblock, reinterpret_cast<const sockaddr *>(&address), sizeof(address));
        ::close(unblock);
    }
    // Joining comes before the checks: a failed QVERIFY returns at once, and destroying a thread
    // that is still joinable ends the whole process. It also makes received complete and free of
    // concurrent writes.
    reader.join();
    ::close(listener);
    QVERIFY2(result.exitCode == 0, result.described());
    QCOMPARE(received, expected.out);
}

void TestCliOutput::outputRefusedOrFailed_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("script");
    // The message is the whole error output, compared exactly, including the newline.
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("unchanged"); // a file whose content must stay

    // Six rows for each of four formats make 24 runs.
    for (const QString &format : {u"text"_s, u"json"_s, u"csv"_s, u"hosts"_s}) {
        const QString f = u"\"$CLI\" export --format "_s + format;
        QTest::addRow("%s: the inventory itself is refused", qPrintable(format))
            << QString() << f + u" -o Rackmere.db"_s
            << u"Cannot write Rackmere.db: it is the inventory Rackmere.db itself; it was left as it is.\n"_s
            << u"Rackmere.db"_s;
        // The message names the link as it was typed, but the inventory by its own name.
        QTest::addRow("%s: the inventory through a link is refused", qPrintable(format))
            << u"link"_s << f + u" -o link.db"_s
            << u"Cannot write link.db: it is the inventory Rackmere.db itself; it was left as it is.\n"_s
            << u"Rackmere.db"_s;
        QTest::addRow("%s: a folder is refused", qPrintable(format))
            << u"folder"_s << f + u" -o folder"_s << u"Cannot write folder: it is a folder.\n"_s << QString();
        QTest::addRow("%s: a full standard output tells the system's reason", qPrintable(format))
            << QString() << f + u" > /dev/full"_s
            << u"Cannot write standard output: No space left on device\n"_s << u"Rackmere.db"_s;
        QTest::addRow("%s: a full device tells the system's reason and stays a device", qPrintable(format))
            << u"full"_s << f + u" -o full.out"_s << u"Cannot write full.out: No space left on device\n"_s
            << u"Rackmere.db"_s;
        // Ignoring XFSZ is inherited by the program, so exceeding the limit makes the write fail
        // with an error instead of killing the process. The limit of 0 applies to files, not
        // pipes, so the error text still gets out.
        QTest::addRow("%s: a file over the size limit keeps its old content", qPrintable(format))
            << u"file"_s << u"trap '' XFSZ; ulimit -f 0; "_s + f + u" -o old.out"_s
            << u"Cannot write old.out: File too large\n"_s << u"old.out"_s;
    }
}

void TestCliOutput::outputRefusedOrFailed()
{
    QFETCH(QString, setup);
    QFETCH(QString, script);
    QFETCH(QString, message);
    QFETCH(QString, unchanged);
    TempInventory folder;
    addSample(folder);
    if (setup == QLatin1String("link"))
        QVERIFY(QFile::link(u"Rackmere.db"_s, folder.path(u"link.db"_s)));
    else if (setup == QLatin1String("folder"))
        QVERIFY(QDir(folder.dir()).mkdir(u"folder"_s));
    else if (setup == QLatin1String("file"))
        writeFile(folder.path(u"old.out"_s), "the old content\n");
    else if (setup == QLatin1String("full") && !makeDevice(folder.path(u"full.out"_s), 7))
        QSKIP("Device nodes cannot be made here (not root).");
    // The snapshot is taken after the setup and before the script, so it holds exactly what the
    // run must preserve.
    const QByteArray before = unchanged.isEmpty() ? QByteArray() : contentOf(folder.path(unchanged));

    const CliResult result = runShell(script);
    QVERIFY2(result.exitCode == 4, result.described());
    QCOMPARE(result.errText(), message);
    if (!unchanged.isEmpty())
        QCOMPARE(contentOf(folder.path(unchanged)), before);
    if (setup == QLatin1String("full"))
        QVERIFY(isCharacterDevice(folder.path(u"full.out"_s)));
    // A refused folder must also stay empty, with no temporary file left inside.
    if (setup == QLatin1String("folder"))
        QVERIFY(QDir(folder.path(u"folder"_s)).isEmpty());
    // The complete listing is compared, so any extra file left beside the inventory fails the
    // test, as does a missing one.
    QStringList expected{u"Rackmere.db"_s};
    if (setup == QLatin1String("link"))
        expected << u"link.db"_s;
    else if (setup == QLatin1String("folder"))
        expected << u"folder"_s;
    else if (setup == QLatin1String("file"))
        expected << u"old.out"_s;
    else if (setup == QLatin1String("full"))
        expected << u"full.out"_s;
    // Both sides must be in the same case-sensitive order, in which Rackmere.db comes before
    // full.out.
    expected.sort();
    QCOMPARE(
        QDir(folder.dir())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name),
        expected);
}

// The tests need no display, so a main without a GUI application is enough.
QTEST_GUILESS_MAIN(TestCliOutput)
#include "tst_clioutput.moc"
