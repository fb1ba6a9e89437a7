#pragma once

#include <QString>

// How a start from the menu finds the window that already has its inventory open: that window
// listens on a local socket named after the file, and the start asks it to come to the front.
namespace db {

// The socket's name, as QLocalServer and QLocalSocket take it: one per file, whatever path or
// link led to it, and one per user. It lives in $XDG_RUNTIME_DIR, which only its user can
// enter; without one, in the temporary folder with the user's id in the name. Empty when file
// does not exist.
QString openWindowSocket(const QString &file);

// What a start sends to ask for the window, and what the window answers once it asked the
// desktop to bring it forward. A start that only looks whether anybody listens sends nothing.
inline constexpr char RaiseRequest[] = "raise\n";
inline constexpr char RaiseAnswer[] = "raised\n";

} // namespace db
