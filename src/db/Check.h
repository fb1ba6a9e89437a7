#pragma once

#include <QString>
#include <QStringList>

namespace db {

struct CheckReport
{
    // One line a check: "integrity: ok", "foreign keys: …", "tables: …", "columns: …",
    // "values: …", "schema version: …", and the nickname index, which only warns.
    QStringList lines;
    bool passed = true;
    // The gravest failure as a clause about the file, for a sentence that names it: "it is not
    // an SQLite database", "it is no Rackmere inventory (the table services is missing)". Empty
    // when the check passed.
    QString problem;
};

// What path, which may not exist, leads to (through links) when that is no regular file: "a
// folder", "a named pipe (FIFO)", "a character device", "a block device", "a socket"; empty for
// a regular file and for nothing at all. SQLite would wait for ever on a pipe and write into a
// device, so every opening of an inventory asks this first.
QString specialFileKind(const QString &path);
// The same as a sentence naming path: "Rackmere.db is a named pipe (FIFO), not an inventory
// file."; empty for a regular file and for nothing at all.
QString specialFileProblem(const QString &path);

// Every check an inventory file must pass before the program reads it, copies it or puts it in
// place of another: its integrity, its foreign keys, its three tables with their columns, values
// every reader can take (a nickname of text, no binary data where a text belongs) and the
// schema version (1), read as a program sharing the file reads (nothing is written). A check
// that cannot run because the file is no database or is damaged counts as failed; a file held
// by another program throws the DbError (isBusy()). The file must be a regular one
// (specialFileProblem).
// With CheckDepth::Structure, only the tables, their columns and the schema version are read:
// what every write needs, in the time of reading the schema.
enum class CheckDepth
{
    Everything,
    Structure,
};
CheckReport checkInventory(const QString &file, CheckDepth depth = CheckDepth::Everything);

// Whether the file at path is an inventory this program can use: empty when it is, otherwise one
// sentence that names the file and says what is wrong ("Rackmere.db does not exist.",
// "Rackmere.db is a named pipe (FIFO), not an inventory file.", "Rackmere.db cannot be used: it
// failed the foreign key check (…)."). Throws the DbError (isBusy()) of a file another program
// holds.
QString unusableInventory(const QString &path);

} // namespace db
