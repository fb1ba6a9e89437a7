#include "InventoryName.h"

#include <QByteArray>
#include <QList>
#include <QUrl>

#include <libpq-fe.h>

#include <map>
#include <memory>
#include <set>
#include <string>

namespace pg {

namespace {

const QString hidden = QStringLiteral("***");

// The options libpq itself keeps out of sight (its display character '*'): password and
// sslpassword in libpq 15, and whatever a later libpq adds.
const std::set<std::string> &secretOptions()
{
    static const std::set<std::string> secrets = [] {
        std::set<std::string> names;
        PQconninfoOption *defaults = PQconndefaults();
        for (const PQconninfoOption *option = defaults; option && option->keyword; ++option) {
            if (option->dispchar && option->dispchar[0] == '*')
                names.insert(option->keyword);
        }
        PQconninfoFree(defaults);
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
    std::map<std::string, std::string> found;
    char *error = nullptr;
    PQconninfoOption *options = PQconninfoParse(text.toUtf8().constData(), &error);
    PQfreemem(error);
    parsed = options != nullptr;
    for (const PQconninfoOption *option = options; option && option->keyword; ++option) {
        if (option->val && option->val[0] && isSecret(QString::fromUtf8(option->keyword)))
            found[option->keyword] = option->val;
    }
    PQconninfoFree(options);
    return found;
}

// Reads a URI as libpq does: the user information ends at the first '@' that comes before any
// '/', the password in it after the first ':'; the parameters follow the first '?' after it,
// separated by '&', their names percent-encoded or not.
QString redactedUri(const QString &uri, qsizetype prefix)
{
    QString shown = uri;
    qsizetype at = prefix;
    while (at < shown.size() && shown.at(at) != u'@' && shown.at(at) != u'/')
        ++at;
    qsizetype afterUser = prefix;
    if (at < shown.size() && shown.at(at) == u'@') {
        const qsizetype colon = shown.indexOf(u':', prefix);
        if (colon >= 0 && colon < at) {
            shown.replace(colon + 1, at - colon - 1, hidden);
            at = colon + 1 + hidden.size();
        }
        afterUser = at + 1;
    }
    const qsizetype query = shown.indexOf(u'?', afterUser);
    if (query < 0)
        return shown;
    QStringList parameters = shown.mid(query + 1).split(u'&');
    for (QString &parameter : parameters) {
        const qsizetype equals = parameter.indexOf(u'=');
        if (equals < 0)
            continue;
        const QString keyword = QUrl::fromPercentEncoding(parameter.left(equals).toUtf8());
        if (isSecret(keyword))
            parameter = parameter.left(equals + 1) + hidden;
    }
    return shown.left(query + 1) + parameters.join(u'&');
}

bool isSpace(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f' || c == u'\v';
}

// Reads keyword = value pairs as libpq does: a value is either single-quoted or runs to the next
// white space, and a backslash takes the character after it as it is, in both.
QString redactedKeyValues(const QString &text)
{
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
        shown += isSecret(keyword) ? hidden : text.mid(valueStart, at - valueStart);
    }
    return shown;
}

} // namespace

bool isPostgresUri(const QString &name)
{
    return uriPrefixLength(name) > 0;
}

QString redacted(const QString &name)
{
    bool parsed = false;
    const auto secrets = secretsIn(name, parsed);
    const qsizetype prefix = uriPrefixLength(name);
    if (prefix < 0 && !parsed)
        return name;
    const QString shown = prefix > 0 ? redactedUri(name, prefix) : redactedKeyValues(name);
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
