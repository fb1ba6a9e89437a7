// Every rackmere-cli format over the shared table of hostile stored values: each value is
// written as it reads, in the format's own escaping, or refused with nothing written; the host
// formats never let it become another host, address or line.

#include "../support/HostileValues.h"
#include "../support/TempInventory.h"
#include "CliProcess.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

#include <arpa/inet.h>
#include <yaml-cpp/yaml.h>

using namespace testsupport;
using namespace Qt::StringLiterals;

namespace {

const QStringList formats{u"text"_s,       u"json"_s,  u"csv"_s,    u"csv-services"_s,
                          u"ssh-config"_s, u"hosts"_s, u"ansible"_s};

// Whether the format reads the column as a text. The host formats read a service only for
// the port of one named ssh, which they pick by its name in SQL.
bool readsAsText(const QString &format, const QString &table, const QString &column)
{
    const bool server = table == QLatin1String("servers");
    if (format == QLatin1String("text") || format == QLatin1String("json"))
        return true;
    if (format == QLatin1String("csv"))
        return server;
    if (format == QLatin1String("csv-services"))
        return !server || column == QLatin1String("Nickname");
    if (format == QLatin1String("hosts"))
        return server && QStringList({u"Nickname"_s, u"IPv4"_s, u"IPv6"_s}).contains(column);
    return server ? column != QLatin1String("OperatingSystem") && column != QLatin1String("Comment")
                  : column == QLatin1String("Port");
}

// The addresses a host format may send the victim or the bystander to: their own, never a
// stored value that is no address.
const QStringList addresses{u"victim.example"_s, u"192.0.2.7"_s, u"2001:db8::7"_s, u"by.example"_s,
                            u"192.0.2.8"_s};

QString sshHostName(const QString &config, const QString &alias)
{
    QProcess ssh;
    ssh.start(u"ssh"_s, {u"-G"_s, u"-F"_s, config, alias});
    if (!ssh.waitForFinished(10000) || ssh.exitCode() != 0)
        return u"(ssh refused: "_s + QString::fromUtf8(ssh.readAllStandardError()) + u')';
    for (const QString &line : QString::fromUtf8(ssh.readAllStandardOutput()).split(u'\n')) {
        if (line.startsWith(QLatin1String("hostname ")))
            return line.mid(9);
    }
    return u"(no hostname)"_s;
}

} // namespace

class TestCliHostileValues : public QObject
{
    Q_OBJECT
private slots:
    void everyFormatWritesOrRefusesTheValue_data();
    void everyFormatWritesOrRefusesTheValue();
};

void TestCliHostileValues::everyFormatWritesOrRefusesTheValue_data()
{
    addHostileValueRows();
}

void TestCliHostileValues::everyFormatWritesOrRefusesTheValue()
{
    QFETCH(QString, table);
    QFETCH(QString, column);
    QFETCH(QString, stored);
    QFETCH(QString, read);

    TempInventory folder;
    folder.exec(insertServersWithValue(table, column, stored));
    const QString nickname = hostileValueNickname(column, read);
    const bool isNull = read == hostileNull;

    for (const QString &format : formats) {
        const QString output = format + u".out"_s;
        const CliResult result = runCli({u"export"_s, u"--format"_s, format});
        const QByteArray said = format.toUtf8() + ": " + result.described();
        // The text tree is the window's export, which takes no service without a name.
        const bool refused =
            readsAsText(format, table, column) &&
            (read.isNull() || (isNull && format == QLatin1String("text") &&
                               table == QLatin1String("services") && column == QLatin1String("Name")));
        // Into a file too where that matters: a refusal leaves none, and ssh reads one.
        const CliResult toFile = refused || format == QLatin1String("ssh-config")
                                     ? runCli({u"export"_s, u"--format"_s, format, u"-o"_s, output})
                                     : result;
        if (refused) {
            for (const CliResult &run : {result, toFile}) {
                QVERIFY2(run.exitCode == 3, said.constData());
                QVERIFY2(run.errText().contains(u"The column "_s + column), said.constData());
                // The server by its nickname, or by its id where the nickname is the value.
                QVERIFY2(
                    run.errText().contains(column == QLatin1String("Nickname") ? u"id 7"_s : u"\"victim\""_s),
                    said.constData());
                QCOMPARE(run.out, QByteArray());
            }
            QVERIFY(!QFile::exists(folder.path(output)));
            continue;
        }
        QVERIFY2(result.exitCode == 0, said.constData());
        QVERIFY2(toFile.exitCode == 0, said.constData());

        if (format == QLatin1String("json")) {
            QJsonParseError error;
            const QJsonDocument document = QJsonDocument::fromJson(result.out, &error);
            QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString()));
            const QJsonArray servers = document.object().value(u"servers"_s).toArray();
            QCOMPARE(servers.size(), 2);
            const QJsonObject victim = servers.at(0).toObject();
            const QJsonObject service = victim.value(u"services"_s).toArray().at(0).toObject();
            const QString key = column == QLatin1String("PrimaryDomain") ? u"primary_domain"_s
                                : column == QLatin1String("Nickname")    ? u"nickname"_s
                                                                         : column.toLower();
            const QJsonValue value =
                table == QLatin1String("servers") ? victim.value(key) : service.value(key);
            if (isNull)
                QVERIFY(value.isNull());
            else
                QCOMPARE(value.toString(), read);
            QCOMPARE(servers.at(1).toObject().value(u"nickname"_s).toString(), u"zz bystander"_s);
        } else if (format == QLatin1String("text") || format.startsWith(QLatin1String("csv"))) {
            // None of the values needs quoting: each stands as it reads, once.
            if (readsAsText(format, table, column) && !isNull)
                QVERIFY2(result.out.contains(read.toUtf8()), said.constData());
            // The bystander has no service to be listed by.
            QVERIFY(result.out.contains("zz bystander") == (format != QLatin1String("csv-services")));
        } else if (format == QLatin1String("hosts")) {
            // Lines of an address and one alias, the victim's and the bystander's alone.
            const QStringList lines = QString::fromUtf8(result.out).split(u'\n', Qt::SkipEmptyParts);
            QStringList aliases;
            for (const QString &line : lines) {
                const QStringList parts = line.split(u' ');
                QCOMPARE(parts.size(), 2);
                QVERIFY2(addresses.contains(parts[0]), qPrintable(line));
                QVERIFY2(parts[1].size() <= 253, qPrintable(line.left(80)));
                aliases << parts[1];
            }
            aliases.removeDuplicates();
            QCOMPARE(aliases.size(), 2);
        } else if (format == QLatin1String("ssh-config")) {
            QStringList aliases;
            for (const QString &line : QString::fromUtf8(result.out).split(u'\n')) {
                if (line.startsWith(QLatin1String("Host ")))
                    aliases << line.mid(5);
            }
            QCOMPARE(aliases.size(), 2);
            QFile file(folder.path(output));
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), result.out);
            for (const QString &alias : aliases) {
                const QString hostName = sshHostName(folder.path(output), alias);
                QVERIFY2(addresses.contains(hostName), qPrintable(alias.left(80) + u" -> "_s + hostName));
            }
        } else if (format == QLatin1String("ansible")) {
            const YAML::Node inventory = YAML::Load(result.out.toStdString());
            const YAML::Node hosts = inventory["all"]["hosts"];
            QCOMPARE(int(hosts.size()), 2);
            QStringList nicknames;
            for (const auto &host : hosts) {
                const QString address = QString::fromStdString(host.second["ansible_host"].as<std::string>());
                QVERIFY2(addresses.contains(address), qPrintable(address));
                nicknames << QString::fromStdString(host.second["rackmere_nickname"].as<std::string>());
            }
            nicknames.sort();
            QCOMPARE(nicknames, (QStringList{nickname, u"zz bystander"_s}));
        }
    }
}

QTEST_GUILESS_MAIN(TestCliHostileValues)
#include "tst_clihostilevalues.moc"
