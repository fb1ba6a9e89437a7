#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>

namespace testsupport {

// Another program that holds the database file: the sqlite3 shell, without any start-up file
// of the user, its input kept open so that it keeps a transaction until told to end it.
class OtherProgram
{
public:
    explicit OtherProgram(const QString &databaseFile);
    ~OtherProgram();
    OtherProgram(const OtherProgram &) = delete;
    OtherProgram &operator=(const OtherProgram &) = delete;

    // False when the shell could not be started (it is installed by scripts/install-deps).
    bool started();

    // Runs sql and returns what the shell printed for it, trimmed: nothing when a statement
    // succeeded without rows, its rows or its error message otherwise.
    QString run(const QByteArray &sql);

    // Ends the shell as a user does, with .quit; true when it ended normally with status 0.
    bool quit();

    // What a shell that runs sql on the file and ends at once did.
    struct Outcome
    {
        bool finished = false;
        bool normalExit = false;
        int exitCode = -1;
        QString output; // standard output, then standard error
    };
    static Outcome runOnce(const QString &databaseFile, const QString &sql);

private:
    QProcess m_process;
    int m_runs = 0;
};

} // namespace testsupport
