#pragma once

#include <QString>

namespace bench {

// The two servers that carry 50 services each; their nicknames sort next to each other, so
// both are on screen at once. Every other server has three services.
struct BusyServers
{
    QString first;
    QString second;
};

inline constexpr int busyServiceCount = 50;

// Creates the file at path from the program's schema and fills it with serverCount servers
// (the two busy ones included), inserted in an order unrelated to their nicknames. Field
// lengths are those of a real inventory. Throws std::runtime_error on any failure.
BusyServers createInventory(const QString &path, int serverCount);

} // namespace bench
