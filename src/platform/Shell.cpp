/*
 * Carries out desktop requests and turns each refusal into a ShellError with text for the user.
 * Documents and web addresses go to QDesktopServices; a ping goes through startPing(), which
 * filters the text with pingTarget() before the virtual runPing() sees it. DesktopShell::runPing()
 * then has pingCommand() choose the terminal and starts it detached, so the ping outlives this
 * program.
 */
#include "Shell.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

namespace platform {

ShellError::ShellError(const QString &message) : std::runtime_error(message.toStdString()) {}

void Shell::startPing(const QString &fieldText, AddressFamily family)
{
    if (const auto host = pingTarget(fieldText))
        runPing(*host, family);
}

void DesktopShell::openDocument(const QString &absolutePath)
{
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(absolutePath)))
        throw ShellError(QStringLiteral("No program is set to open %1. Install a text editor and the "
                                        "desktop's opener (xdg-open, in xdg-utils), or choose a program "
                                        "for text files.")
                             .arg(QDir::toNativeSeparators(QFileInfo(absolutePath).fileName())));
}

void DesktopShell::openWebAddress(const QString &address)
{
    const QUrl url(address, QUrl::TolerantMode);
    if (!url.isValid() || url.host().isEmpty())
        throw ShellError(QStringLiteral("The address %1 cannot be opened in a web browser.").arg(address));
    if (!QDesktopServices::openUrl(url))
        throw ShellError(QStringLiteral("No program is set to open web addresses. Install a web browser and "
                                        "the desktop's opener (xdg-open, in xdg-utils)."));
}

void DesktopShell::runPing(const QString &host, AddressFamily family)
{
    // pingCommand() calls this finder on the Unix path alone; Windows and macOS have fixed
    // programs.
    const auto command = pingCommand(currentOsKind(), family, host, [](const QString &name) {
        return QStandardPaths::findExecutable(name);
    });
    if (!command)
        throw ShellError(
            QStringLiteral("No terminal program was found to run ping. Install one, for example xterm."));
    // An argument list, never a command line, so no shell ever reads the host.
    if (!QProcess::startDetached(command->program, command->arguments))
        throw ShellError(
            QStringLiteral("The terminal program %1 could not be started.").arg(command->program));
}

} // namespace platform
