// Where the passwords of connection texts lie, as meant rather than as libpq may misread them,
// and messages with them hidden: those in the text, those the process was given, and the
// pieces of them libpq quotes.

#include "core/Secrets.h"

#include <QTest>

#include <cstring>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// Finds passwords in connection texts, replaces them in messages and overwrites them in a
// program's arguments, comparing each result with a fixed text. The ranges that secretRanges
// returns are turned into asterisks here, so the first table can state plain before and after
// texts. The other tests go through a memory shared by the whole process: rememberSecretsOf and
// hideSecretsInArguments fill it, and withoutSecrets hides what it holds. Nothing here empties it,
// so what one row gives is still hidden in the rows after it.
QString withRangesHidden(const QString &text, db::SecretsIn kind)
{
    // The starts and sizes of the ranges count UTF-8 bytes, not QChars, so the cutting is done
    // before converting back.
    QByteArray bytes = text.toUtf8();
    const std::vector<db::SecretRange> ranges = db::secretRanges(bytes, kind);
    // From the last range to the first, because a replacement shifts all that follows it.
    // Replacing the a of password=a first would move every later start by two bytes. This needs
    // the ranges in ascending order.
    for (auto range = ranges.crbegin(); range != ranges.crend(); ++range)
        bytes.replace(range->start, range->size, "***");
    return QString::fromUtf8(bytes);
}

} // namespace

class TestSecrets : public QObject
{
    Q_OBJECT

private slots:
    void passwordsAreFoundAsMeant_data();
    void passwordsAreFoundAsMeant();
    void messagesHideWhatTheProcessWasGiven_data();
    void messagesHideWhatTheProcessWasGiven();
    void argumentsKeepAllButThePasswordsBytes();
};

void TestSecrets::passwordsAreFoundAsMeant_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("inMessage");
    QTest::addColumn<QString>("shown");

    QTest::newRow("A file's name holds none")
        << u"/home/alice/Rackmere.db"_s << false << u"/home/alice/Rackmere.db"_s;
    QTest::newRow("A URI without a password holds none")
        << u"postgresql://alice@db:5432/inventory?sslmode=require"_s << false
        << u"postgresql://alice@db:5432/inventory?sslmode=require"_s;
    QTest::newRow("The user information's password")
        << u"postgresql://alice:s3cret@db/inventory"_s << false << u"postgresql://alice:***@db/inventory"_s;
    QTest::newRow("The short scheme and any case")
        << u"POSTGRES://alice:s3cret@db/inventory"_s << false << u"POSTGRES://alice:***@db/inventory"_s;
    // Read strictly, the slash ends the host part, leaving alice as the host and pa as the port.
    // The range has to cover pa/ss all the same.
    QTest::newRow("A password holding a raw slash reaches its at sign")
        << u"postgresql://alice:pa/ss@db/inventory"_s << false << u"postgresql://alice:***@db/inventory"_s;
    // Stopping at the first at sign would leave s?s in view.
    QTest::newRow("A password holding raw at signs and a question mark reaches the last at sign")
        << u"postgresql://alice:p@s?s@db/inventory?sslmode=require"_s << false
        << u"postgresql://alice:***@db/inventory?sslmode=require"_s;
    // The at sign is in the query and the colon opens a port. A search for the last at sign of the
    // whole text would hide 5432/inventory?user=alice.
    QTest::newRow("A parameter's at sign ends no password")
        << u"postgresql://db:5432/inventory?user=alice@corp"_s << false
        << u"postgresql://db:5432/inventory?user=alice@corp"_s;
    // %zz decodes to nothing valid and %00 to a NUL byte, so the range has to be found in the raw
    // text, not in a decoded copy.
    QTest::newRow("A raw percent sign and an encoded NUL are in the password")
        << u"postgresql://alice:Pw%zz%00x@db/inventory"_s << false
        << u"postgresql://alice:***@db/inventory"_s;
    QTest::newRow("An unclosed bracket of an address leaves the password found")
        << u"postgresql://alice:s3cret@[::1/inventory"_s << false
        << u"postgresql://alice:***@[::1/inventory"_s;
    // %77 is the letter w, so the third name reads password once decoded. Names stay as written;
    // only the values are replaced.
    QTest::newRow("Secret parameters, their names encoded or not, the others kept")
        << u"postgresql://db/inventory?password=a&sslmode=require&pass%77ord=b&SSLPASSWORD=c"_s << false
        << u"postgresql://db/inventory?password=***&sslmode=require&pass%77ord=***&SSLPASSWORD=***"_s;
    // No equals sign follows b before the next ampersand, so the value is a&b. sslmode=require has
    // one and ends it.
    QTest::newRow("A raw ampersand that begins no parameter is in the password")
        << u"postgresql://db/inventory?password=a&b&sslmode=require"_s << false
        << u"postgresql://db/inventory?password=***&sslmode=require"_s;
    // The quotes belong to the range, which is why *** stands without them. An escaped quote or
    // blank does not end a value.
    QTest::newRow("Key=value passwords, quoted with escapes or with an escaped blank")
        << uR"(host=db password = 'it\'s x' sslpassword=a\ b user=bob)"_s << false
        << u"host=db password = *** sslpassword=*** user=bob"_s;
    QTest::newRow("A word ending in password is no option")
        << u"mypassword=x"_s << false << u"mypassword=x"_s;
    // If the URI ran on past the blank, the last at sign would be the one in (a@b) and the reason
    // for the failure would be hidden too.
    QTest::newRow("In a message a URI ends at a blank")
        << u"Cannot write postgresql://alice:s3cret@db/x: No such file or directory (a@b)"_s << true
        << u"Cannot write postgresql://alice:***@db/x: No such file or directory (a@b)"_s;
    QTest::newRow("In a message a URI ends at a double quote")
        << uR"(in URI: "postgresql://alice:s3cret@[::1/x")"_s << true
        << uR"(in URI: "postgresql://alice:***@[::1/x")"_s;
    // The asterisks are the whole value here. Taking the colon with them would change a message
    // each time it is hidden again.
    QTest::newRow("In a message a name hidden already keeps the colon after it")
        << u"cannot connect to postgresql://db/x?password=***: refused"_s << true
        << u"cannot connect to postgresql://db/x?password=***: refused"_s;
    QTest::newRow("In a message a name hidden already keeps the quote after it")
        << u"unexpected argument 'postgresql://db/x?password=***'"_s << true
        << u"unexpected argument 'postgresql://db/x?password=***'"_s;
    QTest::newRow("In a message a key=value string taken for a file")
        << u"host=db password=s3cret does not exist."_s << true << u"host=db password=*** does not exist."_s;
    QTest::newRow("In a message the word password with no value is kept")
        << u"password authentication failed for user \"alice\""_s << true
        << u"password authentication failed for user \"alice\""_s;
}

void TestSecrets::passwordsAreFoundAsMeant()
{
    QFETCH(QString, text);
    QFETCH(bool, inMessage);
    QFETCH(QString, shown);
    QCOMPARE(withRangesHidden(text, inMessage ? db::SecretsIn::Message : db::SecretsIn::WholeText), shown);
}

void TestSecrets::messagesHideWhatTheProcessWasGiven_data()
{
    QTest::addColumn<QString>("given");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");

    // Each row's passwords are its own: the process remembers every one it was given.
    QTest::newRow("libpq's quote of a password it could not decode")
        << u"postgresql://alice:Pw%zzSecret@db/x"_s << u"invalid percent-encoded token: \"Pw%zzSecret\""_s
        << u"invalid percent-encoded token: \"***\""_s;
    // Only pa is quoted, a piece of the remembered pa/ss, so comparing with whole passwords would
    // miss it.
    QTest::newRow("libpq's quote of a password's first part read as the port")
        << u"postgresql://alice:pa/ss@db/x"_s
        << u"invalid integer value \"pa\" for connection option \"port\""_s
        << u"invalid integer value \"***\" for connection option \"port\""_s;
    // Here 5432 passes as the port and the name starts after the slash. The quote mixes the
    // password's end with the host, and all of it is hidden.
    QTest::newRow("libpq's quote of a database name that begins in the password")
        << u"postgresql://alice:5432/Tail@db/x"_s << u"database \"Tail@db/x\" does not exist"_s
        << u"database \"***\" does not exist"_s;
    QTest::newRow("libpq's quote of a parameter that is the rest of a password")
        << u"postgresql://db/x?password=Head&Rest"_s
        << u"missing key/value separator \"=\" in URI query parameter: \"Rest\""_s
        << u"missing key/value separator \"=\" in URI query parameter: \"***\""_s;
    QTest::newRow("A quoted user name is no piece of the password")
        << u"postgresql://carol:Opaque-77@db/x"_s << u"password authentication failed for user \"carol\""_s
        << u"password authentication failed for user \"carol\""_s;
    // %2F is a slash, so one given password has two spellings to hide.
    QTest::newRow("A remembered password is hidden wherever it stands, decoded too")
        << u"postgresql://dave:Hunter%2F22@db/x"_s << u"Hunter/22 and Hunter%2F22"_s << u"*** and ***"_s;
    // Replacing ab everywhere would damage about and tab. A blank, comma or quote on both sides
    // sets it apart.
    QTest::newRow("A short password is hidden only where it stands apart")
        << u"host=db password=ab"_s << u"about ab, 'ab' and tab"_s << u"about ***, '***' and tab"_s;
    QTest::newRow("A key=value password's unquoted form")
        << uR"(host=db password='Wo\'rd 9')"_s << u"Wo'rd 9"_s << u"***"_s;
}

void TestSecrets::messagesHideWhatTheProcessWasGiven()
{
    QFETCH(QString, given);
    QFETCH(QString, message);
    QFETCH(QString, shown);
    // Nothing in the message itself tells these apart: only what the process was given.
    QCOMPARE(db::withoutSecrets(message), message);
    // Has to come after the comparison above, since a remembered password cannot be forgotten
    // again in this process.
    db::rememberSecretsOf(given);
    QCOMPARE(db::withoutSecrets(message), shown);
}

void TestSecrets::argumentsKeepAllButThePasswordsBytes()
{
    QByteArray program = "rackmere-cli";
    QByteArray file = "-fpostgresql://erin:Zq9/w@db/x?sslmode=require&password=Kv7";
    QByteArray other = "list";
    QByteArray keyValue = "host=db password='Yx 5' user=erin";
    // The arguments are overwritten in place, so the pointers lead into the writable buffers of
    // the arrays above, which outlive the call.
    char *argv[] = {program.data(), file.data(), other.data(), keyValue.data(), nullptr};
    db::hideSecretsInArguments(4, argv);
    QCOMPARE(QByteArray(argv[0]), "rackmere-cli");
    // Each byte of a password becomes one x, five for Zq9/w and three for Kv7, so the argument
    // keeps its length. The -f joined to the URI does not stop it from being found.
    QCOMPARE(QByteArray(argv[1]), "-fpostgresql://erin:xxxxx@db/x?sslmode=require&password=xxx");
    QCOMPARE(QByteArray(argv[2]), "list");
    // Six, because the two quotes are overwritten along with the four bytes of Yx 5.
    QCOMPARE(QByteArray(argv[3]), "host=db password=xxxxxx user=erin");
    // What was overwritten is remembered.
    QCOMPARE(db::withoutSecrets(u"Zq9/w, Kv7 and Yx 5"_s), u"***, *** and ***"_s);
}

QTEST_GUILESS_MAIN(TestSecrets)
#include "tst_secrets.moc"
