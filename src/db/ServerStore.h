#pragma once

#include "Database.h"
#include "Records.h"

#include <optional>
#include <vector>

namespace db {

// Reads and writes of one server and its services. Every read goes through the caller's
// reusable query, so its prepared statement is kept for the next call.

// The server's six fields, NULL read as empty text; nothing when no row has this id.
std::optional<ServerRecord> readServer(Query &query, qint32 id);

// The server's services in name order, NULL read as empty text.
std::vector<ServiceRecord> readServices(Query &query, qint32 id);

// Walks every server's id and nickname in tree order (nickname ascending): once the result is
// there, onOpened(rowCount); then onServer(id, nickname) for each row. A row that cannot be
// read (a NULL nickname) throws after the rows before it were handed on.
template <typename OnOpened, typename OnServer>
void readServerNames(Query &query, OnOpened onOpened, OnServer onServer);

// The texts a server can be found by: one entry with its own six fields and one per service
// with its name, port and comment, each entry's texts separated by line feeds. Entries come
// in no particular order; several carry the same server.
struct MatchText
{
    qint32 server = 0;
    QString text;
};
std::vector<MatchText> readMatchTexts(Query &query);

// Stores a server's fields and replaces its whole service list, all in one transaction:
// if any statement fails, nothing of this save is kept and the error goes on up.
// The services are inserted through the given reusable query.
void saveServerWithServices(Connection &connection, Query &query, const ServerRecord &server,
                            const std::vector<ServiceRecord> &services);

// ---------------------------------------------------------------------------------------------

void openServerNames(Query &query, int &idColumn, int &nicknameColumn);

template <typename OnOpened, typename OnServer>
void readServerNames(Query &query, OnOpened onOpened, OnServer onServer)
{
    int idColumn = 0;
    int nicknameColumn = 0;
    openServerNames(query, idColumn, nicknameColumn);
    onOpened(query.rowCount());
    for (; !query.eof(); query.next())
        onServer(query.fieldAt(idColumn).toInt32(u"id"), query.fieldAt(nicknameColumn).toText(u"Nickname"));
    query.close();
}

} // namespace db
