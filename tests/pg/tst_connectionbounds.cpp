// How long a connection to a team's server waits, and who says so: the program's bounds unless
// the URI, the service file, the environment or the role's settings say otherwise; and what
// happens when the server does not answer within them.

#include "PgDatabase.h"
#include "TcpRelay.h"

#include "pg/Connection.h"
#include "pg/Waiting.h"

#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <memory>

using namespace Qt::StringLiterals;
using testsupport::PgDatabase;
using testsupport::PgRole;
using testsupport::TcpRelay;

namespace {

const QString secret = u"Sesame-5e81"_s;
const QString service = u"rackmere_bounds"_s;

// Reads options at the IPPROTO_TCP level only, so SO_KEEPALIVE needs a separate call. The result
// of getsockopt is not checked: on failure value stays -1, which matches no expected value and
// differs from the -2 that marks an option not to compare.
int socketOption(int socket, int name)
{
    int value = -1;
    socklen_t size = sizeof value;
    ::getsockopt(socket, IPPROTO_TCP, name, &value, &size);
    return value;
}

// A database and a login role of the test's own, reached over 127.0.0.1, and a service file
// naming both as the service rackmere_bounds.
struct Server
{
    // Declared before role, which is built from it: members are destroyed in reverse order, so the
    // role goes while its database object still exists.
    PgDatabase db;
    std::unique_ptr<PgRole> role;
    QTemporaryDir folder;
    QString error;

    // Reports failure through error instead of throwing. If the database fails, role stays null
    // and uri(), port() and useServiceFile() would dereference it, so each test checks error
    // first.
    Server()
    {
        error = db.error();
        if (!error.isEmpty())
            return;
        role = std::make_unique<PgRole>(db, u"bounds"_s, secret);
        error = role->error();
    }

    // The query is given without its question mark and must already be percent-encoded;
    // "keepalives=0" gives the base URI followed by "?keepalives=0".
    QString uri(const QString &query = {}) const
    {
        const QString base = db.loopbackUri(role->name(), secret);
        return query.isEmpty() ? base : base + u'?' + query;
    }
    int port() const { return QUrl(uri()).port(); }

    // Writes the service file with these lines beside the connection's own, and names it in
    // PGSERVICEFILE; port: where the service reaches the server (0: the server itself).
    QString useServiceFile(const QString &lines, int viaPort = 0)
    {
        const QString path = folder.filePath(u"pg_service.conf"_s);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return file.errorString();
        // The last four values go in through one arg() call, so a percent sign inside any of them
        // is not taken for a placeholder. The text is flushed when file goes out of scope on
        // return, before a caller connects.
        file.write(u"[%1]\nhost=127.0.0.1\nport=%2\ndbname=%3\nuser=%4\npassword=%5\n%6\n"_s.arg(service)
                       .arg(viaPort ? viaPort : port())
                       .arg(db.name(), role->name(), secret, lines)
                       .toUtf8());
        qputenv("PGSERVICEFILE", QFile::encodeName(path));
        return {};
    }
};

// Turns the outcome into a string to compare: the message of a pg::PgError, or "connected" when
// nothing was thrown. Any other exception passes through.
QString failureOf(const std::function<void()> &connecting)
{
    try {
        connecting();
    } catch (const pg::PgError &error) {
        return error.message();
    }
    return u"connected"_s;
}

} // namespace

// Qt Test runs init() and cleanup() around every data row. Each test builds its own Server, sets
// environment, role or bounds, and only then opens the connection, because those are taken into
// account when connecting.
class TestConnectionBounds : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void theProgramsBoundsHoldUnlessTheConnectionSetsItsOwn_data();
    void theProgramsBoundsHoldUnlessTheConnectionSetsItsOwn();
    void aServerThatTakesTheConnectionButNeverAnswersIsGivenUp_data();
    void aServerThatTakesTheConnectionButNeverAnswersIsGivenUp();
    void aStatementWhoseAnswerNeverComesIsGivenUpAndItsConnectionDropped();
    void aStatementPastTheProgramsBoundIsCancelledOnTheServer();
};

// Clears what the developer's own environment could feed into libpq, which would otherwise change
// the expected values.
void TestConnectionBounds::init()
{
    if (PgDatabase::serverUri().isEmpty())
        QSKIP(PgDatabase::skipReason());
    for (const char *name : {"PGSERVICEFILE", "PGSERVICE", "PGOPTIONS", "PGCONNECT_TIMEOUT", "PGPASSWORD"})
        qunsetenv(name);
    // A path that does not exist keeps libpq from reading the user's own password file.
    qputenv("PGPASSFILE", "/nonexistent/rackmere-test-pgpass");
}

// Runs after a failed check too, where the test function has returned early, so neither the
// environment nor the process-wide bounds leak into the next row.
void TestConnectionBounds::cleanup()
{
    for (const char *name : {"PGSERVICEFILE", "PGOPTIONS", "PGCONNECT_TIMEOUT"})
        qunsetenv(name);
    pg::setBounds(pg::Bounds());
}

void TestConnectionBounds::theProgramsBoundsHoldUnlessTheConnectionSetsItsOwn_data()
{
    QTest::addColumn<QString>("query");          // after the URI's '?'
    // The test asks isNull(), not isEmpty(): an empty but non-null string would still go through a
    // service file.
    QTest::addColumn<QString>("serviceLines");   // null: the URI names the server itself
    QTest::addColumn<QByteArray>("pgOptions");   // PGOPTIONS
    QTest::addColumn<QString>("roleSetting");    // ALTER ROLE ... SET this
    QTest::addColumn<QStringList>("statements"); // lock_timeout, statement_timeout as shown
    QTest::addColumn<QList<int>>("socket");      // TCP_KEEPIDLE, TCP_KEEPINTVL, TCP_KEEPCNT, TCP_USER_TIMEOUT

    const QStringList ours = {u"10s"_s, u"15s"_s};
    const QList<int> ourSocket = {10, 5, 3, 20000};
    QTest::newRow("Nothing set: the program's bounds")
        << QString() << QString() << QByteArray() << QString() << ours << ourSocket;
    // In a URI the space and the equals sign inside options are written %20 and %3D. Only what is
    // named changes: statement_timeout stays at 15s and the keepalive interval at 5.
    QTest::newRow("The URI's options, keepalives and user timeout")
        << u"options=-c%20lock_timeout%3D3s&keepalives_idle=30&keepalives_count=7&tcp_user_timeout=7000"_s
        << QString() << QByteArray() << QString() << QStringList{u"3s"_s, u"15s"_s}
        << QList<int>{30, 5, 7, 7000};
    QTest::newRow("The service file's")
        << QString() << u"options=-c statement_timeout=4s\nkeepalives_interval=9\ntcp_user_timeout=8000"_s
        << QByteArray() << QString() << QStringList{u"10s"_s, u"4s"_s} << QList<int>{10, 9, 3, 8000};
    QTest::newRow("The URI's over the service file's")
        << u"keepalives_interval=11"_s << u"keepalives_interval=9"_s << QByteArray() << QString() << ours
        << QList<int>{10, 11, 3, 20000};
    QTest::newRow("PGOPTIONS") << QString() << QString() << QByteArray("-c lock_timeout=5s") << QString()
                               << QStringList{u"5s"_s, u"15s"_s} << ourSocket;
    // options is a single libpq parameter, so the file's value replaces PGOPTIONS whole instead of
    // merging with it: lock_timeout is back at the program's 10s, not 5s.
    QTest::newRow("The service file's options over PGOPTIONS")
        << QString() << u"options=-c statement_timeout=4s"_s << QByteArray("-c lock_timeout=5s") << QString()
        << QStringList{u"10s"_s, u"4s"_s} << ourSocket;
    // Nothing the client passes mentions this value; the server applies it when the session
    // starts, and it must still win over the program's 10s.
    QTest::newRow("The role's own setting on the server")
        << QString() << QString() << QByteArray() << u"lock_timeout = '6s'"_s
        << QStringList{u"6s"_s, u"15s"_s} << ourSocket;
    QTest::newRow("Keepalives switched off keep the system's")
        << u"keepalives=0"_s << QString() << QByteArray() << QString() << ours
        << QList<int>{-2, -2, -2, 20000}; // -2: whatever the system has
}

void TestConnectionBounds::theProgramsBoundsHoldUnlessTheConnectionSetsItsOwn()
{
    QFETCH(QString, query);
    QFETCH(QString, serviceLines);
    QFETCH(QByteArray, pgOptions);
    QFETCH(QString, roleSetting);
    QFETCH(QStringList, statements);
    QFETCH(QList<int>, socket);

    Server server;
    QVERIFY2(server.error.isEmpty(), qPrintable(server.error));
    // Must come before connecting, since role settings take effect only in sessions started
    // afterwards.
    if (!roleSetting.isEmpty())
        QCOMPARE(server.db.execute(u"ALTER ROLE %1 SET %2"_s.arg(server.role->name(), roleSetting)),
                 QString());
    if (!pgOptions.isEmpty())
        qputenv("PGOPTIONS", pgOptions);
    QString uri = server.uri(query);
    if (!serviceLines.isNull()) {
        QCOMPARE(server.useServiceFile(serviceLines), QString());
        // No host, port or user here, so they come from the service file. The question mark is
        // already used, hence the ampersand before further parameters.
        uri = u"postgresql://?service=%1"_s.arg(service) + (query.isEmpty() ? QString() : u'&' + query);
    }

    pg::Connection connection(uri);
    // Each SHOW yields one row, so the two lists join into one such as {"10s", "15s"}, in the
    // order of the statements column.
    QCOMPARE(connection.column("SHOW lock_timeout") + connection.column("SHOW statement_timeout"),
             statements);
    const int tcp = connection.socket();
    const QList<int> options = {socketOption(tcp, TCP_KEEPIDLE), socketOption(tcp, TCP_KEEPINTVL),
                                socketOption(tcp, TCP_KEEPCNT), socketOption(tcp, TCP_USER_TIMEOUT)};
    for (qsizetype i = 0; i < options.size(); ++i) {
        if (socket[i] != -2)
            QCOMPARE(options[i], socket[i]);
    }
    // With keepalives off the three timing values are the system's and prove nothing, so the
    // switch itself is read. Starting from -1 makes a failed read differ from the expected 0.
    if (socket[0] == -2) {
        int keepalive = -1;
        socklen_t size = sizeof keepalive;
        ::getsockopt(tcp, SOL_SOCKET, SO_KEEPALIVE, &keepalive, &size);
        QCOMPARE(keepalive, 0);
    }
}

void TestConnectionBounds::aServerThatTakesTheConnectionButNeverAnswersIsGivenUp_data()
{
    QTest::addColumn<QString>("source"); // who sets connect_timeout
    QTest::addColumn<QString>("said");

    QTest::newRow("The URI's connect_timeout")
        << u"uri"_s << u"no connection within 2 seconds (connect_timeout)"_s;
    QTest::newRow("The service file's connect_timeout")
        << u"service"_s << u"no connection within 3 seconds (connect_timeout)"_s;
    QTest::newRow("PGCONNECT_TIMEOUT")
        << u"environment"_s << u"no connection within 2 seconds (connect_timeout)"_s;
    // One second is asked for, but the wait and the message both say 2.
    QTest::newRow("Less than libpq's least, 2 seconds, waits those")
        << u"short"_s << u"no connection within 2 seconds (connect_timeout)"_s;
}

void TestConnectionBounds::aServerThatTakesTheConnectionButNeverAnswersIsGivenUp()
{
    QFETCH(QString, source);
    QFETCH(QString, said);

    Server server;
    QVERIFY2(server.error.isEmpty(), qPrintable(server.error));
    TcpRelay relay(server.port());
    QVERIFY2(relay.error().isEmpty(), qPrintable(relay.error()));
    // Stopped before connecting, so the startup message gets no reply.
    relay.stopForwarding();

    QString uri = relay.through(server.uri());
    if (source == u"uri"_s) {
        uri += u"?connect_timeout=2"_s;
    } else if (source == u"service"_s) {
        // The file carries its own port, so it must name the relay's; with the server's port the
        // connection would simply succeed.
        QCOMPARE(server.useServiceFile(u"connect_timeout=3"_s, relay.port()), QString());
        uri = u"postgresql://?service=%1"_s.arg(service);
    } else if (source == u"environment"_s) {
        qputenv("PGCONNECT_TIMEOUT", "2");
    } else {
        uri += u"?connect_timeout=1"_s;
    }
    QCOMPARE(failureOf([&] { pg::Connection connection(uri); }), said);
    // Shows that the attempt went through the relay and was not repeated after the timeout.
    QCOMPARE(relay.connectionsTaken(), 1);
}

void TestConnectionBounds::aStatementWhoseAnswerNeverComesIsGivenUpAndItsConnectionDropped()
{
    Server server;
    QVERIFY2(server.error.isEmpty(), qPrintable(server.error));
    TcpRelay relay(server.port());
    QVERIFY2(relay.error().isEmpty(), qPrintable(relay.error()));

    // The server's bound of a second gives the program's of two.
    pg::Connection connection(relay.through(server.uri(u"options=-c%20statement_timeout%3D1000"_s)));
    // A full round trip first, so the later silence can only come from stopping the relay.
    QCOMPARE(connection.column("SELECT 'through'"), QStringList{u"through"_s});
    relay.stopForwarding();
    try {
        connection.column("SELECT 'never'");
        QFAIL("The statement was answered");
    } catch (const pg::NoAnswer &silent) {
        QCOMPARE(silent.message(), u"no answer from the server within 2 seconds"_s);
        QCOMPARE(silent.waited(), std::chrono::milliseconds(2000));
    }
    QVERIFY(!connection.isUsable());
    // The dropped connection has no libpq handle left, so a further statement fails with libpq's
    // text for a null connection.
    QCOMPARE(failureOf([&] { connection.column("SELECT 'again'"); }), u"connection pointer is NULL"_s);
}

void TestConnectionBounds::aStatementPastTheProgramsBoundIsCancelledOnTheServer()
{
    Server server;
    QVERIFY2(server.error.isEmpty(), qPrintable(server.error));
    // A connection told to wait for as long as a statement takes is still bounded by the
    // program, here at one second (and one more).
    pg::Bounds bounds;
    bounds.statementTimeoutMs = 1000;
    pg::setBounds(bounds);
    pg::Connection connection(server.uri(u"options=-c%20statement_timeout%3D0&application_name=sleeper"_s));
    // The session keeps its own 0, so the server will not end the statement by itself and only the
    // client's wait can.
    QCOMPARE(connection.column("SHOW statement_timeout"), QStringList{u"0"_s});

    // The sleep far outlasts the two-second wait plus the ten seconds of polling below, so the
    // count cannot reach 0 because the sleep ran out.
    QVERIFY_THROWS_EXCEPTION(pg::NoAnswer, connection.column("SELECT pg_sleep(60)"));
    // The cancel reaches the server, which ends the statement now rather than in a minute.
    QTRY_COMPARE_WITH_TIMEOUT(server.db.rowsElsewhere(u"SELECT count(*) FROM pg_stat_activity WHERE "
                                                      "application_name = 'sleeper' AND state = 'active'"_s),
                              QStringList{u"0"_s}, 10000);
}

// Runs the tests under a QCoreApplication, so no display is needed. The moc file is included below
// because the Q_OBJECT class is defined in this source file, not in a header.
QTEST_GUILESS_MAIN(TestConnectionBounds)
#include "tst_connectionbounds.moc"
