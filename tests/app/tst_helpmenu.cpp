#include "TestSupport.h"

#include <QAction>
#include <QApplication>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <random>
#include <thread>
#include <vector>

using namespace testsupport;
using namespace Qt::StringLiterals;

namespace {

// A socket bound to a free port on 127.0.0.1; listening only when asked, so that a client
// of one that is not listening is refused.
class LoopbackSocket
{
public:
    LoopbackSocket()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr *>(&address), length) != 0 ||
            ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            qFatal("cannot bind a socket on 127.0.0.1");
        m_port = ntohs(address.sin_port);
    }
    ~LoopbackSocket() { ::close(m_fd); }
    LoopbackSocket(const LoopbackSocket &) = delete;
    LoopbackSocket &operator=(const LoopbackSocket &) = delete;

    int fd() const { return m_fd; }
    quint16 port() const { return m_port; }
    QString url(const char *path) const
    {
        return u"http://127.0.0.1:%1%2"_s.arg(m_port).arg(QLatin1String(path));
    }

private:
    int m_fd = -1;
    quint16 m_port = 0;
};

// An HTTP server on its own thread, since the window blocks its thread while it fetches.
// Every request is read to its blank line and answered with the same bytes, where %1 stands
// for the server's port, or, without an answer, held open and never answered.
class LoopbackHttpServer
{
public:
    explicit LoopbackHttpServer(std::optional<QByteArray> answer, bool trickle = false)
        : m_answer(std::move(answer)), m_trickle(trickle)
    {
        if (m_answer)
            m_answer->replace("%1", QByteArray::number(m_socket.port()));
        if (::listen(m_socket.fd(), 8) != 0)
            qFatal("cannot listen on 127.0.0.1");
        m_thread = std::thread([this]() { serve(); });
    }
    ~LoopbackHttpServer()
    {
        m_stop = true;
        m_thread.join();
    }
    LoopbackHttpServer(const LoopbackHttpServer &) = delete;
    LoopbackHttpServer &operator=(const LoopbackHttpServer &) = delete;

    const LoopbackSocket &socket() const { return m_socket; }
    int requests() const { return m_requests; }

private:
    bool readable(int fd) const
    {
        pollfd waiting{fd, POLLIN, 0};
        return ::poll(&waiting, 1, 20) > 0;
    }

    void serve()
    {
        std::vector<int> heldOpen;
        while (!m_stop) {
            if (!readable(m_socket.fd()))
                continue;
            const int connection = ::accept(m_socket.fd(), nullptr, nullptr);
            if (connection < 0)
                continue;
            QByteArray request;
            char buffer[4096];
            while (!m_stop && !request.contains("\r\n\r\n")) {
                if (!readable(connection))
                    continue;
                const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
                if (got <= 0)
                    break;
                request.append(buffer, got);
            }
            ++m_requests;
            if (!m_answer) {
                heldOpen.push_back(connection);
                continue;
            }
            for (qsizetype sent = 0; sent < m_answer->size() && !m_stop;) {
                // A trickling peer sends one byte a second.
                const size_t chunk = m_trickle ? 1 : size_t(m_answer->size() - sent);
                const ssize_t put = ::send(connection, m_answer->constData() + sent, chunk, MSG_NOSIGNAL);
                if (put <= 0)
                    break;
                sent += put;
                for (int waited = 0; m_trickle && waited < 50 && !m_stop; ++waited)
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            ::shutdown(connection, SHUT_WR);
            ::close(connection);
        }
        for (int connection : heldOpen)
            ::close(connection);
    }

    LoopbackSocket m_socket;
    std::optional<QByteArray> m_answer;
    bool m_trickle = false;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_requests{0};
    std::thread m_thread;
};

QByteArray response(const QByteArray &statusLine, const QByteArray &headers, const QByteArray &body)
{
    return statusLine + "\r\n" + headers + "Content-Length: " + QByteArray::number(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

enum class Peer
{
    Answering,
    Trickling,
    Silent,
    Refusing
};

const QString licencePage = u"http://licence.example/page/"_s;

struct Window
{
    TempInventory inventory;
    RecordingShell shell;
    std::unique_ptr<TRackmereForm> form;

    bool open(MainFormContext context)
    {
        form = std::make_unique<TRackmereForm>(std::move(context));
        form->show();
        return QTest::qWaitForWindowExposed(form.get());
    }
    void trigger(const char *action) { child<QAction>(form.get(), action)->trigger(); }
};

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
};

void TestHelpMenu::eventEntryOpensTheEventPage()
{
    Window window;
    MainFormContext context = testContext(window.shell);
    context.settings.eventPageUrl = u"http://events.example/forum/index.php?topic=2017&x=1"_s;
    QVERIFY(window.open(context));
    BoxRecorder boxes;

    window.trigger("mnuFrostjam");

    QCOMPARE(window.shell.webAddresses, QStringList{context.settings.eventPageUrl});
    QVERIFY(boxes.boxes().isEmpty());
    QVERIFY(window.shell.documents.isEmpty());
}

void TestHelpMenu::licenceIsFetchedAndShown_data()
{
    QTest::addColumn<Peer>("peer");
    QTest::addColumn<QByteArray>("answer"); // %1 stands for the server's port
    QTest::addColumn<QString>("title");
    QTest::addColumn<QMessageBox::Icon>("icon");
    QTest::addColumn<QString>("text"); // empty: any text that is not empty

    const QString body =
        u"<b>bold</b> & <i>no markup</i>\nCopyright \u00A9 2004 S\u00E9bastien \u2014 \u00BFs\u00ED?\n"_s;
    QTest::newRow("a UTF-8 text body is shown as typed in the licence box")
        << Peer::Answering
        << response("HTTP/1.1 200 OK", "Content-Type: text/plain; charset=utf-8\r\n", body.toUtf8())
        << u"WTFPL license"_s << QMessageBox::Information << body;
    QTest::newRow("a redirect is not followed and its status line is the error")
        << Peer::Answering
        << response("HTTP/1.1 301 Moved Permanently", "Location: http://127.0.0.1:%1/moved/\r\n", "moved")
        << u"tst_helpmenu"_s << QMessageBox::Critical << u"HTTP/1.1 301 Moved Permanently."_s;
    QTest::newRow("a missing page shows its status line as the error")
        << Peer::Answering << response("HTTP/1.1 404 Not Found", "Content-Type: text/plain\r\n", "not here")
        << u"tst_helpmenu"_s << QMessageBox::Critical << u"HTTP/1.1 404 Not Found."_s;
    QTest::newRow("a refused connection is an error")
        << Peer::Refusing << QByteArray() << u"tst_helpmenu"_s << QMessageBox::Critical << QString();
    QTest::newRow("a server that never answers times out into an error")
        << Peer::Silent << QByteArray() << u"tst_helpmenu"_s << QMessageBox::Critical << QString();

    // Servers that misbehave: each ends in one box, within the time-outs.
    QTest::newRow("a server that closes the connection before answering is an error")
        << Peer::Answering << QByteArray() << u"tst_helpmenu"_s << QMessageBox::Critical << QString();
    QTest::newRow("a malformed status line is an error")
        << Peer::Answering << QByteArray("HTTP/1.1 OK\r\nContent-Length: 2\r\n\r\nhi") << u"tst_helpmenu"_s
        << QMessageBox::Critical << QString();
    QTest::newRow("a body shorter than its Content-Length is an error")
        << Peer::Answering
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 100\r\n\r\nshort")
        << u"tst_helpmenu"_s << QMessageBox::Critical << QString();
    QTest::newRow("a body of 20 MB is refused with an error")
        << Peer::Answering
        << response("HTTP/1.1 200 OK", "Content-Type: text/plain\r\n", QByteArray(20 << 20, 'x'))
        << u"tst_helpmenu"_s << QMessageBox::Critical << u"The response is larger than 1 MB."_s;
    QTest::newRow("a charset that does not exist is an error")
        << Peer::Answering
        << response("HTTP/1.1 200 OK", "Content-Type: text/plain; charset=x-no-such-set\r\n", "text")
        << u"tst_helpmenu"_s << QMessageBox::Critical << QString();
    QTest::newRow("a server that trickles one byte a second times out into an error")
        << Peer::Trickling << response("HTTP/1.1 200 OK", "Content-Type: text/plain\r\n", "slow text")
        << u"tst_helpmenu"_s << QMessageBox::Critical << QString();
}

void TestHelpMenu::licenceIsFetchedAndShown()
{
    QFETCH(Peer, peer);
    QFETCH(QByteArray, answer);
    QFETCH(QString, title);
    QFETCH(QMessageBox::Icon, icon);
    QFETCH(QString, text);

    std::optional<LoopbackSocket> refusing;
    std::optional<LoopbackHttpServer> server;
    QString url;
    if (peer == Peer::Refusing) {
        refusing.emplace();
        url = refusing->url("/txt/copying/");
    } else {
        server.emplace(peer == Peer::Silent ? std::nullopt : std::optional<QByteArray>(answer),
                       peer == Peer::Trickling);
        url = server->socket().url("/txt/copying/");
    }

    Window window;
    MainFormContext context = testContext(window.shell);
    context.settings.licenseTextUrl = url;
    context.settings.httpTimeouts = {2000, 300};
    QVERIFY(window.open(context));
    BoxRecorder boxes;

    window.trigger("mnuLicense");

    QCOMPARE(boxes.boxes().size(), 1);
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
    if (server)
        QCOMPARE(server->requests(), 1);
    QVERIFY(window.shell.webAddresses.isEmpty());

    // The window goes on as before: no busy cursor left behind, the menu still answers.
    QVERIFY(!QApplication::overrideCursor());
    window.trigger("mnuAbout");
    QCOMPARE(boxes.titles(), (QStringList{title, u"Ohai!"_s}));
}

void TestHelpMenu::aboutBoxNamesTheProgram_data()
{
    QTest::addColumn<int>("drawn");
    QTest::addColumn<bool>("extraLine");

    QTest::newRow("a draw of 0 adds nothing") << 0 << false;
    QTest::newRow("a draw of 85 adds nothing") << 85 << false;
    QTest::newRow("a draw of 86 adds the line") << 86 << true;
    QTest::newRow("a draw of 99 adds the line") << 99 << true;
}

void TestHelpMenu::aboutBoxNamesTheProgram()
{
    QFETCH(int, drawn);
    QFETCH(bool, extraLine);

    Window window;
    MainFormContext context = testContext(window.shell, drawn);
    context.settings.licensePageUrl = licencePage;
    QVERIFY(window.open(context));
    BoxRecorder boxes;

    window.trigger("mnuAbout");

    QCOMPARE(boxes.boxes().size(), 1);
    const SeenBox &box = boxes.boxes().first();
    QCOMPARE(box.title, u"Ohai!"_s);
    QCOMPARE(box.icon, QMessageBox::Information);
    QCOMPARE(box.textFormat, Qt::PlainText);
    QCOMPARE(box.buttons, QStringList{u"OK"_s});
    for (const QString &part : {u"Rackmere"_s, u"1612.2"_s, u"Frostjam 2017"_s, licencePage})
        QVERIFY2(box.text.contains(part), qPrintable(part + u" is missing from: "_s + box.text));
    QVERIFY2(!box.text.contains(u'\r'), qPrintable(box.text));
    QCOMPARE(box.text.endsWith(u"\n\nLinux sucks."_s), extraLine);
    QCOMPARE(box.text.count(u"Linux sucks."_s), extraLine ? 1 : 0);
}

void TestHelpMenu::aboutBoxAddsTheLineInAboutOneOfSeven()
{
    Window window;
    MainFormContext context = testContext(window.shell);
    std::mt19937 generator(20170113u);
    std::uniform_int_distribution<int> percent(0, 99);
    int draws = 0;
    context.drawPercent = [&]() {
        ++draws;
        return percent(generator);
    };
    QVERIFY(window.open(context));
    // Polled on every pass of the event loop, so each box closes as soon as it is up.
    BoxRecorder boxes(QMessageBox::Ok, 0);

    const int shown = 2000;
    for (int i = 0; i < shown; ++i)
        window.trigger("mnuAbout");

    QCOMPARE(boxes.boxes().size(), shown);
    QCOMPARE(draws, shown);
    int withLine = 0;
    for (const SeenBox &box : boxes.boxes()) {
        const qsizetype lines = box.text.count(u"Linux sucks."_s);
        QVERIFY2(lines <= 1, qPrintable(box.text));
        withLine += int(lines);
    }
    // 14 of 100 draws are above 85; the bounds leave room for any fair generator.
    QVERIFY2(withLine >= shown / 10 && withLine <= shown * 18 / 100, qPrintable(QString::number(withLine)));
}

QTEST_MAIN(TestHelpMenu)
#include "tst_helpmenu.moc"
