// rackmere-cli's exports byte for byte: an inventory holding every kind of value the formats
// escape, number or leave out gives exactly the files kept beside this test, to standard output
// and to a file alike.

#include "../support/TempInventory.h"
#include "CliProcess.h"

#include <QFile>
#include <QTest>

using namespace testsupport;
using namespace Qt::StringLiterals;

namespace {

QByteArray exportsFile(const QString &name)
{
    // RACKMERE_EXPORTS_DIR must be defined by the build as a string literal, because it is joined
    // to the slash at compile time.
    QFile file(QStringLiteral(RACKMERE_EXPORTS_DIR "/") + name);
    // Ends the whole test program: without the kept files there is nothing to compare with.
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(file.fileName()));
    return file.readAll();
}

// The first line where two outputs differ, for a failure that can be read.
QByteArray firstDifference(const QByteArray &actual, const QByteArray &expected)
{
    const QList<QByteArray> got = actual.split('\n');
    const QList<QByteArray> want = expected.split('\n');
    for (qsizetype i = 0; i < std::max(got.size(), want.size()); ++i) {
        if (got.value(i) != want.value(i))
            return "line " + QByteArray::number(i + 1) + ": got \"" + got.value(i) + "\", expected \"" +
                   want.value(i) + '"';
    }
    return "the same lines";
}

} // namespace

class TestCliExportBytes : public QObject
{
    Q_OBJECT
private slots:
    void everyFormatWritesTheSameBytes_data();
    void everyFormatWritesTheSameBytes();
};

void TestCliExportBytes::everyFormatWritesTheSameBytes_data()
{
    QTest::addColumn<QString>("format");
    QTest::newRow("csv quotes, keeps NULL apart from empty text and ends lines with CR LF") << u"csv"_s;
    QTest::newRow("csv-services names each service's server, a service of no name included")
        << u"csv-services"_s;
    QTest::newRow("json escapes controls and writes the other characters as they are") << u"json"_s;
    QTest::newRow("hosts writes the addresses that parse beside aliases that never read as one")
        << u"hosts"_s;
    QTest::newRow("ssh-config keeps each nickname in comments, one line each, and ssh's port")
        << u"ssh-config"_s;
    QTest::newRow("ansible quotes, escapes and tags every text from the inventory") << u"ansible"_s;
}

void TestCliExportBytes::everyFormatWritesTheSameBytes()
{
    QFETCH(QString, format);
    TempInventory folder;
    folder.exec(QString::fromUtf8(exportsFile(u"inventory.sql"_s)));
    // The format is also the file's ending, so csv is compared with expected.csv. A new row needs
    // a file of that name.
    const QByteArray expected = exportsFile(u"expected."_s + format);

    const CliResult toOutput = runCli({u"export"_s, u"--format"_s, format});
    QVERIFY2(toOutput.exitCode == 0, toOutput.described());
    // Whole byte arrays are compared, so line ends count too.
    QVERIFY2(toOutput.out == expected, firstDifference(toOutput.out, expected).constData());

    // The name is relative and the file is then looked for in the inventory's folder, so the
    // command has to run with that folder as its working directory.
    const CliResult toFile = runCli({u"export"_s, u"--format"_s, format, u"-o"_s, u"exported"_s});
    QVERIFY2(toFile.exitCode == 0, toFile.described());
    // Writing to a file must give the same messages as writing to standard output, neither more
    // nor fewer.
    QCOMPARE(toFile.err, toOutput.err);
    QFile file(folder.path(u"exported"_s));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray written = file.readAll();
    QVERIFY2(written == expected, firstDifference(written, expected).constData());
}

QTEST_GUILESS_MAIN(TestCliExportBytes)
#include "tst_cliexportbytes.moc"
