-- A handful of example servers for trying the program out.
INSERT INTO servers (Nickname, PrimaryDomain, IPv4, IPv6, OperatingSystem, Comment) VALUES
    ('web-01', 'example.org', '192.0.2.10', '2001:db8::10', 'Debian 12', 'Front web server.'),
    ('db-01', '', '192.0.2.20', '', 'Debian 12', 'Primary database.' || char(13) || char(10) ||
        'Backups run nightly at 02:00.' || char(13) || char(10) || 'Ask before restarting.'),
    ('mail', 'mail.example.org', '192.0.2.30', '2001:db8::30', 'FreeBSD 14', ''),
    ('backup-nas', '', '', '', '', ''),
    ('router', 'gw.example.net', '192.0.2.1', '', '', 'Edge router, no services.');
INSERT INTO services (Name, Port, Comment, Server)
    SELECT 'http', '80', '', id FROM servers WHERE Nickname = 'web-01'
    UNION ALL SELECT 'https', '443', 'certificate renews monthly', id FROM servers WHERE Nickname = 'web-01'
    UNION ALL SELECT 'ssh', '22', 'admins only', id FROM servers WHERE Nickname = 'web-01'
    UNION ALL SELECT 'postgresql', '5432', '', id FROM servers WHERE Nickname = 'db-01'
    UNION ALL SELECT 'ssh', '22', '', id FROM servers WHERE Nickname = 'db-01'
    UNION ALL SELECT 'smtp', '25', '', id FROM servers WHERE Nickname = 'mail'
    UNION ALL SELECT 'imaps', '993', 'webmail uses this', id FROM servers WHERE Nickname = 'mail'
    UNION ALL SELECT 'nfs', '2049', '', id FROM servers WHERE Nickname = 'backup-nas';
