#pragma once

#include <QStringList>

namespace tool {

// The exit statuses of rackmere-cli.
enum ExitStatus
{
    ExitDone = 0,
    ExitBadInput = 1, // bad input or a failed check; nothing was written
    ExitUsage = 2,
    ExitInventory = 3,   // the inventory could not be opened, read or written
    ExitDestination = 4, // the output file or the backup destination could not be written
    ExitConflict = 5,    // others kept changing the same servers at the same moment; nothing was written
};

// Runs the command named in arguments (arguments[0] is the program) and returns the exit
// status. Data goes to standard output, messages to standard error.
int runCommandLine(const QStringList &arguments);

} // namespace tool
