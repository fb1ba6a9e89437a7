#pragma once

#include <QCommandLineParser>

#include <optional>

namespace options {

// Parses a program's own arguments before any application object exists, so that --help,
// --version and a mistake are answered on a terminal without a display and never open a
// window. Adds --help and --version to the parser, and Qt's own options (-platform, -style, …)
// hidden, so they pass through untouched for QApplication to take from argv afterwards.
//
// Returns the exit status when the program is to end now: 0 after printing the help or the
// version on standard output, 2 after printing the mistake and the usage on standard error.
// Returns nothing when the program is to go on; the parser then holds the values.
std::optional<int> parseOrAnswer(QCommandLineParser &parser, int argc, char **argv);

} // namespace options
