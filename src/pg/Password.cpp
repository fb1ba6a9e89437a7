/*
 * Opens connections with passwords a person gave, kept per exact URI string. The free functions
 * choose the caller's prompt, else the shared default; with neither, the URI connects without one.
 * Only a successful blocking connect adds to the kept passwords, which background connects then
 * read.
 */
#include "Password.h"

#include "InventoryName.h"

namespace pg {

namespace {

std::shared_ptr<PasswordPrompt> &defaultPrompt()
{
    static std::shared_ptr<PasswordPrompt> prompt;
    return prompt;
}

} // namespace

std::unique_ptr<Connection> PasswordPrompt::connect(const QString &uri)
{
    const auto kept = m_passwords.find(uri);
    if (kept != m_passwords.end()) {
        try {
            return std::make_unique<Connection>(uri, kept->second);
        } catch (const PasswordRefused &) {
            // Changed on the server meanwhile: the next connection asks again.
            m_passwords.erase(uri);
            throw;
        }
    }
    try {
        return std::make_unique<Connection>(uri);
    } catch (const PasswordNeeded &needed) {
        const std::optional<QString> given = m_ask ? m_ask(needed.user(), redacted(uri)) : std::nullopt;
        // Declined or empty: the caller gets the original PasswordNeeded, and nothing is kept.
        if (!given || given->isEmpty())
            throw;
        auto connection = std::make_unique<Connection>(uri, *given);
        // Reached only once the connection stands: a mistyped password throws above and is asked
        // for again next time.
        m_passwords[uri] = *given;
        return connection;
    }
}

std::unique_ptr<PendingConnection> PasswordPrompt::startConnecting(const QString &uri)
{
    const auto kept = m_passwords.find(uri);
    // Nothing is erased here: a kept password the server now refuses stays until connect() meets
    // the refusal.
    return Connection::start(uri, kept != m_passwords.end() ? kept->second : QString());
}

void setDefaultPasswordPrompt(std::shared_ptr<PasswordPrompt> prompt)
{
    defaultPrompt() = std::move(prompt);
}

std::unique_ptr<Connection> connect(const QString &uri, PasswordPrompt *prompt)
{
    if (!prompt)
        prompt = defaultPrompt().get();
    if (!prompt)
        return std::make_unique<Connection>(uri);
    return prompt->connect(uri);
}

std::unique_ptr<PendingConnection> startConnecting(const QString &uri, PasswordPrompt *prompt)
{
    if (!prompt)
        prompt = defaultPrompt().get();
    if (!prompt)
        return Connection::start(uri);
    return prompt->startConnecting(uri);
}

} // namespace pg
