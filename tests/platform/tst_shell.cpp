// The desktop shell says what is missing instead of doing nothing.

#include "platform/Shell.h"

#include <QDesktopServices>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

using namespace platform;
using namespace Qt::StringLiterals;

// Receives what QDesktopServices would have handed to the browser.
class UrlRecorder : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    // Has to be a slot taking a QUrl, because setUrlHandler() is given its name as a string and
    // finds it through the meta-object.
    void open(const QUrl &url) { opened << url; }
};

class ShellTest : public QObject
{
    Q_OBJECT

private slots:
    void webAddressesThatCannotBeOpenedAreNamed_data();
    void webAddressesThatCannotBeOpenedAreNamed();
    void aMissingProgramIsNamed_data();
    void aMissingProgramIsNamed();
};

void ShellTest::webAddressesThatCannotBeOpenedAreNamed_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("opens");

    QTest::newRow("a plain address opens") << u"http://example.org/status"_s << true;
    QTest::newRow("a bracketed IPv6 address opens") << u"http://[2001:db8::1]"_s << true;
    QTest::newRow("a scheme without a host cannot be opened") << u"http://"_s << false;
    QTest::newRow("a host with a blank inside cannot be opened") << u"http://exa mple.org"_s << false;
    // Without brackets the colons are read as the start of a port, and what follows them is no
    // port number.
    QTest::newRow("an unbracketed IPv6 address cannot be opened") << u"http://2001:db8::1"_s << false;
}

void ShellTest::webAddressesThatCannotBeOpenedAreNamed()
{
    QFETCH(QString, address);
    QFETCH(bool, opens);

    UrlRecorder recorder;
    // The handler applies to the whole process, so it is set before the shell opens anything and
    // taken away again at the end.
    QDesktopServices::setUrlHandler(u"http"_s, &recorder, "open");
    DesktopShell shell;
    try {
        shell.openWebAddress(address);
        // Reached only when nothing was thrown, which is right only for a row that opens.
        QVERIFY(opens);
        QCOMPARE(recorder.opened.size(), 1);
    } catch (const ShellError &error) {
        // An error is right only for a row that does not open. It must quote the address, and the
        // recorder must have received nothing.
        QVERIFY2(!opens, error.what());
        QVERIFY(QString::fromUtf8(error.what()).contains(address));
        QVERIFY(recorder.opened.isEmpty());
    }
    QDesktopServices::unsetUrlHandler(u"http"_s);
}

void ShellTest::aMissingProgramIsNamed_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("message");

    QTest::newRow("ping with no terminal program names one to install")
        << u"ping"_s << u"No terminal program was found to run ping. Install one, for example xterm."_s;
    QTest::newRow("a web address with no browser says so")
        << u"web"_s << u"No program is set to open web addresses."_s;
    QTest::newRow("the export with no opener names the file")
        << u"document"_s << u"No program is set to open Serverlist.txt."_s;
}

void ShellTest::aMissingProgramIsNamed()
{
    QFETCH(QString, request);
    QFETCH(QString, message);

    // Nothing to start on an empty search path; the offscreen platform opens no addresses.
    QTemporaryDir emptyFolder;
    const QByteArray path = qgetenv("PATH");
    // PATH belongs to the whole process, so the old value is kept and put back below.
    qputenv("PATH", emptyFolder.path().toLocal8Bit());
    DesktopShell shell;
    QString shown;
    try {
        if (request == "ping"_L1)
            shell.startPing(u"192.0.2.7"_s, AddressFamily::IPv4);
        else if (request == "web"_L1)
            shell.openWebAddress(u"http://example.org"_s);
        else
            shell.openDocument(emptyFolder.filePath(u"Serverlist.txt"_s));
    } catch (const ShellError &error) {
        // When nothing is thrown, shown stays empty and the check at the end fails, since each row
        // expects some text.
        shown = QString::fromUtf8(error.what());
    }
    // Restored before the check, because a failed QVERIFY2 returns from the slot and would leave
    // the empty folder as PATH.
    qputenv("PATH", path);
    // Only the beginning is compared, so a message may go on with further details.
    QVERIFY2(shown.startsWith(message), qPrintable(shown));
}

// QDesktopServices needs a GUI application, so the variant without one would not do.
QTEST_MAIN(ShellTest)
#include "tst_shell.moc"
