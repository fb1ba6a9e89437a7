#pragma once

#include <QString>

#include <functional>

// The application title: the program file's name cut at its first full stop, every
// character after the first in lower case.
QString applicationTitle();
QString applicationTitleFor(const QString &programFileName);

// The error box's text: the message with a full stop appended, unless it already ends in
// one or in a character of lower code.
QString errorBoxText(const QString &message);

// The one default handler for errors that leave an event handler: an error box with the
// message, owned by the active window and titled with the application title.
void showErrorBox(const QString &message);

// Runs one event handler; an error it raises is shown by the default handler and the
// program goes on. Errors never unwind through Qt's own frames.
void runGuarded(const std::function<void()> &handler);

// A slot-compatible wrapper around a member handler that runs it through runGuarded.
template <typename Object> auto guarded(Object *object, void (Object::*handler)())
{
    return [object, handler]() { runGuarded([object, handler]() { (object->*handler)(); }); };
}
