#pragma once

#include "platform/HttpClient.h"

#include <BuildSettings.h>

#include <QString>

// The web addresses of the help menu, fixed at build time; tests hand in their own.
struct AppSettings
{
    QString eventPageUrl = QStringLiteral(RACKMERE_EVENT_PAGE_URL);
    QString licenseTextUrl = QStringLiteral(RACKMERE_LICENSE_TEXT_URL);
    QString licensePageUrl = QStringLiteral(RACKMERE_LICENSE_PAGE_URL);
    platform::HttpTimeouts httpTimeouts;
};
