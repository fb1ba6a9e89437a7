#include "InventoryName.h"

#include "Connection.h"
#include "Libpq.h"
#include "core/Secrets.h"

#include <QByteArray>
#include <QList>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace pg {

namespace {

const QString hidden = QStringLiteral("***");

// The options libpq itself keeps out of sight (its display character '*'): password and
// sslpassword in libpq 15, and whatever a later libpq adds.
const std::set<std::string> &secretOptions()
{
    static const std::set<std::string> secrets = [] {
        const Libpq &pq = libpq();
        std::set<std::string> names;
        PQconninfoOption *defaults = pq.conndefaults();
        QStringList shown;
        for (const PQconninfoOption *option = defaults; option && option->keyword; ++option) {
            if (option->dispchar && option->dispchar[0] == '*') {
                names.insert(option->keyword);
                shown << QString::fromUtf8(option->keyword);
            }
        }
        pq.conninfoFree(defaults);
        // Every message of the program hides them too.
        db::rememberSecretOptions(shown);
        return names;
    }();
    return secrets;
}

bool isSecret(const QString &keyword)
{
    return secretOptions().count(keyword.toStdString()) > 0;
}

qsizetype uriPrefixLength(const QString &name)
{
    for (const QLatin1String prefix : {QLatin1String("postgresql://"), QLatin1String("postgres://")}) {
        if (name.startsWith(prefix))
            return prefix.size();
    }
    return -1;
}

// The secret options libpq reads from text, with their values; nothing when it reads none.
std::map<std::string, std::string> secretsIn(const QString &text, bool &parsed)
{
    const Libpq &pq = libpq();
    std::map<std::string, std::string> found;
    char *error = nullptr;
    PQconninfoOption *options = pq.conninfoParse(text.toUtf8().constData(), &error);
    pq.freemem(error);
    parsed = options != nullptr;
    for (const PQconninfoOption *option = options; option && option->keyword; ++option) {
        if (option->val && option->val[0] && isSecret(QString::fromUtf8(option->keyword)))
            found[option->keyword] = option->val;
    }
    pq.conninfoFree(options);
    return found;
}

// The URI with each password replaced by ***, read as it was meant (a raw '/' or '@' in it
// included), so that no part of it shows where libpq would misread it.
QString redactedUri(const QString &uri)
{
    QByteArray shown = uri.toUtf8();
    const std::vector<db::SecretRange> ranges = db::secretRanges(shown);
    for (auto range = ranges.crbegin(); range != ranges.crend(); ++range)
        shown.replace(range->start, range->size, hidden.toUtf8());
    return QString::fromUtf8(shown);
}

bool isSpace(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f' || c == u'\v';
}

// Reads keyword = value pairs as libpq does: a value is either single-quoted or runs to the next
// white space, and a backslash takes the character after it as it is, in both. Each value whose
// keyword hide() names is replaced by ***; complete tells whether the text was such pairs all
// through.
QString redactedKeyValues(const QString &text, const std::function<bool(const QString &)> &hide,
                          bool &complete)
{
    complete = false;
    QString shown;
    qsizetype at = 0;
    const qsizetype end = text.size();
    while (at < end) {
        const qsizetype start = at;
        while (at < end && isSpace(text.at(at)))
            ++at;
        const qsizetype keywordStart = at;
        while (at < end && text.at(at) != u'=' && !isSpace(text.at(at)))
            ++at;
        const QString keyword = text.mid(keywordStart, at - keywordStart);
        while (at < end && isSpace(text.at(at)))
            ++at;
        if (at >= end || text.at(at) != u'=')
            return shown + text.mid(start);
        ++at;
        while (at < end && isSpace(text.at(at)))
            ++at;
        shown += text.mid(start, at - start);
        const qsizetype valueStart = at;
        if (at < end && text.at(at) == u'\'') {
            ++at;
            while (at < end && text.at(at) != u'\'')
                at += text.at(at) == u'\\' ? 2 : 1;
            at = std::min(at + 1, end);
        } else {
            while (at < end && !isSpace(text.at(at)))
                at += text.at(at) == u'\\' ? 2 : 1;
            at = std::min(at, end);
        }
        shown += hide(keyword) ? hidden : text.mid(valueStart, at - valueStart);
    }
    complete = true;
    return shown;
}

bool isOptionName(const QString &keyword)
{
    return !keyword.isEmpty() && std::all_of(keyword.cbegin(), keyword.cend(), [](QChar c) {
        return (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'_';
    });
}

// Whether libpq might read text as a connection string: one or more keyword = value pairs, each
// keyword spelt as libpq's options are. A file's name has that shape only when it is made of
// such pairs ("host=db"), so every other one is shown without loading libpq.
bool mayBeKeyValues(const QString &text)
{
    bool named = false;
    bool optionNames = true;
    bool complete = false;
    redactedKeyValues(
        text,
        [&](const QString &keyword) {
            named = true;
            optionNames = optionNames && isOptionName(keyword);
            return false;
        },
        complete);
    return complete && named && optionNames;
}

} // namespace

bool isPostgresUri(const QString &name)
{
    return uriPrefixLength(name) > 0;
}

QString redacted(const QString &name)
{
    const qsizetype prefix = uriPrefixLength(name);
    if (prefix < 0 && !mayBeKeyValues(name))
        return name;
    // Whatever shows a message hides them from now on, also where libpq quotes a piece of one.
    db::rememberSecretsOf(name);
    try {
        libpq();
        secretOptions();
    } catch (const ConnectionFailed &) {
        // Only libpq knows which options are secret: without it, a URI is shown by its scheme
        // alone and a connection string without any value. The action that needs libpq says why.
        bool complete = false;
        return prefix > 0 ? name.left(prefix) + u'…'
                          : redactedKeyValues(
                                name, [](const QString &) { return true; }, complete);
    }
    bool parsed = false;
    const auto secrets = secretsIn(name, parsed);
    if (prefix < 0 && !parsed)
        return name;
    bool complete = false;
    const QString shown = prefix > 0 ? redactedUri(name) : redactedKeyValues(name, isSecret, complete);
    // libpq is the judge: should it still read a secret from the text shown, show none of it.
    bool shownParsed = false;
    for (const auto &[keyword, value] : secretsIn(shown, shownParsed)) {
        const auto original = secrets.find(keyword);
        if (original != secrets.end() && original->second == value)
            return prefix > 0 ? QStringLiteral("%1… (the rest is not shown: it holds a password)")
                                    .arg(name.left(prefix))
                              : QStringLiteral("a connection string (not shown: it holds a password)");
    }
    return shown;
}

} // namespace pg
