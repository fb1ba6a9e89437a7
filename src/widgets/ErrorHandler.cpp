/*
 * Turns exceptions from event handlers into a modal critical box, so that they go no further than
 * runGuarded(). The box takes its title from the program file's name, and its text is closed with
 * a full stop where the last character calls for one.
 */
#include "ErrorHandler.h"

#include "MsgHelpers.h"

#include <QApplication>
#include <QFileInfo>
#include <QMessageBox>

#include <exception>

QString applicationTitleFor(const QString &programFileName)
{
    QString title = QFileInfo(programFileName).fileName();
    const qsizetype dot = title.indexOf(QLatin1Char('.'));
    // A name without a full stop is kept whole.
    if (dot >= 0)
        title.truncate(dot);
    if (title.size() > 1)
        title = title.left(1) + title.mid(1).toLower();
    return title;
}

QString applicationTitle()
{
    return applicationTitleFor(QCoreApplication::applicationFilePath());
}

QString errorBoxText(const QString &message)
{
    // Compares character codes: "Failed" gains a full stop, "Failed!" and a text ending in ")" do
    // not.
    if (!message.isEmpty() && message.back() > QLatin1Char('.'))
        return message + QLatin1Char('.');
    return message;
}

void showErrorBox(const QString &message)
{
    QWidget *owner = QApplication::activeWindow();
    if (owner == nullptr)
        owner = messageDialogOwner();
    const auto box = plainMessageBox(QMessageBox::Critical, applicationTitle(), errorBoxText(message), owner);
    box->addButton(QMessageBox::Ok);
    box->exec();
}

void runGuarded(const std::function<void()> &handler)
{
    try {
        handler();
    } catch (const std::exception &error) {
        showErrorBox(QString::fromUtf8(error.what()));
    } catch (...) {
        showErrorBox(QStringLiteral("An unexpected error occurred"));
    }
}
