#include "MainForm.h"

#include "ServerTreeModel.h"
#include "StoreWaiting.h"
#include "core/Text.h"
#include "db/ServerStore.h"
#include "dialogs/AddNewServerForm.h"
#include "export/ServerListExport.h"
#include "pg/InventoryName.h"
#include "pg/OpenStore.h"
#include "pg/Password.h"
#include "platform/HttpClient.h"
#include "platform/Shell.h"
#include "widgets/Anchors.h"
#include "widgets/CommentText.h"
#include "widgets/ErrorHandler.h"
#include "widgets/MsgHelpers.h"
#include "widgets/Placement.h"
#include "widgets/Style.h"
#include "widgets/UpdateTreeEvent.h"

#include <QApplication>
#include <QFileInfo>
#include <QFocusEvent>
#include <QGroupBox>
#include <QHeaderView>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QShortcut>
#include <QSocketNotifier>
#include <QTableWidget>
#include <QTimer>

#include <algorithm>
#include <exception>
#include <memory>
#include <stdexcept>

namespace {

const QString &crlf = db::lineBreak;

// Keeps the cursor busy while a blocking request runs on the user-interface thread.
struct BusyCursor
{
    BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QApplication::restoreOverrideCursor(); }
};

// Others' changes are shown at most this often, however many are announced: anyone who may log
// in can announce one.
constexpr int changesShownEveryMs = 250;
// How soon a handler held back while the store is in use is tried again.
constexpr int heldBackRetryMs = 50;
// The first attempt to listen again after the connection ended, the longest pause between
// attempts, and how often an attempt under way is looked at.
constexpr int listenAgainFirstMs = 250;
constexpr int listenAgainLongestMs = 15000;
constexpr int listenAttemptCheckMs = 100;

// Puts a server's value in a field showing its start, as a field shows what a program puts in
// it; QLineEdit would leave its cursor, and so its view of a long value, at the end.
void showValueIn(QLineEdit *field, const QString &value)
{
    field->setText(value);
    field->setCursorPosition(0);
}

} // namespace

TRackmereForm::TRackmereForm(MainFormContext context, QWidget *parent)
    : QMainWindow(parent), m_context(std::move(context)),
      m_passwordPrompt(std::make_shared<pg::PasswordPrompt>(
          [this](const QString &user, const QString &inventory) { return askPassword(user, inventory); })),
      m_store(pg::openStore(m_context.databaseFile, m_passwordPrompt))
{
    createControls();
    createFindField();
    connectHandlers();
    connectShortcuts();
    // Before the first statement: from now on every wait for a server keeps the window painting.
    StoreWaiting &waiting = StoreWaiting::installed();
    connect(&waiting, &StoreWaiting::waitBegins, this, &TRackmereForm::storeWaitBegins);
    connect(&waiting, &StoreWaiting::waitEnds, this, &TRackmereForm::storeWaitEnds);
    m_noticeTimer = new QTimer(this);
    m_noticeTimer->setSingleShot(true);
    connect(m_noticeTimer, &QTimer::timeout, this, guarded(this, &TRackmereForm::attendToNotices));
    m_listenAgainTimer = new QTimer(this);
    m_listenAgainTimer->setSingleShot(true);
    connect(m_listenAgainTimer, &QTimer::timeout, this, guarded(this, &TRackmereForm::listenAgain));
    runGuarded([this]() { FormCreate(); });
    // From now on message boxes are centred over this window.
    if (!m_startupRefused)
        setMessageDialogOwner(this);
}

TRackmereForm::~TRackmereForm()
{
    // A cell editor still open commits its text while the children go, after this part of the
    // window is gone: nothing of it may reach the handlers any more.
    disconnect(vleServices, nullptr, this, nullptr);
    if (messageDialogOwner() == this)
        setMessageDialogOwner(nullptr);
}

void TRackmereForm::createControls()
{
    setObjectName(QStringLiteral("TRackmereForm"));
    setWindowTitle(QStringLiteral("Rackmere"));
    setFont(windowFont());

    auto *central = new QWidget(this);
    central->setObjectName(QStringLiteral("clientArea"));
    setCentralWidget(central);
    const QSize clientSize(673, 446);
    auto *anchors = new Anchors(central, clientSize);

    m_treeModel = new ServerTreeModel(this);
    TreeView1 = place(new ServerTreeView(central), "TreeView1", 8, 8, 177, 373);
    TreeView1->setModel(m_treeModel);
    TreeView1->setHeaderHidden(true);
    TreeView1->setIndentation(19);
    TreeView1->setUniformRowHeights(true);
    TreeView1->setSelectionMode(QAbstractItemView::SingleSelection);
    // Labels can be edited in place, as in any desktop tree; the edit is never stored.
    TreeView1->setEditTriggers(QAbstractItemView::SelectedClicked | QAbstractItemView::EditKeyPressed);
    anchors->anchor(TreeView1, Anchor::Left | Anchor::Top | Anchor::Bottom);

    btnAddConn = place(makeButton(central, QStringLiteral("add")), "btnAddConn", 8, 387, 81, 25);
    anchors->anchor(btnAddConn, Anchor::Left | Anchor::Bottom);
    btnRemoveConn = place(makeButton(central, QStringLiteral("remove")), "btnRemoveConn", 103, 388, 82, 25);
    btnRemoveConn->setEnabled(false);
    anchors->anchor(btnRemoveConn, Anchor::Left | Anchor::Bottom);

    lblNoServers = place(new QLabel(QStringLiteral("Please add a server to continue. :-)"), central),
                         "lblNoServers", 191, 8, 437, 270);
    lblNoServers->setWordWrap(true);
    lblNoServers->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QFont noticeFont = windowFont();
    noticeFont.setPixelSize(75);
    lblNoServers->setFont(noticeFont);
    anchors->anchor(lblNoServers, Anchor::Left | Anchor::Top | Anchor::Right | Anchor::Bottom);

    grpDetails = place(new QGroupBox(QString(), central), "grpDetails", 191, 8, 474, 407);
    grpDetails->setVisible(false);
    anchors->anchor(grpDetails, Anchor::Left | Anchor::Top | Anchor::Right | Anchor::Bottom);

    btnExit = place(makeButton(central, QStringLiteral("exit")), "btnExit", 590, 421, 75, 25);
    anchors->anchor(btnExit, Anchor::Right | Anchor::Bottom);
    btnExportList = place(makeButton(central, QStringLiteral("export server list as ASCII text")),
                          "btnExportList", 8, 421, 177, 25);
    anchors->anchor(btnExportList, Anchor::Left | Anchor::Bottom);

    // The details group; places are relative to the group.
    QWidget *g = grpDetails;
    auto *groupAnchors = new Anchors(grpDetails, QSize(474, 407));
    placeLabel(g, "Label1", 10, 16, QStringLiteral("Displayed name:"));
    placeLabel(g, "Label9", 10, 48, QStringLiteral("Primary Domain:"));
    placeLabel(g, "Label2", 10, 82, QStringLiteral("IPv4 Address:"));
    placeLabel(g, "Label3", 10, 112, QStringLiteral("IPv6 Address:"));
    placeLabel(g, "Label5", 10, 144, QStringLiteral("Operating System:"));
    placeLabel(g, "Label4", 10, 179, QStringLiteral("Comment:"));
    placeLabel(g, "Label8", 10, 253, QStringLiteral("Services on this server:"));
    placeLabel(g, "Label6", 335, 82, QStringLiteral("(opens a cmd window)"));
    placeLabel(g, "Label7", 335, 112, QStringLiteral("(opens a cmd window)"));

    etNickname = place(new QLineEdit(g), "etNickname", 135, 13, 330, 21);
    groupAnchors->anchor(etNickname, Anchor::Left | Anchor::Top | Anchor::Right);
    etDomain = place(new QLineEdit(g), "etDomain", 135, 46, 164, 21);
    groupAnchors->anchor(etDomain, Anchor::Left | Anchor::Top | Anchor::Right);
    btnPingDomain = place(makeButton(g, QStringLiteral("Ping")), "btnPingDomain", 305, 42, 49, 25);
    groupAnchors->anchor(btnPingDomain, Anchor::Top | Anchor::Right);
    btnOpenInWeb = place(makeButton(g, QStringLiteral("Open as Website")), "btnOpenInWeb", 360, 42, 106, 25);
    groupAnchors->anchor(btnOpenInWeb, Anchor::Top | Anchor::Right);
    etIPv4 = place(new QLineEdit(g), "etIPv4", 135, 80, 139, 21);
    etIPv4->setFont(fixedFont());
    btnPingIPv4 = place(makeButton(g, QStringLiteral("Ping")), "btnPingIPv4", 280, 77, 49, 25);
    etIPv6 = place(new QLineEdit(g), "etIPv6", 135, 110, 139, 21);
    etIPv6->setFont(fixedFont());
    btnPingIPv6 = place(makeButton(g, QStringLiteral("Ping")), "btnPingIPv6", 280, 107, 49, 25);
    etOS = place(new QLineEdit(g), "etOS", 135, 142, 330, 21);
    etOS->setFont(fixedFont());
    groupAnchors->anchor(etOS, Anchor::Left | Anchor::Top | Anchor::Right);
    etComment = place(new QPlainTextEdit(g), "etComment", 135, 176, 329, 68);
    etComment->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    etComment->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    etComment->setTabChangesFocus(true);
    groupAnchors->anchor(etComment, Anchor::Left | Anchor::Top | Anchor::Right);
    for (QPushButton *ping : {btnPingDomain, btnOpenInWeb, btnPingIPv4, btnPingIPv6})
        ping->setEnabled(false);
    for (QLineEdit *edit : {etNickname, etDomain, etIPv4, etIPv6, etOS})
        keepWholeValues(edit);

    vleServices = place(new QTableWidget(1, 3, g), "vleServices", 135, 253, 343, 120);
    vleServices->verticalHeader()->setVisible(false);
    vleServices->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    vleServices->verticalHeader()->setDefaultSectionSize(24);
    vleServices->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    vleServices->horizontalHeader()->setDefaultSectionSize(64);
    vleServices->horizontalHeader()->setHighlightSections(false);
    // The heading row is as high as the data rows.
    vleServices->horizontalHeader()->setFixedHeight(24);
    vleServices->setSelectionMode(QAbstractItemView::ContiguousSelection);
    vleServices->setTabKeyNavigation(true);
    vleServices->setWordWrap(false);

    btnAddService = place(makeButton(g, QStringLiteral("add a service")), "btnAddService", 10, 272, 113, 25);
    btnSaveChanges =
        place(makeButton(g, QStringLiteral("save changes")), "btnSaveChanges", 371, 379, 101, 25);
    btnSaveChanges->setEnabled(false);
    groupAnchors->anchor(btnSaveChanges, Anchor::Right | Anchor::Bottom);

    // Tab order: the window's controls, with the group's own order in the group's place.
    const QList<QWidget *> tabOrder = {
        TreeView1,   btnAddConn,  btnRemoveConn, etNickname,   etDomain,      etIPv4,
        etIPv6,      etOS,        etComment,     vleServices,  btnAddService, btnSaveChanges,
        btnPingIPv4, btnPingIPv6, btnPingDomain, btnOpenInWeb, btnExit,       btnExportList};
    for (qsizetype i = 1; i < tabOrder.size(); ++i)
        setTabOrder(tabOrder[i - 1], tabOrder[i]);

    // The "?" menu.
    QMenuBar *bar = menuBar();
    bar->setObjectName(QStringLiteral("MainMenu1"));
    mnuHelp = bar->addMenu(QStringLiteral("?"));
    mnuHelp->setObjectName(QStringLiteral("mnuHelp"));
    mnuFrostjam = mnuHelp->addAction(QStringLiteral("Frostjam 2017"));
    mnuFrostjam->setObjectName(QStringLiteral("mnuFrostjam"));
    mnuHelp->addSeparator();
    mnuLicense = mnuHelp->addAction(QStringLiteral("License"));
    mnuLicense->setObjectName(QStringLiteral("mnuLicense"));
    mnuAbout = mnuHelp->addAction(QStringLiteral("About"));
    mnuAbout->setObjectName(QStringLiteral("mnuAbout"));

    // The client area is 673 x 446 below the menu bar.
    central->resize(clientSize);
    resize(clientSize.width(), clientSize.height() + bar->sizeHint().height());
}

void TRackmereForm::connectHandlers()
{
    connect(btnAddConn, &QPushButton::clicked, this, guarded(this, &TRackmereForm::btnAddConnClick));
    connect(btnRemoveConn, &QPushButton::clicked, this, guarded(this, &TRackmereForm::btnRemoveConnClick));
    connect(btnExit, &QPushButton::clicked, this, guarded(this, &TRackmereForm::btnExitClick));
    connect(btnExportList, &QPushButton::clicked, this, guarded(this, &TRackmereForm::btnExportListClick));
    connect(btnPingDomain, &QPushButton::clicked, this, guarded(this, &TRackmereForm::btnPingDomainClick));
    connect(btnOpenInWeb, &QPushButton::clicked, this, guarded(this, &TRackmereForm::btnOpenInWebClick));
    connect(btnPingIPv4, &QPushButton::clicked, this, guarded(this, &TRackmereForm::btnPingIPv4Click));
    connect(btnPingIPv6, &QPushButton::clicked, this, guarded(this, &TRackmereForm::btnPingIPv6Click));
    connect(btnAddService, &QPushButton::clicked, this, guarded(this, &TRackmereForm::btnAddServiceClick));
    connect(btnSaveChanges, &QPushButton::clicked, this, guarded(this, &TRackmereForm::btnSaveChangesClick));

    // textChanged fires only when the text really changes, typed or set from code.
    connect(etNickname, &QLineEdit::textChanged, this, guarded(this, &TRackmereForm::etNicknameChange));
    connect(etDomain, &QLineEdit::textChanged, this, guarded(this, &TRackmereForm::etDomainChange));
    connect(etIPv4, &QLineEdit::textChanged, this, guarded(this, &TRackmereForm::etIPv4Change));
    connect(etIPv6, &QLineEdit::textChanged, this, guarded(this, &TRackmereForm::etIPv6Change));
    // The system's edit shares the IPv6 handler on purpose: it keeps "save changes" in step, and
    // the IPv6 Ping button follows its own edit, whichever of the two changed.
    connect(etOS, &QLineEdit::textChanged, this, guarded(this, &TRackmereForm::etIPv6Change));
    connect(etComment, &QPlainTextEdit::textChanged, this, guarded(this, &TRackmereForm::etCommentChange));
    connect(vleServices, &QTableWidget::itemChanged, this, [this]() { markDetailsEdited(); });

    // Only clicks count; the handler is armed by the first rebuild of the tree.
    connect(TreeView1, &ServerTreeView::leftClicked, this, [this]() {
        if (m_treeClickBound)
            runGuarded([this]() { ServerTreeClick(); });
    });

    connect(mnuFrostjam, &QAction::triggered, this, guarded(this, &TRackmereForm::mnuFrostjamClick));
    connect(mnuLicense, &QAction::triggered, this, guarded(this, &TRackmereForm::mnuLicenseClick));
    connect(mnuAbout, &QAction::triggered, this, guarded(this, &TRackmereForm::mnuAboutClick));
}

// ---------------------------------------------------------------------------------------------
// Creation and start-up check

void TRackmereForm::FormCreate()
{
    if (!CheckDatabase()) {
        m_startupRefused = true;
        return;
    }
    startServerTreeRead();
    vleServices->setHorizontalHeaderLabels(
        {QStringLiteral("Name"), QStringLiteral("Port"), QStringLiteral("Comment")});
    // The cell editor opens as soon as a cell becomes current.
    vleServices->setEditTriggers(QAbstractItemView::AllEditTriggers);
    vleServices->setColumnWidth(0, 135);
    vleServices->setColumnWidth(2, 120);
}

bool TRackmereForm::CheckDatabase()
{
    // A symbolic link counts as the file it points to. A database on a server has no file.
    if (!pg::isPostgresUri(m_context.databaseFile) && !QFileInfo(m_context.databaseFile).isFile()) {
        ShowMessageDialog(QStringLiteral("They took our database!"),
                          QStringLiteral("The database file Rackmere.db seems to be missing.") + crlf +
                              QStringLiteral("Sorry, I cannot continue."),
                          MsgKind::Error, MsgButton::Ok);
        return false;
    }
    qint32 version = 0;
    if (pg::isPostgresUri(m_context.databaseFile)) {
        // A server that cannot be reached, a URI libpq refuses, a service the service file does
        // not hold, a database without an inventory: said in the error box, and then the program
        // ends, as it does without its file. An empty window would look like an empty inventory.
        try {
            version = m_store->schemaVersion();
        } catch (const std::exception &error) {
            showErrorBox(QString::fromUtf8(error.what()));
            return false;
        }
    } else {
        version = m_store->schemaVersion();
    }
    if (version != 1) {
        ShowMessageDialog(
            QStringLiteral("Wrong schema version!"),
            QStringLiteral("The database schema version is incorrect. Sorry, I cannot continue."),
            MsgKind::Error, MsgButton::Ok);
        return false;
    }
    return true;
}

void TRackmereForm::btnExitClick()
{
    QApplication::quit();
}

// ---------------------------------------------------------------------------------------------
// Server tree

void TRackmereForm::ReloadServerTree()
{
    // A rebuild replaces whatever a read still under way would have shown.
    m_pendingTreeRead.reset();
    // Whatever this rebuild leaves in the tree, the match data no longer describes its rows.
    m_findDataCurrent = false;
    // A result that cannot be read throws here and leaves the tree as it was. The last list
    // tells how much room the new one needs.
    showServerNames(m_store->readServerNames(m_serverNames.servers()));
}

// The rebuild at start-up, in two steps when the inventory is large: the first servers are
// shown, the window is painted, and only then is the rest read (finishServerTreeRead). The
// window thus appears as soon as it can show what the finished tree shows at its top.
void TRackmereForm::startServerTreeRead()
{
    auto pending = std::make_unique<PendingTreeRead>(*m_store);
    if (pending->reader->readMore(FirstScreenServers)) {
        showServerNames(pending->reader->take());
        return;
    }
    // Rows that stop the rebuild are dealt with as a rebuild in one step deals with them.
    db::ServerNameList firstServers = pending->reader->read().servers;
    if (pending->reader->read().stoppedBy || ServerNames::cutAtRepeatedId(firstServers)) {
        pending->reader->readMore(db::ServerNamesReader::AllRows);
        showServerNames(pending->reader->take());
        return;
    }
    m_findDataCurrent = false;
    const auto shown = std::make_shared<const db::ServerNameList>(std::move(firstServers));
    m_serverNames = ServerNames(shown);
    m_treeModel->setNodes(QStringLiteral("My Servers"), shown);
    pending->noticeWasShown = !lblNoServers->isHidden();
    pending->exportWasEnabled = btnExportList->isEnabled();
    lblNoServers->setVisible(false);
    btnExportList->setEnabled(true);
    TreeView1->expand(m_treeModel->rootIndex());
    // The tree's clicks stay unbound until every server is in it.
    m_pendingTreeRead = std::move(pending);
}

void TRackmereForm::finishServerTreeRead()
{
    if (!m_pendingTreeRead)
        return;
    const std::unique_ptr<PendingTreeRead> pending = std::move(m_pendingTreeRead);
    // From here on the window is left as a rebuild in one step leaves it, failed or not.
    lblNoServers->setVisible(pending->noticeWasShown);
    btnExportList->setEnabled(pending->exportWasEnabled);
    try {
        pending->reader->readMore(db::ServerNamesReader::AllRows);
    } catch (...) {
        m_serverNames = ServerNames();
        m_treeModel->clear();
        throw;
    }
    showServerNames(pending->reader->take());
}

void TRackmereForm::showServerNames(db::ServerNamesRead read)
{
    m_findDataCurrent = false;
    // The servers before a row that cannot be read, or before one whose id was read already
    // (a damaged file), reach the tree and the id map; then the error goes up.
    std::exception_ptr stop = read.stoppedBy;
    if (const auto repeated = ServerNames::cutAtRepeatedId(read.servers))
        stop = std::make_exception_ptr(std::runtime_error(repeated->toStdString()));
    // The tree and the id map share the one list.
    const auto servers = std::make_shared<const db::ServerNameList>(std::move(read.servers));
    m_serverNames = ServerNames(servers);
    m_treeModel->setNodes(QStringLiteral("My Servers"), servers);
    if (stop)
        std::rethrow_exception(stop);

    const bool empty = servers->empty();
    lblNoServers->setVisible(empty);
    btnExportList->setEnabled(!empty);

    // Expanding only the root shows every server; expandAll() would walk them all.
    TreeView1->expand(m_treeModel->rootIndex());
    m_treeClickBound = true;
    findAfterRebuild();
    watchChanges();
}

void TRackmereForm::watchChanges()
{
    const int socket = m_store->changeNoticeSocket();
    // A notifier Qt disabled watched a socket that closed under it; a new connection may have
    // been given the same number.
    if (m_changeNotifier && (m_changeNotifier->socket() != socket || !m_changeNotifier->isEnabled())) {
        // Let go of at once (its socket may be gone), deleted once its signals are done.
        m_changeNotifier->setEnabled(false);
        m_changeNotifier->deleteLater();
        m_changeNotifier = nullptr;
    }
    if (socket < 0)
        return;
    if (!m_changeNotifier) {
        m_changeNotifier = new QSocketNotifier(socket, QSocketNotifier::Read, this);
        connect(m_changeNotifier, &QSocketNotifier::activated, this,
                guarded(this, &TRackmereForm::changesAnnounced));
    }
    // What arrived along with the window's own statements leaves nothing to read on the socket.
    if (m_store->takeChangeNotices()) {
        m_changesToShow = true;
        checkNoticesIn(0);
    }
}

void TRackmereForm::changesAnnounced()
{
    // Read at once, so that the watch does not fire again for the same bytes; a flood of
    // announcements is taken in one go. The watch is off while a statement waits.
    if (m_store->takeChangeNotices())
        m_changesToShow = true;
    // A connection that ended is no longer watched; it is made again in the background.
    if (m_store->changeNoticeSocket() < 0) {
        watchChanges();
        listenAgainLater();
        return;
    }
    if (m_changesToShow)
        checkNoticesIn(0);
}

void TRackmereForm::checkNoticesIn(int ms)
{
    if (!m_noticeTimer->isActive() || m_noticeTimer->remainingTime() > ms)
        m_noticeTimer->start(ms);
}

void TRackmereForm::attendToNotices()
{
    if (StoreWaiting::installed().isWaiting() || QApplication::activeModalWidget()) {
        checkNoticesIn(heldBackRetryMs);
        return;
    }
    if (m_changeNotifier) {
        // What arrived along with the window's own statements leaves nothing to read on the socket.
        if (m_store->takeChangeNotices())
            m_changesToShow = true;
        // An action that failed may have let go of the connection, or made a new one.
        if (m_store->changeNoticeSocket() != m_changeNotifier->socket()) {
            watchChanges();
            if (!m_changeNotifier)
                listenAgainLater();
        }
    }
    if (!m_changesToShow)
        return;
    // The quarter second counts from the end of the last rebuild, so that the window always
    // has time for the user between two.
    const qint64 since = m_sinceChangesShown.isValid() ? m_sinceChangesShown.elapsed() : changesShownEveryMs;
    if (since < changesShownEveryMs) {
        checkNoticesIn(int(changesShownEveryMs - since));
        return;
    }
    m_changesToShow = false;
    const auto shown = qScopeGuard([this] { m_sinceChangesShown.restart(); });
    showChanges();
}

void TRackmereForm::showChanges()
{
    const QModelIndex before = selectedNode();
    const std::optional<qint64> selected = before.isValid() ? serverOfNode(before) : std::nullopt;
    ReloadServerTree();
    if (selected) {
        const QModelIndex node = m_treeModel->nodeOfServer(*selected);
        if (node.isValid())
            TreeView1->selectionModel()->select(node, QItemSelectionModel::ClearAndSelect);
    }
    followShownServer();
}

void TRackmereForm::followShownServer()
{
    // What the user typed stays, and its save is refused if someone else changed the server.
    if (!grpDetails->isVisible() || detailsEdited())
        return;
    std::optional<db::ServerRecord> now = m_store->readServer(CurrentServerId);
    if (!now) {
        // Removed by someone else: nothing is left to show or to save.
        grpDetails->setVisible(false);
        btnRemoveConn->setEnabled(false);
        m_shownServer.reset();
        return;
    }
    const auto sameService = [](const db::ServiceRecord &a, const db::ServiceRecord &b) {
        return a.name == b.name && a.port == b.port && a.comment == b.comment;
    };
    // Unchanged: the fields keep their cursors.
    if (m_shownServer && m_shownServer->id == now->id && m_shownServer->nickname == now->nickname &&
        m_shownServer->fields == now->fields &&
        std::equal(m_shownServer->services.begin(), m_shownServer->services.end(), now->services.begin(),
                   now->services.end(), sameService))
        return;
    showServerDetails(CurrentServerId, std::move(now));
}

void TRackmereForm::listenAgainLater()
{
    if (m_listenAttemptUnderWay || m_listenAgainTimer->isActive())
        return;
    m_listenAgainDelayMs = m_listenAgainDelayMs == 0
                               ? listenAgainFirstMs
                               : std::min(2 * m_listenAgainDelayMs, listenAgainLongestMs);
    m_listenAgainTimer->start(m_listenAgainDelayMs);
}

void TRackmereForm::listenAgain()
{
    if (StoreWaiting::installed().isWaiting() || QApplication::activeModalWidget()) {
        m_listenAgainTimer->start(heldBackRetryMs);
        return;
    }
    // Without a wait: the connection is made on a thread of its own and looked at now and then.
    if (!m_listenAttemptUnderWay)
        m_listenAttemptUnderWay = m_store->reconnectInBackground();
    switch (m_store->reconnected()) {
    case db::ServerStore::Reconnected::NotYet:
        m_listenAgainTimer->start(listenAttemptCheckMs);
        return;
    case db::ServerStore::Reconnected::No:
        m_listenAttemptUnderWay = false;
        listenAgainLater();
        return;
    case db::ServerStore::Reconnected::Yes:
        m_listenAttemptUnderWay = false;
        m_listenAgainDelayMs = 0;
        watchChanges();
        // What was announced meanwhile never came: the tree is read once.
        m_changesToShow = true;
        checkNoticesIn(0);
        return;
    }
}

bool TRackmereForm::heldBack(void (TRackmereForm::*handler)())
{
    if (!StoreWaiting::installed().isWaiting())
        return false;
    QTimer::singleShot(heldBackRetryMs, this, guarded(this, handler));
    return true;
}

void TRackmereForm::storeWaitBegins()
{
    // The socket a statement waits on may be the one watched for changes: its bytes are the
    // statement's.
    if (m_changeNotifier)
        m_changeNotifier->setEnabled(false);
}

void TRackmereForm::storeWaitEnds()
{
    if (m_changeNotifier)
        m_changeNotifier->setEnabled(true);
    // Announcements may have come along with the answer.
    checkNoticesIn(0);
}

void TRackmereForm::finishServerTreeReadWhenFree()
{
    if (!heldBack(&TRackmereForm::finishServerTreeReadWhenFree))
        finishServerTreeRead();
}

void TRackmereForm::reloadRequested()
{
    if (!heldBack(&TRackmereForm::reloadRequested))
        ReloadServerTree();
}

QModelIndex TRackmereForm::FindServerNode(const QString &nickname) const
{
    return m_treeModel->firstNodeWithText(nickname);
}

bool TRackmereForm::event(QEvent *event)
{
    // The rest of the tree is read once the window has been painted with its first servers.
    if (event->type() == QEvent::Paint && m_pendingTreeRead && !m_pendingTreeRead->finishQueued) {
        m_pendingTreeRead->finishQueued = true;
        QMetaObject::invokeMethod(this, guarded(this, &TRackmereForm::finishServerTreeReadWhenFree),
                                  Qt::QueuedConnection);
    }
    if (event->type() == UpdateTreeEvent::EventType) {
        if (static_cast<UpdateTreeEvent *>(event)->text() == UpdateTreeEvent::requestText())
            runGuarded([this]() { reloadRequested(); });
        return true;
    }
    return QMainWindow::event(event);
}

// ---------------------------------------------------------------------------------------------
// Details panel

std::optional<qint64> TRackmereForm::serverOfNode(const QModelIndex &node) const
{
    // A find shows a server for what it holds, and two servers may share the nickname shown:
    // the node found stands for the server it was found for.
    if (!m_treeModel->showsAllRows())
        return m_treeModel->serverShownBy(node);
    return m_serverNames.idOf(node.data(Qt::DisplayRole).toString());
}

QModelIndex TRackmereForm::selectedNode() const
{
    const QModelIndexList selected = TreeView1->selectionModel()->selectedIndexes();
    return selected.isEmpty() ? QModelIndex() : selected.first();
}

void TRackmereForm::ServerTreeClick()
{
    const QModelIndex node = selectedNode();
    if (!node.isValid() || node == m_treeModel->rootIndex()) {
        btnRemoveConn->setEnabled(false);
        grpDetails->setVisible(false);
        return;
    }

    // A label edited in place finds no id; the server shown stays the one shown before.
    const qint64 id = serverOfNode(node).value_or(CurrentServerId);

    // Everything is read before anything is shown: a server that cannot be read leaves the
    // panel, and the server a save would write to, as they were, never a mix of two servers.
    // No row (a label edited before any server was shown finds id 0) reads as empty fields.
    showServerDetails(id, m_store->readServer(id));

    btnRemoveConn->setEnabled(true);
    grpDetails->setVisible(true);
    watchChanges();
}

void TRackmereForm::showServerDetails(qint64 id, std::optional<db::ServerRecord> read)
{
    const db::ServerRecord server = read.value_or(db::ServerRecord{});
    const std::vector<db::ServiceRecord> &services = server.services;
    // NULL reads as empty text.
    const auto text = [](const db::Field &field) { return field.value_or(QString()); };

    CurrentServerId = id;
    m_shownServer = std::move(read);
    m_fillingDetails = true;
    const auto filled = qScopeGuard([this] {
        m_fillingDetails = false;
        m_detailsEdited = false;
    });
    // Setting a field raises its change handler, which keeps "save changes" in step.
    showValueIn(etNickname, server.nickname);
    showValueIn(etDomain, text(server.fields[db::PrimaryDomain]));
    showValueIn(etIPv4, text(server.fields[db::IPv4]));
    showValueIn(etIPv6, text(server.fields[db::IPv6]));
    showValueIn(etOS, text(server.fields[db::OperatingSystem]));
    setCommentTextOf(etComment, text(server.fields[db::Comment]));

    btnPingIPv4->setEnabled(!db::isBlank(etIPv4->text()));
    btnPingIPv6->setEnabled(!db::isBlank(etIPv6->text()));
    btnPingDomain->setEnabled(!db::isBlank(etDomain->text()));
    btnOpenInWeb->setEnabled(!db::isBlank(etDomain->text()));

    // Dropping the rows drops their texts, so nothing of an earlier server comes back.
    vleServices->setRowCount(0);
    vleServices->setRowCount(int(services.size()));
    for (int row = 0; row < int(services.size()); ++row) {
        vleServices->setItem(row, 0, new QTableWidgetItem(text(services[size_t(row)].name)));
        vleServices->setItem(row, 1, new QTableWidgetItem(text(services[size_t(row)].port)));
        vleServices->setItem(row, 2, new QTableWidgetItem(text(services[size_t(row)].comment)));
    }
    // One empty row is ready for typing when the server has no services.
    if (vleServices->rowCount() == 0)
        vleServices->setRowCount(1);
}

void TRackmereForm::enableSaveWhenNamed()
{
    // The change handlers only ever enable "save changes"; the nickname's handler alone
    // disables it.
    if (!db::isBlank(etNickname->text()))
        btnSaveChanges->setEnabled(true);
}

void TRackmereForm::markDetailsEdited()
{
    if (!m_fillingDetails)
        m_detailsEdited = true;
}

bool TRackmereForm::detailsEdited() const
{
    if (m_detailsEdited)
        return true;
    // A cell's editor opens as soon as the cell is current; what is typed there counts once it
    // differs from the cell.
    const auto *cellEditor = qobject_cast<const QLineEdit *>(QApplication::focusWidget());
    return cellEditor && vleServices->isAncestorOf(cellEditor) && cellEditor->isModified();
}

void TRackmereForm::etNicknameChange()
{
    markDetailsEdited();
    btnSaveChanges->setEnabled(!db::isBlank(etNickname->text()));
}

void TRackmereForm::etDomainChange()
{
    markDetailsEdited();
    enableSaveWhenNamed();
    const bool hasDomain = !db::isBlank(etDomain->text());
    btnPingDomain->setEnabled(hasDomain);
    btnOpenInWeb->setEnabled(hasDomain);
}

void TRackmereForm::etIPv4Change()
{
    markDetailsEdited();
    enableSaveWhenNamed();
    btnPingIPv4->setEnabled(!db::isBlank(etIPv4->text()));
}

void TRackmereForm::etIPv6Change()
{
    markDetailsEdited();
    enableSaveWhenNamed();
    btnPingIPv6->setEnabled(!db::isBlank(etIPv6->text()));
}

void TRackmereForm::etCommentChange()
{
    markDetailsEdited();
    enableSaveWhenNamed();
}

void TRackmereForm::btnAddServiceClick()
{
    markDetailsEdited();
    vleServices->setRowCount(vleServices->rowCount() + 1);
    enableSaveWhenNamed();
}

// ---------------------------------------------------------------------------------------------
// Saving, removing, adding

void TRackmereForm::btnSaveChangesClick()
{
    // A cell still being edited counts as typed. Moving the focus off its editor hands the
    // text to the grid, also on desktops where pressing a button leaves the focus in place.
    if (vleServices->isAncestorOf(QApplication::focusWidget()) && QApplication::focusWidget() != vleServices)
        vleServices->setFocus(Qt::OtherFocusReason);

    db::ServerRecord server;
    server.id = CurrentServerId;
    server.nickname = etNickname->text();
    // The window always stores text, never NULL.
    server.fields = {etDomain->text(), etIPv4->text(), etIPv6->text(), etOS->text(),
                     commentTextOf(etComment)};

    const auto cell = [this](int row, int column) {
        const QTableWidgetItem *item = vleServices->item(row, column);
        return item ? item->text() : QString();
    };
    for (int row = 0; row < vleServices->rowCount(); ++row) {
        // Only a row whose name cell is empty is skipped; the untrimmed cell decides, so a name
        // of spaces is stored (as empty text, once the layer drops trailing blanks).
        const QString name = cell(row, 0);
        if (name.isEmpty())
            continue;
        server.services.push_back({name, cell(row, 1), cell(row, 2)});
    }

    try {
        if (m_shownServer && m_shownServer->id == server.id)
            m_store->saveServerAsShown(server, *m_shownServer);
        else
            m_store->saveServer(server);
    } catch (const db::ChangedMeanwhile &changed) {
        showChangedMeanwhile(changed.nickname(), QStringLiteral("saved"));
        return;
    }
    m_shownServer = server;
    // The details now show what is stored.
    m_detailsEdited = false;
    findAfterSave(server);
    // The save may have connected again (the server restarted): listen on that connection.
    watchChanges();

    // A rebuild would show the tree exactly as it is when the node already carries the
    // stored nickname (no other program can write the file while we hold it), so a large
    // inventory is not read again for a save that kept the name. Clearing the selection and
    // the current item leaves the tree as a rebuild would.
    if (treeShowsStoredNickname(server.nickname))
        TreeView1->selectionModel()->clear();
    else
        ReloadServerTree();
    // Selecting from code does not count as a click: the group keeps what was saved. The node
    // is selected, not made current, as after any rebuild. A find keeps the saved server shown,
    // and its node is the one selected there.
    const QModelIndex node = m_treeModel->showsAllRows() ? FindServerNode(etNickname->text())
                                                         : m_treeModel->nodeOfServer(server.id);
    if (node.isValid()) {
        TreeView1->selectionModel()->select(node, QItemSelectionModel::ClearAndSelect);
        // A new nickname may sort the node out of sight.
        TreeView1->scrollTo(node);
    }
}

bool TRackmereForm::treeShowsStoredNickname(const QString &nickname) const
{
    if (m_treeModel->hasEditedLabels() || !TreeView1->isExpanded(m_treeModel->rootIndex()))
        return false;
    const QModelIndex node = m_treeModel->nodeOfServer(CurrentServerId);
    return node.isValid() && node.data(Qt::DisplayRole).toString() == db::trimTrailingBlanks(nickname);
}

void TRackmereForm::btnRemoveConnClick()
{
    const QModelIndex node = selectedNode();
    if (!node.isValid() || node == m_treeModel->rootIndex())
        return;

    const QString nickname = node.data(Qt::DisplayRole).toString();
    const ModalResult answer =
        ShowMessageDialog(QStringLiteral("Confirmation"),
                          QStringLiteral("Do you really intend to delete the server named \"") + nickname +
                              QStringLiteral("\" from your database?"),
                          MsgKind::Confirmation, MsgButton::Yes | MsgButton::No);
    if (answer != ModalResult::Yes)
        return;

    // A node whose label was edited in place names no server: nothing is deleted then, and the
    // tree is rebuilt all the same.
    if (const auto id = serverOfNode(node))
        DeleteServer(*id);
    else
        ReloadServerTree();
    btnRemoveConn->setEnabled(false);
    grpDetails->setVisible(false);
}

void TRackmereForm::DeleteServer(qint64 id)
{
    // What the window showed of the server: its node's nickname, and its details when shown.
    const QModelIndex node = m_treeModel->nodeOfServer(id);
    const QString nickname = node.isValid() ? node.data(Qt::DisplayRole).toString() : QString();
    const db::ServerRecord *shown =
        m_shownServer && m_shownServer->id == id && grpDetails->isVisible() ? &*m_shownServer : nullptr;
    try {
        m_store->removeServerAsShown(id, nickname, shown);
    } catch (const db::ChangedMeanwhile &changed) {
        showChangedMeanwhile(changed.nickname(), QStringLiteral("removed"));
        return;
    }
    ReloadServerTree();
}

void TRackmereForm::showChangedMeanwhile(const QString &nickname, const QString &action)
{
    showErrorBox(QStringLiteral("%1 was changed by someone else since it was shown. Nothing was %2; click it "
                                "again to see the stored values.")
                     .arg(nickname, action));
}

std::optional<QString> TRackmereForm::askPassword(const QString &user, const QString &inventory)
{
    QInputDialog box(this);
    box.setObjectName(QStringLiteral("PasswordBox"));
    box.setWindowTitle(applicationTitle());
    box.setInputMode(QInputDialog::TextInput);
    box.setTextEchoMode(QLineEdit::Password);
    box.setLabelText(QStringLiteral("Password for %1 on %2:").arg(user, inventory));
    // A user or database name is shown as typed, never as markup.
    for (QLabel *label : box.findChildren<QLabel *>())
        label->setTextFormat(Qt::PlainText);
    if (box.exec() != QDialog::Accepted)
        return std::nullopt;
    return box.textValue();
}

void TRackmereForm::btnAddConnClick()
{
    TAddServerForm dialog(pg::openStore(m_context.databaseFile, m_passwordPrompt), this);
    dialog.exec();
}

// ---------------------------------------------------------------------------------------------
// Export, actions, help

void TRackmereForm::btnExportListClick()
{
    // Written as it is built, to a new file that replaces the old one only once complete: a
    // failure while reading leaves an existing file as it was. One read transaction: on a team
    // inventory the servers and their services are one state, whatever colleagues save meanwhile.
    m_store->inTransaction(db::TransactionKind::Reads,
                           [&] { exportServerList(*m_store, m_context.exportFile); });
    ShowMessageDialog(
        QStringLiteral("Complete!"),
        QStringLiteral("A list of your servers has been exported as Serverlist.txt.") + crlf +
            QStringLiteral("The file will be opened in your default text editor for your convenience."),
        MsgKind::Information, MsgButton::Ok);
    m_context.shell->openDocument(QFileInfo(m_context.exportFile).absoluteFilePath());
}

void TRackmereForm::pingField(QLineEdit *field, platform::AddressFamily family)
{
    m_context.shell->startPing(field->text(), family);
}

void TRackmereForm::btnPingDomainClick()
{
    pingField(etDomain, platform::AddressFamily::IPv4);
}

void TRackmereForm::btnPingIPv4Click()
{
    pingField(etIPv4, platform::AddressFamily::IPv4);
}

void TRackmereForm::btnPingIPv6Click()
{
    pingField(etIPv6, platform::AddressFamily::IPv6);
}

void TRackmereForm::btnOpenInWebClick()
{
    m_context.shell->openWebAddress(platform::websiteAddress(etDomain->text()));
}

void TRackmereForm::mnuFrostjamClick()
{
    m_context.shell->openWebAddress(m_context.settings.eventPageUrl);
}

void TRackmereForm::mnuLicenseClick()
{
    QString text;
    {
        BusyCursor busy;
        text = platform::fetchText(m_context.settings.licenseTextUrl, m_context.settings.httpTimeouts);
    }
    ShowMessageDialog(QStringLiteral("WTFPL license"), text, MsgKind::Information, MsgButton::Ok);
}

int drawPercent(QRandomGenerator &random)
{
    return int(random.bounded(100));
}

void TRackmereForm::mnuAboutClick()
{
    QString text = QStringLiteral("Rackmere, version 1612.2") + crlf +
                   QStringLiteral("Keeps an inventory of your servers.") + crlf + crlf +
                   QStringLiteral("Made for Frostjam 2017.") + crlf +
                   QStringLiteral("Licensed under the WTFPL: ") + m_context.settings.licensePageUrl;
    if (drawPercent(m_context.random) > 85)
        text += crlf + crlf + QStringLiteral("Linux sucks.");
    ShowMessageDialog(QStringLiteral("Ohai!"), text, MsgKind::Information, MsgButton::Ok);
}

// ---------------------------------------------------------------------------------------------
// Finding servers, keyboard shortcuts

namespace {

const QRect treePlace(8, 8, 177, 373);
// The find field takes the top of the tree's place, and a gap below it.
const QRect findFieldPlace(8, 8, 177, 21);
const QRect treePlaceBelowFindField(8, 33, 177, 348);

} // namespace

void TRackmereForm::createFindField()
{
    auto *central = centralWidget();
    m_clientAnchors = central->findChild<Anchors *>(QString(), Qt::FindDirectChildrenOnly);
    // Made after every other control, so it is last in the tab chain: Tab goes on to the tree,
    // the first, and Shift+Tab from the tree comes back to it.
    edTreeFilter = place(new QLineEdit(central), "edTreeFilter", findFieldPlace.x(), findFieldPlace.y(),
                         findFieldPlace.width(), findFieldPlace.height());
    edTreeFilter->setPlaceholderText(QStringLiteral("Find: name, address, OS, comment, service"));
    edTreeFilter->setClearButtonEnabled(true);
    edTreeFilter->setVisible(false);
    m_clientAnchors->anchor(edTreeFilter, Anchor::Left | Anchor::Top);
    edTreeFilter->installEventFilter(this);
}

void TRackmereForm::connectShortcuts()
{
    const auto onKeys = [this](const QKeySequence &keys, QWidget *scope, Qt::ShortcutContext context,
                               const std::function<void()> &handler) {
        auto *shortcut = new QShortcut(keys, scope);
        shortcut->setContext(context);
        if (context == Qt::WindowShortcut)
            m_windowKeys.push_back(keys);
        connect(shortcut, &QShortcut::activated, this, handler);
    };
    onKeys(QKeySequence::Find, this, Qt::WindowShortcut, guarded(this, &TRackmereForm::FindShortcut));
    connect(edTreeFilter, &QLineEdit::textChanged, this, guarded(this, &TRackmereForm::edTreeFilterChange));
    connect(edTreeFilter, &QLineEdit::returnPressed, this, guarded(this, &TRackmereForm::edTreeFilterReturn));

    // A key presses its button, and only when a user could: a disabled or hidden button (such as
    // "save changes" after a removal) ignores it.
    const auto pressOnKeys = [&](QPushButton *button, const QKeySequence &keys) {
        onKeys(keys, this, Qt::WindowShortcut, [button]() {
            if (button->isVisible())
                button->click();
        });
        button->setToolTip(keys.toString(QKeySequence::NativeText));
    };
    pressOnKeys(btnAddConn, QKeySequence(Qt::CTRL | Qt::Key_N));
    pressOnKeys(btnSaveChanges, QKeySequence(Qt::CTRL | Qt::Key_S));
    pressOnKeys(btnExportList, QKeySequence(Qt::CTRL | Qt::Key_E));

    // Delete removes only from the tree: everywhere else it deletes text.
    const QKeySequence deleteKey(Qt::Key_Delete);
    onKeys(deleteKey, TreeView1, Qt::WidgetShortcut, guarded(this, &TRackmereForm::DeleteShortcut));
    btnRemoveConn->setToolTip(deleteKey.toString(QKeySequence::NativeText));

    mnuAbout->setShortcut(QKeySequence(Qt::Key_F1));

    // An edit takes some of these keys for its own (Ctrl+E moves to the end of the line): asked
    // first, it would keep them from the window. The window's keys are seen before any edit.
    qApp->installEventFilter(this);
}

bool TRackmereForm::isWindowKey(QObject *receiver, const QKeyEvent *event) const
{
    const auto *widget = qobject_cast<const QWidget *>(receiver);
    if (!widget || widget->window() != this)
        return false;
    const QKeySequence pressed(event->keyCombination());
    return std::find(m_windowKeys.begin(), m_windowKeys.end(), pressed) != m_windowKeys.end();
}

void TRackmereForm::DeleteShortcut()
{
    // No removal while a label is being edited (its editor has the focus then anyway).
    if (!TreeView1->isEditingLabel())
        btnRemoveConn->click();
}

void TRackmereForm::FindShortcut()
{
    if (!m_findShown) {
        // Read first: if the data cannot be read, the box says why and nothing changes.
        ensureFindData();
        m_findShown = true;
        m_clientAnchors->setDesignGeometry(TreeView1, treePlaceBelowFindField);
        edTreeFilter->setVisible(true);
    }
    edTreeFilter->setFocus(Qt::ShortcutFocusReason);
    edTreeFilter->selectAll();
}

void TRackmereForm::readFindData(std::vector<qint64> ids)
{
    m_serverFilter.setData(std::move(ids),
                           [this](const db::MatchTextsRow &onRow) { m_store->readMatchTexts(onRow); });
    m_findDataCurrent = true;
}

void TRackmereForm::ensureFindData()
{
    // Finding looks at every server, so the tree must hold them all.
    finishServerTreeRead();
    if (!m_findDataCurrent || !m_serverFilter.hasData())
        readFindData(m_treeModel->storageIds());
}

void TRackmereForm::edTreeFilterChange()
{
    if (!m_findShown)
        return;
    // A server kept for being just saved or added goes once the words change.
    m_serverFilter.clearPinned();
    try {
        ensureFindData();
    } catch (...) {
        hideTreeFilter();
        throw;
    }
    showFoundRows(true);
}

void TRackmereForm::showFoundRows(bool keepSelection)
{
    const QModelIndex selected = keepSelection ? selectedNode() : QModelIndex();
    const bool rootSelected = selected.isValid() && selected == m_treeModel->rootIndex();
    const QVariant selectedId = selected.data(ServerTreeModel::IdRole);

    m_treeModel->showRows(m_findShown ? m_serverFilter.rowsToShow(edTreeFilter->text()) : std::nullopt);
    TreeView1->expand(m_treeModel->rootIndex());

    // The node the user selected stays selected while it is shown.
    const QModelIndex again = rootSelected           ? m_treeModel->rootIndex()
                              : selectedId.isValid() ? m_treeModel->nodeOfServer(selectedId.toLongLong())
                                                     : QModelIndex();
    if (again.isValid())
        TreeView1->selectionModel()->setCurrentIndex(again, QItemSelectionModel::ClearAndSelect);
}

void TRackmereForm::edTreeFilterReturn()
{
    if (!m_treeClickBound)
        return;
    const std::optional<quint32> row = m_serverFilter.firstMatch(edTreeFilter->text());
    const QModelIndex node = row ? m_treeModel->nodeOfStorageRow(*row) : QModelIndex();
    if (!node.isValid())
        return;
    TreeView1->selectionModel()->setCurrentIndex(node, QItemSelectionModel::ClearAndSelect);
    TreeView1->scrollTo(node);
    ServerTreeClick();
}

void TRackmereForm::hideTreeFilter()
{
    if (!m_findShown)
        return;
    m_findShown = false;
    edTreeFilter->setVisible(false);
    edTreeFilter->clear();
    m_serverFilter.clearPinned();
    m_clientAnchors->setDesignGeometry(TreeView1, treePlace);
    if (!m_treeModel->showsAllRows())
        showFoundRows(true);
}

void TRackmereForm::hideEmptyTreeFilterLeft()
{
    if (m_findShown && edTreeFilter->text().isEmpty() && !edTreeFilter->hasFocus())
        hideTreeFilter();
}

bool TRackmereForm::eventFilter(QObject *watched, QEvent *event)
{
    // Left unaccepted, the key goes to the window's shortcut.
    if (event->type() == QEvent::ShortcutOverride && isWindowKey(watched, static_cast<QKeyEvent *>(event)))
        return true;
    if (watched == edTreeFilter) {
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
            runGuarded([this]() {
                hideTreeFilter();
                TreeView1->setFocus(Qt::OtherFocusReason);
            });
            return true;
        }
        if (event->type() == QEvent::FocusOut) {
            // Leaving for another window keeps the field. Otherwise it goes once the event that
            // moved the focus is done, so a click on the tree lands on the node under the mouse.
            const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
            if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason)
                QMetaObject::invokeMethod(this, guarded(this, &TRackmereForm::hideEmptyTreeFilterLeft),
                                          Qt::QueuedConnection);
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void TRackmereForm::findAfterRebuild()
{
    if (!m_findShown) {
        // Read again at the next find; until then the memory is free.
        m_serverFilter.clear();
        return;
    }
    // A server that was not in the tree before was just added: it stays until the words change.
    std::vector<qint64> ids = m_treeModel->storageIds();
    m_serverFilter.pinServersNotIn(ids);
    try {
        readFindData(std::move(ids));
    } catch (...) {
        hideTreeFilter();
        throw;
    }
    showFoundRows(false);
}

void TRackmereForm::findAfterSave(const db::ServerRecord &server)
{
    if (!m_findShown) {
        m_serverFilter.clear();
        m_findDataCurrent = false;
        return;
    }
    // The saved server stays in the tree until the words change, whether it still matches or not.
    m_serverFilter.pin(server.id);
    // A save that keeps the tree does not read the match data again: the server's texts are
    // what was just stored (less trailing blanks, which no word contains).
    QStringList texts = {server.nickname};
    for (const db::Field &field : server.fields)
        texts << field.value_or(QString());
    for (const db::ServiceRecord &service : server.services)
        texts << service.name.value_or(QString()) << service.port.value_or(QString())
              << service.comment.value_or(QString());
    m_serverFilter.replaceServer(server.id, texts);
}
