#include "Shell.h"

#include <QDesktopServices>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

namespace platform {

void DesktopShell::openDocument(const QString &absolutePath)
{
    QDesktopServices::openUrl(QUrl::fromLocalFile(absolutePath));
}

void DesktopShell::openWebAddress(const QString &address)
{
    QDesktopServices::openUrl(QUrl(address, QUrl::TolerantMode));
}

void Shell::startPing(const QString &fieldText, AddressFamily family)
{
    if (const auto host = pingTarget(fieldText))
        runPing(*host, family);
}

void DesktopShell::runPing(const QString &host, AddressFamily family)
{
    const auto command = pingCommand(currentOsKind(), family, host, [](const QString &name) {
        return QStandardPaths::findExecutable(name);
    });
    // Without a terminal, or when it fails to start, there is nothing more to do: the
    // user sees no window and can try again.
    if (!command)
        return;
    // An argument list, never a command line, so no shell ever reads the host.
    QProcess::startDetached(command->program, command->arguments);
}

} // namespace platform
