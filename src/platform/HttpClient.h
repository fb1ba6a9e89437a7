#pragma once

#include <QByteArray>
#include <QString>

#include <stdexcept>

namespace platform {

// A failed fetch: no connection, a time-out, or a status outside 2xx (then the message is
// the status line as received).
class HttpError : public std::runtime_error
{
public:
    explicit HttpError(const QString &message);
};

struct HttpTimeouts
{
    int connectMilliseconds = 10000;
    int totalMilliseconds = 30000;
};

// The shared library that makes the requests: lib<name>.so.<majorVersion>. It is loaded at the
// first fetch rather than at start, since most runs never fetch and it brings dozens of
// libraries of its own. (Loaded at start they cost 9 -> 28 ms for a bare program; the first
// paint at 100,000 servers has about 5 ms to spare.)
struct HttpLibrary
{
    QString name = QStringLiteral("curl");
    int majorVersion = 4;
};

// The most body a fetch accepts; more is an error rather than a box no one can read.
inline constexpr qsizetype MaxBodyBytes = 1024 * 1024;

// One blocking HTTP/1.1 GET of url that sends only Host, Accept and User-Agent, follows no
// redirect, and returns the body decoded to text. A library that cannot be loaded, or lacks a
// function the fetch needs, is an HttpError that names it.
QString fetchText(const QString &url, const HttpTimeouts &timeouts = {}, const HttpLibrary &library = {});

// Decodes a body by its Content-Type: the charset it names; without one, text types as
// ISO-8859-1 (XML text types as US-ASCII) and other types byte by byte. An HTML or XML body
// that names its own charset wins. An unknown charset is an HttpError.
QString decodeBody(const QByteArray &body, const QByteArray &contentType);

} // namespace platform
