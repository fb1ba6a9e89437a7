// One window per inventory: the real rackmere-launcher, started as the menu starts it while the
// window has that inventory open, brings the window forward and ends with status 0 before it
// backs anything up; the window takes over a socket name left behind by a copy that crashed and
// leaves one that another copy still answers on.

#include "MainWindow.h"
#include "TempInventory.h"

#include "app/WindowListener.h"
#include "core/OpenWindow.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace testsupport;

class TestOneWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void startFromTheMenuBringsTheOpenWindowForward_data();
    void startFromTheMenuBringsTheOpenWindowForward();
    void listen_data();
    void listen();

private:
    // The user's runtime folder for the whole test, where the sockets are made.
    QTemporaryDir m_runtime;
};

namespace {

// What a copy that crashed leaves behind: a socket file that nobody listens on.
bool leaveStaleSocket(const QString &name)
{
    const QByteArray path = QFile::encodeName(name);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    if (size_t(path.size()) >= sizeof address.sun_path)
        return false;
    std::copy(path.cbegin(), path.cend(), address.sun_path);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    if (fd >= 0)
        ::close(fd);
    return bound && QFileInfo::exists(name);
}

bool answers(const QString &name)
{
    QLocalSocket socket;
    socket.connectToServer(name);
    return socket.waitForConnected(2000);
}

} // namespace

void TestOneWindow::initTestCase()
{
    QVERIFY(m_runtime.isValid());
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime.path()));
}

void TestOneWindow::startFromTheMenuBringsTheOpenWindowForward_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<bool>("boxOpen");

    QTest::newRow("a start through a link to the inventory's folder brings the window forward")
        << QStringLiteral("folder") << false;
    QTest::newRow("a start through a link to the inventory file brings the window forward")
        << QStringLiteral("file") << false;
    QTest::newRow("a box open over the window stays in front of it") << QStringLiteral("file") << true;
}

void TestOneWindow::startFromTheMenuBringsTheOpenWindowForward()
{
    QFETCH(QString, link);
    QFETCH(bool, boxOpen);

    TempInventory inventory;
    inventory.addServer(QStringLiteral("alpha"));
    const QByteArray bytesBefore = inventory.fileBytes();
    QTemporaryDir home;
    QVERIFY(home.isValid());
    const QString dataHome = home.filePath(QStringLiteral("data"));
    const QString folder = dataHome + QStringLiteral("/Rackmere");
    QVERIFY(QDir().mkpath(dataHome));
    if (link == QLatin1String("folder")) {
        QVERIFY(QFile::link(inventory.dir(), folder));
    } else {
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(QFile::link(inventory.dbPath(), folder + QStringLiteral("/Rackmere.db")));
    }

    auto window = openMainWindow();
    QVERIFY(window);
    TRackmereForm *form = window->form.get();
    auto *listener = new WindowListener(form);
    listener->listen(db::openWindowSocket(inventory.dbPath()));
    QVERIFY(listener->isListening());

    // The person works in another window meanwhile, or has a box of the window open.
    QWidget other;
    other.setObjectName(QStringLiteral("otherProgramsWindow"));
    other.show();
    QVERIFY(QTest::qWaitForWindowExposed(&other));
    other.activateWindow();
    QTRY_VERIFY(other.isActiveWindow());
    auto *box = new QDialog(form);
    box->setObjectName(QStringLiteral("openBox"));
    if (boxOpen) {
        box->setModal(true);
        box->show();
        QVERIFY(QTest::qWaitForWindowExposed(box));
        other.activateWindow();
        QTRY_VERIFY(other.isActiveWindow());
    }

    QProcess launcher;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
    launcher.setProcessEnvironment(environment);
    launcher.setWorkingDirectory(home.path());
    launcher.start(QStringLiteral(RACKMERE_LAUNCHER), {});
    QVERIFY(launcher.waitForStarted());
    // The window answers from its event loop, so the loop runs while the launcher waits.
    QTRY_VERIFY_WITH_TIMEOUT(launcher.state() == QProcess::NotRunning, 30000);
    QCOMPARE(launcher.exitStatus(), QProcess::NormalExit);
    QCOMPARE(launcher.readAllStandardError(), QByteArray());
    QCOMPARE(launcher.exitCode(), 0);

    QWidget *expected = boxOpen ? static_cast<QWidget *>(box) : form;
    QTRY_COMPARE(QApplication::activeWindow(), expected);
    // Nothing but the inventory, untouched: no backup was taken, no file was made.
    QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{QStringLiteral("Rackmere.db")});
    window.reset();
    QCOMPARE(inventory.fileBytes(), bytesBefore);
}

void TestOneWindow::listen_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<bool>("listens");

    QTest::newRow("a free name is taken") << QStringLiteral("nothing") << true;
    QTest::newRow("a name left behind by a copy that crashed is taken over")
        << QStringLiteral("stale socket") << true;
    QTest::newRow("a name another copy answers on is left to it") << QStringLiteral("another copy") << false;
}

void TestOneWindow::listen()
{
    QFETCH(QString, before);
    QFETCH(bool, listens);

    TempInventory inventory;
    const QString name = db::openWindowSocket(inventory.dbPath());
    QVERIFY(name.startsWith(m_runtime.path() + QLatin1Char('/')));
    QWidget first;
    WindowListener firstListener(&first);
    if (before == QLatin1String("stale socket"))
        QVERIFY(leaveStaleSocket(name));
    else if (before == QLatin1String("another copy"))
        firstListener.listen(name);

    QWidget window;
    WindowListener listener(&window);
    listener.listen(name);
    QCOMPARE(listener.isListening(), listens);
    QVERIFY(answers(name));
    if (before == QLatin1String("another copy"))
        QVERIFY(firstListener.isListening());
}

QTEST_MAIN(TestOneWindow)
#include "tst_onewindow.moc"
