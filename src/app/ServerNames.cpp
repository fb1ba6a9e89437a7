#include "ServerNames.h"

#include <stdexcept>

void ServerNames::add(qint32 id, const QString &nickname)
{
    if (m_ids.contains(id))
        throw std::runtime_error(
            QStringLiteral("The server id %1 occurs twice in the database").arg(id).toStdString());
    m_ids.insert(id);
    m_entries.emplace_back(id, nickname);
}

std::optional<qint32> ServerNames::idOf(const QString &text) const
{
    for (const auto &[id, nickname] : m_entries) {
        if (nickname == text)
            return id;
    }
    return std::nullopt;
}

void ServerNames::reserve(qsizetype count)
{
    m_entries.reserve(size_t(count));
    m_ids.reserve(count);
}
