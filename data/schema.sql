-- A new, empty Rackmere inventory (schema version 1).
PRAGMA foreign_keys = ON;
CREATE TABLE meta (
    schema_ver INTEGER NOT NULL
);
INSERT INTO meta (schema_ver) VALUES (1);
CREATE TABLE servers (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    Nickname TEXT NOT NULL,
    PrimaryDomain TEXT,
    IPv4 TEXT,
    IPv6 TEXT,
    OperatingSystem TEXT,
    Comment TEXT
);
CREATE TABLE services (
    Name TEXT,
    Port TEXT,
    Comment TEXT,
    Server INTEGER NOT NULL REFERENCES servers(id) ON DELETE CASCADE
);
CREATE INDEX servers_by_nickname ON servers (Nickname);
CREATE INDEX services_by_server ON services (Server, Name);
