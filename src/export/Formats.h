#pragma once

#include "Entries.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <bitset>
#include <functional>
#include <vector>

namespace tool {

// ---------------------------------------------------------------------------------------------
// Writers: each turns the servers it is handed (in tree order) into the bytes of one format, as
// they come.

// {"format":"rackmere-inventory","version":1,"servers":[ … ]} with one server per line.
QByteArray writeJson(const ServerSource &servers);
// The same handed on in pieces of a few hundred kilobytes, so a large inventory is never held
// whole.
void writeJson(const ServerSource &servers, const std::function<void(QByteArrayView)> &put);

// RFC 4180 with a header row and CR LF line ends, UTF-8. NULL is an empty field, empty text
// a quoted empty field (""), so the two stay apart. With safeForSpreadsheets, a text that
// begins with =, +, -, @, TAB or CR gets a leading ' so that spreadsheets do not run it as a
// formula (a file for spreadsheets: an import keeps the ').
// Handed on in pieces as writeJson() is.
void writeCsvServers(const ServerSource &servers, bool safeForSpreadsheets,
                     const std::function<void(QByteArrayView)> &put);
void writeCsvServices(const ServerSource &servers, bool safeForSpreadsheets,
                      const std::function<void(QByteArrayView)> &put);

// The host-oriented formats, each read from the store in the caller's transaction and handed
// on in pieces as writeJson() is. Each returns the nicknames of the servers it left out, those
// without a usable domain or address. What ssh and Ansible connect to is the domain when it is a
// valid host name, else the IPv4 address, else the IPv6 address, when they parse; ssh's port is
// that of the first service named ssh (any case) whose port is a number from 1 to 65535.

// A Host block per server with a usable domain or address: the alias made safe for ssh, the
// original nickname in a comment above it, HostName and Port.
QStringList writeSshConfig(db::ServerStore &store, const std::function<void(QByteArrayView)> &put);
// "address alias" lines for the IPv4 and IPv6 addresses that parse as addresses.
QStringList writeHosts(db::ServerStore &store, const std::function<void(QByteArrayView)> &put);
// A YAML inventory: all: hosts: alias: {ansible_host, ansible_port, rackmere_nickname}, each text
// double-quoted and tagged !unsafe.
QStringList writeAnsible(db::ServerStore &store, const std::function<void(QByteArrayView)> &put);

// The aliases of the host formats, one per server of a list in order, made from the nicknames
// alone (so a server keeps its alias in every format, left out or not): lower case letters,
// digits, '.', '_' and '-' only, never starting with '-', unique without regard to case. A
// nickname that is such an alias already gets exactly it; the others' aliases are given
// afterwards, oldest server first, numbered from 2 when taken. Never one that reads as an IPv4
// address (inet_aton), nor localhost, all or ungrouped.
class HostAliases
{
public:
    explicit HostAliases(const db::ServerNameList &servers);
    // Valid while the list lives.
    QByteArrayView at(size_t row) const;

private:
    struct Made
    {
        size_t row;
        QByteArray alias;
    };

    const db::ServerNameList &m_servers;
    std::vector<Made> m_made; // by row: the aliases that are no nickname as it stands
};

// ---------------------------------------------------------------------------------------------
// Readers: each turns a file into server records, or says what is wrong with it, each problem
// with the line or record where it is.

struct ImportRecord
{
    ServerEntry server;
    QString where; // "record 3", "line 5"
    // What the format carries: an update replaces only that. A format with the server's
    // fields may leave some out (JSON): those an update keeps, an addition leaves NULL.
    bool hasFields = true;
    std::bitset<ServerFieldCount> fieldsGiven = std::bitset<ServerFieldCount>().set();
    bool hasServices = true;
};

struct ParsedFile
{
    std::vector<ImportRecord> records;
    QStringList problems;
};

// A key given twice in one object is a problem, as is a service without a name; a record
// without "services" carries no services, one without a field does not give that field.
ParsedFile readJson(const QByteArray &bytes);
ParsedFile readCsvServers(const QByteArray &bytes);
// Rows of one nickname become one server's services, in the order of the file.
ParsedFile readCsvServices(const QByteArray &bytes);

} // namespace tool
