#include "Boxes.h"
#include "MainWindow.h"
#include "TempInventory.h"

#include <QAction>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

using namespace testsupport;
using namespace Qt::StringLiterals;

namespace {

const char *fieldOf(const QString &button)
{
    if (button == QLatin1String("btnPingIPv4"))
        return "etIPv4";
    if (button == QLatin1String("btnPingIPv6"))
        return "etIPv6";
    return "etDomain"; // btnPingDomain and btnOpenInWeb
}

// A window showing one server whose addresses are all filled in, so every action button
// starts enabled.
struct ServerShown
{
    TempInventory inventory;
    std::unique_ptr<MainWindow> window;

    bool open(const std::function<void(MainFormContext &)> &adjust = {})
    {
        inventory.addServer(QStringLiteral("web1"), QStringLiteral("example.org"),
                            QStringLiteral("192.0.2.1"), QStringLiteral("2001:db8::2"));
        window = openMainWindow(adjust);
        if (!window)
            return false;
        clickTreeNode(window->form.get(), QStringLiteral("web1"));
        return child<QLineEdit>(window->form.get(), "etNickname")->text() == QLatin1String("web1");
    }
};

// A desktop where nothing can be started: every request fails with its own message.
class FailingShell : public platform::Shell
{
public:
    static QString documentMessage() { return QStringLiteral("No program is set to open Serverlist.txt."); }
    static QString webMessage() { return QStringLiteral("No program is set to open web addresses."); }
    static QString pingMessage()
    {
        return QStringLiteral("No terminal program was found to run ping. Install one, for example xterm.");
    }

    void openDocument(const QString &) override { throw platform::ShellError(documentMessage()); }
    void openWebAddress(const QString &) override { throw platform::ShellError(webMessage()); }

protected:
    void runPing(const QString &, platform::AddressFamily) override
    {
        throw platform::ShellError(pingMessage());
    }
};

QStringList describe(const QList<SeenBox> &boxes)
{
    QStringList lines;
    for (const SeenBox &box : boxes)
        lines << box.title + QStringLiteral(": ") + box.text;
    return lines;
}

} // namespace

class TestServerActions : public QObject
{
    Q_OBJECT

private slots:
    void pingStartsOnlyForASafeTarget_data();
    void pingStartsOnlyForASafeTarget();
    void websiteGetsASchemeWhenItHasNone_data();
    void websiteGetsASchemeWhenItHasNone();
    void desktopFailureEndsInOneBox_data();
    void desktopFailureEndsInOneBox();
};

void TestServerActions::pingStartsOnlyForASafeTarget_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected"); // the recorded ping, empty when none may start

    const QString v4 = QStringLiteral("btnPingIPv4");
    const QString v6 = QStringLiteral("btnPingIPv6");
    const QString domain = QStringLiteral("btnPingDomain");

    QTest::newRow("an IPv4 address is pinged over IPv4") << v4 << u"192.0.2.7"_s << u"-4 192.0.2.7"_s;
    QTest::newRow("an IPv6 address is pinged over IPv6") << v6 << u"2001:db8::1"_s << u"-6 2001:db8::1"_s;
    QTest::newRow("an IPv6 address with a zone suffix is pinged as it is")
        << v6 << u"fe80::1%eth0"_s << u"-6 fe80::1%eth0"_s;
    QTest::newRow("a domain is pinged over IPv4")
        << domain << u"Host-1.example.org"_s << u"-4 Host-1.example.org"_s;
    QTest::newRow("the IPv6 button pings an IPv4 text over IPv6")
        << v6 << u"192.0.2.7"_s << u"-6 192.0.2.7"_s;
    QTest::newRow("the IPv4 button pings an IPv6 text over IPv4")
        << v4 << u"2001:db8::1"_s << u"-4 2001:db8::1"_s;
    QTest::newRow("the domain button pings an IPv6 text over IPv4")
        << domain << u"2001:db8::1"_s << u"-4 2001:db8::1"_s;
    QTest::newRow("blanks and line ends around the address are trimmed")
        << v4 << u" \t192.0.2.7\r\n "_s << u"-4 192.0.2.7"_s;

    QTest::newRow("a text with two percent signs starts nothing") << v6 << u"fe80::1%eth0%1"_s << QString();
    QTest::newRow("a space inside starts nothing") << domain << u"example.org -c 1"_s << QString();
    QTest::newRow("an ampersand starts nothing") << domain << u"example.org&reboot"_s << QString();
    QTest::newRow("two ampersands start nothing") << domain << u"example.org&&reboot"_s << QString();
    QTest::newRow("a quotation mark starts nothing") << domain << u"example.org\"x"_s << QString();
    QTest::newRow("a semicolon starts nothing") << v4 << u"192.0.2.7;reboot"_s << QString();
    QTest::newRow("a vertical bar starts nothing") << v4 << u"192.0.2.7|sh"_s << QString();
    QTest::newRow("a backquote starts nothing") << domain << u"`reboot`.example.org"_s << QString();
    QTest::newRow("a dollar substitution starts nothing")
        << domain << u"$(reboot).example.org"_s << QString();
    QTest::newRow("a line break inside starts nothing") << domain << u"example.org\nreboot"_s << QString();
    QTest::newRow("a leading hyphen starts nothing") << domain << u"-fexample.org"_s << QString();
    QTest::newRow("a hyphen after leading blanks starts nothing") << v4 << u"  -f 192.0.2.7"_s << QString();
    QTest::newRow("a slash starts nothing") << v4 << u"192.0.2.0/24"_s << QString();
    QTest::newRow("an underscore starts nothing") << domain << u"my_host.example.org"_s << QString();
    QTest::newRow("a letter outside ASCII starts nothing") << domain << u"b\u00FCcher.example"_s << QString();
    QTest::newRow("a no-break space after the address is not trimmed and starts nothing")
        << v4 << u"192.0.2.7\u00A0"_s << QString();
    QTest::newRow("only blanks start nothing") << v4 << u"   "_s << QString();
}

void TestServerActions::pingStartsOnlyForASafeTarget()
{
    QFETCH(QString, button);
    QFETCH(QString, text);
    QFETCH(QString, expected);

    ServerShown shown;
    QVERIFY(shown.open());
    auto *field = child<QLineEdit>(shown.window->form.get(), fieldOf(button));
    auto *ping = child<QPushButton>(shown.window->form.get(), qPrintable(button));
    typeOver(field, text);
    QCOMPARE(field->text(), text);

    QTest::mouseClick(ping, Qt::LeftButton);

    QCOMPARE(shown.window->shell.pings, expected.isEmpty() ? QStringList() : QStringList{expected});
    QVERIFY(shown.window->shell.webAddresses.isEmpty());
}

void TestServerActions::websiteGetsASchemeWhenItHasNone_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    QTest::newRow("a bare domain gets http in front") << u"example.org"_s << u"http://example.org"_s;
    QTest::newRow("https in capitals is left as it is")
        << u"HTTPS://Example.org"_s << u"HTTPS://Example.org"_s;
    QTest::newRow("http in mixed case is left as it is") << u"Http://x"_s << u"Http://x"_s;
    QTest::newRow("a path after https is left as it is")
        << u"https://example.org/status?x=1"_s << u"https://example.org/status?x=1"_s;
    QTest::newRow("a name merely starting with http gets http in front")
        << u"httpfoo.example"_s << u"http://httpfoo.example"_s;
    QTest::newRow("another scheme gets http in front")
        << u"file:///etc/passwd"_s << u"http://file:///etc/passwd"_s;
    QTest::newRow("blanks around a domain are trimmed before the scheme is added")
        << u"  example.org  "_s << u"http://example.org"_s;
    QTest::newRow("a bare IPv6 address is put in brackets") << u"2001:db8::1"_s << u"http://[2001:db8::1]"_s;
}

void TestServerActions::websiteGetsASchemeWhenItHasNone()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);

    ServerShown shown;
    QVERIFY(shown.open());
    auto *field = child<QLineEdit>(shown.window->form.get(), "etDomain");
    typeOver(field, text);
    QCOMPARE(field->text(), text);

    clickButton(shown.window->form.get(), "btnOpenInWeb");

    QCOMPARE(shown.window->shell.webAddresses, QStringList{expected});
    QVERIFY(shown.window->shell.pings.isEmpty());
}

void TestServerActions::desktopFailureEndsInOneBox_data()
{
    QTest::addColumn<QString>("control"); // a button, or an action of the "?" menu
    QTest::addColumn<QStringList>("boxes");

    const QString error = errorBoxTitle() + QStringLiteral(": ");
    QTest::newRow("a ping with no terminal says what is missing")
        << u"btnPingIPv4"_s << QStringList{error + FailingShell::pingMessage()};
    QTest::newRow("a website with no browser says what is missing")
        << u"btnOpenInWeb"_s << QStringList{error + FailingShell::webMessage()};
    QTest::newRow("the event page with no browser says what is missing")
        << u"mnuFrostjam"_s << QStringList{error + FailingShell::webMessage()};
    QTest::newRow("an export with no opener reports the export first, then what is missing")
        << u"btnExportList"_s
        << QStringList{u"Complete!: A list of your servers has been exported as Serverlist.txt.\n"
                       "The file will be opened in your default text editor for your convenience."_s,
                       error + FailingShell::documentMessage()};
}

void TestServerActions::desktopFailureEndsInOneBox()
{
    QFETCH(QString, control);
    QFETCH(QStringList, boxes);

    FailingShell failing;
    ServerShown shown;
    QVERIFY(shown.open([&failing](MainFormContext &context) { context.shell = &failing; }));
    TRackmereForm *form = shown.window->form.get();

    const QList<SeenBox> seen = boxesShownBy([form, control]() {
        if (auto *action = form->findChild<QAction *>(control))
            action->trigger();
        else
            clickButton(form, qPrintable(control));
    });
    QCOMPARE(describe(seen), boxes);
    QCOMPARE(seen.last().icon, QMessageBox::Critical);
    QVERIFY(form->isVisible());
}

QTEST_MAIN(TestServerActions)
#include "tst_serveractions.moc"
