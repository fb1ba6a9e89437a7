#include "BenchFloors.h"

#include "db/Database.h"
#include "db/Statements.h"

#include <QSaveFile>

#include <stdexcept>
#include <string>

namespace bench {

void require(bool condition, const char *what)
{
    if (!condition)
        throw std::runtime_error(std::string("check failed: ") + what);
}

qsizetype readEveryRow(db::Connection &connection)
{
    qsizetype characters = 0;
    db::Query servers(connection);
    servers.setSql(db::sql::SelectAllServers);
    servers.open();
    const int serverColumns[] = {
        servers.columnIndex(u"Nickname"),
        servers.columnIndex(u"PrimaryDomain"),
        servers.columnIndex(u"IPv4"),
        servers.columnIndex(u"IPv6"),
        servers.columnIndex(u"OperatingSystem"),
        servers.columnIndex(u"Comment"),
    };
    const int serverId = servers.columnIndex(u"id");
    for (; !servers.eof(); servers.next()) {
        characters += servers.fieldAt(serverId).toInt32(u"id") != 0;
        for (int column : serverColumns)
            characters += servers.fieldAt(column).textOrEmpty(u"column").size();
    }
    servers.close();

    db::Query services(connection);
    services.setSql(db::sql::SelectAllServicesByServer);
    services.open();
    const int serviceColumns[] = {services.columnIndex(u"Name"), services.columnIndex(u"Port"),
                                  services.columnIndex(u"Comment")};
    const int serviceServer = services.columnIndex(u"Server");
    for (; !services.eof(); services.next()) {
        characters += services.fieldAt(serviceServer).toInt32(u"Server") != 0;
        for (int column : serviceColumns)
            characters += services.fieldAt(column).textOrEmpty(u"column").size();
    }
    services.close();
    return characters;
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    require(file.open(QIODevice::WriteOnly), "the floor's file opens");
    require(file.write(bytes) == bytes.size(), "the floor's file is written");
    require(file.commit(), "the floor's file is committed");
}

} // namespace bench
