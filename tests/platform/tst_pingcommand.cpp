/*
 * Checks what counts as a ping target, which program and arguments should open a terminal running
 * ping on each system, and how a typed website address is completed. Every _data slot declares
 * columns and fills rows; QtTest then calls the slot of the same base name once per row, which
 * fetches the columns by name and compares them with the function's result. Column names and types
 * must therefore agree between the two slots of a pair.
 */
#include "platform/PingCommand.h"

#include <QtTest>

using namespace platform;
using namespace Qt::StringLiterals;

// Columns of a test table are stored by meta type, so the two enums are declared as such for
// addColumn and QFETCH. The macro specialises a Qt template and has to stand outside any
// namespace, with the qualified type name.
Q_DECLARE_METATYPE(platform::OsKind)
Q_DECLARE_METATYPE(platform::AddressFamily)

class PingCommandTest : public QObject
{
    Q_OBJECT

private slots:
    void pingTargetAcceptsOnlyHostsAndAddresses_data();
    void pingTargetAcceptsOnlyHostsAndAddresses();
    void pingCommandOpensATerminalRunningPing_data();
    void pingCommandOpensATerminalRunningPing();
    void websiteAddressAddsASchemeOnlyWhenMissing_data();
    void websiteAddressAddsASchemeOnlyWhenMissing();
};

void PingCommandTest::pingTargetAcceptsOnlyHostsAndAddresses_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("target");

    const auto accepts = [](const char *name, const QString &text, const QString &target) {
        QTest::newRow(name) << text << true << target;
    };
    // The empty target is a filler here, as the test compares it only when accepted is true.
    const auto refuses = [](const char *name, const QString &text) {
        QTest::newRow(name) << text << false << QString();
    };

    accepts("a host name is taken as it is", u"server-01.example.org"_s, u"server-01.example.org"_s);
    accepts("a name of letters and digits in mixed case is taken", u"Db2Host"_s, u"Db2Host"_s);
    accepts("an IPv4 address is taken", u"192.0.2.7"_s, u"192.0.2.7"_s);
    accepts("an IPv6 address is taken", u"2001:db8::1"_s, u"2001:db8::1"_s);
    accepts("an IPv6 address with a zone suffix is taken", u"fe80::1%eth0"_s, u"fe80::1%eth0"_s);
    accepts("leading and trailing blanks, tabs and line breaks are trimmed", u" \t192.0.2.7\r\n "_s,
            u"192.0.2.7"_s);
    // QString::trimmed() alone fits neither this row nor the one with the no-break space: it keeps
    // U+0001 and U+001F, but strips U+00A0.
    accepts("control characters at the ends count as blanks", u"\u0001host\u001f"_s, u"host"_s);
    accepts("a hyphen inside the name is fine", u"a-b"_s, u"a-b"_s);

    // One percent sign may introduce a zone, as in fe80::1%eth0 above; the second is what gets
    // this text refused.
    refuses("a text with two percent signs", u"fe80::1%eth0%1"_s);
    refuses("a space inside", u"192.0.2.7 -c 1"_s);
    refuses("an ampersand", u"host&calc"_s);
    refuses("a quotation mark", u"host\"; evil \""_s);
    refuses("an apostrophe", u"host'x"_s);
    refuses("a semicolon", u"host;reboot"_s);
    refuses("a double ampersand", u"host&&reboot"_s);
    refuses("a pipe", u"host|reboot"_s);
    refuses("a backquote", u"host`reboot`"_s);
    refuses("a command substitution", u"$(reboot)"_s);
    refuses("a backslash", u"host\\x"_s);
    refuses("a slash", u"192.0.2.0/24"_s);
    refuses("a newline inside", u"host\nreboot"_s);
    refuses("a leading hyphen that ping would read as an option", u"-f"_s);
    refuses("a leading hyphen after trimmed blanks", u"  -c1 host"_s);
    refuses("an empty text", QString());
    refuses("blanks only", u" \t\r\n "_s);
    // QChar::isLetterOrNumber() would let both this é and the full-width digits below through, so
    // these rows hold the accepted letters and digits to ASCII.
    refuses("non-ASCII letters", u"s\u00e9rveur"_s);
    refuses("a no-break space at an end, which is not trimmed", u"host\u00a0"_s);
    refuses("full-width digits", u"\uff11\uff12\uff17"_s);
}

void PingCommandTest::pingTargetAcceptsOnlyHostsAndAddresses()
{
    QFETCH(QString, text);
    QFETCH(bool, accepted);
    QFETCH(QString, target);

    const std::optional<QString> result = pingTarget(text);
    // Has to come before the dereference: a failed QCOMPARE returns from the slot, so a result
    // without a value does not reach *result.
    QCOMPARE(result.has_value(), accepted);
    if (accepted)
        QCOMPARE(*result, target);
}

void PingCommandTest::pingCommandOpensATerminalRunningPing_data()
{
    QTest::addColumn<OsKind>("os");
    QTest::addColumn<AddressFamily>("family");
    QTest::addColumn<QStringList>("installed");
    QTest::addColumn<bool>("startable");
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");

    // The same address is written out in the macOS scripts, in the lxterminal row and in the
    // test's call to pingCommand(), so they have to change together.
    const QString host = u"192.0.2.7"_s;
    // Listed in order of preference, which the fallback rows rely on: mid(n) drops the first n
    // names, so mid(3) starts with xfce4-terminal and that row expects exactly this one to be
    // chosen.
    const QStringList everyTerminal{
        u"x-terminal-emulator"_s, u"gnome-terminal"_s, u"konsole"_s, u"xfce4-terminal"_s,
        u"mate-terminal"_s,       u"lxterminal"_s,     u"xterm"_s};

    // Without -t, ping on Windows stops after a few requests. The installed list is empty in the
    // Windows and macOS rows, yet a command is expected, so the choice there must not depend on
    // the finder.
    QTest::newRow("Windows pings IPv4 through cmd until stopped")
        << OsKind::Windows << AddressFamily::IPv4 << QStringList() << true << u"cmd.exe"_s
        << QStringList{u"/C"_s, u"ping"_s, u"-t"_s, u"-4"_s, host};
    QTest::newRow("Windows pings IPv6 through cmd until stopped")
        << OsKind::Windows << AddressFamily::IPv6 << QStringList() << true << u"cmd.exe"_s
        << QStringList{u"/C"_s, u"ping"_s, u"-t"_s, u"-6"_s, host};
    // Terminal's "do script" takes one shell line, so the address is part of a quoted AppleScript
    // string here and not an argument of its own. A quotation mark in it would end that string
    // early.
    QTest::newRow("macOS runs ping -4 in Terminal and brings it forward")
        << OsKind::MacOS << AddressFamily::IPv4 << QStringList() << true << u"osascript"_s
        << QStringList{u"-e"_s, u"tell application \"Terminal\" to do script \"ping -4 192.0.2.7\""_s,
                       u"-e"_s, u"tell application \"Terminal\" to activate"_s};
    QTest::newRow("macOS runs ping -6 in Terminal")
        << OsKind::MacOS << AddressFamily::IPv6 << QStringList() << true << u"osascript"_s
        << QStringList{u"-e"_s, u"tell application \"Terminal\" to do script \"ping -6 192.0.2.7\""_s,
                       u"-e"_s, u"tell application \"Terminal\" to activate"_s};
    QTest::newRow("Unix prefers the chosen terminal even when others are installed")
        << OsKind::Unix << AddressFamily::IPv4 << everyTerminal << true << u"x-terminal-emulator"_s
        << QStringList{u"-e"_s, u"ping"_s, u"-4"_s, host};
    // On Linux, ping reads -t as the time to live and takes the next argument as its value, so the
    // Windows arguments cannot be reused.
    QTest::newRow("Unix pings IPv6 with -6 and never -t")
        << OsKind::Unix << AddressFamily::IPv6 << QStringList{u"x-terminal-emulator"_s} << true
        << u"x-terminal-emulator"_s << QStringList{u"-e"_s, u"ping"_s, u"-6"_s, host};
    QTest::newRow("Unix falls back to gnome-terminal before the rest")
        << OsKind::Unix << AddressFamily::IPv4 << everyTerminal.mid(1) << true << u"gnome-terminal"_s
        << QStringList{u"--"_s, u"ping"_s, u"-4"_s, host};
    QTest::newRow("Unix falls back to konsole with -e")
        << OsKind::Unix << AddressFamily::IPv4 << everyTerminal.mid(2) << true << u"konsole"_s
        << QStringList{u"-e"_s, u"ping"_s, u"-4"_s, host};
    // With -x the rest of the command line is the command, so ping and its arguments stay
    // separate; -e of this terminal would want them as one string.
    QTest::newRow("Unix falls back to xfce4-terminal with -x")
        << OsKind::Unix << AddressFamily::IPv4 << everyTerminal.mid(3) << true << u"xfce4-terminal"_s
        << QStringList{u"-x"_s, u"ping"_s, u"-4"_s, host};
    QTest::newRow("Unix falls back to mate-terminal with -x")
        << OsKind::Unix << AddressFamily::IPv4 << everyTerminal.mid(4) << true << u"mate-terminal"_s
        << QStringList{u"-x"_s, u"ping"_s, u"-4"_s, host};
    QTest::newRow("Unix falls back to lxterminal with the command as one argument")
        << OsKind::Unix << AddressFamily::IPv6 << everyTerminal.mid(5) << true << u"lxterminal"_s
        << QStringList{u"-e"_s, u"ping -6 192.0.2.7"_s};
    QTest::newRow("Unix falls back to xterm last")
        << OsKind::Unix << AddressFamily::IPv4 << QStringList{u"xterm"_s} << true << u"xterm"_s
        << QStringList{u"-e"_s, u"ping"_s, u"-4"_s, host};
    // Finding ping and a shell is not enough, since neither is one of the terminals looked for.
    // The result has no value, and the last two columns are not compared.
    QTest::newRow("Unix without any terminal starts nothing")
        << OsKind::Unix << AddressFamily::IPv4 << QStringList{u"ping"_s, u"bash"_s} << false << QString()
        << QStringList();
}

void PingCommandTest::pingCommandOpensATerminalRunningPing()
{
    QFETCH(OsKind, os);
    QFETCH(AddressFamily, family);
    QFETCH(QStringList, installed);
    QFETCH(bool, startable);
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);

    // Finds programs in a made-up directory, so the test does not depend on this machine's
    // terminals and shows that the bare name, not the found path, is started.
    const ExecutableFinder finder = [installed](const QString &name) {
        // Answers as QStandardPaths::findExecutable() does: a full path when found, an empty
        // string when not.
        return installed.contains(name) ? u"/opt/fake/bin/"_s + name : QString();
    };

    const std::optional<ProcessCommand> command = pingCommand(os, family, u"192.0.2.7"_s, finder);
    QCOMPARE(command.has_value(), startable);
    if (!startable)
        return;
    QCOMPARE(command->program, program);
    QCOMPARE(command->arguments, arguments);
}

void PingCommandTest::websiteAddressAddsASchemeOnlyWhenMissing_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("address");

    QTest::newRow("a bare domain gets http in front") << u"example.org"_s << u"http://example.org"_s;
    QTest::newRow("an https prefix in capitals is kept as written")
        << u"HTTPS://Example.org/x"_s << u"HTTPS://Example.org/x"_s;
    // The scheme is recognised without regard to case, but the text is not normalised: hTtP stays
    // hTtP.
    QTest::newRow("an http prefix in mixed case is kept as written")
        << u"hTtP://example.org"_s << u"hTtP://example.org"_s;
    QTest::newRow("http alone gets the prefix") << u"http"_s << u"http://http"_s;
    QTest::newRow("a name beginning with http gets the prefix") << u"httpfoo"_s << u"http://httpfoo"_s;
    QTest::newRow("an http scheme with one slash gets the prefix") << u"http:/x"_s << u"http://http:/x"_s;
    QTest::newRow("a file address is not opened as a file")
        << u"file:///etc/passwd"_s << u"http://file:///etc/passwd"_s;
    QTest::newRow("an ftp address gets http in front") << u"ftp://x"_s << u"http://ftp://x"_s;
    QTest::newRow("an empty text gets the prefix alone") << QString() << u"http://"_s;
    QTest::newRow("blanks at both ends are dropped") << u"  example.org\t "_s << u"http://example.org"_s;
    QTest::newRow("blanks before a scheme are dropped too")
        << u" https://example.org/"_s << u"https://example.org/"_s;
    // In a web address a colon after the host introduces the port, so a host that has colons
    // itself needs the brackets.
    QTest::newRow("a bare IPv6 address is put in brackets") << u"2001:db8::1"_s << u"http://[2001:db8::1]"_s;
    // A percent sign starts an escape in a web address, so the one before the zone is itself
    // escaped as %25.
    QTest::newRow("an IPv6 zone is written as a web address needs it")
        << u"fe80::1%eth0"_s << u"http://[fe80::1%25eth0]"_s;
    // A colon alone must not lead to brackets: here it separates the port 8080.
    QTest::newRow("an IPv4 address with a port is no IPv6 address")
        << u"192.0.2.7:8080"_s << u"http://192.0.2.7:8080"_s;
    // Escaping is for the zone of an IPv6 address only; applied here as well, it would turn %20
    // into %2520.
    QTest::newRow("percent sequences are kept as typed")
        << u"example.org/a%20b"_s << u"http://example.org/a%20b"_s;
}

void PingCommandTest::websiteAddressAddsASchemeOnlyWhenMissing()
{
    QFETCH(QString, text);
    QFETCH(QString, address);

    QCOMPARE(websiteAddress(text), address);
}

// Runs with a QCoreApplication, so this test needs no display.
QTEST_GUILESS_MAIN(PingCommandTest)
#include "tst_pingcommand.moc"
