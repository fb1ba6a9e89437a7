#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace testsupport {

// A temporary folder that holds Rackmere.db made from the real schema, made the process's
// working directory for as long as the object lives.
class TempInventory
{
public:
    enum class Content
    {
        Schema,
        Empty,
        Nothing
    };
    explicit TempInventory(Content content = Content::Schema);
    ~TempInventory();
    TempInventory(const TempInventory &) = delete;
    TempInventory &operator=(const TempInventory &) = delete;

    QString dir() const { return m_dir.path(); }
    QString dbPath() const;
    QString path(const QString &name) const;

    // Test-side SQL straight through SQLite, outside the program's own layer.
    void exec(const QString &sql) const;
    qint64 addServer(const QString &nickname, const QString &domain = {}, const QString &ipv4 = {},
                     const QString &ipv6 = {}, const QString &os = {}, const QString &comment = {}) const;
    void addService(qint64 server, const QString &name, const QString &port = {},
                    const QString &comment = {}) const;
    // Every row of a query, columns joined by '|', NULL shown as <NULL>.
    QStringList rows(const QString &sql) const;
    QByteArray fileBytes() const;

private:
    QTemporaryDir m_dir;
    QString m_previousDir;
};

} // namespace testsupport
