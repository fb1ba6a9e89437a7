/*
 * Picks entries of the Help menu in a real main window and checks what comes of it: a web address
 * handed to the window's shell, or message boxes caught by a BoxWatch. The window tests create a
 * TempInventory first, then open the window with a lambda that adjusts its context, and start the
 * BoxWatch just before the first trigger, so boxes from opening are not counted. The licence rows
 * run against a LoopbackHttpServer that plays a good or a misbehaving peer. The about box tests
 * use drawPercent on a generator with a known seed to predict which boxes carry the extra line.
 */
#include "Boxes.h"
#include "LoopbackHttpServer.h"
#include "MainWindow.h"
#include "TempInventory.h"

#include <QAction>
#include <QApplication>
#include <QTest>

using namespace testsupport;
using namespace Qt::StringLiterals;
using Behaviour = LoopbackHttpServer::Behaviour;

namespace {

const QString licencePage = u"http://licence.example/page/"_s;

void trigger(const MainWindow &window, const char *action)
{
    child<QAction>(window.form.get(), action)->trigger();
}

// A seed whose first draw through the program's own source is the given one.
quint32 seedDrawing(int percent)
{
    // The search has no upper bound and ends when some seed's first draw matches, so percent must
    // be a value that drawPercent can return. For 86 the result is the smallest seed whose first
    // draw is 86.
    for (quint32 seed = 1;; ++seed) {
        QRandomGenerator probe(seed);
        if (drawPercent(probe) == percent)
            return seed;
    }
}

const QString extraLineText = u"Linux sucks."_s;

} // namespace

class TestHelpMenu : public QObject
{
    Q_OBJECT

private slots:
    void eventEntryOpensTheEventPage();
    void licenceIsFetchedAndShown_data();
    void licenceIsFetchedAndShown();
    void aboutBoxNamesTheProgram_data();
    void aboutBoxNamesTheProgram();
    void aboutBoxAddsTheLineInAboutOneOfSeven();
    void aboutBoxDrawsAnewOnEveryStart();
};

void TestHelpMenu::eventEntryOpensTheEventPage()
{
    TempInventory inventory;
    // The query with its ampersand would show any escaping or re-encoding on the way, since the
    // address is compared whole.
    const QString eventPage = u"http://events.example/forum/index.php?topic=2017&x=1"_s;
    auto window =
        openMainWindow([&](MainFormContext &context) { context.settings.eventPageUrl = eventPage; });
    QVERIFY(window);
    BoxWatch boxes;

    trigger(*window, "mnuFrostjam");

    QCOMPARE(window->shell.webAddresses, QStringList{eventPage});
    QVERIFY(boxes.boxes().isEmpty());
    QVERIFY(window->shell.documents.isEmpty());
}

void TestHelpMenu::licenceIsFetchedAndShown_data()
{
    QTest::addColumn<Behaviour>("peer");
    QTest::addColumn<QByteArray>("answer"); // %1 stands for the server's port
    QTest::addColumn<QString>("title");     // empty: the error box's
    QTest::addColumn<QMessageBox::Icon>("icon");
    QTest::addColumn<QString>("text"); // empty: any text that is not empty

    // Markup, a bare ampersand, a trailing line break and characters outside ASCII: rendering,
    // trimming or decoding as anything but UTF-8 would change the text and fail the exact
    // comparison.
    const QString body =
        u"<b>bold</b> & <i>no markup</i>\nCopyright \u00A9 2004 S\u00E9bastien \u2014 \u00BFs\u00ED?\n"_s;
    QTest::newRow("a UTF-8 text body is shown as typed in the licence box")
        << Behaviour::Answer
        << httpResponse("HTTP/1.1 200 OK", "Content-Type: text/plain; charset=utf-8\r\n", body.toUtf8())
        << u"WTFPL license"_s << QMessageBox::Information << body;
    // Following the redirect would need a second request, which the count of requests in the test
    // would catch too.
    QTest::newRow("a redirect is not followed and its status line is the error")
        << Behaviour::Answer
        << httpResponse("HTTP/1.1 301 Moved Permanently", "Location: http://127.0.0.1:%1/moved/\r\n", "moved")
        << QString() << QMessageBox::Critical << u"HTTP/1.1 301 Moved Permanently."_s;
    QTest::newRow("a missing page shows its status line as the error")
        << Behaviour::Answer
        << httpResponse("HTTP/1.1 404 Not Found", "Content-Type: text/plain\r\n", "not here") << QString()
        << QMessageBox::Critical << u"HTTP/1.1 404 Not Found."_s;
    QTest::newRow("a refused connection is an error")
        << Behaviour::Refuse << QByteArray() << QString() << QMessageBox::Critical << QString();
    QTest::newRow("a server that never answers times out into an error")
        << Behaviour::NeverAnswer << QByteArray() << QString() << QMessageBox::Critical << QString();

    // Servers that misbehave: each ends in one box, within the time-outs.
    QTest::newRow("a server that closes the connection before answering is an error")
        << Behaviour::CloseWithoutAnswer << QByteArray() << QString() << QMessageBox::Critical << QString();
    QTest::newRow("a malformed status line is an error")
        << Behaviour::Answer << QByteArray("HTTP/1.1 OK\r\nContent-Length: 2\r\n\r\nhi") << QString()
        << QMessageBox::Critical << QString();
    QTest::newRow("a body shorter than its Content-Length is an error")
        << Behaviour::Answer
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 100\r\n\r\nshort")
        << QString() << QMessageBox::Critical << QString();
    // 20 << 20 is 20,971,520 bytes, far past the 1 MB that the message names as the limit.
    QTest::newRow("a body of 20 MB is refused with an error")
        << Behaviour::Answer
        << httpResponse("HTTP/1.1 200 OK", "Content-Type: text/plain\r\n", QByteArray(20 << 20, 'x'))
        << QString() << QMessageBox::Critical << u"The response is larger than 1 MB."_s;
    QTest::newRow("a charset that does not exist is an error")
        << Behaviour::Answer
        << httpResponse("HTTP/1.1 200 OK", "Content-Type: text/plain; charset=x-no-such-set\r\n", "text")
        << QString() << QMessageBox::Critical << QString();
    // The status line and the one header alone are 43 bytes, so at this pace the answer would take
    // most of a minute. Bytes that keep coming must not hold off the time-out for good.
    QTest::newRow("a server that trickles one byte a second times out into an error")
        << Behaviour::Trickle << httpResponse("HTTP/1.1 200 OK", "Content-Type: text/plain\r\n", "slow text")
        << QString() << QMessageBox::Critical << QString();
}

void TestHelpMenu::licenceIsFetchedAndShown()
{
    QFETCH(Behaviour, peer);
    QFETCH(QByteArray, answer);
    QFETCH(QString, title);
    QFETCH(QMessageBox::Icon, icon);
    QFETCH(QString, text);
    if (title.isEmpty())
        title = errorBoxTitle();

    // The server has to exist before the window is opened, because the lambda below asks it for
    // its address.
    LoopbackHttpServer server(peer, answer);
    TempInventory inventory;
    auto window = openMainWindow([&](MainFormContext &context) {
        context.settings.licenseTextUrl = server.url("/txt/copying/");
        context.settings.httpTimeouts = {2000, 300};
    });
    QVERIFY(window);
    BoxWatch boxes;

    trigger(*window, "mnuLicense");

    // Counted right after the trigger without waiting, so the fetch and its box must both be over
    // when the action returns.
    QCOMPARE(boxes.count(), 1);
    const SeenBox &box = boxes.boxes().first();
    QCOMPARE(box.className, u"QMessageBox"_s);
    QCOMPARE(box.title, title);
    QCOMPARE(box.icon, icon);
    QCOMPARE(box.textFormat, Qt::PlainText);
    QCOMPARE(box.buttons, QStringList{u"OK"_s});
    if (text.isEmpty())
        QVERIFY(!box.text.trimmed().isEmpty());
    else
        QCOMPARE(box.text, text);
    server.stop();
    // Exactly one request shows that nothing was retried and no redirect was followed. A refusing
    // peer takes no connection, so it has no request to count.
    if (peer != Behaviour::Refuse)
        QCOMPARE(server.requests().size(), 1);
    QVERIFY(window->shell.webAddresses.isEmpty());

    // The window goes on as before: no busy cursor left behind, the menu still answers.
    QVERIFY(!QApplication::overrideCursor());
    trigger(*window, "mnuAbout");
    QCOMPARE(boxes.titles(), (QStringList{title, u"Ohai!"_s}));
}

void TestHelpMenu::aboutBoxNamesTheProgram_data()
{
    QTest::addColumn<int>("drawn");
    QTest::addColumn<bool>("extraLine");

    // The line belongs to draws above 85, so 85 and 86 are the two sides of the limit, and 0 and
    // 99 the far ends.
    QTest::newRow("a draw of 0 adds nothing") << 0 << false;
    QTest::newRow("a draw of 85 adds nothing") << 85 << false;
    QTest::newRow("a draw of 86 adds the line") << 86 << true;
    QTest::newRow("a draw of 99 adds the line") << 99 << true;
}

void TestHelpMenu::aboutBoxNamesTheProgram()
{
    QFETCH(int, drawn);
    QFETCH(bool, extraLine);

    TempInventory inventory;
    auto window = openMainWindow([drawn](MainFormContext &context) {
        context.settings.licensePageUrl = licencePage;
        // The seed fixes the first draw only. The test therefore also relies on opening the window
        // without drawing from this source before the about box does.
        context.random.seed(seedDrawing(drawn));
    });
    QVERIFY(window);
    BoxWatch boxes;

    trigger(*window, "mnuAbout");

    QCOMPARE(boxes.count(), 1);
    const SeenBox &box = boxes.boxes().first();
    QCOMPARE(box.title, u"Ohai!"_s);
    QCOMPARE(box.icon, QMessageBox::Information);
    QCOMPARE(box.textFormat, Qt::PlainText);
    QCOMPARE(box.buttons, QStringList{u"OK"_s});
    for (const QString &part : {u"Rackmere"_s, u"1612.2"_s, u"Frostjam 2017"_s, licencePage})
        QVERIFY2(box.text.contains(part), qPrintable(part + u" is missing from: "_s + box.text));
    QVERIFY2(!box.text.contains(u'\r'), qPrintable(box.text));
    // The line must stand last, after a blank line. The count then rules out a second copy
    // elsewhere in the text.
    QCOMPARE(box.text.endsWith(u"\n\n"_s + extraLineText), extraLine);
    QCOMPARE(box.text.count(extraLineText), extraLine ? 1 : 0);
}

void TestHelpMenu::aboutBoxAddsTheLineInAboutOneOfSeven()
{
    const quint32 seed = 20170113u;
    TempInventory inventory;
    auto window = openMainWindow([seed](MainFormContext &context) { context.random.seed(seed); });
    QVERIFY(window);
    BoxWatch boxes;

    const int shown = 2000;
    for (int i = 0; i < shown; ++i)
        trigger(*window, "mnuAbout");

    QCOMPARE(boxes.count(), shown);
    // One draw for each box, in order, from the source the window was given.
    QRandomGenerator same(seed);
    // One character for each box, a plus with the line and a dot without. Compared as strings, a
    // skipped or additional draw shifts everything after it and shows where the order broke.
    QString lines;
    QString expected;
    for (const SeenBox &box : boxes.boxes()) {
        const qsizetype count = box.text.count(extraLineText);
        QVERIFY2(count <= 1, qPrintable(box.text));
        lines += count == 1 ? u'+' : u'.';
        expected += drawPercent(same) > 85 ? u'+' : u'.';
    }
    QCOMPARE(lines, expected);
    // 14 of 100 draws are above 85; the bounds leave room for any fair generator.
    const qsizetype withLine = lines.count(u'+');
    // With 2000 boxes about 280 are expected; the bounds come to 200 and 360.
    QVERIFY2(withLine >= shown / 10 && withLine <= shown * 18 / 100, qPrintable(QString::number(withLine)));
}

void TestHelpMenu::aboutBoxDrawsAnewOnEveryStart()
{
    // Two starts a moment apart: a source seeded alike on every start would draw alike.
    MainFormContext first;
    QTest::qSleep(2);
    MainFormContext second;
    // A single pair of draws would agree by chance about once in a hundred times; 32 equal pairs
    // in a row from different seeds are practically impossible.
    QList<int> firstDraws;
    QList<int> secondDraws;
    for (int i = 0; i < 32; ++i) {
        firstDraws << drawPercent(first.random);
        secondDraws << drawPercent(second.random);
    }
    QVERIFY(firstDraws != secondDraws);
}

QTEST_MAIN(TestHelpMenu)
#include "tst_helpmenu.moc"
