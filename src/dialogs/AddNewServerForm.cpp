/*
 * Builds the dialog that collects a new server's nickname, five further fields and comment, and
 * writes them through a store it owns. The constructor lays out the widgets at fixed positions and
 * connects two signals: editing the nickname decides whether the add button is enabled, and
 * clicking the button fills a ServerRecord and hands it to the store. A nickname already in use
 * brings up a notice and leaves the dialog open. After a successful add, the main window is sent
 * an event and the dialog closes as accepted.
 */
#include "AddNewServerForm.h"

#include "core/Text.h"
#include "widgets/CommentText.h"
#include "widgets/ErrorHandler.h"
#include "widgets/MsgHelpers.h"
#include "widgets/Placement.h"
#include "widgets/Style.h"
#include "widgets/UpdateTreeEvent.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>

namespace {

// The hint is placeholder text only: an edit left untouched still returns empty text, so a hint
// never reaches the record. The rect reads x, y, width, height, so {109, 12, 212, 21} spans x 109
// to 320.
QLineEdit *addEdit(QWidget *parent, const char *name, QRect rect, const QString &hint)
{
    auto *edit = place(new QLineEdit(parent), name, rect.x(), rect.y(), rect.width(), rect.height());
    edit->setPlaceholderText(hint);
    keepWholeValues(edit);
    return edit;
}

} // namespace

// The store opens its connection at its first read or write, so a file that cannot be opened shows
// up when a server is added, not here.
TAddServerForm::TAddServerForm(const QString &databaseFile, QWidget *mainWindow)
    : TAddServerForm(db::openServerStore(databaseFile), mainWindow)
{
}

// Takes over the store. The main window is both the dialog's parent and the receiver of the tree
// event, so it must still exist when a server is added.
TAddServerForm::TAddServerForm(std::unique_ptr<db::ServerStore> store, QWidget *mainWindow)
    : QDialog(mainWindow, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                              Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      m_mainWindow(mainWindow), m_store(std::move(store))
{
    setObjectName(QStringLiteral("TAddServerForm"));
    setWindowTitle(QStringLiteral("Add A New Server"));
    setFont(windowFont());
    setFixedSize(344, 343);

    placeLabel(this, "Label1", 8, 15, QStringLiteral("Displayed name:"));
    placeLabel(this, "Label9", 8, 48, QStringLiteral("Primary Domain:"));
    placeLabel(this, "Label10", 283, 47, QStringLiteral("(optional)"));
    placeLabel(this, "Label2", 7, 80, QStringLiteral("IPv4 Address:"));
    placeLabel(this, "Label3", 283, 79, QStringLiteral("(optional)"));
    placeLabel(this, "Label4", 8, 112, QStringLiteral("IPv6 Address:"));
    placeLabel(this, "Label5", 283, 111, QStringLiteral("(optional)"));
    placeLabel(this, "Label6", 8, 144, QStringLiteral("Operating System:"));
    placeLabel(this, "Label7", 283, 144, QStringLiteral("(optional)"));
    placeLabel(this, "Label8", 8, 176, QStringLiteral("Comment:"));

    etNickname = addEdit(this, "etNickname", {109, 12, 212, 21},
                         QStringLiteral("Enter an unique name for this server."));
    // The selection stays visible when the edit loses focus.
    QPalette keepSelection = etNickname->palette();
    keepSelection.setColor(QPalette::Inactive, QPalette::Highlight,
                           keepSelection.color(QPalette::Active, QPalette::Highlight));
    keepSelection.setColor(QPalette::Inactive, QPalette::HighlightedText,
                           keepSelection.color(QPalette::Active, QPalette::HighlightedText));
    etNickname->setPalette(keepSelection);
    etDomain = addEdit(this, "etDomain", {109, 44, 164, 21}, QStringLiteral("This server's primary domain."));
    etIPv4 = addEdit(this, "etIPv4", {109, 77, 124, 21}, QStringLiteral("Enter IPv4 here."));
    etIPv4->setFont(fixedFont());
    etIPv6 = addEdit(this, "etIPv6", {109, 109, 124, 21}, QStringLiteral("Enter IPv6 here."));
    etIPv6->setFont(fixedFont());
    etOS = addEdit(this, "etOS", {109, 141, 164, 21}, QStringLiteral("This server's operating system."));

    etComment = new QPlainTextEdit(this);
    etComment->setObjectName(QStringLiteral("etComment"));
    etComment->setGeometry(109, 173, 220, 124);
    etComment->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    etComment->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    etComment->setLineWrapMode(QPlainTextEdit::NoWrap);
    // Tab moves on to the add button instead of inserting a tab character, which the tab order
    // below relies on.
    etComment->setTabChangesFocus(true);

    btnAddServer = new QPushButton(QStringLiteral("Add this server"), this);
    btnAddServer->setObjectName(QStringLiteral("btnAddServer"));
    btnAddServer->setGeometry(247, 310, 89, 25);
    // The nickname starts empty and no textChanged has fired yet, so the disabled state has to be
    // set by hand.
    btnAddServer->setEnabled(false);
    // No default button: Enter does not add the server.
    btnAddServer->setAutoDefault(false);
    btnAddServer->setDefault(false);

    // Each call places its second widget right after its first, so the pairs have to be chained
    // from top to bottom.
    setTabOrder(etNickname, etDomain);
    setTabOrder(etDomain, etIPv4);
    setTabOrder(etIPv4, etIPv6);
    setTabOrder(etIPv6, etOS);
    setTabOrder(etOS, etComment);
    setTabOrder(etComment, btnAddServer);

    // textChanged also fires when code sets the text, so the button follows the nickname however
    // it changes.
    connect(etNickname, &QLineEdit::textChanged, this, guarded(this, &TAddServerForm::etNicknameChange));
    connect(btnAddServer, &QPushButton::clicked, this, guarded(this, &TAddServerForm::btnAddServerClick));
}

void TAddServerForm::keyPressEvent(QKeyEvent *event)
{
    // The dialog has no default and no cancel button: Enter adds nothing, Escape closes nothing.
    switch (event->key()) {
    case Qt::Key_Escape:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        event->accept();
        return;
    default:
        QDialog::keyPressEvent(event);
    }
}

void TAddServerForm::etNicknameChange()
{
    btnAddServer->setEnabled(!db::isBlank(etNickname->text()));
}

void TAddServerForm::btnAddServerClick()
{
    db::ServerRecord server;
    // The nickname goes to the store as typed; nothing here trims it.
    server.nickname = etNickname->text();
    // The window always stores text, never NULL.
    server.fields = {etDomain->text(), etIPv4->text(), etIPv6->text(), etOS->text(),
                     commentTextOf(etComment)};
    // False means the nickname is taken and nothing was written. If the call throws instead, both
    // the event and accept() are skipped.
    if (!m_store->addServer(server)) {
        showDuplicateNicknameNotice();
        return;
    }
    // The event queue takes ownership and deletes the event after delivery, so it must be
    // allocated with new.
    QCoreApplication::postEvent(m_mainWindow, new UpdateTreeEvent(UpdateTreeEvent::requestText()));
    accept();
}

void showDuplicateNicknameNotice()
{
    // No parent: the box is centred on the screen's work area, not over the dialog.
    const auto box =
        plainMessageBox(QMessageBox::Information, QStringLiteral("Information"),
                        QStringLiteral("Server nicknames have to be unique (for now) - sorry!"), nullptr);
    box->addButton(QMessageBox::Ok);
    // Blocks until the box is closed; the user then returns to the dialog with the entered values
    // intact.
    box->exec();
}
