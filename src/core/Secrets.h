#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <vector>

// The passwords of PostgreSQL connection texts (a URI, a key=value string) kept out of every
// message the programs show or write, and out of their arguments as other users see them (ps,
// /proc/PID/cmdline). Texts are read as bytes: UTF-8 or the system's 8-bit encoding, every
// byte looked for is ASCII.
namespace db {

// Where a password lies in a text: a range of its bytes.
struct SecretRange
{
    qsizetype start = 0;
    qsizetype size = 0;
};

// How far a connection text reaches. An argument or an inventory's name is one text, a URI
// in it reaching to its end; in a message a URI ends at the first blank or double quote.
enum class SecretsIn
{
    WholeText,
    Message,
};

// The passwords of the connection texts in text, read generously: one that libpq would read
// otherwise than it was meant (a raw '/', '?', '@' or '&' in it) is covered whole, since
// libpq's messages quote the parts it misread.
// - In a URI (postgresql://, postgres://), the user information's password: from the first
//   ':' after the scheme to the last '@', when that ':' comes before the first '@'.
// - The value of a URI parameter named as a secret option (its name percent-encoded or not),
//   up to the '&' that begins another parameter (name=).
// - Outside URIs, the value of a secret option written as keyword=value: quoted ('...', with
//   its quotes) or up to the next blank, a backslash taking the character after it.
// The secret options are password and sslpassword, and whatever rememberSecretOptions adds.
std::vector<SecretRange> secretRanges(QByteArrayView text, SecretsIn kind = SecretsIn::WholeText);

// Options whose values are secret besides password and sslpassword (those libpq marks so).
void rememberSecretOptions(const QStringList &names);

// Remembers the passwords connectionText holds, as written and as libpq decodes them, so that
// withoutSecrets hides them wherever they appear. Safe from any thread.
void rememberSecretsOf(const QString &connectionText);

// text as it may be shown or written: every password of a connection text in it, every
// remembered password, and every double-quoted part that is a piece of a remembered text's
// password (libpq quotes what it could not read) replaced by ***. A remembered password of
// fewer than four bytes is replaced only where it stands apart from letters and digits, so
// that a short one does not eat every message.
QString withoutSecrets(const QString &text);

// Remembers the passwords among a program's arguments, then overwrites their bytes with 'x'
// in the arguments' own memory, where ps and /proc/PID/cmdline read them. The rest of each
// argument stays as it was. Qt's QCoreApplication::arguments() reads that memory again: call
// this once the program has taken its copy.
void hideSecretsInArguments(int argc, char **argv);

// Passes every message of Qt's log (qWarning() and the like) through withoutSecrets before
// the handler installed until now.
void keepSecretsOutOfLog();

} // namespace db
