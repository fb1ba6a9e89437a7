#pragma once

// Every SQL text of the PostgreSQL layer but the new inventory's tables
// (data/schema-postgresql.sql).
namespace pg::sql {

inline constexpr char Begin[] = "BEGIN";
inline constexpr char Commit[] = "COMMIT";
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

} // namespace pg::sql
