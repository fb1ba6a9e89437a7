#include "HttpClient.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QLibrary>
#include <QStringDecoder>
#include <QTimer>

#include <curl/curl.h>

#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace platform {

HttpError::HttpError(const QString &message) : std::runtime_error(message.toStdString()) {}

namespace {

// ---------------------------------------------------------------------------------------
// Character set of a body

bool isHttpSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f';
}

qsizetype skipSpaces(const QByteArray &text, qsizetype pos)
{
    while (pos < text.size() && isHttpSpace(text.at(pos)))
        ++pos;
    return pos;
}

bool matchesAt(const QByteArray &text, qsizetype pos, QByteArrayView word)
{
    return pos >= 0 && word.size() <= text.size() - pos &&
           qstrnicmp(text.constData() + pos, word.data(), size_t(word.size())) == 0;
}

struct MediaType
{
    QByteArray type;    // lower case, without parameters
    QByteArray charset; // as written, empty when not given
};

// Content-Type: type/subtype *( ";" name "=" ( token / quoted-string ) )
MediaType parseContentType(const QByteArray &value)
{
    MediaType result;
    qsizetype pos = value.indexOf(';');
    result.type = value.left(pos < 0 ? value.size() : pos).trimmed().toLower();
    if (pos < 0)
        return result;
    while (pos < value.size()) {
        pos = skipSpaces(value, pos + 1); // past the ';'
        const qsizetype nameStart = pos;
        while (pos < value.size() && value.at(pos) != '=' && value.at(pos) != ';')
            ++pos;
        const QByteArray name = value.mid(nameStart, pos - nameStart).trimmed();
        if (pos >= value.size() || value.at(pos) == ';')
            continue;
        pos = skipSpaces(value, pos + 1); // past the '='
        QByteArray parameter;
        if (pos < value.size() && value.at(pos) == '"') {
            for (++pos; pos < value.size() && value.at(pos) != '"'; ++pos) {
                if (value.at(pos) == '\\' && pos + 1 < value.size())
                    ++pos;
                parameter += value.at(pos);
            }
            pos = value.indexOf(';', pos);
            if (pos < 0)
                pos = value.size();
        } else {
            const qsizetype valueStart = pos;
            while (pos < value.size() && value.at(pos) != ';')
                ++pos;
            parameter = value.mid(valueStart, pos - valueStart).trimmed();
        }
        if (result.charset.isEmpty() && name.compare("charset", Qt::CaseInsensitive) == 0)
            result.charset = parameter.trimmed();
    }
    return result;
}

bool isHtmlType(const QByteArray &type)
{
    return type == "text/html" || type == "application/xhtml+xml";
}

bool isXmlType(const QByteArray &type)
{
    return type == "text/xml" || type == "application/xml" || type.endsWith("+xml");
}

// Reads an attribute value or a declaration's pseudo-attribute value starting at pos:
// quoted with ' or ", or up to a blank or the end of the tag.
QByteArray readValue(const QByteArray &text, qsizetype &pos)
{
    QByteArray value;
    if (pos < text.size() && (text.at(pos) == '"' || text.at(pos) == '\'')) {
        const char quote = text.at(pos++);
        while (pos < text.size() && text.at(pos) != quote)
            value += text.at(pos++);
        ++pos;
    } else {
        while (pos < text.size() && !isHttpSpace(text.at(pos)) && text.at(pos) != '>')
            value += text.at(pos++);
    }
    return value;
}

// The charset=X inside a meta element's content attribute, e.g. "text/html; charset=X".
QByteArray charsetInMetaContent(const QByteArray &content)
{
    for (qsizetype pos = 0; pos + 7 <= content.size(); ++pos) {
        if (!matchesAt(content, pos, "charset"))
            continue;
        qsizetype valuePos = skipSpaces(content, pos + 7);
        if (valuePos >= content.size() || content.at(valuePos) != '=')
            continue;
        valuePos = skipSpaces(content, valuePos + 1);
        QByteArray value;
        const bool quoted =
            valuePos < content.size() && (content.at(valuePos) == '"' || content.at(valuePos) == '\'');
        const char quote = quoted ? content.at(valuePos++) : '\0';
        while (valuePos < content.size()) {
            const char c = content.at(valuePos++);
            if (quoted ? c == quote : (isHttpSpace(c) || c == ';'))
                break;
            value += c;
        }
        return value;
    }
    return {};
}

// <meta charset="X"> or <meta http-equiv="Content-Type" content="...; charset=X"> in head.
QByteArray charsetInHtml(const QByteArray &head)
{
    for (qsizetype tag = 0; (tag = head.indexOf('<', tag)) >= 0; ++tag) {
        if (!matchesAt(head, tag, "<meta") || tag + 5 >= head.size() ||
            !(isHttpSpace(head.at(tag + 5)) || head.at(tag + 5) == '/'))
            continue;
        QByteArray charset;
        QByteArray content;
        bool contentTypeEquiv = false;
        qsizetype pos = tag + 5;
        while (pos < head.size() && head.at(pos) != '>') {
            while (pos < head.size() && (isHttpSpace(head.at(pos)) || head.at(pos) == '/'))
                ++pos;
            const qsizetype nameStart = pos;
            while (pos < head.size() && !isHttpSpace(head.at(pos)) && head.at(pos) != '=' &&
                   head.at(pos) != '>' && head.at(pos) != '/')
                ++pos;
            const QByteArray name = head.mid(nameStart, pos - nameStart).toLower();
            pos = skipSpaces(head, pos);
            QByteArray value;
            if (pos < head.size() && head.at(pos) == '=') {
                pos = skipSpaces(head, pos + 1);
                value = readValue(head, pos);
            }
            if (name == "charset")
                charset = value.trimmed();
            else if (name == "content")
                content = value;
            else if (name == "http-equiv")
                contentTypeEquiv = value.trimmed().compare("content-type", Qt::CaseInsensitive) == 0;
            else if (name.isEmpty() && pos < head.size() && head.at(pos) != '>')
                ++pos; // a stray character; step over it rather than loop on it
        }
        if (!charset.isEmpty())
            return charset;
        if (contentTypeEquiv) {
            const QByteArray fromContent = charsetInMetaContent(content).trimmed();
            if (!fromContent.isEmpty())
                return fromContent;
        }
    }
    return {};
}

// The encoding="X" of an XML declaration at the start of head.
QByteArray charsetInXmlDeclaration(const QByteArray &head)
{
    qsizetype pos = head.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    pos = skipSpaces(head, pos);
    if (!head.mid(pos).startsWith("<?xml") || pos + 5 >= head.size() || !isHttpSpace(head.at(pos + 5)))
        return {};
    const qsizetype end = head.indexOf("?>", pos);
    if (end < 0)
        return {};
    const QByteArray declaration = head.mid(pos, end - pos);
    const qsizetype encoding = declaration.indexOf("encoding");
    if (encoding < 0)
        return {};
    qsizetype valuePos = skipSpaces(declaration, encoding + 8);
    if (valuePos >= declaration.size() || declaration.at(valuePos) != '=')
        return {};
    valuePos = skipSpaces(declaration, valuePos + 1);
    return readValue(declaration, valuePos).trimmed();
}

// ---------------------------------------------------------------------------------------
// libcurl

// Every function of libcurl the fetch calls, resolved at run time. Each pointer has the type
// of the function in curl's own header, so the compiler still checks every call.
struct Curl
{
    decltype(&::curl_global_init) globalInit = nullptr;
    decltype(&::curl_easy_init) easyInit = nullptr;
    decltype(&::curl_easy_cleanup) easyCleanup = nullptr;
    decltype(&::curl_easy_setopt) easySetopt = nullptr;
    decltype(&::curl_easy_perform) easyPerform = nullptr;
    decltype(&::curl_easy_getinfo) easyGetinfo = nullptr;
    decltype(&::curl_easy_strerror) easyStrerror = nullptr;
    decltype(&::curl_slist_append) slistAppend = nullptr;
    decltype(&::curl_slist_free_all) slistFreeAll = nullptr;
    bool started = false; // curl_global_init succeeded
};

QString libraryFileName(const HttpLibrary &library)
{
    return QStringLiteral("lib%1.so.%2").arg(library.name).arg(library.majorVersion);
}

// QLibrary keeps no reason for a symbol it cannot find: the function's name is the reason.
template <typename Function>
void resolve(QLibrary &library, const QString &fileName, const char *symbol, Function &pointer)
{
    pointer = reinterpret_cast<Function>(library.resolve(symbol));
    if (!pointer)
        throw HttpError(QStringLiteral("The HTTP library %1 lacks the function %2.")
                            .arg(fileName, QLatin1StringView(symbol)));
}

// One token names both the symbol looked up and the type it is given, so the two cannot drift
// apart.
#define RACKMERE_RESOLVE_CURL(member, function)                                                              \
    resolve<decltype(&::function)>(library, fileName, #function, curl.member)

// The library, loaded and started at its first use and then kept: it is never unloaded, nor
// curl_global_cleanup called, since a fetch given up on may still be finishing on its own
// thread when the program ends. curl_global_init runs once, under the lock, before any
// thread is handed the functions. A library that failed to load is tried again next time.
const Curl &loadedCurl(const HttpLibrary &wanted)
{
    // Never destroyed, for the same reason.
    static std::mutex &mutex = *new std::mutex;
    static std::map<QString, Curl> &loaded = *new std::map<QString, Curl>;

    const QString fileName = libraryFileName(wanted);
    const std::lock_guard<std::mutex> lock(mutex);
    auto found = loaded.find(fileName);
    if (found == loaded.end()) {
        QLibrary library(wanted.name, wanted.majorVersion);
        library.setLoadHints(QLibrary::PreventUnloadHint);
        if (!library.load())
            throw HttpError(QStringLiteral("The HTTP library %1 could not be loaded: %2")
                                .arg(fileName, library.errorString()));
        Curl curl;
        RACKMERE_RESOLVE_CURL(globalInit, curl_global_init);
        RACKMERE_RESOLVE_CURL(easyInit, curl_easy_init);
        RACKMERE_RESOLVE_CURL(easyCleanup, curl_easy_cleanup);
        RACKMERE_RESOLVE_CURL(easySetopt, curl_easy_setopt);
        RACKMERE_RESOLVE_CURL(easyPerform, curl_easy_perform);
        RACKMERE_RESOLVE_CURL(easyGetinfo, curl_easy_getinfo);
        RACKMERE_RESOLVE_CURL(easyStrerror, curl_easy_strerror);
        RACKMERE_RESOLVE_CURL(slistAppend, curl_slist_append);
        RACKMERE_RESOLVE_CURL(slistFreeAll, curl_slist_free_all);
        curl.started = curl.globalInit(CURL_GLOBAL_DEFAULT) == CURLE_OK;
        found = loaded.emplace(fileName, curl).first;
    }
    if (!found->second.started)
        throw HttpError(QStringLiteral("The HTTP library could not be started."));
    return found->second;
}

#undef RACKMERE_RESOLVE_CURL

struct Transfer
{
    QByteArray body;
    QByteArray statusLine;
    bool expectingStatusLine = true;
    bool refusedStatus = false;
    bool bodyStarted = false;
    bool tooLarge = false;
};

// The status code, the second word of "HTTP/1.1 100 Continue"; 0 when there is none.
int statusCodeOf(const QByteArray &statusLine)
{
    const qsizetype space = statusLine.indexOf(' ');
    if (space < 0)
        return 0;
    return statusLine.mid(space + 1).trimmed().left(3).toInt();
}

// Only 100 Continue is skipped on the way to the real response; any other status of the 1xx
// range fails like every status outside 2xx.
bool isInterimStatus(const QByteArray &statusLine)
{
    return statusCodeOf(statusLine) == 100;
}

size_t onHeaderLine(char *buffer, size_t size, size_t count, void *userData)
{
    auto *transfer = static_cast<Transfer *>(userData);
    const size_t length = size * count;
    QByteArray line(buffer, static_cast<qsizetype>(length));
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    if (transfer->expectingStatusLine) {
        transfer->statusLine = line;
        transfer->expectingStatusLine = false;
        const int code = statusCodeOf(line);
        if (code >= 101 && code <= 199) {
            // libcurl would skip it as interim or switch protocols: stop here instead.
            transfer->refusedStatus = true;
            return 0;
        }
    } else if (line.isEmpty() && isInterimStatus(transfer->statusLine)) {
        // The end of an interim response such as 100 Continue; the real one follows.
        transfer->expectingStatusLine = true;
    }
    return length;
}

size_t onBodyData(char *data, size_t size, size_t count, void *userData)
{
    auto *transfer = static_cast<Transfer *>(userData);
    const size_t length = size * count;
    transfer->bodyStarted = true;
    if (static_cast<qsizetype>(length) > MaxBodyBytes - transfer->body.size()) {
        transfer->tooLarge = true;
        return 0; // less than given: libcurl aborts the transfer
    }
    transfer->body.append(data, static_cast<qsizetype>(length));
    return length;
}

template <typename Value> void setOption(const Curl &curl, CURL *handle, CURLoption option, Value value)
{
    const CURLcode result = curl.easySetopt(handle, option, value);
    if (result != CURLE_OK)
        throw HttpError(QString::fromLocal8Bit(curl.easyStrerror(result)));
}

QString tooLargeMessage()
{
    return QStringLiteral("The response is larger than 1 MB.");
}

// How long past its own time-out a transfer may take to report before the wait gives up,
// and how often the wait looks.
constexpr int GraceMilliseconds = 2000;
constexpr int PollMilliseconds = 15;

// The fetch itself, on whichever thread runs it.
QString performFetch(const QString &url, const HttpTimeouts &timeouts, const HttpLibrary &library)
{
    const Curl &curl = loadedCurl(library);
    const std::unique_ptr<CURL, decltype(curl.easyCleanup)> easy(curl.easyInit(), curl.easyCleanup);
    if (!easy)
        throw HttpError(QStringLiteral("The HTTP library could not be started."));
    CURL *const handle = easy.get();

    // Only these two beside Host, in this order; libcurl leaves out its own Accept when one
    // is given, and sends no User-Agent unless asked.
    curl_slist *headers = nullptr;
    for (const char *header : {"Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8",
                               "User-Agent: Mozilla/3.0 (compatible; Indy Library)"}) {
        curl_slist *const extended = curl.slistAppend(headers, header);
        if (!extended) {
            curl.slistFreeAll(headers);
            throw HttpError(QStringLiteral("Out of memory while preparing the request."));
        }
        headers = extended;
    }
    const std::unique_ptr<curl_slist, decltype(curl.slistFreeAll)> headerList(headers, curl.slistFreeAll);

    Transfer transfer;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    const QByteArray encodedUrl = url.toUtf8();

    setOption(curl, handle, CURLOPT_ERRORBUFFER, errorBuffer);
    setOption(curl, handle, CURLOPT_URL, encodedUrl.constData());
    setOption(curl, handle, CURLOPT_PROTOCOLS_STR, "http,https");
    setOption(curl, handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    setOption(curl, handle, CURLOPT_HTTPGET, 1L);
    setOption(curl, handle, CURLOPT_HTTPHEADER, headerList.get());
    setOption(curl, handle, CURLOPT_FOLLOWLOCATION, 0L);
    setOption(curl, handle, CURLOPT_NOSIGNAL, 1L);
    setOption(curl, handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeouts.connectMilliseconds));
    setOption(curl, handle, CURLOPT_TIMEOUT_MS, static_cast<long>(timeouts.totalMilliseconds));
    // Refuses early when Content-Length already says too much.
    setOption(curl, handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(MaxBodyBytes));
    // A proxy's answer to CONNECT is not the server's status line.
    setOption(curl, handle, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    setOption(curl, handle, CURLOPT_HEADERFUNCTION, onHeaderLine);
    setOption(curl, handle, CURLOPT_HEADERDATA, &transfer);
    setOption(curl, handle, CURLOPT_WRITEFUNCTION, onBodyData);
    setOption(curl, handle, CURLOPT_WRITEDATA, &transfer);

    const CURLcode result = curl.easyPerform(handle);

    long status = 0;
    curl.easyGetinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    const bool finalStatusReceived = !transfer.statusLine.isEmpty() && !isInterimStatus(transfer.statusLine);
    // A status outside 2xx says more than whatever went wrong with its body.
    if (transfer.refusedStatus || (finalStatusReceived && status != 0 && (status < 200 || status > 299)))
        throw HttpError(QString::fromLatin1(transfer.statusLine));
    if (transfer.tooLarge || result == CURLE_FILESIZE_EXCEEDED)
        throw HttpError(tooLargeMessage());
    // libcurl refuses a header line over its limit as if memory had run out.
    if (result == CURLE_OUT_OF_MEMORY && !transfer.bodyStarted)
        throw HttpError(QStringLiteral("The server's response header is too long."));
    if (result != CURLE_OK) {
        const QString message = errorBuffer[0] != '\0' ? QString::fromLocal8Bit(errorBuffer)
                                                       : QString::fromLocal8Bit(curl.easyStrerror(result));
        throw HttpError(message.trimmed());
    }

    const char *contentType = nullptr;
    curl.easyGetinfo(handle, CURLINFO_CONTENT_TYPE, &contentType);
    return decodeBody(transfer.body, contentType ? QByteArray(contentType) : QByteArray());
}

} // namespace

QString fetchText(const QString &url, const HttpTimeouts &timeouts, const HttpLibrary &library)
{
    // The transfer runs on a thread of its own, so a name lookup that hangs cannot freeze the
    // window: it keeps repainting, takes no input, and gives up once the whole budget is
    // spent, leaving the thread to finish on its own.
    struct Outcome
    {
        std::mutex mutex;
        bool done = false;
        QString text;
        std::exception_ptr error;
    };
    const auto outcome = std::make_shared<Outcome>();
    std::thread([outcome, url, timeouts, library]() {
        QString text;
        std::exception_ptr error;
        try {
            text = performFetch(url, timeouts, library);
        } catch (...) {
            error = std::current_exception();
        }
        const std::lock_guard<std::mutex> lock(outcome->mutex);
        outcome->text = std::move(text);
        outcome->error = error;
        outcome->done = true;
    }).detach();

    const auto finished = [&outcome]() {
        const std::lock_guard<std::mutex> lock(outcome->mutex);
        return outcome->done;
    };
    QDeadlineTimer deadline(timeouts.totalMilliseconds + GraceMilliseconds);
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&]() {
        if (finished() || deadline.hasExpired())
            loop.quit();
    });
    poll.start(PollMilliseconds);
    if (!finished())
        loop.exec(QEventLoop::ExcludeUserInputEvents);

    const std::lock_guard<std::mutex> lock(outcome->mutex);
    if (!outcome->done)
        throw HttpError(QStringLiteral("The server did not answer within %1 seconds.")
                            .arg(timeouts.totalMilliseconds / 1000));
    if (outcome->error)
        std::rethrow_exception(outcome->error);
    return outcome->text;
}

QString decodeBody(const QByteArray &body, const QByteArray &contentType)
{
    const MediaType media = parseContentType(contentType);
    const bool html = isHtmlType(media.type);
    const bool xml = isXmlType(media.type);

    QByteArray charset;
    if (html || xml) {
        const QByteArray head = body.left(1024);
        if (xml)
            charset = charsetInXmlDeclaration(head);
        if (charset.isEmpty() && html)
            charset = charsetInHtml(head);
    }
    if (charset.isEmpty())
        charset = media.charset;
    if (charset.isEmpty()) {
        if (!media.type.startsWith("text/"))
            return QString::fromLatin1(body); // byte by byte
        charset = xml ? QByteArrayLiteral("US-ASCII") : QByteArrayLiteral("ISO-8859-1");
    }

    // Stateless: the body is all there is, so a character cut off at its end shows as a
    // replacement character instead of vanishing.
    QStringDecoder decoder(charset.constData(), QStringConverter::Flag::Stateless);
    if (!decoder.isValid())
        throw HttpError(QStringLiteral("The response names an unknown character set: %1")
                            .arg(QString::fromLatin1(charset)));
    return decoder.decode(body);
}

} // namespace platform
