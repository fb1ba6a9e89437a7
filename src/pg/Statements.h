#pragma once

// Every SQL text of the PostgreSQL layer but the new inventory's tables
// (data/schema-postgresql.sql).
namespace pg::sql {

inline constexpr char Begin[] = "BEGIN";
// A batch's reads see one state of the inventory, whatever commits meanwhile. Its first statement
// is LockServersForBatch, which takes no snapshot: the batch's state is the one after every
// writer it waited for.
inline constexpr char BeginSnapshot[] = "BEGIN ISOLATION LEVEL REPEATABLE READ";
inline constexpr char Commit[] = "COMMIT";
inline constexpr char Rollback[] = "ROLLBACK";
// The program's bounds on a connection's waits (lock_timeout, statement_timeout, in
// milliseconds), each set where nothing of the connection's own set one: neither its options (the
// URI's, the service file's, PGOPTIONS) nor the role's or the database's settings. Gives each
// bound's name, its value before, and whether it was set now.
inline constexpr char ApplyDefaultBounds[] =
    "SELECT s.name, s.setting, CASE WHEN s.source IN ('default', 'configuration file') "
    "THEN set_config(s.name, b.value, false) IS NOT NULL ELSE false END "
    "FROM pg_settings s JOIN (VALUES ('lock_timeout', $1), ('statement_timeout', $2)) AS b(name, value) "
    "ON b.name = s.name";
inline constexpr char CurrentSchema[] = "SELECT current_schema()";
inline constexpr char SearchPath[] = "SHOW search_path";

// What a new inventory would meet in the schema it is made in: the tables and the trigger's
// function first; the names that only come with them (indexes, sequences) when those alone are
// in the way.
inline constexpr char TakenTablesAndFunction[] =
    "SELECT name FROM ("
    "SELECT relname AS name, 1 AS kind FROM pg_class WHERE relnamespace = current_schema()::regnamespace "
    "AND relname IN ('meta', 'servers', 'services') "
    "UNION ALL SELECT proname || '()', 2 FROM pg_proc WHERE pronamespace = current_schema()::regnamespace "
    "AND proname = 'rackmere_inventory_changed') names ORDER BY kind, name";
inline constexpr char TakenOtherNames[] =
    "SELECT relname FROM pg_class WHERE relnamespace = current_schema()::regnamespace "
    "AND relname IN ('servers_by_nickname', 'services_by_server', 'servers_pkey', 'services_pkey', "
    "'servers_id_seq', 'services_rowid_seq') ORDER BY 1";

// ---------------------------------------------------------------------------------------------
// The server store: the statements of a file's store in PostgreSQL's form. Text is ordered by
// its bytes (COLLATE "C"), as SQLite orders it, and NULL before any text, as SQLite puts it.

inline constexpr char SelectSchemaVersion[] = "SELECT schema_ver FROM meta";

// A read of many rows outside a transaction of the store's own takes one of these, so that its
// cursor's steps see one state of the inventory and nothing is written meanwhile.
inline constexpr char BeginRead[] = "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY";
// The reads of many rows are fetched through a cursor, a step of rows at a time, so that a large
// result never lies in memory whole. The planner is told how much of each will be read. The
// tree's first rows are wanted at once: the nickname index walked in order finds them in
// milliseconds. A read of every row is cheapest as one pass over the table and a sort: walking
// the index fetches each row from a page of its own (ten seconds instead of two for the tree of
// a million servers in a table filled in no order), which the planner, unable to run a cursor in
// parallel, chooses by itself when the index gives the nickname order. The cursor's name (a
// counter of the store's) and the statement (one of these below) are the program's own text.
inline constexpr char DeclareCursorForFirstRows[] = "SET LOCAL cursor_tuple_fraction = 0.1; "
                                                    "SET LOCAL enable_incremental_sort TO DEFAULT; "
                                                    "DECLARE %1 NO SCROLL CURSOR FOR %2";
inline constexpr char DeclareCursorForAllRows[] = "SET LOCAL cursor_tuple_fraction = 1.0; "
                                                  "SET LOCAL enable_incremental_sort = off; "
                                                  "DECLARE %1 NO SCROLL CURSOR FOR %2";
// Passes over rows a cursor over the same statement already handed on.
inline constexpr char MoveForward[] = "MOVE FORWARD %1 IN %2";
inline constexpr char FetchRows[] = "FETCH %1 FROM %2";
inline constexpr char FetchAllRows[] = "FETCH ALL FROM %1";
inline constexpr char CloseCursor[] = "CLOSE %1";

inline constexpr char SelectServerNames[] =
    "SELECT id, Nickname FROM servers ORDER BY Nickname COLLATE \"C\", id";

// One server and its services in one statement, so that both come from one state of the
// inventory. A server without services gives one row whose service columns, rowid included,
// are NULL; a service's rowid never is.
inline constexpr char SelectServerWithServices[] =
    "SELECT s.Nickname, s.PrimaryDomain, s.IPv4, s.IPv6, s.OperatingSystem, s.Comment, "
    "v.Name, v.Port, v.Comment, v.rowid FROM servers s LEFT JOIN services v ON v.Server = s.id "
    "WHERE s.id = $1 ORDER BY v.Name COLLATE \"C\" NULLS FIRST, v.rowid";

inline constexpr char SelectServicesOfServer[] = "SELECT Name, Port, Comment FROM services WHERE Server = $1 "
                                                 "ORDER BY Name COLLATE \"C\" NULLS FIRST, rowid";

inline constexpr char SelectAllServicesByServer[] =
    "SELECT Name, Port, Comment, Server FROM services ORDER BY Server, Name COLLATE \"C\" NULLS FIRST, rowid";

inline constexpr char SelectAllServers[] =
    "SELECT id, Nickname, PrimaryDomain, IPv4, IPv6, OperatingSystem, Comment FROM servers "
    "ORDER BY Nickname COLLATE \"C\", id";

inline constexpr char SelectAllServersAsStored[] =
    "SELECT id, Nickname, PrimaryDomain, IPv4, IPv6, OperatingSystem, Comment FROM servers";

inline constexpr char SelectMatchTexts[] =
    "SELECT id AS Server, Nickname, PrimaryDomain, IPv4, IPv6, OperatingSystem, Comment FROM servers "
    "UNION ALL "
    "SELECT Server, Name, Port, Comment, NULL, NULL, NULL FROM services";

inline constexpr char SelectServerAddresses[] =
    "SELECT id, Nickname, IPv4, IPv6 FROM servers ORDER BY Nickname COLLATE \"C\", id";
inline constexpr char SelectServerTargets[] =
    "SELECT id, Nickname, PrimaryDomain, IPv4, IPv6 FROM servers ORDER BY Nickname COLLATE \"C\", id";
inline constexpr char SelectServicesInTreeOrder[] =
    "SELECT s.id, s.Nickname, v.Name, v.Port, v.Comment FROM servers s JOIN services v ON v.Server = s.id "
    "ORDER BY s.Nickname COLLATE \"C\", s.id, v.Name COLLATE \"C\" NULLS FIRST, v.rowid";
// Any case, as SQLite's LIKE matches ASCII letters; the reader checks the name.
inline constexpr char SelectSshServices[] =
    "SELECT s.id, s.Nickname, v.Name, v.Port FROM services v JOIN servers s ON s.id = v.Server "
    "WHERE v.Name ILIKE '%ssh%' ORDER BY v.Server, v.Name COLLATE \"C\", v.rowid";

inline constexpr char SelectServerIdsByNickname[] = "SELECT id FROM servers WHERE Nickname = $1 ORDER BY id";

inline constexpr char UpdateServer[] =
    "UPDATE servers SET Nickname = $1, PrimaryDomain = $2, IPv4 = $3, IPv6 = $4, OperatingSystem = $5, "
    "Comment = $6 WHERE id = $7";

inline constexpr char DeleteServicesOfServer[] = "DELETE FROM services WHERE Server = $1";

// A server's services in one statement, each column as one array parameter, in the order given
// (the order of their rowids).
inline constexpr char InsertServicesOfServer[] =
    "INSERT INTO services (Name, Port, Comment, Server) SELECT n, p, c, $4::bigint FROM "
    "unnest($1::text[], $2::text[], $3::text[]) WITH ORDINALITY AS u(n, p, c, o) ORDER BY o";

inline constexpr char DeleteServerById[] = "DELETE FROM servers WHERE id = $1";

inline constexpr char SelectServerIdByNickname[] = "SELECT id FROM servers WHERE Nickname = $1 LIMIT 1";

inline constexpr char InsertServer[] =
    "INSERT INTO servers (Nickname, PrimaryDomain, IPv4, IPv6, OperatingSystem, Comment) "
    "VALUES ($1, $2, $3, $4, $5, $6) RETURNING id";

// A batch's new servers: ids of their own from the table's sequence, then the servers and their
// services in COPY's text format, in the order given (the services' rowids keep it).
inline constexpr char ReserveServerIds[] =
    "SELECT nextval(pg_get_serial_sequence('servers', 'id')) FROM generate_series(1, $1::bigint)";
inline constexpr char CopyServersIn[] =
    "COPY servers (id, Nickname, PrimaryDomain, IPv4, IPv6, OperatingSystem, Comment) FROM STDIN";
inline constexpr char CopyServicesIn[] = "COPY services (Name, Port, Comment, Server) FROM STDIN";

// Every change of a server or its services is announced on this channel (data/schema-postgresql.sql).
inline constexpr char ListenForChanges[] = "LISTEN rackmere_inventory";

// Held by a save or removal from its check that the server is as the window showed it until
// it commits: another save or removal of the server waits, then checks what this one stored.
inline constexpr char LockServer[] = "SELECT id FROM servers WHERE id = $1 FOR UPDATE";

// Held from an add's check that the nickname is free until its insert commits: another add, or
// a save that renames a server, waits for it. Reads go on. A batch (an import, a copy) holds it
// from its start, so that what it found free is still free when it adds, and two batches run one
// after the other.
inline constexpr char LockServersForAdd[] = "LOCK TABLE servers IN SHARE ROW EXCLUSIVE MODE";

// ---------------------------------------------------------------------------------------------
// A whole inventory's copy. The source is read in one snapshot that writes nothing; into the
// target, the servers go with their ids and the services in the order given (the order of
// their rowids), many rows a statement, each column as one array parameter.
inline constexpr char SelectAnyServer[] = "SELECT 1 FROM servers LIMIT 1";
inline constexpr char DeleteAllServers[] = "DELETE FROM servers";
inline constexpr char InsertServersWithIds[] =
    "INSERT INTO servers (id, Nickname, PrimaryDomain, IPv4, IPv6, OperatingSystem, Comment) "
    "SELECT * FROM unnest($1::bigint[], $2::text[], $3::text[], $4::text[], $5::text[], $6::text[], "
    "$7::text[])";
inline constexpr char InsertServicesInOrder[] =
    "INSERT INTO services (Name, Port, Comment, Server) SELECT n, p, c, s FROM "
    "unnest($1::text[], $2::text[], $3::text[], $4::bigint[]) WITH ORDINALITY AS u(n, p, c, s, o) ORDER BY o";
// A later add gets an id above every copied one.
inline constexpr char AdvanceServerIds[] =
    "SELECT setval(pg_get_serial_sequence('servers', 'id'), max(id)) FROM servers HAVING max(id) IS NOT NULL";

} // namespace pg::sql
