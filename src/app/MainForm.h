#pragma once

#include "AppSettings.h"
#include "ServerFilter.h"
#include "ServerNames.h"
#include "db/ServerStore.h"
#include "platform/PingCommand.h"

#include <QElapsedTimer>
#include <QKeySequence>
#include <QMainWindow>
#include <QRandomGenerator>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

class Anchors;
class QAction;
class QKeyEvent;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QSocketNotifier;
class QTableWidget;
class QTimer;
class ServerTreeModel;
class ServerTreeView;

namespace platform {
class Shell;
}

namespace pg {
class PasswordPrompt;
}

// What the main window is given from outside: the help menu's addresses, the desktop it
// starts programs on, and the random source of the about box.
struct MainFormContext
{
    AppSettings settings;
    platform::Shell *shell = nullptr;
    // Seeded from the clock, so that every start draws anew; a test seeds it to know the draws.
    QRandomGenerator random{quint32(std::chrono::system_clock::now().time_since_epoch().count())};
    // The inventory: a file's path, or a PostgreSQL connection URI.
    QString databaseFile = QStringLiteral("Rackmere.db");
    QString exportFile = QStringLiteral("Serverlist.txt");
};

// A whole number from 0 to 99, the about box's draw.
int drawPercent(QRandomGenerator &random);

// The main window: the server tree on the left, one server's details on the right.
class TRackmereForm : public QMainWindow
{
    Q_OBJECT
public:
    // Runs FormCreate before returning, as the window's creation handler.
    explicit TRackmereForm(MainFormContext context, QWidget *parent = nullptr);
    ~TRackmereForm() override;

    // True when the start-up check refused the database: the program is to end unshown.
    bool startupRefused() const { return m_startupRefused; }

    qint64 currentServerId() const { return CurrentServerId; }

    void ReloadServerTree();
    QModelIndex FindServerNode(const QString &nickname) const;
    void DeleteServer(qint64 id);

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void createControls();
    void connectHandlers();

    // Creation and start-up check
    void FormCreate();
    bool CheckDatabase();
    void startServerTreeRead();
    void finishServerTreeRead();
    void finishServerTreeReadWhenFree();
    // The add dialog's request for a rebuild.
    void reloadRequested();
    void showServerNames(db::ServerNamesRead read);

    // Tree and details
    void ServerTreeClick();
    // Shows a server read from the store in the details group; nothing read: empty fields.
    void showServerDetails(qint64 id, std::optional<db::ServerRecord> read);
    // Whether the user changed anything in the details since they were filled.
    bool detailsEdited() const;
    void markDetailsEdited();
    void etNicknameChange();
    void etDomainChange();
    void etIPv4Change();
    void etIPv6Change();
    void etCommentChange();
    void btnAddServiceClick();
    void enableSaveWhenNamed();

    // Saving, removing, adding
    void btnSaveChangesClick();
    bool treeShowsStoredNickname(const QString &nickname) const;
    void btnRemoveConnClick();
    void btnAddConnClick();
    // The password box: the password of user for the inventory shown, or nothing when cancelled.
    std::optional<QString> askPassword(const QString &user, const QString &inventory);
    // Says that someone else changed the server since it was shown, and that nothing of the
    // action was stored.
    void showChangedMeanwhile(const QString &nickname, const QString &action);
    void btnExitClick();

    // Export, actions, help
    void btnExportListClick();
    void btnPingDomainClick();
    void btnPingIPv4Click();
    void btnPingIPv6Click();
    void btnOpenInWebClick();
    void mnuFrostjamClick();
    void mnuLicenseClick();
    void mnuAboutClick();

    void pingField(QLineEdit *field, platform::AddressFamily family);
    QModelIndex selectedNode() const;
    // The server a node stands for; nothing for the root or a label edited in place.
    std::optional<qint64> serverOfNode(const QModelIndex &node) const;

    // Finding servers in the tree, and the keyboard shortcuts
    void createFindField();
    void connectShortcuts();
    void FindShortcut();
    void DeleteShortcut();
    // Whether a key sent to receiver is one of this window's own keys.
    bool isWindowKey(QObject *receiver, const QKeyEvent *event) const;
    void edTreeFilterChange();
    void edTreeFilterReturn();
    void hideTreeFilter();
    void hideEmptyTreeFilterLeft();
    void readFindData(std::vector<qint64> ids);
    void ensureFindData();
    void showFoundRows(bool keepSelection);
    void findAfterRebuild();
    void findAfterSave(const db::ServerRecord &server);

    // Others' changes to a shared inventory: the window watches the store's socket in its event
    // loop and rebuilds the tree when a change is announced, at most once a quarter second,
    // keeping the selection; the details follow the stored server unless the user changed them.
    // A connection that ends is made again in the background, ever less often while it fails,
    // and the tree is rebuilt once when it is back.
    void watchChanges();
    void changesAnnounced();
    void attendToNotices();
    void checkNoticesIn(int ms);
    void showChanges();
    void followShownServer();
    void listenAgainLater();
    void listenAgain();
    // While a statement waits for its server, nothing that would use the store runs: the handler
    // is called again a little later instead. True when so. Others' changes also wait for any
    // box to be answered, so that they never change the tree under a question about it.
    bool heldBack(void (TRackmereForm::*handler)());
    void storeWaitBegins();
    void storeWaitEnds();

    MainFormContext m_context;

    // Asks for a password a server wants and none of libpq's sources holds, in a box; keeps it
    // for this window's connections, the add dialog's among them.
    std::shared_ptr<pg::PasswordPrompt> m_passwordPrompt;
    std::unique_ptr<db::ServerStore> m_store;

    ServerNames m_serverNames;
    // More servers than any screen shows at once: the start-up rebuild shows as many before the
    // window is first painted.
    static constexpr size_t FirstScreenServers = 512;
    // The start-up rebuild's read, from its first servers shown until the window's first paint.
    struct PendingTreeRead
    {
        explicit PendingTreeRead(db::ServerStore &store) : reader(store.readServerNamesInSteps()) {}
        std::unique_ptr<db::ServerNamesReader> reader;
        bool finishQueued = false;
        // What the first servers changed, for a read that fails to undo.
        bool noticeWasShown = true;
        bool exportWasEnabled = true;
    };
    std::unique_ptr<PendingTreeRead> m_pendingTreeRead;
    qint64 CurrentServerId = 0;
    // The server the details show, as it was read (or last saved): where others may write the
    // inventory, a save or removal first checks that it is still stored so.
    std::optional<db::ServerRecord> m_shownServer;
    QSocketNotifier *m_changeNotifier = nullptr;
    // Announced changes not yet shown; since when the last rebuild they caused is done.
    bool m_changesToShow = false;
    QElapsedTimer m_sinceChangesShown;
    QTimer *m_noticeTimer = nullptr;
    // The next attempt to listen again after the connection ended, and how long until the one
    // after it.
    QTimer *m_listenAgainTimer = nullptr;
    int m_listenAgainDelayMs = 0;
    bool m_listenAttemptUnderWay = false;
    // Set while the window itself fills the details, so that only the user's changes count.
    bool m_fillingDetails = false;
    bool m_detailsEdited = false;
    bool m_treeClickBound = false;
    bool m_startupRefused = false;

    // What the tree's servers can be found by; read at the first find, again after every rebuild
    // while the find field is shown.
    ServerFilter m_serverFilter;
    bool m_findShown = false;
    // The keys that act anywhere in the window.
    std::vector<QKeySequence> m_windowKeys;
    bool m_findDataCurrent = false;
    Anchors *m_clientAnchors = nullptr;

    // Controls directly on the window
    ServerTreeModel *m_treeModel = nullptr;
    ServerTreeView *TreeView1 = nullptr;
    QPushButton *btnAddConn = nullptr;
    QPushButton *btnRemoveConn = nullptr;
    QGroupBox *grpDetails = nullptr;
    QPushButton *btnExit = nullptr;
    QPushButton *btnExportList = nullptr;
    QLabel *lblNoServers = nullptr;
    QLineEdit *edTreeFilter = nullptr;

    // Controls inside the details group
    QLineEdit *etNickname = nullptr;
    QLineEdit *etDomain = nullptr;
    QPushButton *btnPingDomain = nullptr;
    QPushButton *btnOpenInWeb = nullptr;
    QLineEdit *etIPv4 = nullptr;
    QPushButton *btnPingIPv4 = nullptr;
    QLineEdit *etIPv6 = nullptr;
    QPushButton *btnPingIPv6 = nullptr;
    QLineEdit *etOS = nullptr;
    QPlainTextEdit *etComment = nullptr;
    QTableWidget *vleServices = nullptr;
    QPushButton *btnAddService = nullptr;
    QPushButton *btnSaveChanges = nullptr;

    // The "?" menu
    QMenu *mnuHelp = nullptr;
    QAction *mnuFrostjam = nullptr;
    QAction *mnuLicense = nullptr;
    QAction *mnuAbout = nullptr;
};
