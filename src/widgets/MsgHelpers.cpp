#include "MsgHelpers.h"

#include "core/Secrets.h"
#include "core/Text.h"

#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>

namespace {

QPointer<QWidget> &owner()
{
    static QPointer<QWidget> mainWindow;
    return mainWindow;
}

QMessageBox::Icon iconFor(MsgKind kind)
{
    switch (kind) {
    case MsgKind::Error:
        return QMessageBox::Critical;
    case MsgKind::Information:
        return QMessageBox::Information;
    case MsgKind::Confirmation:
        return QMessageBox::Question;
    }
    return QMessageBox::NoIcon;
}

// A message dialog centred over the main window, or on the screen before there is one. Only
// its left and top edges are kept on the desktop: Qt's own placement would push the whole box
// onto the screen, away from the window it belongs to.
class CentredMessageBox : public QMessageBox
{
public:
    using QMessageBox::QMessageBox;

protected:
    void showEvent(QShowEvent *event) override
    {
        QMessageBox::showEvent(event); // settles the box's size
        const QWidget *over = parentWidget() ? parentWidget()->window() : nullptr;
        QScreen *screen = over ? over->screen() : QGuiApplication::primaryScreen();
        if (screen == nullptr)
            return;
        const QRect area = over ? over->frameGeometry() : screen->availableGeometry();
        QPoint topLeft = area.center() - QPoint(width() / 2, height() / 2);
        const QRect desktop = screen->availableVirtualGeometry();
        topLeft.setX(std::max(topLeft.x(), desktop.left()));
        topLeft.setY(std::max(topLeft.y(), desktop.top()));
        move(topLeft);
    }
};

} // namespace

void setMessageDialogOwner(QWidget *mainWindow)
{
    owner() = mainWindow;
}

QWidget *messageDialogOwner()
{
    return owner().data();
}

QString displayText(const QString &text)
{
    QString shown = text;
    shown.replace(db::lineBreak, QLatin1String("\n"));
    return shown;
}

std::unique_ptr<QMessageBox> plainMessageBox(QMessageBox::Icon icon, const QString &title,
                                             const QString &text, QWidget *parent, BoxPlacement placement)
{
    // No box shows a password, whatever the message quotes (libpq quotes what it misread).
    const QString shownTitle = db::withoutSecrets(title);
    const QString shownText = displayText(db::withoutSecrets(text));
    std::unique_ptr<QMessageBox> box;
    if (placement == BoxPlacement::CentredOverParent)
        box = std::make_unique<CentredMessageBox>(icon, shownTitle, shownText, QMessageBox::NoButton, parent);
    else
        box = std::make_unique<QMessageBox>(icon, shownTitle, shownText, QMessageBox::NoButton, parent);
    box->setTextFormat(Qt::PlainText);
    // The buttons sit in a row centred under the text.
    if (auto *buttons = box->findChild<QDialogButtonBox *>())
        buttons->setCenterButtons(true);
    return box;
}

ModalResult ShowMessageDialog(const QString &caption, const QString &text, MsgKind kind, MsgButtons buttons)
{
    const auto box =
        plainMessageBox(iconFor(kind), caption, text, messageDialogOwner(), BoxPlacement::CentredOverParent);

    QPushButton *ok = buttons.testFlag(MsgButton::Ok) ? box->addButton(QMessageBox::Ok) : nullptr;
    QPushButton *yes = buttons.testFlag(MsgButton::Yes) ? box->addButton(QMessageBox::Yes) : nullptr;
    QPushButton *no = buttons.testFlag(MsgButton::No) ? box->addButton(QMessageBox::No) : nullptr;
    box->setDefaultButton(ok ? ok : yes);
    box->setEscapeButton(no ? no : ok);

    box->exec();

    QAbstractButton *clicked = box->clickedButton();
    if (clicked == nullptr)
        return ModalResult::Cancel;
    if (clicked == ok)
        return ModalResult::Ok;
    if (clicked == yes)
        return ModalResult::Yes;
    if (clicked == no)
        return ModalResult::No;
    return ModalResult::Cancel;
}
