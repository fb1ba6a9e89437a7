#include "BenchFloors.h"

#include "db/Database.h"
#include "db/Statements.h"

#include <QSaveFile>

#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

namespace bench {

void require(bool condition, const char *what)
{
    if (!condition)
        throw std::runtime_error(std::string("check failed: ") + what);
}

namespace {

// Reads a whole result through our layer, as the program reads a large one: the id column as a
// number, the others as texts.
qsizetype readTable(db::Connection &connection, const char *sql, QStringView idColumn,
                    std::initializer_list<QStringView> textColumns)
{
    qsizetype characters = 0;
    db::Query query(connection);
    query.setSql(sql);
    int id = -1;
    std::vector<int> texts;
    query.forSomeRows(
        [&](const db::Query::RawRow &row) {
            if (id < 0) {
                id = query.columnIndex(idColumn);
                for (QStringView column : textColumns)
                    texts.push_back(query.columnIndex(column));
            }
            characters += row.value(id).toInt32(idColumn) != 0;
            for (int column : texts)
                characters += row.value(column).textOrEmpty(u"column").size();
        },
        db::Query::AllRows);
    return characters;
}

} // namespace

qsizetype readEveryRow(db::Connection &connection)
{
    return readTable(connection, db::sql::SelectAllServers, u"id",
                     {u"Nickname", u"PrimaryDomain", u"IPv4", u"IPv6", u"OperatingSystem", u"Comment"}) +
           readTable(connection, db::sql::SelectAllServicesByServer, u"Server",
                     {u"Name", u"Port", u"Comment"});
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    require(file.open(QIODevice::WriteOnly), "the floor's file opens");
    require(file.write(bytes) == bytes.size(), "the floor's file is written");
    require(file.commit(), "the floor's file is committed");
}

} // namespace bench
