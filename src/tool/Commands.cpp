/*
 * Implements the command-line program, from the argument list to an exit status. runCommandLine()
 * calls run(), which separates options before the command, looks the command up in the table of
 * commands(), parses the rest and calls the command's function with the inventory it is to work
 * on. Commands read or write through a store or the db, pg and copy functions, and send data
 * through Output to standard output or the -o destination, while messages go to standard error
 * through say(). Errors travel as a thrown Failure, which runCommandLine() turns into one message
 * and the exit status.
 */
#include "Commands.h"

#include "Copy.h"
#include "Import.h"
#include "export/Formats.h"

#include "core/ByteBuffer.h"
#include "core/Secrets.h"
#include "core/Text.h"
#include "db/Backup.h"
#include "db/Check.h"
#include "db/Inventory.h"
#include "db/ServerStore.h"
#include "export/ServerListExport.h"
#include "pg/Inventory.h"
#include "pg/InventoryName.h"
#include "pg/OpenStore.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTemporaryDir>
#include <exception>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace tool {

namespace {

// Used in usage texts and messages, and also as the first element of the list
// QCommandLineParser::parse() gets, which it takes for the program's name.
const QString program = QStringLiteral("rackmere-cli");
// Serves three purposes: the default value of -f, the file looked for in the working folder and in
// the menu's data folder, and the name of the temporary file through which backupCommand() takes a
// PostgreSQL inventory.
const QString defaultFile = QStringLiteral("Rackmere.db");

// Ends a command with an exit status and a message for standard error.
struct Failure
{
    // One of the Exit constants; runCommandLine() returns it unchanged.
    int status;
    QString message;
};

// Every message reaches standard error through here: a password it holds never shows.
void say(const QString &message)
{
    // Secrets are removed from the whole text before it is encoded, so callers may pass on a
    // reason from a library without searching it for a password themselves.
    const QByteArray bytes = db::withoutSecrets(message).toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

// The system's text for an error number.
QString systemReason(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

// Where -o sends data. A regular file, or none yet, is replaced only once the new content is
// complete (through a link its target, keeping the link and the mode). A character device, a
// FIFO or a socket is written into as it is, and so is one of this process's descriptors named
// as /dev/stdout, /dev/fd/N or /proc/self/fd/N: replacing those would turn /dev/null into a
// file or swap the file a shell redirected to. A folder, a block device and the inventory
// itself are refused before anything is read.
struct Destination
{
    enum Kind
    {
        StandardOutput,
        Replaced,
        Direct,
    };
    Kind kind = StandardOutput;
    QString path;
    // Stays -1 when the path still has to be opened. Output closes what it opened itself but
    // leaves a descriptor given here open, as it belongs to the process.
    int descriptor = -1; // Direct through a descriptor this process has open already
};

// The descriptor of this process that path names through /dev/fd or /proc/self/fd, also
// behind links such as /dev/stdout; -1 for any other path.
int descriptorNamed(const QString &path)
{
    // /proc/self is a link to /proc/PID, and /dev/fd usually one to /proc/self/fd, so all these
    // spellings have the same canonical folder. Only the folder is made canonical below: resolving
    // the whole path would follow the descriptor on to the file it has open, and its number would
    // be lost.
    const QString ownDescriptors = QStringLiteral("/proc/%1/fd").arg(::getpid());
    QString at = QFileInfo(path).absoluteFilePath();
    // Follows one link at a time. For /dev/stdout the first pass sees the folder /dev and steps to
    // /proc/self/fd/1; the second finds the process's own folder and reads 1 from the name. The
    // limit of 40 ends a loop of links, which then counts as no descriptor.
    for (int hop = 0; hop < 40; ++hop) {
        const QFileInfo info(at);
        if (QFileInfo(info.absolutePath()).canonicalFilePath() == ownDescriptors) {
            bool ok = false;
            const int descriptor = info.fileName().toInt(&ok);
            // A name that is no number, or the number of a descriptor that is not open, gives -1,
            // and destinationOf() goes on to judge the path by its file type.
            return ok && ::fcntl(descriptor, F_GETFD) != -1 ? descriptor : -1;
        }
        if (!info.isSymLink())
            return -1;
        at = info.symLinkTarget();
    }
    return -1;
}

// Device and inode of what path leads to, following links; false when it cannot be read.
bool identityOf(const QString &path, struct stat &status)
{
    // Because stat() follows links, a symbolic or hard link to a file yields the same pair of
    // numbers as the file's own path, which comparing path texts would miss.
    return ::stat(QFile::encodeName(path).constData(), &status) == 0;
}

// The order of the tests matters. The inventory is ruled out first, also when it is reached
// through a descriptor or a link. Descriptors come next, since behind /dev/stdout there may be a
// regular file that would otherwise be taken for one to replace. What remains is sorted by file
// type.
Destination destinationOf(const QString &output, const QString &inventory)
{
    // An -o that was not given reads as empty text, since the option has no default value, and so
    // means standard output just as "-" does.
    if (output.isEmpty() || output == QLatin1String("-"))
        return {};
    struct stat target = {};
    // A path that cannot be examined counts as not existing. It becomes a Replaced destination,
    // and opening it in Output then reports the system's reason, a missing folder for example.
    const bool exists = identityOf(output, target);
    struct stat own = {};
    // Device and inode together identify a file; an inode number alone may recur on another file
    // system. Where the inventory is a PostgreSQL URI, stat() finds no file by that name and the
    // comparison is skipped.
    if (exists && identityOf(inventory, own) && own.st_dev == target.st_dev && own.st_ino == target.st_ino)
        throw Failure{ExitDestination,
                      QStringLiteral("Cannot write %1: it is the inventory %2 itself; it was left as it is.")
                          .arg(output, inventory)};
    if (const int descriptor = descriptorNamed(output); descriptor >= 0)
        return {Destination::Direct, output, descriptor};
    if (!exists || S_ISREG(target.st_mode))
        return {Destination::Replaced, output, -1};
    if (S_ISDIR(target.st_mode))
        throw Failure{ExitDestination, QStringLiteral("Cannot write %1: it is a folder.").arg(output)};
    if (S_ISCHR(target.st_mode) || S_ISFIFO(target.st_mode) || S_ISSOCK(target.st_mode))
        return {Destination::Direct, output, -1};
    throw Failure{ExitDestination,
                  QStringLiteral("Cannot write %1: it is a block device or another special file, "
                                 "not a file, a pipe or a character device.")
                      .arg(output)};
}

// Opens a character device or FIFO for writing, or connects to a socket; -1 with errno set
// on failure.
int openDirect(const QString &path)
{
    // For a FIFO or a character device an ordinary open() is enough; on a FIFO it waits until some
    // program opens the reading end. A socket file cannot be opened that way and needs a
    // connection, so the type is looked up first.
    const QByteArray name = QFile::encodeName(path);
    struct stat status = {};
    if (::stat(name.constData(), &status) != 0)
        return -1;
    // O_NOCTTY keeps a terminal named as the destination from becoming this process's controlling
    // terminal. O_CLOEXEC keeps the descriptor out of programs started later.
    if (!S_ISSOCK(status.st_mode))
        return ::open(name.constData(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    // The comparison is >= because the path's terminating zero needs a place too; the zeroed
    // structure supplies it. With Linux's 108 bytes, a name of 107 bytes fits and one of 108 is
    // refused, rather than cut to the name of some other socket.
    if (size_t(name.size()) >= sizeof(address.sun_path)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket < 0)
        return -1;
    if (::connect(socket, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) != 0) {
        // close() may set errno itself, so the reason connect() gave is kept aside and put back
        // for the caller, which builds its message from it.
        const int code = errno;
        ::close(socket);
        errno = code;
        return -1;
    }
    return socket;
}

// Where data goes: standard output, or what -o names (see Destination). Written in pieces as
// it is made, so a large export is never held whole; every failure names the system's reason.
class Output
{
public:
    // Opens the destination at once, so one that cannot be opened stops the command before it
    // produces data. A failure here throws out of the constructor and the destructor does not run;
    // that leaks nothing, as m_owned is set only after a successful open and m_file is released as
    // a member.
    explicit Output(const Destination &destination = {}) : m_destination(destination)
    {
        switch (destination.kind) {
        case Destination::StandardOutput:
            m_descriptor = STDOUT_FILENO;
            return;
        case Destination::Direct:
            if (destination.descriptor >= 0) {
                // Borrowed: m_owned stays false, so neither finish() nor the destructor closes a
                // descriptor that the process had before.
                m_descriptor = destination.descriptor;
                return;
            }
            m_descriptor = openDirect(destination.path);
            if (m_descriptor < 0)
                fail(errno);
            m_owned = true;
            return;
        case Destination::Replaced:
            m_file = std::make_unique<QSaveFile>(destination.path);
            // Cleared so that fail() can tell a system error from one that Qt reports without
            // setting errno. A value left over from an earlier call would otherwise be printed as
            // the reason. write() and finish() do the same before their calls on the file.
            errno = 0;
            // Unbuffered, so that a failing write tells its own reason (a full disk) rather
            // than an unknown error at the end.
            if (!m_file->open(QIODevice::WriteOnly | QIODevice::Unbuffered))
                fail(errno);
            return;
        }
    }

    // Also runs when an exception abandons the output halfway. A QSaveFile that was not committed
    // drops its temporary file, so the file at the destination keeps its former content.
    ~Output()
    {
        if (m_owned)
            ::close(m_descriptor);
    }
    Output(const Output &) = delete;
    Output &operator=(const Output &) = delete;

    // Throws a Failure when the bytes cannot all be written, so callers need no result to test.
    // The exception passes through any transaction or reader that is calling back into it, which
    // ends an export at the first failed piece.
    void write(QByteArrayView bytes)
    {
        if (m_file) {
            errno = 0;
            if (m_file->write(bytes.data(), bytes.size()) != bytes.size())
                fail(errno);
            return;
        }
        const char *at = bytes.data();
        size_t left = size_t(bytes.size());
        // write() may take fewer bytes than offered, as pipes and sockets do. If 4,096 of 10,000
        // are taken, the pointer moves on by 4,096 and the next turn offers the remaining 5,904. A
        // call interrupted by a signal before it wrote anything is repeated with the same bytes.
        while (left > 0) {
            const ssize_t written = ::write(m_descriptor, at, left);
            if (written < 0) {
                if (errno == EINTR)
                    continue;
                fail(errno);
            }
            at += written;
            left -= size_t(written);
        }
    }

    // Must be the last call on an output that succeeded: for a Replaced destination, commit() is
    // what puts the new content under the file's name, and without it the content is discarded.
    // Standard output and borrowed descriptors need nothing here, since write() hands them the
    // bytes directly.
    void finish()
    {
        if (m_file) {
            errno = 0;
            if (!m_file->commit())
                fail(errno);
        } else if (m_owned) {
            // Cleared before closing, so that the destructor does not close the same number again
            // if fail() throws. The result of close() is examined because some file systems report
            // a failed write only then. EINTR is not counted as a failure, nor is the call
            // repeated: on Linux the descriptor is released already.
            m_owned = false;
            if (::close(m_descriptor) != 0 && errno != EINTR)
                fail(errno);
        }
    }

private:
    [[noreturn]] void fail(int code)
    {
        const QString where = m_destination.kind == Destination::StandardOutput
                                  ? QStringLiteral("standard output")
                                  : m_destination.path;
        // A code of 0 with a file open means that the system named no reason, so Qt's text is
        // used. It is read before cancelWriting(), which sets an error of its own on the file.
        const QString reason = code != 0 || !m_file ? systemReason(code) : m_file->errorString();
        if (m_file)
            m_file->cancelWriting();
        throw Failure{ExitDestination, QStringLiteral("Cannot write %1: %2").arg(where, reason)};
    }

    Destination m_destination;
    int m_descriptor = -1;
    bool m_owned = false;
    // Set for a Replaced destination alone; write() and finish() choose their path by whether it
    // is set, and m_descriptor stays -1 beside it.
    std::unique_ptr<QSaveFile> m_file;
};

// For results that are complete in memory. Building them first means that a command whose reading
// fails has printed no partial result.
void putOut(const QByteArray &bytes)
{
    Output output;
    output.write(bytes);
    output.finish();
}

// ---------------------------------------------------------------------------------------------
// The inventory

QString busyMessage(const QString &file)
{
    return QStringLiteral("%1 is in use by another program (is Rackmere open?).").arg(file);
}

// Runs work on the inventory; a failure of the database becomes exit status 3 with the
// reason, a file held by another program the one message for that. A PostgreSQL inventory is
// named without its password.
template <typename Work> auto onInventory(const QString &inventory, Work work)
{
    // Handlers are tried from the top, so a conflict and an unstorable value get their own
    // statuses before the general DbError handler is reached. A Failure thrown inside work matches
    // none of them and passes through with its status and message, which openInventory() and the
    // exports rely on. The result of work is returned by value.
    const QString file = pg::redacted(inventory);
    try {
        return work();
    } catch (const db::WriteConflict &error) {
        throw Failure{ExitConflict, QStringLiteral("%1: %2").arg(file, error.message())};
    } catch (const db::UnstorableValue &error) {
        throw Failure{ExitBadInput, QStringLiteral("%1: %2").arg(file, error.message())};
    } catch (const db::DbError &error) {
        if (error.isBusy())
            throw Failure{ExitInventory, busyMessage(file)};
        throw Failure{ExitInventory, QStringLiteral("%1: %2").arg(file, error.message())};
    } catch (const db::ConversionError &error) {
        throw Failure{ExitInventory,
                      QStringLiteral("%1 cannot be read: %2").arg(file, QString::fromUtf8(error.what()))};
    }
}

void requireFile(const QString &file)
{
    // exists() follows links, so a link whose target is gone is reported as not existing.
    const QFileInfo info(file);
    if (!info.exists())
        throw Failure{ExitInventory,
                      QStringLiteral("%1 does not exist (rackmere-cli create %1 makes a new, empty "
                                     "inventory).")
                          .arg(file)};
    // A named pipe would hold the command for ever, a device be read as garbage.
    if (const QString special = db::specialFileProblem(file); !special.isEmpty())
        throw Failure{ExitInventory, special};
}

// The store of an existing inventory, sharing the file as any program should; a file that is not
// an inventory of version 1 is refused, as the window refuses it. The commands that only read
// open it so that the file, its journal mode and its modification time stay as they were, and a
// file the user may only read can be read.
std::unique_ptr<db::ServerStore> openInventory(const QString &file, db::FileUse use = db::FileUse::Shared)
{
    // The use applies to files only; a PostgreSQL store is opened the same way for reading and
    // writing. No file test is made for a URI, as there is no file to look at.
    std::unique_ptr<db::ServerStore> store;
    if (pg::isPostgresUri(file)) {
        store = pg::openStore(file);
    } else {
        requireFile(file);
        store = db::openServerStore(file, use);
    }
    // Callers get a store only after this check, so the commands can rely on the tables of version
    // 1. The version is asked for inside onInventory(), which turns a busy or unreadable inventory
    // into a Failure with the redacted name.
    onInventory(file, [&] {
        const qint32 version = store->schemaVersion();
        if (version != 1)
            throw Failure{ExitInventory,
                          QStringLiteral("%1 has schema version %2; this program reads version 1.")
                              .arg(pg::redacted(file))
                              .arg(version)};
    });
    return store;
}

std::unique_ptr<db::ServerStore> openInventoryToRead(const QString &file)
{
    return openInventory(file, db::FileUse::SharedReading);
}

// ---------------------------------------------------------------------------------------------
// Command-line parsing

struct Command
{
    // What the user types, compared exactly and in lower case. Several command functions also
    // build a Command with nothing but this name set, because positional() takes its name for
    // error messages from one.
    QString name;
    QString usage;       // after "rackmere-cli NAME"
    QString description; // shown by --help
    // Called before parsing, since the parser rejects options it has not been told of, and also
    // for the help text, which lists what was registered. Must not be empty: run() calls it
    // without a test, hence noOptions in the table.
    std::function<void(QCommandLineParser &)> addOptions;
    // Called after successful parsing. Returns the exit status, or throws a Failure for one that
    // needs a message.
    std::function<int(QCommandLineParser &, const QString &file)> run;
};

// Because of the default value, value(fileOption) gives Rackmere.db even when the user gave no -f.
// Code that has to know the difference asks isSet(), as inventoryFile() and createCommand() do.
const QCommandLineOption
    fileOption({QStringLiteral("f"), QStringLiteral("file")},
               QStringLiteral("The inventory (default: Rackmere.db in the working folder, else the "
                              "menu's inventory)."),
               QStringLiteral("FILE"), defaultFile);
const QCommandLineOption jsonOption(QStringLiteral("json"),
                                    QStringLiteral("Write JSON instead of lines of text."));

[[noreturn]] void usageError(const QString &command, const QString &message)
{
    // An empty command stands for an error found before a command was known. For show without a
    // nickname the message reads "rackmere-cli show: an argument is missing" followed by "Try
    // 'rackmere-cli show --help'."; without a command both lines name the program alone.
    const QString name = command.isEmpty() ? program : QStringLiteral("%1 %2").arg(program, command);
    throw Failure{ExitUsage, QStringLiteral("%1: %2\nTry '%1 --help'.").arg(name, message)};
}

QString helpOf(const Command &command, QCommandLineParser &parser)
{
    // Qt's own text from its option list on; the usage line and the description are ours.
    const QString qtText = parser.helpText();
    // If the heading is not in Qt's text, the index is -1 and mid() returns the whole text, so the
    // option list still appears. All five values are filled in by one arg() call, so a percent
    // sign with a digit inside one of them is not taken for a place marker.
    const qsizetype options = qtText.indexOf(QLatin1String("Options:"));
    return QStringLiteral("Usage: %1 %2 %3\n\n%4\n\n%5")
        .arg(program, command.name, command.usage, command.description, qtText.mid(options));
}

// Returns the argument at index once the command line is known to hold exactly count of them. A
// command with two arguments calls it once for each, and the count is tested both times. With a
// count of 0 it serves as a test only and returns empty text.
QString positional(QCommandLineParser &parser, const Command &command, int index, int count)
{
    const QStringList arguments = parser.positionalArguments();
    // For "show a b" with a count of 1, the value at position 1, b, is named as the unexpected
    // one. It is redacted because a misplaced argument may be a connection URI with a password.
    if (arguments.size() != count)
        usageError(
            command.name,
            arguments.size() < count
                ? QStringLiteral("an argument is missing")
                : QStringLiteral("unexpected argument '%1'").arg(pg::redacted(arguments.value(count))));
    return arguments.value(index);
}

// ---------------------------------------------------------------------------------------------
// The commands

// A new inventory in a PostgreSQL database; messages name it without its password.
void createOnServer(const QString &uri)
{
    // The handlers go from the particular to the general: taken names are the user's input to
    // change, so they give ExitBadInput, while a failed connection and other database errors give
    // ExitInventory. No handler replaces or removes tables that are there.
    const QString shown = pg::redacted(uri);
    try {
        pg::createInventory(uri);
    } catch (const pg::NamesTaken &taken) {
        throw Failure{ExitBadInput,
                      QStringLiteral("%1 already holds %2 in the schema %3; it was left as it is.")
                          .arg(shown, taken.names().join(QStringLiteral(", ")), taken.schema())};
    } catch (const pg::ConnectionFailed &error) {
        throw Failure{ExitInventory, QStringLiteral("Cannot connect to %1: %2").arg(shown, error.message())};
    } catch (const pg::PgError &error) {
        throw Failure{ExitInventory,
                      QStringLiteral("Cannot create an inventory in %1: %2; nothing was changed.")
                          .arg(shown, error.message())};
    }
}

int createCommand(QCommandLineParser &parser, const QString &file)
{
    // The count is tested here rather than by positional(), which demands an exact number: create
    // accepts none or one.
    const QStringList arguments = parser.positionalArguments();
    if (arguments.size() > 1)
        usageError(QStringLiteral("create"),
                   QStringLiteral("unexpected argument '%1'").arg(pg::redacted(arguments.at(1))));
    // Naming the same file both ways is let through; two different names are refused, since one of
    // them would have to be ignored silently.
    if (!arguments.isEmpty() && parser.isSet(fileOption) && arguments.front() != file)
        usageError(QStringLiteral("create"), QStringLiteral("give the new file once, not as FILE and -f"));
    const QString target = arguments.isEmpty() ? file : arguments.front();
    if (pg::isPostgresUri(target)) {
        createOnServer(target);
        return ExitDone;
    }
    try {
        db::createInventory(target);
    } catch (const db::DbError &error) {
        // Tells the two kinds of failure apart by looking at the path afterwards. If something is
        // there, the name was a bad choice; if nothing is, the file could not be made. A link
        // whose target is gone fails exists(), so isSymLink() is asked as well to count it as
        // something there.
        const QFileInfo info(target);
        throw Failure{info.exists() || info.isSymLink() ? ExitBadInput : ExitInventory, error.message()};
    }
    return ExitDone;
}

// On a terminal, a control character in a value would act (move the cursor, set colours or the
// title, break a line) rather than show: there each is written as an escape (\n, \t, \e, \x7F,
// \u009B). Messages, one line each wherever they go, always escape them.
QString withControlsEscaped(const QString &text)
{
    // Works on UTF-16 units. The two halves of a character beyond U+FFFF lie far above 0x9F, so
    // both are copied and the pair stays whole. A backslash is copied unchanged too, so the result
    // is meant for reading and cannot be turned back into the stored text without doubt.
    QString shown;
    shown.reserve(text.size());
    for (const QChar c : text) {
        const char16_t code = c.unicode();
        if (code >= 0x20 && code != 0x7F && (code < 0x80 || code > 0x9F)) {
            shown += c;
            continue;
        }
        switch (code) {
        case u'\n':
            shown += QLatin1String("\\n");
            break;
        case u'\r':
            shown += QLatin1String("\\r");
            break;
        case u'\t':
            shown += QLatin1String("\\t");
            break;
        case 0x1B:
            shown += QLatin1String("\\e");
            break;
        default:
            const QString digits = QString::number(int(code), 16).toUpper();
            shown += code < 0x80 ? QStringLiteral("\\x") + digits.rightJustified(2, u'0')
                                 : QStringLiteral("\\u") + digits.rightJustified(4, u'0');
        }
    }
    return shown;
}

// Into a pipe or a file, values go out exactly as stored.
QString shownOnTerminal(const QString &text)
{
    // Asked once and kept for the process. It looks at standard output, so it suits only text that
    // goes there; messages for standard error call withControlsEscaped() directly.
    static const bool terminal = ::isatty(STDOUT_FILENO) == 1;
    return terminal ? withControlsEscaped(text) : text;
}

int listCommand(QCommandLineParser &parser, const QString &file)
{
    if (!parser.positionalArguments().isEmpty())
        usageError(QStringLiteral("list"),
                   QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().front()));
    const auto store = openInventoryToRead(file);
    QStringList nicknames;
    onInventory(file, [&] {
        // A read that ended early hands its error back in stoppedBy beside the rows it had.
        // Rethrowing it inside onInventory() gives it the usual message and status, and keeps a
        // shortened list from being printed as if it were the full one.
        db::ServerNamesRead read = store->readServerNames();
        if (read.stoppedBy)
            std::rethrow_exception(read.stoppedBy);
        nicknames.reserve(qsizetype(read.servers.size()));
        for (size_t row = 0; row < read.servers.size(); ++row)
            nicknames << read.servers.nicknameAt(row);
    });
    // JSON gets the nicknames as stored, without the escapes for a terminal, because the JSON
    // writer escapes the characters U+0000 to U+001F by its own rules. The nicknames are all
    // collected before either form is printed.
    if (parser.isSet(jsonOption)) {
        putOut(QJsonDocument(QJsonArray::fromStringList(nicknames)).toJson(QJsonDocument::Indented));
    } else {
        QByteArray lines;
        for (const QString &nickname : nicknames)
            lines += shownOnTerminal(nickname).toUtf8() + '\n';
        putOut(lines);
    }
    return ExitDone;
}

// A value for a person: "(not set)" for NULL and empty text, later lines of a multi-line
// text indented under the first.
QString shownValue(const Field &field, int indent)
{
    // The test for NULL comes first, as the text of an empty optional must not be touched. Both
    // cases look alike here; a reader that has to tell them apart needs the JSON form.
    if (!field || field->isEmpty())
        return QStringLiteral("(not set)");
    // The pair \r\n stands first among the alternatives, so it counts as one line break and leaves
    // no empty line between. The text is split before it is escaped; the other way round, a
    // terminal would show \n in the middle of one long line.
    static const QRegularExpression lineBreak(QStringLiteral("\r\n|\r|\n"));
    QStringList lines = field->split(lineBreak);
    for (QString &line : lines)
        line = shownOnTerminal(line);
    // The indent is the column in which the caller places the first line. With 20, a text of the
    // lines a and b becomes a, a line end, 20 blanks and b, so b stands directly below a.
    return lines.join(QLatin1Char('\n') + QString(indent, u' '));
}

// Lays out one server: the nickname, a line for each field, then the services as a small table
// whose columns fit the values. The text ends with a line end, which showCommand() counts on when
// it puts an empty line between two servers.
QString serverText(const ServerEntry &server)
{
    // Matched to server.fields by position, so the order must be that of the fields, and the array
    // needs at least ServerFieldCount entries; the loop below indexes both with the same number.
    const QString labels[] = {QStringLiteral("Primary domain"), QStringLiteral("IPv4 address"),
                              QStringLiteral("IPv6 address"), QStringLiteral("Operating system"),
                              QStringLiteral("Comment")};
    constexpr int labelWidth = 18;
    // Two blanks and a label padded to 18 put the values in column 20. The same number indents the
    // later lines of a value and the services after the first.
    constexpr int valueColumn = 2 + labelWidth;
    QString text = shownOnTerminal(server.nickname) + u'\n';
    for (int f = 0; f < ServerFieldCount; ++f)
        text +=
            QStringLiteral("  %1%2\n")
                .arg(labels[f].leftJustified(labelWidth), shownValue(server.fields[size_t(f)], valueColumn));
    text += QStringLiteral("  %1").arg(QStringLiteral("Services").leftJustified(labelWidth));
    if (server.services.empty())
        return text + QStringLiteral("(none)\n");
    qsizetype nameWidth = 0;
    qsizetype portWidth = 0;
    for (const ServiceEntry &service : server.services) {
        nameWidth = std::max(nameWidth, shownValue(service.name, 0).size());
        portWidth = std::max(portWidth, shownValue(service.port, 0).size());
    }
    // The widths grow with the longest value, but only to these limits, so that one long name does
    // not push all the comments far to the right. leftJustified() pads and does not cut: a longer
    // value is shown in full and merely shifts the rest of its own line.
    nameWidth = std::min<qsizetype>(nameWidth, 24);
    portWidth = std::min<qsizetype>(portWidth, 12);
    // The 4 is the two gaps of two blanks after name and port in the format below. With a longest
    // name of 5 and a longest port of 4, comments begin in column 20 + 9 + 4 = 33, and their later
    // lines are indented to it.
    const int commentColumn = valueColumn + int(nameWidth + portWidth) + 4;
    bool first = true;
    for (const ServiceEntry &service : server.services) {
        // The first service shares the line with the label "Services", which already fills the
        // columns before it; the others need the blanks themselves.
        if (!first)
            text += QString(valueColumn, u' ');
        first = false;
        QString line = QStringLiteral("%1  %2  ")
                           .arg(shownValue(service.name, valueColumn).leftJustified(nameWidth),
                                shownValue(service.port, valueColumn).leftJustified(portWidth));
        if (service.comment && !service.comment->isEmpty())
            line += shownValue(service.comment, commentColumn);
        // A service without a comment would otherwise end in the padding of its port and the gap
        // after it.
        text += db::trimTrailingBlanks(line) + u'\n';
    }
    return text;
}

const QCommandLineOption
    idOption(QStringLiteral("id"),
             QStringLiteral("The server with this id instead of one named NICKNAME: one of "
                            "several that share a nickname, say."),
             QStringLiteral("ID"));

int showCommand(QCommandLineParser &parser, const QString &file)
{
    // Holds nothing but the name, for the messages of positional() and usageError(); the entry
    // that run() works with is the one in commands().
    const Command show{QStringLiteral("show"), {}, {}, {}, {}};
    std::optional<qint64> id;
    QString nickname;
    if (parser.isSet(idOption)) {
        // Called for its test alone: with --id no nickname may be given, and a count of 0 refuses
        // one.
        positional(parser, show, 0, 0);
        bool ok = false;
        // ok is false for text that is no decimal number and for one outside 64 bits, such as
        // 9223372036854775808, one above the largest. Negative ids are accepted and simply looked
        // up.
        id = parser.value(idOption).toLongLong(&ok);
        if (!ok)
            usageError(show.name, QStringLiteral("--id takes a whole number from %1 to %2, not '%3'")
                                      .arg(std::numeric_limits<qint64>::min())
                                      .arg(std::numeric_limits<qint64>::max())
                                      .arg(withControlsEscaped(parser.value(idOption))));
    } else {
        nickname = positional(parser, show, 0, 1);
    }
    const auto store = openInventoryToRead(file);
    // The two ways of asking end in the same list, so the output below need not know which was
    // used. A nickname may belong to several servers, and all of them are returned; an id gives
    // one server or none.
    const std::vector<ServerEntry> servers = onInventory(file, [&] {
        if (!id)
            return store->readServersNamed(nickname);
        std::vector<ServerEntry> found;
        store->inTransaction(db::TransactionKind::Reads, [&] {
            // Makes the body repeatable: if it is run again, it starts from an empty list and
            // cannot deliver the server twice.
            found.clear();
            if (std::optional<ServerEntry> server = store->readServer(*id))
                found.push_back(std::move(*server));
        });
        return found;
    });
    if (servers.empty() && id)
        throw Failure{ExitBadInput,
                      QStringLiteral("No server has the id %1 in %2.").arg(*id).arg(pg::redacted(file))};
    if (servers.empty())
        throw Failure{ExitBadInput,
                      QStringLiteral("No server is named \"%1\" in %2.").arg(nickname, pg::redacted(file))};
    if (parser.isSet(jsonOption)) {
        // Goes through the same JSON writer as the export, fed from the list rather than from the
        // store, so the result is a document that import can read.
        putOut(writeJson(sourceOf(servers)));
        return ExitDone;
    }
    QString text;
    for (size_t i = 0; i < servers.size(); ++i) {
        if (!text.isEmpty())
            text += u'\n';
        text += serverText(servers[i]);
    }
    putOut(text.toUtf8());
    return ExitDone;
}

const QCommandLineOption
    formatOption(QStringLiteral("format"),
                 QStringLiteral("The format: text, json, csv, csv-services, ssh-config, hosts "
                                "or ansible."),
                 QStringLiteral("FORMAT"));
// Has the same name as formatOption but another help text and fewer formats. The two do not
// collide, because export registers one and import the other, each in the parser of its own run.
const QCommandLineOption importFormatOption(QStringLiteral("format"),
                                            QStringLiteral("The file's format: json, csv or csv-services."),
                                            QStringLiteral("FORMAT"));
const QCommandLineOption
    outputOption({QStringLiteral("o"), QStringLiteral("output")},
                 QStringLiteral("Write into FILE, replacing a file only once the new content is "
                                "complete; a device, pipe or socket is written into as it is "
                                "(default: standard output)."),
                 QStringLiteral("FILE"));
const QCommandLineOption
    safeOption(QStringLiteral("safe-for-spreadsheets"),
               QStringLiteral("csv, csv-services: put a ' before any text that begins with =, +, "
                              "-, @, a tab or a carriage return, so that a spreadsheet does not run "
                              "it as a formula (a file for spreadsheets: an import keeps the ')."));

// Decides which names exportCommand() accepts, and is printed in its error messages in this order.
// The last branch there writes ansible without testing the name, so a format added here also needs
// a branch of its own, or it would come out as an Ansible inventory.
const QStringList exportFormats = {QStringLiteral("text"),       QStringLiteral("json"),
                                   QStringLiteral("csv"),        QStringLiteral("csv-services"),
                                   QStringLiteral("ssh-config"), QStringLiteral("hosts"),
                                   QStringLiteral("ansible")};

// Tells of the servers that a host format could not express. The message goes to standard error,
// so the exported data on standard output stays as the format requires.
void reportLeftOut(const QStringList &leftOut, const QString &format)
{
    if (leftOut.isEmpty())
        return;
    // Names at most ten, while the count in the message is that of the whole list: for 12 servers
    // it says 12, lists the first ten and ends in an ellipsis. The nicknames are escaped in any
    // case, since a line break in one would split the message.
    QStringList shown = leftOut.mid(0, 10);
    for (QString &nickname : shown)
        nickname = QStringLiteral("\"%1\"").arg(withControlsEscaped(nickname));
    say(QStringLiteral("%1 %2 left out of %3: no usable %4 (%5%6).")
            .arg(leftOut.size())
            .arg(leftOut.size() == 1 ? QStringLiteral("server was") : QStringLiteral("servers were"), format,
                 format == QLatin1String("hosts") ? QStringLiteral("IPv4 or IPv6 address")
                                                  : QStringLiteral("domain or address"),
                 shown.join(QStringLiteral(", ")), leftOut.size() > 10 ? QStringLiteral(", …") : QString()));
}

// Tests all options first, then the destination, and only then opens the inventory, so a mistake
// in the command is reported without touching the data. The reading happens inside one Reads
// transaction, and the output is completed after that transaction has ended without an error.
int exportCommand(QCommandLineParser &parser, const QString &file)
{
    const QString command = QStringLiteral("export");
    if (!parser.positionalArguments().isEmpty())
        usageError(command,
                   QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().front()));
    if (!parser.isSet(formatOption))
        usageError(command,
                   QStringLiteral("--format is required: %1").arg(exportFormats.join(QStringLiteral(", "))));
    const QString format = parser.value(formatOption);
    if (!exportFormats.contains(format))
        usageError(command, QStringLiteral("unknown format '%1'; the formats are %2")
                                .arg(format, exportFormats.join(QStringLiteral(", "))));
    const bool safe = parser.isSet(safeOption);
    if (safe && !format.startsWith(QLatin1String("csv")))
        usageError(command, QStringLiteral("--safe-for-spreadsheets is for csv and csv-services only"));
    const Destination destination = destinationOf(parser.value(outputOption), file);

    auto store = openInventoryToRead(file);
    if (format == QLatin1String("text")) {
        // Exactly what the window's export writes: the same text, encoding and last line end,
        // into a file the same way, as it is built.
        if (destination.kind == Destination::Replaced) {
            // Here exportServerList() opens and writes the file itself, so no Output is made;
            // having both would prepare two replacements for one path. A failure to write surfaces
            // as FileWriteError, which onInventory() does not handle, and is given the
            // destination's status here.
            try {
                onInventory(file, [&] {
                    store->inTransaction(db::TransactionKind::Reads,
                                         [&] { exportServerList(*store, destination.path); });
                });
            } catch (const FileWriteError &error) {
                throw Failure{ExitDestination, QString::fromUtf8(error.what())};
            }
            return ExitDone;
        }
        // To standard output or a device as it is built too: a million servers make about
        // 800 MB of text.
        Output out(destination);
        onInventory(file, [&] {
            store->inTransaction(db::TransactionKind::Reads, [&] {
                // Each piece goes out while the transaction is still open. If out.write() fails,
                // its Failure leaves through the transaction and onInventory() unchanged, so the
                // user reads about the destination and not about the inventory.
                streamServerList(*store, [&](QByteArrayView piece) { out.write(piece); });
            });
        });
        out.finish();
        return ExitDone;
    }

    // Every format reads only what it writes, and writes each server as it is read.
    Output out(destination);
    const auto put = [&out](QByteArrayView piece) { out.write(piece); };
    QStringList leftOut;
    onInventory(file, [&] {
        store->inTransaction(db::TransactionKind::Reads, [&] {
            // Makes a source that reads just the requested parts of each server when the writer
            // runs it. The inner function keeps its own copy of parts because the outer one has
            // returned by then and its parameter is gone. The other references are to variables of
            // exportCommand(), so a source must not be kept beyond this transaction.
            const auto servers = [&](ServerParts parts) -> ServerSource {
                return [&, parts](const OnServer &onServer) { readServers(*store, parts, onServer); };
            };
            if (format == QLatin1String("json"))
                writeJson(servers(ServerParts::Everything), put);
            else if (format == QLatin1String("csv"))
                writeCsvServers(servers(ServerParts::Fields), safe, put);
            else if (format == QLatin1String("csv-services"))
                writeCsvServices(servers(ServerParts::Services), safe, put);
            else if (format == QLatin1String("ssh-config"))
                leftOut = writeSshConfig(*store, put);
            else if (format == QLatin1String("hosts"))
                leftOut = writeHosts(*store, put);
            else
                leftOut = writeAnsible(*store, put);
        });
    });
    // The inventory is let go before the output is completed. The order of the next two calls
    // matters as well: if finish() throws, the note about servers left out is not printed for an
    // export that failed.
    store.reset();
    out.finish();
    reportLeftOut(leftOut, format);
    return ExitDone;
}

const QCommandLineOption
    dryRunOption(QStringLiteral("dry-run"),
                 QStringLiteral("Print what would be added, updated or skipped; write nothing."));
const QCommandLineOption
    updateOption(QStringLiteral("update"),
                 QStringLiteral("A server whose nickname is in the inventory already gets the "
                                "file's fields and services (csv: fields only; csv-services: "
                                "services only; json: the keys the record has)."));
const QCommandLineOption
    skipOption(QStringLiteral("skip-existing"),
               QStringLiteral("A server whose nickname is in the inventory already is left as "
                              "it is."));

// The largest input import reads. A million servers with a few services each export to
// about 300 MB; a stream that never ends (a device, a pipe) is stopped here instead of
// filling the memory.
constexpr qint64 maxInputBytes = qint64(1) << 30;

// Returns the whole input in memory or throws a Failure; an empty input gives an empty array,
// which is left to the parser to judge. The limit is enforced twice: by the size where the input
// has one, and by counting while reading.
QByteArray readInput(const QString &path)
{
    QFile in;
    const bool standardInput = path == QLatin1String("-");
    const QString shown = standardInput ? QStringLiteral("standard input") : path;
    if (standardInput) {
        if (!in.open(stdin, QIODevice::ReadOnly))
            throw Failure{ExitBadInput,
                          QStringLiteral("Cannot read standard input: %1").arg(in.errorString())};
    } else {
        in.setFileName(path);
        if (QFileInfo(path).isDir())
            throw Failure{ExitBadInput, QStringLiteral("Cannot read %1: it is a folder.").arg(path)};
        if (!in.open(QIODevice::ReadOnly))
            throw Failure{ExitBadInput, QStringLiteral("Cannot read %1: %2").arg(path, in.errorString())};
    }
    const auto tooLarge = [&] {
        return Failure{ExitBadInput, QStringLiteral("Cannot read %1: it is larger than 1 GiB (%2 bytes), the "
                                                    "most import reads.")
                                         .arg(shown)
                                         .arg(maxInputBytes)};
    };
    // Refuses a file that is too large before any of it is read. Pipes are sequential and report
    // no useful size, so for them the count in the loop decides.
    if (!in.isSequential() && in.size() > maxInputBytes)
        throw tooLarge();
    // Read in blocks up to one byte past the limit, whatever the size says: a device or a pipe
    // has none. A file's size is room for all of it at once, in huge pages where the system
    // gives them: the 42 MB of 100,000 servers took 10,000 page faults (120 ms) in small ones.
    QByteArray bytes;
    // The extra byte is room for the read that meets the end. For a file of 5,000 bytes there is
    // space for at least 5,001: the first read brings 5,000, and the second finds space left, gets
    // nothing and returns without the array having to grow.
    if (!in.isSequential())
        bytes.reserve(qsizetype(in.size()) + 1);
    for (;;) {
        // Aiming one byte past the limit tells an input of exactly the limit from a longer one.
        // After 1,073,741,824 bytes the room is 1, and an input that ends there is accepted; if
        // one more byte arrives, the room is 0 and the input is refused.
        const qint64 room = maxInputBytes + 1 - bytes.size();
        if (room <= 0)
            throw tooLarge();
        const qsizetype at = bytes.size();
        // What fits, so that the read that finds the end moves nothing; else a block of 1 MB.
        const qint64 fits = bytes.capacity() - at;
        bytes.resize(at + qsizetype(std::min<qint64>(room, fits > 0 ? fits : qint64(1) << 20)));
        // Has to follow the resize(), which may move the array to another place in memory. It
        // covers what lies beyond the bytes read so far, up to the full capacity.
        db::preferHugePages(bytes.data() + at, size_t(bytes.capacity() - at));
        const qint64 got = in.read(bytes.data() + at, bytes.size() - at);
        if (got < 0 && in.error() != QFileDevice::NoError)
            throw Failure{ExitBadInput, QStringLiteral("Cannot read %1: %2").arg(shown, in.errorString())};
        // Cuts the array back to what was really read, as a pipe often gives less than was asked
        // for. A negative result without an error counts as the end, just like 0, and must not
        // shorten what is there already.
        bytes.resize(at + std::max<qint64>(got, 0));
        if (got <= 0)
            return bytes;
    }
}

// The lines under an update in the plan of a dry run: the fields that change, and the services.
QByteArray whatChanges(const ImportAction &action)
{
    // Both lines can appear for one server, and either is left out when it has nothing to tell.
    // Three services that replace two give "services: 2 removed, 3 added". An update that finds
    // everything equal says so, so that its entry in the plan does not look cut off.
    QByteArray lines;
    if (!action.changedFields.isEmpty())
        lines += "  fields: " + action.changedFields.join(QStringLiteral(", ")).toUtf8() + '\n';
    if (action.servicesAdded != 0 || action.servicesRemoved != 0)
        lines += "  services: " + QByteArray::number(action.servicesRemoved) + " removed, " +
                 QByteArray::number(action.servicesAdded) + " added\n";
    return lines.isEmpty() ? QByteArray("  no change\n") : lines;
}

// Runs in stages that each must succeed before the next: options, reading and parsing the input,
// the inventory's structure, then the records. The input is read in full before the inventory is
// opened, so a slow pipe does not keep the inventory open while it delivers.
int importCommand(QCommandLineParser &parser, const QString &file)
{
    const Command command{QStringLiteral("import"), {}, {}, {}, {}};
    const QString input = positional(parser, command, 0, 1);
    if (!parser.isSet(importFormatOption))
        usageError(command.name, QStringLiteral("--format is required: json, csv or csv-services"));
    const QString format = parser.value(importFormatOption);
    if (format != QLatin1String("json") && format != QLatin1String("csv") &&
        format != QLatin1String("csv-services"))
        usageError(command.name,
                   QStringLiteral("unknown format '%1'; import reads json, csv or csv-services").arg(format));
    if (parser.isSet(updateOption) && parser.isSet(skipOption))
        usageError(command.name, QStringLiteral("--update and --skip-existing exclude each other"));
    // Without either option a nickname that is there already counts as a problem. The two options
    // were found not to be given together just above, so the order of the tests here makes no
    // difference.
    const ExistingServers existing = parser.isSet(updateOption) ? ExistingServers::Update
                                     : parser.isSet(skipOption) ? ExistingServers::Skip
                                                                : ExistingServers::Refuse;
    const bool dryRun = parser.isSet(dryRunOption);

    const QByteArray bytes = readInput(input);
    const ParsedFile parsed = format == QLatin1String("json")  ? readJson(bytes)
                              : format == QLatin1String("csv") ? readCsvServers(bytes)
                                                               : readCsvServices(bytes);
    const QString shownInput = input == QLatin1String("-") ? QStringLiteral("standard input") : input;
    // Prints every problem on a line of its own and then ends the command by throwing, so the code
    // after a call runs only when there was nothing to refuse.
    const auto refuse = [&](const QStringList &problems) {
        for (const QString &problem : problems)
            say(QStringLiteral("%1: %2").arg(shownInput, problem));
        throw Failure{ExitBadInput,
                      QStringLiteral("Nothing was imported: %1 %2 in %3.")
                          .arg(problems.size())
                          .arg(problems.size() == 1 ? QStringLiteral("problem") : QStringLiteral("problems"),
                               shownInput)};
    };
    if (!parsed.problems.isEmpty()) {
        // The records' own problems are told with the file's, without the inventory.
        refuse(parsed.problems + checkRecords(parsed.records));
    }

    // A dry run only reads: a write-ahead log stays, and so does the journal mode. It meets
    // the tables and columns the import would write as the import would.
    const auto store = openInventory(file, dryRun ? db::FileUse::SharedReading : db::FileUse::Shared);
    // The structure check applies to files alone and takes the path rather than the store. It
    // comes before the records are imported, so tables that do not fit are reported as the
    // inventory's fault, with ExitInventory, and not as an error of some record.
    if (!pg::isPostgresUri(file)) {
        const db::CheckReport structure =
            onInventory(file, [&] { return db::checkInventory(file, db::CheckDepth::Structure); });
        if (!structure.passed)
            throw Failure{ExitInventory,
                          QStringLiteral("%1 cannot be imported into: %2.").arg(file, structure.problem)};
    }
    // With dryRun set, the same function works out the same actions, so the plan printed below
    // comes from the code that does the import. Its problems are shown through refuse(), like
    // those of the file.
    const ImportOutcome outcome =
        onInventory(file, [&] { return importRecords(*store, parsed.records, existing, dryRun); });
    if (!outcome.problems.isEmpty())
        refuse(outcome.problems);

    int counts[3] = {0, 0, 0};
    QByteArray plan;
    // The position of each word, like that of each count above, is the value of ImportAction's
    // kind. Reordering or extending that enumeration means changing both arrays.
    const char *verbs[] = {"add", "update", "skip"};
    for (const ImportAction &action : outcome.actions) {
        ++counts[action.kind];
        if (dryRun)
            plan += QByteArray(verbs[action.kind]) + ' ' + action.nickname.toUtf8() + '\n';
        if (dryRun && action.kind == ImportAction::Update)
            plan += whatChanges(action);
    }
    // The plan is data and goes to standard output, where it can be piped on; the summary below
    // goes to standard error. A real import prints the summary only.
    if (dryRun)
        putOut(plan);
    // For one server added, none updated and two skipped this gives "1 server added, 0 updated, 2
    // skipped"; the wording fits both summaries below.
    const QString counted =
        QStringLiteral("%1 %2 added, %3 updated, %4 skipped")
            .arg(counts[ImportAction::Add])
            .arg(counts[ImportAction::Add] == 1 ? QStringLiteral("server") : QStringLiteral("servers"))
            .arg(counts[ImportAction::Update])
            .arg(counts[ImportAction::Skip]);
    say(dryRun ? QStringLiteral("Dry run, nothing was written; it would be: %1.").arg(counted)
               : QStringLiteral("Imported into %1: %2.").arg(pg::redacted(file), counted));
    return ExitDone;
}

const QCommandLineOption
    keepOption(QStringLiteral("keep"),
               QStringLiteral("With a folder as DEST: keep only the newest N dated copies of "
                              "this inventory there, the new one always among them (default: "
                              "keep all)."),
               QStringLiteral("N"));

// Makes either one named file or a dated copy in a folder, and prints the path of the copy on
// standard output, so that a script can pick it up. Both kinds of inventory end in the same two db
// functions, a PostgreSQL one after a detour through a temporary file.
int backupCommand(QCommandLineParser &parser, const QString &file)
{
    const Command backup{QStringLiteral("backup"), {}, {}, {}, {}};
    const QString destination = positional(parser, backup, 0, 1);
    // 0 means that all copies are kept. The user cannot enter it, as values below 1 are refused,
    // so it stands only for an option that was not given.
    int keep = 0;
    if (parser.isSet(keepOption)) {
        bool ok = false;
        keep = parser.value(keepOption).toInt(&ok);
        if (!ok || keep < 1)
            usageError(backup.name, QStringLiteral("--keep takes a whole number of 1 or more"));
    }
    // A trailing slash states that a folder is meant even where none exists yet; without it, a
    // missing path is taken as the name of the new file.
    const bool intoFolder = QFileInfo(destination).isDir() || destination.endsWith(u'/');
    if (keep > 0 && !intoFolder)
        usageError(backup.name,
                   QStringLiteral("--keep is for a folder as DEST; %1 is no folder").arg(destination));
    // A PostgreSQL inventory is first read in one snapshot into a file of its own, which then
    // goes where a file's backup goes, named and rotated the same way.
    QTemporaryDir staging;
    // From here on, source differing from file is the sign of a PostgreSQL inventory. The
    // temporary folder is deleted with all it holds when staging goes out of scope, so it has to
    // be declared outside the branch that fills it: the backup further down still reads from it.
    const QString source = pg::isPostgresUri(file) ? staging.filePath(defaultFile) : file;
    if (source != file) {
        if (!staging.isValid())
            throw Failure{
                ExitDestination,
                QStringLiteral("Cannot make a temporary folder for the copy: %1").arg(staging.errorString())};
        try {
            copyInventory(file, source, WhenTargetHolds::Refuse);
        } catch (const CopyError &error) {
            // Trouble with the source is the inventory's. Any other cause concerns the temporary
            // file, a full disk for instance, and counts as trouble with the destination, since
            // the user's inventory was not at fault.
            throw Failure{error.cause() == CopyError::Source ? ExitInventory : ExitDestination,
                          error.message()};
        }
    } else if (!QFileInfo::exists(file)) {
        throw Failure{ExitInventory, QStringLiteral("%1 does not exist.").arg(file)};
    }

    try {
        if (!intoFolder) {
            db::backupInventory(source, destination);
            putOut(destination.toUtf8() + '\n');
            return ExitDone;
        }
        const db::FolderBackup done = db::backupInventoryInto(source, destination, keep);
        // Printed before the old copies are spoken of: the new copy exists at this point, and its
        // path is of use even if the rotation was not completed.
        putOut(QDir::cleanPath(done.path).toUtf8() + '\n');
        if (!done.notRemoved.isEmpty()) {
            for (const QString &old : done.notRemoved)
                say(QStringLiteral("An older copy could not be removed: %1").arg(old));
            // The status tells a script that more copies are left than --keep allows, although the
            // backup itself was made.
            return ExitBadInput;
        }
    } catch (const db::BackupError &error) {
        if (error.cause() == db::BackupError::Copied && error.isBusy())
            throw Failure{ExitInventory, busyMessage(file)};
        // Sorts the causes by whom they concern: a destination that cannot be written gives
        // ExitDestination, one that is taken is a wrong choice by the user and gives ExitBadInput,
        // and the rest is put down to the inventory.
        throw Failure{error.cause() == db::BackupError::Destination        ? ExitDestination
                      : error.cause() == db::BackupError::DestinationTaken ? ExitBadInput
                                                                           : ExitInventory,
                      error.message()};
    }
    return ExitDone;
}

int restoreCommand(QCommandLineParser &parser, const QString &file)
{
    const Command restore{QStringLiteral("restore"), {}, {}, {}, {}};
    const QString backup = positional(parser, restore, 0, 1);
    if (pg::isPostgresUri(file)) {
        // The command as it can be pasted into a shell: a URI holds & and ?.
        const auto quoted = [](QString text) {
            // Between single quotes a shell takes every character literally except the quote
            // itself. That one is written by closing the text, adding an escaped quote and opening
            // it again: it's becomes 'it'\''s'.
            return u'\'' + text.replace(QLatin1String("'"), QLatin1String("'\\''")) + u'\'';
        };
        throw Failure{
            ExitBadInput,
            QStringLiteral("restore replaces an inventory file; %1 is a PostgreSQL database. To put the "
                           "servers of %2 there instead of its own, run:\n  rackmere-cli copy %3 %4 "
                           "--replace")
                .arg(pg::redacted(file), backup, quoted(backup), quoted(pg::redacted(file)))};
    }
    // The replaced inventory is kept where the launcher keeps its backups: beside the
    // inventory, in backups.
    const QString backups = QDir(QFileInfo(file).path()).filePath(QStringLiteral("backups"));
    try {
        // Returns the path under which the former inventory was kept, or empty text, and the
        // message then speaks of the restoring alone.
        const QString kept = db::restoreInventory(backup, file, backups);
        say(kept.isEmpty() ? QStringLiteral("Restored %1 from %2.").arg(file, backup)
                           : QStringLiteral("Restored %1 from %2; the inventory it replaced is kept as %3.")
                                 .arg(file, backup, QDir::cleanPath(kept)));
    } catch (const db::BackupError &error) {
        // Busy matters here only for the inventory to be replaced, which is the one the message
        // names. Other trouble with it falls through to the general case below with its own text.
        if (error.cause() == db::BackupError::Replaced && error.isBusy())
            throw Failure{ExitInventory, busyMessage(file)};
        // Whichever of its two copies a full disk stops, the inventory is what was not written.
        throw Failure{error.cause() == db::BackupError::Copied ? ExitBadInput : ExitInventory,
                      error.message()};
    }
    return ExitDone;
}

const QCommandLineOption
    replaceOption(QStringLiteral("replace"),
                  QStringLiteral("When TO holds servers already, remove them all in the transaction "
                                 "that writes the copy (without it, such a TO is refused)."));

// The second parameter is unused: run() passes empty text, because this command names both
// inventories itself. A -f is refused rather than ignored, as it could be meant as either side.
int copyCommand(QCommandLineParser &parser, const QString &)
{
    const Command copy{QStringLiteral("copy"), {}, {}, {}, {}};
    if (parser.isSet(fileOption))
        usageError(copy.name, QStringLiteral("copy names both inventories as FROM and TO, without -f"));
    const QString from = positional(parser, copy, 0, 2);
    const QString to = positional(parser, copy, 1, 2);
    Copied copied;
    try {
        copied = copyInventory(
            from, to, parser.isSet(replaceOption) ? WhenTargetHolds::Replace : WhenTargetHolds::Refuse);
    } catch (const CopyError &error) {
        // Tested ahead of the other causes, since either side can be held by another program; the
        // cause tells which of the two names belongs in the message.
        if (error.isBusy())
            throw Failure{ExitInventory,
                          busyMessage(pg::redacted(error.cause() == CopyError::Source ? from : to))};
        if (error.cause() == CopyError::Conflict)
            throw Failure{ExitConflict, error.message()};
        // A target that holds servers already is for the user to decide on, by --replace or
        // another name, and gives ExitBadInput; what remains is a failure of one of the
        // inventories.
        throw Failure{error.cause() == CopyError::TargetTaken ? ExitBadInput : ExitInventory,
                      error.message()};
    }
    say(QStringLiteral("Copied %1 %2 and %3 %4 from %5 to %6.")
            .arg(copied.servers)
            .arg(copied.servers == 1 ? QStringLiteral("server") : QStringLiteral("servers"))
            .arg(copied.services)
            .arg(copied.services == 1 ? QStringLiteral("service") : QStringLiteral("services"),
                 pg::redacted(from), pg::redacted(to)));
    // Services that belong to no server are not copied. They are counted and told separately, so
    // that a difference between the number of rows in the two inventories has an explanation.
    if (copied.servicesLeftOut > 0)
        say(QStringLiteral("%1 %2 of no server (shown nowhere, exported by no format) %3 left out.")
                .arg(copied.servicesLeftOut)
                .arg(copied.servicesLeftOut == 1 ? QStringLiteral("service") : QStringLiteral("services"),
                     copied.servicesLeftOut == 1 ? QStringLiteral("was") : QStringLiteral("were")));
    return ExitDone;
}

int checkCommand(QCommandLineParser &parser, const QString &file)
{
    if (!parser.positionalArguments().isEmpty())
        usageError(QStringLiteral("check"),
                   QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().front()));
    // Not openInventory(), which throws on any schema version other than 1: here the version is
    // one of the findings, and the report should come out whatever it is.
    requireFile(file);
    db::CheckReport report;
    try {
        report = db::checkInventory(file);
    } catch (const db::DbError &error) {
        if (!error.isBusy())
            throw;
        throw Failure{ExitInventory, busyMessage(file)};
    }
    // The findings are printed before the result is judged, so a failed check still shows all its
    // lines on standard output and then adds the message and the status.
    putOut(report.lines.join(u'\n').toUtf8() + '\n');
    if (!report.passed)
        throw Failure{ExitBadInput, QStringLiteral("%1 failed the check.").arg(file)};
    return ExitDone;
}

int optimizeCommand(QCommandLineParser &parser, const QString &file)
{
    if (!parser.positionalArguments().isEmpty())
        usageError(QStringLiteral("optimize"),
                   QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().front()));
    // Called for its tests alone: the file must exist and have schema version 1. The store it
    // returns is destroyed at the end of this statement, so the inventory is closed again before
    // optimizeInventory() opens it by its path.
    openInventory(file);
    switch (onInventory(file, [&] { return db::optimizeInventory(file); })) {
    case db::Optimized::IndexAdded:
        say(QStringLiteral("Added the nickname index to %1 and refreshed its statistics.").arg(file));
        break;
    case db::Optimized::IndexKept:
        say(QStringLiteral("%1 has its nickname index already; its statistics were refreshed.").arg(file));
        break;
    // The index of that name covers something else, so it is neither used nor replaced. This
    // outcome alone is an error; the two above both leave the inventory with its index and fresh
    // statistics.
    case db::Optimized::IndexNameTaken:
        throw Failure{ExitBadInput,
                      QStringLiteral("Nothing was changed: %1 has an index named servers_by_nickname that is "
                                     "not on the servers' nicknames.")
                          .arg(file)};
    }
    return ExitDone;
}

// The table from which both the help and the choice of a command are made; its order is the order
// in the general help. An entry gives name, usage, description, options and function, in the order
// of Command's members. A new command needs an entry here and, if it does not work on PostgreSQL
// or takes no -f, a test in run() as well.
std::vector<Command> commands()
{
    const auto noOptions = [](QCommandLineParser &) {};
    return {
        {QStringLiteral("create"), QStringLiteral("[FILE]"),
         QStringLiteral(
             "Creates a new, empty inventory (schema version 1) at FILE, or at the -f file. An existing "
             "file is never replaced. FILE may be a PostgreSQL connection URI (postgresql://...): the "
             "tables are made in that database, in the first schema of its search path, unless any of "
             "their names is taken there."),
         noOptions, createCommand},
        {QStringLiteral("list"), QStringLiteral("[--json]"),
         QStringLiteral("Prints the nicknames in the tree's order, one a line."),
         [](QCommandLineParser &p) { p.addOption(jsonOption); }, listCommand},
        {QStringLiteral("show"), QStringLiteral("(NICKNAME | --id ID) [--json]"),
         QStringLiteral(
             "Prints the server named NICKNAME with its services, or the server with the id ID. --json "
             "prints it as an inventory document that import reads."),
         [](QCommandLineParser &p) {
             p.addOption(jsonOption);
             p.addOption(idOption);
             // Only documents the argument in the help. The parser does not enforce the number of
             // positional arguments, which is why the command functions test it.
             p.addPositionalArgument(QStringLiteral("NICKNAME"),
                                     QStringLiteral("The server's nickname, exactly."));
         },
         showCommand},
        {QStringLiteral("export"), QStringLiteral("--format FORMAT [-o FILE] [--safe-for-spreadsheets]"),
         QStringLiteral(
             "Writes the whole inventory in one format:\n"
             "  text          the text tree of the window's export, byte for byte\n"
             "  json          {\"format\": \"rackmere-inventory\", \"version\": 1, \"servers\": [...]}\n"
             "  csv           one row a server (nickname,primary_domain,ipv4,ipv6,operating_system,comment)\n"
             "  csv-services  one row a service (nickname,name,port,comment)\n"
             "  ssh-config    a Host block a server, for ~/.ssh/config\n"
             "  hosts         address alias lines, for /etc/hosts\n"
             "  ansible       a YAML inventory for Ansible\n"
             "CSV files can be made safe for spreadsheets with --safe-for-spreadsheets."),
         [](QCommandLineParser &p) {
             p.addOption(formatOption);
             p.addOption(outputOption);
             p.addOption(safeOption);
         },
         exportCommand},
        {QStringLiteral("import"), QStringLiteral("--format json|csv|csv-services FILE [options]"),
         QStringLiteral(
             "Adds the servers and services of FILE (- for standard input) in one transaction. Every "
             "record is checked first; if any is bad, nothing is written. A nickname that is in the "
             "inventory already is an error unless --update or --skip-existing is given."),
         [](QCommandLineParser &p) {
             p.addOption(importFormatOption);
             p.addOption(dryRunOption);
             p.addOption(updateOption);
             p.addOption(skipOption);
             p.addPositionalArgument(QStringLiteral("FILE"), QStringLiteral("The file to import."));
         },
         importCommand},
        {QStringLiteral("backup"), QStringLiteral("DEST [--keep N]"),
         QStringLiteral(
             "Writes a consistent copy of the inventory to DEST through SQLite's online backup, once the "
             "inventory has passed its checks (integrity, its tables, schema version 1). With a folder as "
             "DEST (an existing one, or a path ending in /), the copy is a file in it named by the time in "
             "UTC, such as Rackmere-2026-12-15T143012Z.db, and its path is printed. Of a PostgreSQL "
             "inventory, "
             "the copy is an inventory file read in one snapshot that writes nothing."),
         [](QCommandLineParser &p) {
             p.addOption(keepOption);
             p.addPositionalArgument(QStringLiteral("DEST"), QStringLiteral("A new file, or a folder."));
         },
         backupCommand},
        {QStringLiteral("restore"), QStringLiteral("BACKUP"),
         QStringLiteral(
             "Replaces the inventory with the copy BACKUP, once BACKUP has passed the checks of a backup. "
             "The inventory it replaces is kept first in the folder backups beside it. Refused while "
             "Rackmere has the inventory open."),
         [](QCommandLineParser &p) {
             p.addPositionalArgument(QStringLiteral("BACKUP"), QStringLiteral("A copy made by backup."));
         },
         restoreCommand},
        {QStringLiteral("copy"), QStringLiteral("FROM TO [--replace]"),
         QStringLiteral(
             "Copies every server and service of the inventory FROM into the inventory TO, each a file or "
             "a PostgreSQL connection URI, keeping the servers' ids: a copy back gives the same tree and "
             "the same aliases in the host formats. FROM is read as one state of it; TO is written in one "
             "transaction, all of it or nothing. A TO file that does not exist is made as create makes "
             "one; a PostgreSQL database needs its tables made by create first. A TO that holds servers is "
             "refused unless --replace is given."),
         [](QCommandLineParser &p) {
             p.addOption(replaceOption);
             p.addPositionalArgument(QStringLiteral("FROM"), QStringLiteral("The inventory copied."));
             p.addPositionalArgument(QStringLiteral("TO"), QStringLiteral("The inventory written."));
         },
         copyCommand},
        {QStringLiteral("check"), QString(),
         QStringLiteral(
             "Checks the inventory's integrity, its foreign keys and its schema version; the exit status "
             "is 0 only when all hold. A missing index on the nicknames is told, but passes."),
         noOptions, checkCommand},
        {QStringLiteral("optimize"), QString(),
         QStringLiteral(
             "Adds the index on the nicknames where the inventory has none, as create makes it, so that "
             "the window shows many servers quickly, and refreshes SQLite's statistics (ANALYZE)."),
         noOptions, optimizeCommand},
    };
}

QString generalHelp()
{
    QString text =
        QStringLiteral("Usage: %1 COMMAND [options]\n\n"
                       "The Rackmere inventory from the command line. Every command works on the file "
                       "given with -f FILE, by default Rackmere.db in the working folder or, when there "
                       "is none, the menu's inventory ($XDG_DATA_HOME/Rackmere/Rackmere.db, by default "
                       "~/.local/share/Rackmere/Rackmere.db); create makes Rackmere.db in the working "
                       "folder unless told otherwise. FILE may be a PostgreSQL connection URI "
                       "(postgresql://...) instead: a team's inventory in a database, on which every command "
                       "works but check, optimize and restore.\n\n"
                       "Commands:\n")
            .arg(program);
    // The names are padded to 8, the length of "optimize", the longest of them, so that the usages
    // line up. A longer name would push its own usage out of line.
    for (const Command &command : commands())
        text += QStringLiteral("  %1 %2\n").arg(command.name.leftJustified(8), command.usage);
    text +=
        QStringLiteral("\n'%1 help COMMAND' or '%1 COMMAND --help' tells more about each.\n\n"
                       "Exit status: 0 done, 1 bad input or a failed check (nothing written), 2 wrong usage, "
                       "3 the inventory could not be opened, read or written, 4 the output or the backup "
                       "destination could not be written, 5 others kept changing the same servers at the "
                       "same moment (nothing was written; run it again).\n")
            .arg(program);
    return text;
}

// Gives a pointer into the list passed in, valid as long as that list lives, or null for a name
// that is not in it. Abbreviations are not recognised.
const Command *commandNamed(const std::vector<Command> &all, const QString &name)
{
    for (const Command &command : all) {
        if (command.name == name)
            return &command;
    }
    return nullptr;
}

// The inventory a command works on: the -f file; else Rackmere.db in the working folder, as the
// window started in a terminal opens it; else, when there is none, the menu's inventory, as a
// person who only ever started Rackmere from the menu expects. A new inventory is made only
// where it is named or in the working folder.
QString inventoryFile(const QCommandLineParser &parser, const Command &command)
{
    // For create the search further down is skipped. Otherwise an inventory made from the menu
    // would become the target of a create that names no file, in place of a new one in the working
    // folder.
    if (parser.isSet(fileOption) || command.name == QLatin1String("create"))
        return parser.value(fileOption);
    const QFileInfo here(defaultFile);
    // A link whose target is missing counts as present. The command then fails with the name of
    // that file, rather than turning to another inventory without the user expecting it.
    if (here.exists() || here.isSymLink())
        return defaultFile;
    // A relative XDG_DATA_HOME is ignored, as the launcher ignores it.
    const QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    // An unset variable reads as empty text, which is no absolute path, so it leads to the folder
    // under the home directory just as a relative value does.
    const QString base =
        QDir::isAbsolutePath(dataHome) ? dataHome : QDir::homePath() + QStringLiteral("/.local/share");
    const QString menus = QDir::cleanPath(base + QStringLiteral("/Rackmere/") + defaultFile);
    // When there is no inventory in either place, the name in the working folder is returned all
    // the same; the command then reports that file as missing, together with the hint to create
    // one.
    if (!QFileInfo::exists(menus))
        return defaultFile;
    // The user gave no name, so the choice is announced. It goes to standard error, where it
    // cannot mix with the data a command prints.
    say(QStringLiteral("%1: no %2 in the working folder; using the menu's inventory %3.")
            .arg(program, defaultFile, menus));
    return menus;
}

// Handles what may stand before the command by hand, because the options a parser must know depend
// on the command. From "-f a.db list --json" the loop collects -f and a.db in leading, the name is
// list, and the parser is given rackmere-cli, -f, a.db and --json.
int run(const QStringList &arguments)
{
    QStringList rest = arguments.mid(1);
    // -f FILE may come before the command too.
    QStringList leading;
    while (!rest.isEmpty() && rest.front().startsWith(u'-')) {
        const QString option = rest.takeFirst();
        if (option == QLatin1String("-h") || option == QLatin1String("--help")) {
            putOut(generalHelp().toUtf8());
            return ExitDone;
        }
        if (option == QLatin1String("-v") || option == QLatin1String("-V") ||
            option == QLatin1String("--version")) {
            putOut(QStringLiteral("%1 %2\n").arg(program, QCoreApplication::applicationVersion()).toUtf8());
            return ExitDone;
        }
        if ((option == QLatin1String("-f") || option == QLatin1String("--file")) && !rest.isEmpty()) {
            leading << option << rest.takeFirst();
            continue;
        }
        // --file=FILE, and -fFILE as getopt takes it.
        if (option.startsWith(QLatin1String("--file=")) ||
            (option.size() > 2 && option.startsWith(QLatin1String("-f")))) {
            leading << option;
            continue;
        }
        usageError(QString(), QStringLiteral("unknown option '%1' before the command").arg(option));
    }
    if (rest.isEmpty())
        usageError(QString(), QStringLiteral("no command given"));

    // Has to outlive the command pointer found below, which points into it; commands() builds a
    // new list at each call.
    const std::vector<Command> all = commands();
    QString name = rest.takeFirst();
    bool helpAsked = false;
    if (name == QLatin1String("help")) {
        // "help COMMAND" is "COMMAND --help"; "help" alone the general help.
        if (rest.isEmpty()) {
            putOut(generalHelp().toUtf8());
            return ExitDone;
        }
        name = rest.takeFirst();
        if (!rest.isEmpty())
            usageError(QStringLiteral("help"), QStringLiteral("unexpected argument '%1'").arg(rest.front()));
        // Only noted here: the help text can be made once the command is found and its options are
        // registered, and an unknown name is reported before that.
        helpAsked = true;
    }
    const Command *command = commandNamed(all, name);
    if (!command)
        usageError(QString(), QStringLiteral("unknown command '%1'").arg(name));

    QCommandLineParser parser;
    parser.addOption(fileOption);
    // Qt's own help option would list --help-all too, which tells of Qt's options, none of
    // which this program takes.
    const QCommandLineOption helpOption({QStringLiteral("h"), QStringLiteral("help")},
                                        QStringLiteral("Displays help for this command."));
    parser.addOption(helpOption);
    command->addOptions(parser);
    if (helpAsked) {
        putOut(helpOf(*command, parser).toUtf8());
        return ExitDone;
    }
    // parse() rather than process(), which would print its own message and end the process; this
    // way an error takes the same road as all others. The parser skips the first element as the
    // program's name, so one has to be put there.
    if (!parser.parse(QStringList{program} + leading + rest))
        usageError(name, parser.errorText());
    // Comes ahead of the tests on -f and the search for an inventory, so "COMMAND --help" works
    // where there is no inventory. An option the parser does not know is still reported first.
    if (parser.isSet(helpOption)) {
        putOut(helpOf(*command, parser).toUtf8());
        return ExitDone;
    }
    // Covers the places before and after the command together, as leading and rest were parsed as
    // one list. value() would quietly use the last of several.
    if (parser.values(fileOption).size() > 1)
        usageError(name, QStringLiteral("-f is given more than once"));
    // Leaves before inventoryFile() is asked, which could announce the menu's inventory although
    // copy does not use it.
    if (command->name == QLatin1String("copy"))
        return command->run(parser, QString());
    const QString file = inventoryFile(parser, *command);
    // PostgreSQL checks its own integrity and keeps its own statistics.
    if (pg::isPostgresUri(file) && (name == QLatin1String("check") || name == QLatin1String("optimize")))
        usageError(name, QStringLiteral("%1 works on inventory files; %2 is a PostgreSQL database")
                             .arg(name, pg::redacted(file)));
    return command->run(parser, file);
}

} // namespace

// The one place where an exception becomes an exit status. Failure does not derive from
// std::exception, so it needs the handler of its own, which knows the status. A standard exception
// that no command has translated is reported under the program's name with ExitInventory.
int runCommandLine(const QStringList &arguments)
{
    try {
        return run(arguments);
    } catch (const Failure &failure) {
        say(failure.message);
        return failure.status;
    } catch (const std::exception &error) {
        say(QStringLiteral("%1: %2").arg(program, QString::fromUtf8(error.what())));
        return ExitInventory;
    }
}

} // namespace tool
