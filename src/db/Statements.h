#pragma once

// Every SQL text the program runs. No other file composes SQL.
namespace db::sql {

inline constexpr char SelectSchemaVersion[] = "SELECT schema_ver FROM meta";

inline constexpr char SelectServerNames[] = "SELECT id, Nickname FROM servers ORDER BY Nickname ASC";

inline constexpr char SelectServerById[] =
    "SELECT Nickname, PrimaryDomain, IPv4, IPv6, OperatingSystem, Comment FROM servers WHERE id=:id";

inline constexpr char SelectServicesOfServer[] =
    "SELECT Name, Port, Comment FROM services WHERE Server=:id ORDER BY Name ASC";

// Every service in one pass for the export, grouped by server and, within a server, in the order
// SelectServicesOfServer gives them.
inline constexpr char SelectAllServicesByServer[] =
    "SELECT Name, Port, Comment, Server FROM services ORDER BY Server, Name ASC";

inline constexpr char UpdateServer[] =
    "UPDATE servers SET Nickname=:nick, PrimaryDomain=:domain, IPv4=:ipv4, IPv6=:ipv6, "
    "OperatingSystem=:os, Comment=:comment WHERE id = :id";

inline constexpr char DeleteServicesOfServer[] = "DELETE FROM services WHERE Server=:id";

inline constexpr char InsertService[] =
    "INSERT INTO services (Name, Port, Comment, Server) VALUES (:name, :port, :comment, :server)";

// The id arrives as decimal text; the integer key's affinity still matches it.
inline constexpr char DeleteServerById[] = "DELETE FROM servers WHERE id = :id";

inline constexpr char SelectServerIdByNickname[] = "SELECT id FROM servers WHERE Nickname = :name";

inline constexpr char InsertServer[] =
    "INSERT INTO servers (Nickname, PrimaryDomain, IPv4, IPv6, OperatingSystem, Comment) "
    "VALUES (:nickname, :domain, :ipv4, :ipv6, :os, :comment)";

// Every server in the tree's order: by nickname, and servers sharing one in the order the
// nickname index holds them, which is by id. Sorted in one pass over the table rather than
// walked through that index: the walk fetches each server's row with a seek of its own, and
// those seeks slow down sharply once the table outgrows the page cache.
inline constexpr char SelectAllServers[] =
    "SELECT id, Nickname, PrimaryDomain, IPv4, IPv6, OperatingSystem, Comment FROM servers "
    "ORDER BY +Nickname ASC, id ASC";

// Every server as the table keeps its rows, for the export, which puts them in the tree's order
// (SelectServerNames) itself.
inline constexpr char SelectAllServersAsStored[] =
    "SELECT id, Nickname, PrimaryDomain, IPv4, IPv6, OperatingSystem, Comment FROM servers";

// What finding a server looks at: one row per server with its id and six fields, then one row
// per service with its server, name, port and comment (the other three NULL). Two plain passes,
// no sort, and the texts as stored: the reader joins and folds them itself.
inline constexpr char SelectMatchTexts[] =
    "SELECT id AS Server, Nickname, PrimaryDomain, IPv4, IPv6, OperatingSystem, Comment FROM servers "
    "UNION ALL "
    "SELECT Server, Name, Port, Comment, NULL, NULL, NULL FROM services";

// ---------------------------------------------------------------------------------------------
// The command-line tool's statements.

// Servers that carry one nickname, oldest first: a file prepared elsewhere may hold two.
inline constexpr char SelectServerIdsByNickname[] =
    "SELECT id FROM servers WHERE Nickname = :name ORDER BY id ASC";

// What each export format reads, every statement in the tree's order (as SelectAllServers,
// sorted in one pass), so that a server's row and its services' rows can be read side by side.
inline constexpr char SelectServerAddresses[] =
    "SELECT id, Nickname, IPv4, IPv6 FROM servers ORDER BY +Nickname ASC, id ASC";
inline constexpr char SelectServerTargets[] =
    "SELECT id, Nickname, PrimaryDomain, IPv4, IPv6 FROM servers ORDER BY +Nickname ASC, id ASC";
// Services in the order of their servers, and within one server as SelectAllServicesByServer
// hands them over (a server kept as text follows those kept as numbers); services of no server
// are left out.
inline constexpr char SelectServicesInTreeOrder[] =
    "SELECT s.id, s.Nickname, v.Name, v.Port, v.Comment FROM servers s JOIN services v ON v.Server = s.id "
    "ORDER BY +s.Nickname ASC, s.id ASC, v.Server ASC, v.Name ASC, v.rowid ASC";

// The services that may be ssh's (any case, blanks around it; the reader checks) with their
// server's id, each server's as SelectAllServicesByServer hands them over; services of no
// server are left out. The index gives the order: nothing is sorted.
inline constexpr char SelectSshServices[] =
    "SELECT s.id, s.Nickname, v.Name, v.Port FROM services v JOIN servers s ON s.id = v.Server "
    "WHERE v.Name LIKE '%ssh%' ORDER BY v.Server ASC, v.Name ASC, v.rowid ASC";

// The tool shares the file with the window and other programs: it takes locks only for as
// long as each statement or transaction needs them.
inline constexpr char UseNormalLocking[] = "PRAGMA locking_mode = NORMAL";

// An export reads each page once: SQLite's own default cache (2 MB) rather than the window's,
// which only makes the sorts keep everything in memory, and costs more than it saves.
inline constexpr char UseDefaultCacheSize[] = "PRAGMA cache_size = -2000";

inline constexpr char IntegrityCheck[] = "PRAGMA integrity_check";
// "exclusive" or "normal".
inline constexpr char ReadLockingMode[] = "PRAGMA main.locking_mode";
inline constexpr char ForeignKeyCheck[] = "PRAGMA foreign_key_check";

// Indexes that can hand the servers over in the tree's order without a sort: on Nickname first,
// with the default collation, over every row. Whatever such an index is named, the window's
// first read of many servers needs one.
inline constexpr char CountNicknameIndexes[] =
    "SELECT count(*) FROM pragma_index_list('servers') AS list, pragma_index_xinfo(list.name) AS col "
    "WHERE list.partial = 0 AND col.seqno = 0 AND col.name = 'Nickname' COLLATE NOCASE AND col.coll = "
    "'BINARY'";
// The nickname index as a new inventory has it (data/schema.sql), then fresh statistics for
// the query planner.
inline constexpr char CreateNicknameIndex[] =
    "CREATE INDEX IF NOT EXISTS servers_by_nickname ON servers (Nickname)";
inline constexpr char Analyze[] = "ANALYZE";

// Applied in this order whenever a connection opens.
inline constexpr const char *ConnectionPragmas[] = {
    "PRAGMA cache_size = 10000",
    "PRAGMA locking_mode = EXCLUSIVE",
    // FULL rather than OFF: a power loss right after a save must not corrupt the file.
    "PRAGMA synchronous = FULL",
    "PRAGMA journal_mode = DELETE",
    "PRAGMA foreign_keys = ON",
};

// Applied instead when a connection only reads: no exclusive lock, and the journal mode the
// file has (setting it would rewrite a WAL file's header).
inline constexpr const char *ReadOnlyConnectionPragmas[] = {
    "PRAGMA cache_size = 10000",
    "PRAGMA foreign_keys = ON",
};

// ---------------------------------------------------------------------------------------------
// Backups and restores.

// Which of an inventory's three tables a file has.
inline constexpr char SelectInventoryTables[] =
    "SELECT name FROM sqlite_schema WHERE type = 'table' AND name IN ('meta', 'servers', 'services')";

// The check of an inventory: the columns a table has, and the rows whose values no reader of
// the program can take (a nickname that is no text, binary data where a text belongs).
inline constexpr char SelectTableColumns[] = "SELECT name FROM pragma_table_info(:table)";
inline constexpr char SelectServersWithoutNickname[] =
    "SELECT id FROM servers WHERE typeof(Nickname) IN ('null', 'blob') ORDER BY id";
inline constexpr char SelectServersWithBinaryFields[] =
    "SELECT id FROM servers WHERE 'blob' IN (typeof(PrimaryDomain), typeof(IPv4), typeof(IPv6), "
    "typeof(OperatingSystem), typeof(Comment)) ORDER BY id";
inline constexpr char SelectServicesWithBinaryValues[] =
    "SELECT rowid FROM services WHERE 'blob' IN (typeof(Name), typeof(Port), typeof(Comment)) "
    "ORDER BY rowid";

// Two files hold the same inventory when these give the same rows: the schema, then every
// table's rows in an order that depends on their values alone (a save rewrites a server's
// services under new row ids).
inline constexpr const char *InventoryContents[] = {
    "SELECT type, name, tbl_name, sql FROM sqlite_schema ORDER BY type, name",
    "SELECT * FROM meta ORDER BY rowid",
    "SELECT * FROM servers ORDER BY id",
    "SELECT * FROM services ORDER BY Server, Name, Port, Comment",
};

// A restore takes the file it replaces from every other program until it is replaced: no
// write-ahead log may stay beside it, and the lock is kept after the transaction.
inline constexpr char SelectJournalMode[] = "PRAGMA journal_mode";
inline constexpr char UseRollbackJournal[] = "PRAGMA journal_mode = DELETE";
inline constexpr char UseExclusiveLocking[] = "PRAGMA locking_mode = EXCLUSIVE";
inline constexpr char BeginExclusiveTransaction[] = "BEGIN EXCLUSIVE";

inline constexpr char BeginTransaction[] = "BEGIN";
// Takes the write lock at once, so that a writer that meets another waits for it (a transaction
// that has read first is refused the lock without waiting).
inline constexpr char BeginImmediateTransaction[] = "BEGIN IMMEDIATE";
inline constexpr char CommitTransaction[] = "COMMIT";
inline constexpr char RollbackTransaction[] = "ROLLBACK";

// A whole inventory's copy: the servers keep their ids; the target is refused while it holds
// servers, or emptied first when asked.
inline constexpr char SelectAnyServer[] = "SELECT count(*) FROM (SELECT 1 FROM servers LIMIT 1)";
inline constexpr char InsertServerWithId[] =
    "INSERT INTO servers (id, Nickname, PrimaryDomain, IPv4, IPv6, OperatingSystem, Comment) "
    "VALUES (:id, :nickname, :domain, :ipv4, :ipv6, :os, :comment)";
inline constexpr char DeleteAllServices[] = "DELETE FROM services";
inline constexpr char DeleteAllServers[] = "DELETE FROM servers";

} // namespace db::sql
