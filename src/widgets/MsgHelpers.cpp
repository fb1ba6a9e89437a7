#include "MsgHelpers.h"

#include "db/Text.h"

#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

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
                                             const QString &text, QWidget *parent)
{
    auto box = std::make_unique<QMessageBox>(icon, title, displayText(text), QMessageBox::NoButton, parent);
    box->setTextFormat(Qt::PlainText);
    return box;
}

ModalResult ShowMessageDialog(const QString &caption, const QString &text, MsgKind kind, MsgButtons buttons,
                              int helpContext)
{
    Q_UNUSED(helpContext)
    // A parent centres the box over the main window; without one Qt centres it on the
    // screen. Either way Qt keeps it on the desktop.
    const auto box = plainMessageBox(iconFor(kind), caption, text, messageDialogOwner());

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
