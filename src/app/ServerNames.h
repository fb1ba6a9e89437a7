#pragma once

#include "db/ServerStore.h"

#include <QString>

#include <memory>
#include <optional>

// Server id to nickname, one entry per server of the last tree rebuild, in tree order. It
// shares the rebuild's list of servers with the tree rather than holding a copy.
class ServerNames
{
public:
    ServerNames() = default;
    explicit ServerNames(std::shared_ptr<const db::ServerNameList> servers);

    // An id that occurs a second time is an error (a damaged file): cuts the list before the
    // server that repeats it and returns the error's message.
    static std::optional<QString> cutAtRepeatedId(db::ServerNameList &servers);

    // The id of the first entry whose nickname equals text exactly.
    std::optional<qint64> idOf(const QString &text) const;
    // The list shared with the tree; none before the first rebuild.
    const db::ServerNameList *servers() const { return m_servers.get(); }

private:
    std::shared_ptr<const db::ServerNameList> m_servers;
};
