#pragma once

#include <QString>
#include <QtGlobal>

#include <stdexcept>

namespace tool {

// Why a copy was not made; nothing was written to the target. The message names the
// inventory at fault (a URI without its password) and why.
class CopyError : public std::runtime_error
{
public:
    enum Cause
    {
        Source,      // the inventory copied from could not be opened or read
        Target,      // the target could not be opened, made or written
        TargetTaken, // the target holds servers, or is a file that is no inventory
        Conflict,    // others kept writing the target's servers at the same moment
    };
    CopyError(Cause cause, const QString &message, bool busy = false);
    Cause cause() const { return m_cause; }
    // Another program holds the target file (the window).
    bool isBusy() const { return m_busy; }
    QString message() const { return QString::fromUtf8(what()); }

private:
    Cause m_cause;
    bool m_busy = false;
};

enum class WhenTargetHolds
{
    Refuse,
    // The target's servers are removed in the transaction that writes the copy.
    Replace,
};

struct Copied
{
    qint64 servers = 0;
    qint64 services = 0;
    // Services of no server, which no window shows and no export writes.
    qint64 servicesLeftOut = 0;
};

// Copies every server and service of the inventory from into the inventory to, keeping the
// servers' ids, so that a copy back gives the same tree and the same host aliases. Either may
// be a file or a PostgreSQL URI. The source is read as one state of it (on PostgreSQL a
// read-only snapshot); the target is written in one transaction: all of it or nothing. A file
// target that does not exist is made as create makes one, under a temporary name beside it and
// moved into place only when complete, never replacing a file that appeared meanwhile. A target
// that holds servers is refused unless whenHolds says to replace them. Throws CopyError.
Copied copyInventory(const QString &from, const QString &to, WhenTargetHolds whenHolds);

} // namespace tool
