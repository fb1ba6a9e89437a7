#pragma once

// Header-only, so that the bench, which builds without the tests, can use it too.

#include "platform/Shell.h"

#include <QStringList>

namespace testsupport {

// A shell that records what it was asked to start.
class RecordingShell : public platform::Shell
{
public:
    void openDocument(const QString &absolutePath) override { documents << absolutePath; }
    void openWebAddress(const QString &address) override { webAddresses << address; }
    QStringList documents;
    QStringList webAddresses;
    QStringList pings;

protected:
    void runPing(const QString &host, platform::AddressFamily family) override
    {
        pings << QStringLiteral("%1 %2").arg(
            QLatin1String(family == platform::AddressFamily::IPv4 ? "-4" : "-6"), host);
    }
};

} // namespace testsupport
