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

inline constexpr char SelectAllServers[] =
    "SELECT id, Nickname, PrimaryDomain, IPv4, IPv6, OperatingSystem, Comment FROM servers "
    "ORDER BY Nickname ASC";

// Applied in this order whenever a connection opens.
inline constexpr const char *ConnectionPragmas[] = {
    "PRAGMA cache_size = 10000",
    "PRAGMA locking_mode = EXCLUSIVE",
    // FULL rather than OFF: a power loss right after a save must not corrupt the file.
    "PRAGMA synchronous = FULL",
    "PRAGMA journal_mode = DELETE",
    "PRAGMA foreign_keys = ON",
};

inline constexpr char BeginTransaction[] = "BEGIN";
inline constexpr char CommitTransaction[] = "COMMIT";
inline constexpr char RollbackTransaction[] = "ROLLBACK";

} // namespace db::sql
