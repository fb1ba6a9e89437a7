#pragma once

#include "PingCommand.h"

#include <QString>

#include <stdexcept>

namespace platform {

// The desktop could not do what was asked: no program to open a file or address, no
// terminal, an address that cannot be opened. The message names what is missing.
class ShellError : public std::runtime_error
{
public:
    explicit ShellError(const QString &message);
};

// What the program asks of the desktop: open a file or a web address in its associated
// program, and start a continuous ping in a terminal window of its own. The main window
// talks only to this interface, so tests can record what would be started. A request that
// cannot be carried out throws ShellError: where the Windows shell shows its own box, the
// program shows one.
class Shell
{
public:
    virtual ~Shell() = default;
    virtual void openDocument(const QString &absolutePath) = 0;
    virtual void openWebAddress(const QString &address) = 0;
    // Starts a continuous ping of an edit's text, only when pingTarget() accepts it; a text
    // that could add an option or a command starts nothing.
    void startPing(const QString &fieldText, AddressFamily family);

protected:
    // host has passed pingTarget().
    virtual void runPing(const QString &host, AddressFamily family) = 0;
};

// The real desktop: the associated program through QDesktopServices, ping through the
// platform's terminal, started detached with an argument list (never through a shell).
class DesktopShell : public Shell
{
public:
    void openDocument(const QString &absolutePath) override;
    void openWebAddress(const QString &address) override;

protected:
    void runPing(const QString &host, AddressFamily family) override;
};

} // namespace platform
