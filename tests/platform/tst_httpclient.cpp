/*
 * Checks how fetchText gets a page over HTTP and turns its bytes into text, and how decodeBody
 * picks the character set. The fetch tests talk to a loopback server that either sends a canned
 * answer or misbehaves in a chosen way, so the bytes on the wire are known exactly. Failures are
 * expected as HttpError, and their messages are compared because the wording is part of what is
 * tested. The decoding tests call decodeBody directly, without a server. Where requests() is read,
 * the server is stopped first.
 */
#include "LoopbackHttpServer.h"
#include "platform/HttpClient.h"

#include <QtTest>

using namespace platform;
using namespace testsupport;
using namespace Qt::StringLiterals;
using Behaviour = LoopbackHttpServer::Behaviour;

namespace {

// Builds a 200 answer whose only header given here is Content-Type. That header's line must end in
// its own CRLF, as httpResponse takes the headers as one ready-made block.
QByteArray ok(const QByteArray &contentType, const QByteArray &body)
{
    return httpResponse("HTTP/1.1 200 OK", "Content-Type: " + contentType + "\r\n", body);
}

} // namespace

// Qt Test runs the private slots as tests, except that a slot ending in _data fills the table for
// the test with the same name. Renaming one of such a pair without the other leaves the test
// without its rows.
class HttpClientTest : public QObject
{
    Q_OBJECT

private slots:
    void requestCarriesOnlyHostAcceptAndUserAgent();
    void fetchReturnsTheBodyOrAClearError_data();
    void fetchReturnsTheBodyOrAClearError();
    void timersKeepRunningWhileTheFetchWaits();
    void aLibraryThatCannotServeIsNamedInTheError_data();
    void aLibraryThatCannotServeIsNamedInTheError();
    void decodeBodyFollowsTheNamedCharset_data();
    void decodeBodyFollowsTheNamedCharset();
};

void HttpClientTest::requestCarriesOnlyHostAcceptAndUserAgent()
{
    LoopbackHttpServer server(Behaviour::Answer, ok("text/plain", "x"));
    QCOMPARE(fetchText(server.url()), u"x"_s);
    server.stop();

    // The request is compared byte for byte, so an extra header, another order or another spelling
    // fails the test. The port is part of the Host value and is taken from the running server.
    // Comparing against a list of one also catches a second request.
    const QByteArray expected = "GET /txt/copying/ HTTP/1.1\r\n"
                                "Host: 127.0.0.1:" +
                                QByteArray::number(server.port()) +
                                "\r\n"
                                "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n"
                                "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n"
                                "\r\n";
    QCOMPARE(server.requests(), QList<QByteArray>{expected});
}

void HttpClientTest::fetchReturnsTheBodyOrAClearError_data()
{
    // The rows below must stream their values in the order of these columns, with the same types.
    QTest::addColumn<Behaviour>("behaviour");
    QTest::addColumn<QByteArray>("canned");
    QTest::addColumn<int>("totalMilliseconds");
    QTest::addColumn<QString>("text");
    // Empty when the fetch succeeds; otherwise the whole message or, when partOfMessage is
    // set, a part of it that libcurl's wording is sure to keep.
    QTest::addColumn<QString>("error");
    QTest::addColumn<bool>("partOfMessage");

    const int normal = 5000;
    // Leaves the error column empty, which is what tells the test that the fetch must succeed.
    const auto succeeds = [normal](const char *name, const QByteArray &canned, const QString &text) {
        QTest::newRow(name) << Behaviour::Answer << canned << normal << text << QString() << false;
    };
    // Leaves the text column empty, since the test doesn't look at it when an error is expected.
    const auto failsWith = [normal](const char *name, Behaviour behaviour, const QByteArray &canned,
                                    const QString &error, bool partOfMessage) {
        QTest::newRow(name) << behaviour << canned << normal << QString() << error << partOfMessage;
    };

    // The literal is split before the "e" because a hex escape takes as many hex digits as follow:
    // \x9Fe would be read as one escape.
    succeeds("a body in utf-8 named by the header is decoded as utf-8",
             ok("text/plain; charset=utf-8", "Gr\xC3\xBC\xC3\x9F"
                                             "e \xE2\x82\xAC"),
             u"Grüße €"_s);
    // Byte 0x80 is the euro sign in windows-1252 but a control character in ISO-8859-1, so the
    // result shows which of them was used.
    succeeds("a body in windows-1252 named in quotes and capitals is decoded as such",
             ok("text/plain; Charset=\"Windows-1252\"", "\x80 5"), u"€ 5"_s);
    succeeds("a text body without a charset is read as ISO-8859-1", ok("text/plain", "caf\xE9"), u"café"_s);
    // C3 A9 is "é" in UTF-8. Had the header's iso-8859-1 won, the text would hold the two
    // characters "Ã©" instead.
    succeeds(
        "an HTML body naming its charset in a meta tag wins over the header",
        ok("text/html; charset=iso-8859-1", "<html><head><meta charset=\"utf-8\"></head>caf\xC3\xA9</html>"),
        u"<html><head><meta charset=\"utf-8\"></head>café</html>"_s);
    // 0xE9 lies outside US-ASCII, so it becomes U+FFFD, whereas the same byte in text/plain above
    // becomes "é".
    succeeds("an XML text body without a charset is read as US-ASCII", ok("text/xml", "<a>caf\xE9</a>"),
             u"<a>caf\uFFFD</a>"_s);
    // The length 4 is given on both sides because a plain literal would be cut at the NUL, leaving
    // only "a".
    succeeds("a binary body is read byte by byte, NUL included",
             ok("application/octet-stream", QByteArray("a\0\xE9\x80", 4)),
             QStringView(u"a\0\u00E9\u0080", 4).toString());
    succeeds("a body without a Content-Type is read byte by byte",
             httpResponse("HTTP/1.1 200 OK", "", "caf\xE9"), u"café"_s);
    // The limit is inclusive: a body of MaxBodyBytes passes. The rows for refused bodies use twice
    // that size.
    succeeds("a body of exactly 1 MB is accepted", ok("text/plain", QByteArray(MaxBodyBytes, 'a')),
             QString(MaxBodyBytes, u'a'));
    succeeds("an interim 100 Continue is skipped for the response that follows",
             "HTTP/1.1 100 Continue\r\n\r\n" + ok("text/plain", "after continue"), u"after continue"_s);
    // There is no Content-Length here, so only the closing of the connection marks the end of the
    // body.
    succeeds("a body delimited by the connection's end is read whole",
             "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\nuntil the end",
             u"until the end"_s);

    failsWith("a redirect is not followed and its status line is the message", Behaviour::Answer,
              httpResponse("HTTP/1.1 301 Moved Permanently", "Location: /elsewhere\r\n", "moved"),
              u"HTTP/1.1 301 Moved Permanently"_s, false);
    failsWith("a missing page gives its status line", Behaviour::Answer,
              httpResponse("HTTP/1.1 404 Not Found", "Content-Type: text/html\r\n", "<h1>gone</h1>"),
              u"HTTP/1.1 404 Not Found"_s, false);
    failsWith("a server error gives its status line as received", Behaviour::Answer,
              httpResponse("HTTP/1.1 503 Try Later, Please", "", ""), u"HTTP/1.1 503 Try Later, Please"_s,
              false);
    failsWith("a failure after an interim 100 Continue gives the final status line", Behaviour::Answer,
              "HTTP/1.1 100 Continue\r\n\r\n" + httpResponse("HTTP/1.1 404 Not Found", "", "gone"),
              u"HTTP/1.1 404 Not Found"_s, false);
    // The 200 answer that follows the 103 is ignored, and the fetch fails with the 103 status
    // line.
    failsWith("only 100 is skipped: 103 Early Hints gives its status line", Behaviour::Answer,
              "HTTP/1.1 103 Early Hints\r\nLink: </style.css>\r\n\r\n" + ok("text/plain", "after hints"),
              u"HTTP/1.1 103 Early Hints"_s, false);
    failsWith("101 Switching Protocols gives its status line", Behaviour::Answer,
              "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n",
              u"HTTP/1.1 101 Switching Protocols"_s, false);
    // The padding alone is 200 * 1024 = 204800 bytes on a single header line.
    failsWith("a header line too long to read says so", Behaviour::Answer,
              "HTTP/1.1 200 OK\r\nX-Padding: " + QByteArray(200 * 1024, 'p') + "\r\n\r\nbody",
              u"The server's response header is too long."_s, false);
    // This body would also break the size limit. The message must still be the status line, which
    // tells the reader more.
    failsWith("a status outside 2xx wins over a body that is too large", Behaviour::Answer,
              httpResponse("HTTP/1.1 500 Internal Server Error", "", QByteArray(2 * MaxBodyBytes, 'e')),
              u"HTTP/1.1 500 Internal Server Error"_s, false);
    // The server's port follows in the real message and isn't known when the row is built, so only
    // the part before it is compared.
    failsWith("a refused connection names the address it tried", Behaviour::Refuse, {},
              u"Failed to connect to 127.0.0.1 port"_s, true);
    failsWith("a server that closes before answering is an empty reply", Behaviour::CloseWithoutAnswer, {},
              u"Empty reply from server"_s, false);
    // A reply without a status line looks like HTTP/0.9 to libcurl, which is why that version
    // turns up in the message.
    failsWith("a malformed status line is refused", Behaviour::Answer, "I am not HTTP\r\n\r\n", u"HTTP/0.9"_s,
              true);
    failsWith("a status line without a code is refused", Behaviour::Answer, "HTTP/1.1 OK\r\n\r\nbody",
              u"Unsupported"_s, true);
    // "only fifteen by" is 15 bytes long and 20 were promised, hence the 5 bytes remaining in the
    // message.
    failsWith("a body shorter than its Content-Length is incomplete", Behaviour::Answer,
              "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 20\r\n\r\nonly fifteen by",
              u"transfer closed with 5 bytes remaining to read"_s, false);
    failsWith("a body announced larger than 1 MB is refused", Behaviour::Answer,
              ok("text/plain", QByteArray(2 * MaxBodyBytes, 'x')), u"The response is larger than 1 MB."_s,
              false);
    // Without a Content-Length the size can't be known beforehand, so the limit has to be noticed
    // while the bytes arrive.
    failsWith("a body growing past 1 MB without a length is cut off", Behaviour::Answer,
              "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n" + QByteArray(2 * MaxBodyBytes, 'x'),
              u"The response is larger than 1 MB."_s, false);
    failsWith("a charset that does not exist is named in the message", Behaviour::Answer,
              ok("text/plain; charset=x-no-such-charset", "text"),
              u"The response names an unknown character set: x-no-such-charset"_s, false);

    // Added without failsWith, which would set 5000 milliseconds. With 300 the row doesn't hold up
    // the run.
    QTest::newRow("a server that never answers times out")
        << Behaviour::NeverAnswer << QByteArray() << 300 << QString() << u"timed out"_s << true;
}

void HttpClientTest::timersKeepRunningWhileTheFetchWaits()
{
    // The fetch waits in an event loop, not in a blocking call: timers fire (the window
    // repaints) while a server that never answers is waited for.
    LoopbackHttpServer server(Behaviour::NeverAnswer);
    HttpTimeouts timeouts;
    timeouts.totalMilliseconds = 600;

    // Declared before the timer, so the timer is destroyed first and its lambda can't touch a
    // counter that is gone.
    int timerTicks = 0;
    QTimer ticking;
    QObject::connect(&ticking, &QTimer::timeout, [&timerTicks]() { ++timerTicks; });
    ticking.start(20);

    QVERIFY_THROWS_EXCEPTION(HttpError, fetchText(server.url(), timeouts));
    // 600 milliseconds at one tick per 20 allow about 30 ticks. Asking for 10 leaves room for a
    // slow machine, while a blocking wait would give none or hardly any.
    QVERIFY2(timerTicks >= 10, qPrintable(QString::number(timerTicks)));
}

void HttpClientTest::fetchReturnsTheBodyOrAClearError()
{
    QFETCH(Behaviour, behaviour);
    QFETCH(QByteArray, canned);
    QFETCH(int, totalMilliseconds);
    QFETCH(QString, text);
    QFETCH(QString, error);
    QFETCH(bool, partOfMessage);

    LoopbackHttpServer server(behaviour, canned);
    HttpTimeouts timeouts;
    // Both limits get the row's value, so neither is left at its default.
    timeouts.connectMilliseconds = totalMilliseconds;
    timeouts.totalMilliseconds = totalMilliseconds;

    QString fetched;
    QString message;
    // Kept apart from the message, so that an HttpError with an empty message still counts as a
    // failure.
    bool failed = false;
    try {
        fetched = fetchText(server.url(), timeouts);
    } catch (const HttpError &e) {
        failed = true;
        message = QString::fromUtf8(e.what());
    }

    // An empty error column means success is expected. The message of an unexpected failure is
    // printed, since it says more than the flag.
    if (error.isEmpty()) {
        QVERIFY2(!failed, qPrintable(message));
        QCOMPARE(fetched, text);
    } else {
        QVERIFY2(failed, "the fetch succeeded");
        if (partOfMessage)
            QVERIFY2(message.contains(error), qPrintable(message));
        else
            QCOMPARE(message, error);
    }
}

void HttpClientTest::aLibraryThatCannotServeIsNamedInTheError_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("majorVersion");
    QTest::addColumn<QString>("message"); // the whole message, or its start when a reason follows
    QTest::addColumn<QString>("reason");  // a part of the loader's reason

    // The file name is put together from the two columns: "sqlite3" and 0 in the next row give
    // libsqlite3.so.0. The reason is the dynamic loader's own wording, so it has a column of its
    // own and is only searched for.
    QTest::newRow("a library that is not installed is named with the loader's reason")
        << u"rackmere-no-such-library"_s << 4
        << u"The HTTP library librackmere-no-such-library.so.4 could not be loaded: "_s
        << u"cannot open shared object file"_s;
    // Any installed library that is not libcurl: the program links SQLite anyway.
    QTest::newRow("a library without curl's functions names the one it lacks")
        << u"sqlite3"_s << 0 << u"The HTTP library libsqlite3.so.0 lacks the function curl_global_init."_s
        << QString();
}

void HttpClientTest::aLibraryThatCannotServeIsNamedInTheError()
{
    QFETCH(QString, name);
    QFETCH(int, majorVersion);
    QFETCH(QString, message);
    QFETCH(QString, reason);

    LoopbackHttpServer server(Behaviour::Answer, ok("text/plain", "x"));
    HttpLibrary library;
    library.name = name;
    library.majorVersion = majorVersion;

    // Twice: a failed load leaves nothing half-made behind for the next fetch to trip over.
    for (int attempt = 1; attempt <= 2; ++attempt) {
        try {
            fetchText(server.url(), {}, library);
            QFAIL("the fetch succeeded");
        } catch (const HttpError &e) {
            const QString got = QString::fromUtf8(e.what());
            // Without a reason the whole message must match. With one, only its start is fixed.
            if (reason.isEmpty()) {
                QCOMPARE(got, message);
            } else {
                QVERIFY2(got.startsWith(message), qPrintable(got));
                // The search begins after the fixed start, so the reason must be in what the
                // loader added.
                QVERIFY2(got.mid(message.size()).contains(reason), qPrintable(got));
            }
        }
    }
    server.stop();
    // Neither attempt may reach the server: the library has to be found and complete before a
    // request goes out.
    QVERIFY(server.requests().isEmpty());

    // The real library is still there for the next fetch.
    LoopbackHttpServer working(Behaviour::Answer, ok("text/plain", "x"));
    // No library is passed here, so the default one is used, after two failed loads in the same
    // process.
    QCOMPARE(fetchText(working.url()), u"x"_s);
}

void HttpClientTest::decodeBodyFollowsTheNamedCharset_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("error");

    // Leaves the error column empty, so the row expects decodeBody to return the text.
    const auto decodes = [](const char *name, const QByteArray &body, const QByteArray &contentType,
                            const QString &text) {
        QTest::newRow(name) << body << contentType << text << QString();
    };

    // Ends in C3 A9, which is "é" in UTF-8 and "Ã©" in ISO-8859-1. The expected text of a row
    // therefore shows which character set was chosen.
    const QByteArray utf8Cafe = "caf\xC3\xA9";

    decodes("a media type and charset in capitals are understood", utf8Cafe, "TEXT/PLAIN; CHARSET=UTF-8",
            u"café"_s);
    decodes("a charset after another parameter is found", utf8Cafe,
            "text/plain; format=flowed; charset=utf-8", u"café"_s);
    // Splitting the header at each semicolon without regard to quotes would find koi8-r inside the
    // title.
    decodes("a quoted charset after a quoted parameter holding a semicolon is found", utf8Cafe,
            "text/plain; title=\"a;charset=koi8-r\"; charset=\"utf-8\"", u"café"_s);
    decodes("an empty charset counts as none", "caf\xE9", "text/plain; charset=\"\"", u"café"_s);
    decodes("ISO-8859-1 keeps 0x80 a control character rather than the euro sign", "\x80", "text/plain",
            u"\u0080"_s);
    decodes("HTML without any charset is read as ISO-8859-1", "<p>caf\xE9</p>", "text/html",
            u"<p>café</p>"_s);
    // The header says utf-8, in which a lone 0x80 is invalid. The euro sign can only come from the
    // windows-1252 in the tag.
    decodes("an http-equiv meta tag names the charset of HTML",
            "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1252\">\x80",
            "text/html; charset=utf-8",
            u"<meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1252\">€"_s);
    decodes("a meta tag with single quotes and odd case is understood", "<META Charset='UTF-8'>" + utf8Cafe,
            "text/html", u"<META Charset='UTF-8'>café"_s);
    decodes("an unquoted meta charset is understood", "<meta charset=utf-8>" + utf8Cafe, "text/html",
            u"<meta charset=utf-8>café"_s);
    decodes("a meta content without http-equiv names no charset",
            "<meta name=\"description\" content=\"charset=utf-8\">" + utf8Cafe, "text/html",
            u"<meta name=\"description\" content=\"charset=utf-8\">cafÃ©"_s);
    // The 1024 spaces put the tag at offset 1024, the first byte that is no longer searched. The
    // text then falls back to ISO-8859-1.
    decodes("a meta tag after the first 1024 bytes is not looked at",
            QByteArray(1024, ' ') + "<meta charset=\"utf-8\">" + utf8Cafe, "text/html",
            QString(1024, u' ') + u"<meta charset=\"utf-8\">cafÃ©"_s);
    decodes("a meta tag in plain text is just text", "<meta charset=\"utf-8\">" + utf8Cafe, "text/plain",
            u"<meta charset=\"utf-8\">cafÃ©"_s);
    decodes("an XML declaration wins over the header",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a>" + utf8Cafe + "</a>",
            "application/xml; charset=iso-8859-1",
            u"<?xml version=\"1.0\" encoding=\"UTF-8\"?><a>café</a>"_s);
    decodes("an XML declaration in single quotes names the charset of a +xml type",
            "<?xml version='1.0' encoding='windows-1252'?>\x80", "application/rss+xml",
            u"<?xml version='1.0' encoding='windows-1252'?>€"_s);
    decodes("XHTML may name its charset in a meta tag", "<html><meta charset=\"utf-8\"/>" + utf8Cafe,
            "application/xhtml+xml", u"<html><meta charset=\"utf-8\"/>café"_s);
    // This row and the next differ in the type before the slash: without a charset, application
    // keeps 0xE9 as "é", while text turns it into U+FFFD.
    decodes("an XML application type without any charset is read byte by byte", "<a>caf\xE9</a>",
            "application/xml", u"<a>café</a>"_s);
    decodes("a text type ending in +xml without a charset is read as US-ASCII", "<a>caf\xE9</a>",
            "text/vnd.example+xml", u"<a>caf\uFFFD</a>"_s);
    // C3 opens a two-byte character whose second byte is absent. The incomplete end must show up
    // as U+FFFD and not vanish.
    decodes("a body cut inside a utf-8 character ends in a replacement character", "caf\xC3",
            "text/plain; charset=utf-8", u"caf\uFFFD"_s);
    decodes("a header charset applies to a binary type", utf8Cafe, "application/json; charset=utf-8",
            u"café"_s);

    // The header names a usable utf-8, yet the unknown name in the tag isn't passed over in its
    // favour.
    QTest::newRow("a meta tag naming an unknown charset is an error")
        << QByteArray("<meta charset=\"x-no-such-charset\">") << QByteArray("text/html; charset=utf-8")
        << QString() << u"The response names an unknown character set: x-no-such-charset"_s;
}

void HttpClientTest::decodeBodyFollowsTheNamedCharset()
{
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, contentType);
    QFETCH(QString, text);
    QFETCH(QString, error);

    if (error.isEmpty()) {
        QCOMPARE(decodeBody(body, contentType), text);
        // Rows that expect text end here, and what follows is only for rows that expect an
        // HttpError.
        return;
    }
    try {
        decodeBody(body, contentType);
        QFAIL("no error");
    } catch (const HttpError &e) {
        QCOMPARE(QString::fromUtf8(e.what()), error);
    }
}

// Runs the tests under a QCoreApplication, so no display is needed and timers still work. The moc
// output is included below because a class with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(HttpClientTest)
#include "tst_httpclient.moc"
