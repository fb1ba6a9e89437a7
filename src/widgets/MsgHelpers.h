#pragma once

#include <QFlags>
#include <QMessageBox>
#include <QString>

#include <memory>

class QWidget;

enum class MsgKind
{
    Error,
    Information,
    Confirmation
};

enum class MsgButton
{
    Ok = 0x1,
    Yes = 0x2,
    No = 0x4
};
Q_DECLARE_FLAGS(MsgButtons, MsgButton)
Q_DECLARE_OPERATORS_FOR_FLAGS(MsgButtons)

// The button that closed a box; Cancel when it was closed some other way.
enum class ModalResult
{
    Ok,
    Yes,
    No,
    Cancel
};

// The window message boxes are centred over. Until it is set (while the main window is
// being created) they are centred on the screen.
void setMessageDialogOwner(QWidget *mainWindow);
QWidget *messageDialogOwner();

// Shows a modal message box titled caption, with the kind's icon and the given buttons,
// and returns the button pressed. The text is always shown as plain text. The default
// button is OK where there is one, otherwise Yes; Escape answers No where there is one,
// otherwise OK.
ModalResult ShowMessageDialog(const QString &caption, const QString &text, MsgKind kind, MsgButtons buttons);

// Texts are stored with CR LF line breaks; a label wants plain LF.
QString displayText(const QString &text);

enum class BoxPlacement
{
    // Where Qt puts a box: over its parent, or on the screen's work area without one, wholly
    // on the screen.
    Toolkit,
    // Centred over the parent (on the screen without one), only its left and top edges kept
    // on the desktop.
    CentredOverParent
};

// The one place message boxes are built: the text is always shown as plain text, with its
// line breaks and without any password (db::withoutSecrets), the buttons (none yet) in a row
// centred under it. Every box of the program starts here.
std::unique_ptr<QMessageBox> plainMessageBox(QMessageBox::Icon icon, const QString &title,
                                             const QString &text, QWidget *parent,
                                             BoxPlacement placement = BoxPlacement::Toolkit);
