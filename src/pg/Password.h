#pragma once

#include "Connection.h"

#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace pg {

// Asks a person for the password a server wants when neither the URI nor libpq's own sources
// hold one, and keeps each password given, in memory only, for the next connections to the
// same inventory.
class PasswordPrompt
{
public:
    // Asks for the password of user for the inventory (named without any password); nothing when
    // the person declined.
    using Ask = std::function<std::optional<QString>(const QString &user, const QString &inventory)>;
    explicit PasswordPrompt(Ask ask) : m_ask(std::move(ask)) {}

    // A connection to uri with the password kept for it, or else as libpq's sources allow,
    // asking once when the server wants a password none of them holds. Throws ConnectionFailed
    // as Connection does; a password the server refuses is not kept.
    std::unique_ptr<Connection> connect(const QString &uri);
    // The same in the background, with the password kept for uri, if any; never asks.
    std::unique_ptr<PendingConnection> startConnecting(const QString &uri);

private:
    Ask m_ask;
    std::map<QString, QString> m_passwords;
};

// The prompt of connections made without one of their own: none until the program sets one.
void setDefaultPasswordPrompt(std::shared_ptr<PasswordPrompt> prompt);

// A connection to uri through prompt, or through the default prompt when it is null.
std::unique_ptr<Connection> connect(const QString &uri, PasswordPrompt *prompt = nullptr);
// The same in the background, never asking for a password.
std::unique_ptr<PendingConnection> startConnecting(const QString &uri, PasswordPrompt *prompt = nullptr);

} // namespace pg
