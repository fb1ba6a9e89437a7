#include "Secrets.h"

#include <QByteArray>
#include <QMutex>
#include <QMutexLocker>
#include <QtGlobal>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <utility>

namespace db {

namespace {

const QByteArray hidden = QByteArrayLiteral("***");

// What the process has learnt of passwords: the connection texts it was given, with where
// their passwords lie, and those passwords in every form a message may quote them.
struct Registry
{
    QMutex mutex;
    std::vector<QByteArray> options{QByteArrayLiteral("password"), QByteArrayLiteral("sslpassword")};
    std::vector<std::pair<QByteArray, std::vector<SecretRange>>> texts;
    std::vector<QByteArray> secrets;
};

Registry &registry()
{
    static Registry kept;
    return kept;
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// A byte of a word: a letter, a digit, '_', or part of a character beyond ASCII.
bool isWordByte(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
           byte == '_' || byte >= 0x80;
}

char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

bool startsWithAnyCase(QByteArrayView text, qsizetype at, QByteArrayView word)
{
    if (text.size() - at < word.size())
        return false;
    for (qsizetype i = 0; i < word.size(); ++i) {
        if (lower(text[at + i]) != word[i])
            return false;
    }
    return true;
}

bool sameAnyCase(QByteArrayView a, QByteArrayView b)
{
    return a.size() == b.size() && startsWithAnyCase(a, 0, b);
}

bool overlaps(qsizetype start, qsizetype size, const SecretRange &range)
{
    return start < range.start + range.size && range.start < start + size;
}

// Sorted by start, overlapping and touching ranges joined.
std::vector<SecretRange> merged(std::vector<SecretRange> ranges)
{
    std::sort(ranges.begin(), ranges.end(),
              [](const SecretRange &a, const SecretRange &b) { return a.start < b.start; });
    std::vector<SecretRange> joined;
    for (const SecretRange &range : ranges) {
        if (range.size <= 0)
            continue;
        if (!joined.empty() && range.start <= joined.back().start + joined.back().size) {
            SecretRange &last = joined.back();
            last.size = std::max(last.start + last.size, range.start + range.size) - last.start;
        } else {
            joined.push_back(range);
        }
    }
    return joined;
}

class SecretReader
{
public:
    SecretReader(QByteArrayView text, SecretsIn kind) : m_text(text), m_kind(kind)
    {
        Registry &known = registry();
        const QMutexLocker lock(&known.mutex);
        m_options = known.options;
    }

    std::vector<SecretRange> read()
    {
        // The URIs first: their parameters are read as a URI's, not as key=value pairs.
        std::vector<std::pair<qsizetype, qsizetype>> uris;
        for (qsizetype at = 0; at < m_text.size(); ++at) {
            qsizetype prefix = 0;
            if (startsWithAnyCase(m_text, at, "postgresql://"))
                prefix = 13;
            else if (startsWithAnyCase(m_text, at, "postgres://"))
                prefix = 11;
            else
                continue;
            const qsizetype begin = at + prefix;
            qsizetype end = m_text.size();
            if (m_kind == SecretsIn::Message) {
                end = begin;
                while (end < m_text.size() && !isBlank(m_text[end]) && m_text[end] != '"')
                    ++end;
            }
            readUri(begin, end);
            uris.emplace_back(at, end);
            // A URI may name another in a parameter (dbname=postgresql://...): read on inside it.
            at = begin - 1;
        }
        qsizetype uriEnd = 0;
        auto nextUri = uris.cbegin();
        for (qsizetype at = 0; at < m_text.size(); ++at) {
            while (nextUri != uris.cend() && nextUri->first <= at) {
                uriEnd = std::max(uriEnd, nextUri->second);
                ++nextUri;
            }
            if (at < uriEnd || (at > 0 && isWordByte(m_text[at - 1])))
                continue;
            at = readKeyValue(at);
        }
        return merged(std::move(m_ranges));
    }

private:
    bool isSecretOption(QByteArrayView name) const
    {
        return std::any_of(m_options.cbegin(), m_options.cend(),
                           [&](const QByteArray &option) { return sameAnyCase(name, option); });
    }

    void add(qsizetype start, qsizetype end)
    {
        // A message that names an inventory names it hidden already: "password=***: reason"
        // keeps its colon, and 'password=***' its quote.
        if (m_kind == SecretsIn::Message) {
            qsizetype text = end;
            while (text > start && QByteArrayView(":,.;)'").contains(m_text[text - 1]))
                --text;
            if (m_text.sliced(start, text - start) == hidden)
                return;
        }
        if (end > start)
            m_ranges.push_back({start, end - start});
    }

    void readUri(qsizetype begin, qsizetype end)
    {
        const QByteArrayView uri = m_text.sliced(begin, end - begin);
        const qsizetype colon = uri.indexOf(':');
        const qsizetype firstAt = uri.indexOf('@');
        qsizetype parameters = 0;
        if (colon >= 0 && firstAt > colon) {
            // The user information ends at the last '@' before the parameters; these begin at
            // the first '?' after the path's '/', so that a password may hold any of '/', '?'
            // and '@', but a parameter's '@' (user=alice@example) is no end of it.
            const qsizetype slash = uri.indexOf('/', colon);
            const qsizetype query = slash < 0 ? -1 : uri.indexOf('?', slash);
            const qsizetype lastAt = uri.first(query < 0 ? uri.size() : query).lastIndexOf('@');
            if (lastAt > colon) {
                add(begin + colon + 1, begin + lastAt);
                parameters = lastAt + 1;
            }
        }
        const qsizetype query = uri.indexOf('?', parameters);
        if (query < 0)
            return;
        qsizetype at = query + 1;
        while (at < uri.size()) {
            qsizetype nameEnd = at;
            while (nameEnd < uri.size() && uri[nameEnd] != '=' && uri[nameEnd] != '&')
                ++nameEnd;
            if (nameEnd >= uri.size() || uri[nameEnd] == '&') {
                at = nameEnd + 1;
                continue;
            }
            const bool secret =
                isSecretOption(QByteArray::fromPercentEncoding(uri.sliced(at, nameEnd - at).toByteArray()));
            qsizetype valueEnd = nameEnd + 1;
            while (valueEnd < uri.size() &&
                   !(uri[valueEnd] == '&' && (!secret || beginsParameter(uri, valueEnd + 1))))
                ++valueEnd;
            if (secret)
                add(begin + nameEnd + 1, begin + valueEnd);
            at = valueEnd + 1;
        }
    }

    // Whether a parameter (name=) begins at at: a '&' before anything else is part of a
    // password.
    static bool beginsParameter(QByteArrayView uri, qsizetype at)
    {
        qsizetype end = at;
        while (end < uri.size() && (isWordByte(uri[end]) || uri[end] == '%'))
            ++end;
        return end > at && end < uri.size() && uri[end] == '=';
    }

    // Reads keyword = value at at when keyword is a secret option; returns where reading goes
    // on.
    qsizetype readKeyValue(qsizetype at)
    {
        for (const QByteArray &option : m_options) {
            if (!startsWithAnyCase(m_text, at, option))
                continue;
            qsizetype value = at + option.size();
            while (value < m_text.size() && isBlank(m_text[value]))
                ++value;
            if (value >= m_text.size() || m_text[value] != '=')
                continue;
            ++value;
            while (value < m_text.size() && isBlank(m_text[value]))
                ++value;
            qsizetype end = value;
            if (end < m_text.size() && m_text[end] == '\'') {
                ++end;
                while (end < m_text.size() && m_text[end] != '\'')
                    end += m_text[end] == '\\' ? 2 : 1;
                end = std::min(end + 1, m_text.size());
            } else {
                while (end < m_text.size() && !isBlank(m_text[end]) &&
                       !(m_kind == SecretsIn::Message && m_text[end] == '"'))
                    end += m_text[end] == '\\' ? 2 : 1;
                end = std::min(end, m_text.size());
            }
            add(value, end);
            return std::max(at, end - 1);
        }
        return at;
    }

    QByteArrayView m_text;
    SecretsIn m_kind;
    std::vector<QByteArray> m_options;
    std::vector<SecretRange> m_ranges;
};

// The forms a message may quote a password in: as written, without the quotes of a key=value
// value and its backslashes, and percent-decoded as a URI's.
std::vector<QByteArray> formsOf(const QByteArray &written)
{
    std::vector<QByteArray> forms{written};
    if (written.size() >= 2 && written.startsWith('\'') && written.endsWith('\'')) {
        const QByteArray quoted = written.sliced(1, written.size() - 2);
        QByteArray plain;
        for (qsizetype i = 0; i < quoted.size(); ++i) {
            if (quoted[i] == '\\' && i + 1 < quoted.size())
                ++i;
            plain += quoted[i];
        }
        forms.push_back(quoted);
        forms.push_back(plain);
    }
    forms.push_back(QByteArray::fromPercentEncoding(written));
    forms.erase(
        std::remove_if(forms.begin(), forms.end(), [](const QByteArray &form) { return form.isEmpty(); }),
        forms.end());
    return forms;
}

bool standsApart(QByteArrayView text, qsizetype at, qsizetype size)
{
    return (at == 0 || !isWordByte(text[at - 1])) &&
           (at + size >= text.size() || !isWordByte(text[at + size]));
}

// Whether fragment is a piece of a remembered text's password: found there over one, or, as
// libpq quotes a decoded part, inside one of the passwords' forms. A short quote (a name, a
// number) is taken for such a piece only where it stands in the text.
bool isPieceOfSecret(const Registry &known, QByteArrayView fragment)
{
    for (const QByteArray &secret : known.secrets) {
        if (fragment.size() >= 4 && secret.contains(fragment))
            return true;
    }
    for (const auto &[text, ranges] : known.texts) {
        for (qsizetype at = text.indexOf(fragment); at >= 0; at = text.indexOf(fragment, at + 1)) {
            for (const SecretRange &range : ranges) {
                if (overlaps(at, fragment.size(), range))
                    return true;
            }
        }
    }
    return false;
}

QtMessageHandler &logHandler()
{
    static QtMessageHandler handler = nullptr;
    return handler;
}

void logWithoutSecrets(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    logHandler()(type, context, withoutSecrets(message));
}

} // namespace

std::vector<SecretRange> secretRanges(QByteArrayView text, SecretsIn kind)
{
    return SecretReader(text, kind).read();
}

void rememberSecretOptions(const QStringList &names)
{
    Registry &known = registry();
    const QMutexLocker lock(&known.mutex);
    for (const QString &name : names) {
        const QByteArray option = name.toUtf8().toLower();
        if (!option.isEmpty() &&
            std::find(known.options.begin(), known.options.end(), option) == known.options.end())
            known.options.push_back(option);
    }
}

void rememberSecretsOf(const QString &connectionText)
{
    const QByteArray text = connectionText.toUtf8();
    const std::vector<SecretRange> ranges = secretRanges(text);
    if (ranges.empty())
        return;
    Registry &known = registry();
    const QMutexLocker lock(&known.mutex);
    for (const auto &[seen, seenRanges] : known.texts) {
        if (seen == text)
            return;
    }
    known.texts.emplace_back(text, ranges);
    for (const SecretRange &range : ranges) {
        for (const QByteArray &form : formsOf(text.sliced(range.start, range.size))) {
            if (std::find(known.secrets.begin(), known.secrets.end(), form) == known.secrets.end())
                known.secrets.push_back(form);
        }
    }
}

QString withoutSecrets(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::vector<SecretRange> ranges = secretRanges(bytes, SecretsIn::Message);
    {
        Registry &known = registry();
        const QMutexLocker lock(&known.mutex);
        for (const QByteArray &secret : known.secrets) {
            for (qsizetype at = bytes.indexOf(secret); at >= 0; at = bytes.indexOf(secret, at + 1)) {
                if (secret.size() >= 4 || standsApart(bytes, at, secret.size()))
                    ranges.push_back({at, secret.size()});
            }
        }
        // libpq quotes what it could not read in double quotes. A quoted URI is read as one.
        for (qsizetype open = bytes.indexOf('"'); open >= 0;) {
            const qsizetype close = bytes.indexOf('"', open + 1);
            if (close < 0)
                break;
            const QByteArrayView fragment = QByteArrayView(bytes).sliced(open + 1, close - open - 1);
            if (!fragment.isEmpty() && !fragment.contains("://") && isPieceOfSecret(known, fragment))
                ranges.push_back({open + 1, fragment.size()});
            open = bytes.indexOf('"', close + 1);
        }
    }
    ranges = merged(std::move(ranges));
    if (ranges.empty())
        return text;
    QByteArray shown;
    qsizetype from = 0;
    for (const SecretRange &range : ranges) {
        shown += QByteArrayView(bytes).sliced(from, range.start - from);
        shown += hidden;
        from = range.start + range.size;
    }
    shown += QByteArrayView(bytes).sliced(from);
    return QString::fromUtf8(shown);
}

void hideSecretsInArguments(int argc, char **argv)
{
    for (int i = 0; i < argc; ++i) {
        char *const argument = argv[i];
        if (!argument)
            continue;
        const auto size = qsizetype(std::strlen(argument));
        const std::vector<SecretRange> ranges = secretRanges(QByteArrayView(argument, size));
        if (ranges.empty())
            continue;
        rememberSecretsOf(QString::fromLocal8Bit(argument, size));
        for (const SecretRange &range : ranges)
            std::memset(argument + range.start, 'x', size_t(range.size));
    }
}

void keepSecretsOutOfLog()
{
    static std::once_flag installed;
    std::call_once(installed, [] { logHandler() = qInstallMessageHandler(logWithoutSecrets); });
}

} // namespace db
