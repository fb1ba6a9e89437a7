// Saves one server with its full service list again and again, the way the main window's
// "save changes" does, and prints "committed N" after each save N has been committed. A test
// kills it at random moments and checks that no save is ever lost or mixed.
//
// save_loop <database file> <server id> <number of the first save> <delay per write, microseconds>
//
// The delay stands for a slow disk: the database file is written a page at a time with a
// pause before each write, so that a kill often lands while the file is half written. On a
// fast disk that moment lasts well under a millisecond and kills would nearly always miss it.

#include "SaveSets.h"

#include "db/Database.h"
#include "db/SqliteServerStore.h"

#include <QElapsedTimer>
#include <QString>

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

// A file system that hands everything to the real one and pauses before each write to a
// database file (not to its journal).
sqlite3_vfs *realVfs = nullptr;
sqlite3_vfs slowVfs;
sqlite3_io_methods slowMethods;
std::chrono::microseconds writeDelay{0};

struct SlowFile
{
    sqlite3_file base;
    sqlite3_file *real;
    bool isDatabase;
};

sqlite3_file *real(sqlite3_file *file)
{
    return reinterpret_cast<SlowFile *>(file)->real;
}

int slowOpen(sqlite3_vfs *, const char *name, sqlite3_file *file, int flags, int *outFlags)
{
    auto *slow = reinterpret_cast<SlowFile *>(file);
    slow->real = reinterpret_cast<sqlite3_file *>(slow + 1);
    slow->isDatabase = (flags & SQLITE_OPEN_MAIN_DB) != 0;
    const int rc = realVfs->xOpen(realVfs, name, slow->real, flags, outFlags);
    slow->base.pMethods = slow->real->pMethods ? &slowMethods : nullptr;
    return rc;
}

void installSlowVfs(std::chrono::microseconds delay)
{
    writeDelay = delay;
    realVfs = sqlite3_vfs_find(nullptr);
    slowVfs = *realVfs;
    slowVfs.zName = "slow-writes";
    slowVfs.pNext = nullptr;
    slowVfs.szOsFile = int(sizeof(SlowFile)) + realVfs->szOsFile;
    slowVfs.xOpen = slowOpen;

    // Version 1 methods only: no shared memory and no memory mapping, which this program
    // does not use with its rollback journal.
    slowMethods.iVersion = 1;
    slowMethods.xClose = [](sqlite3_file *f) { return real(f)->pMethods->xClose(real(f)); };
    slowMethods.xRead = [](sqlite3_file *f, void *data, int amount, sqlite3_int64 offset) {
        return real(f)->pMethods->xRead(real(f), data, amount, offset);
    };
    slowMethods.xWrite = [](sqlite3_file *f, const void *data, int amount, sqlite3_int64 offset) {
        if (reinterpret_cast<SlowFile *>(f)->isDatabase)
            std::this_thread::sleep_for(writeDelay);
        return real(f)->pMethods->xWrite(real(f), data, amount, offset);
    };
    slowMethods.xTruncate = [](sqlite3_file *f, sqlite3_int64 size) {
        return real(f)->pMethods->xTruncate(real(f), size);
    };
    slowMethods.xSync = [](sqlite3_file *f, int flags) { return real(f)->pMethods->xSync(real(f), flags); };
    slowMethods.xFileSize = [](sqlite3_file *f, sqlite3_int64 *size) {
        return real(f)->pMethods->xFileSize(real(f), size);
    };
    slowMethods.xLock = [](sqlite3_file *f, int lock) { return real(f)->pMethods->xLock(real(f), lock); };
    slowMethods.xUnlock = [](sqlite3_file *f, int lock) { return real(f)->pMethods->xUnlock(real(f), lock); };
    slowMethods.xCheckReservedLock = [](sqlite3_file *f, int *out) {
        return real(f)->pMethods->xCheckReservedLock(real(f), out);
    };
    slowMethods.xFileControl = [](sqlite3_file *f, int op, void *arg) {
        return real(f)->pMethods->xFileControl(real(f), op, arg);
    };
    slowMethods.xSectorSize = [](sqlite3_file *f) { return real(f)->pMethods->xSectorSize(real(f)); };
    slowMethods.xDeviceCharacteristics = [](sqlite3_file *f) {
        return real(f)->pMethods->xDeviceCharacteristics(real(f));
    };
    sqlite3_vfs_register(&slowVfs, 1);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: save_loop <database file> <server id> <number of the first save> "
                             "<delay per write, microseconds>\n");
        return 2;
    }
    const QString file = QString::fromLocal8Bit(argv[1]);
    const qint32 id = qint32(std::atoi(argv[2]));
    const qint64 first = std::atoll(argv[3]);
    const std::chrono::microseconds delay(std::atoll(argv[4]));
    if (delay.count() > 0)
        installSlowVfs(delay);

    // A loop whose test died without killing it must not run forever.
    QElapsedTimer lifetime;
    lifetime.start();

    try {
        db::SqliteServerStore store(file);
        for (qint64 save = first; lifetime.elapsed() < 120000; ++save) {
            store.saveServer(savesets::server(id, save));
            std::printf("committed %lld\n", static_cast<long long>(save));
            std::fflush(stdout);
        }
    } catch (const std::exception &error) {
        std::fprintf(stderr, "save_loop: %s\n", error.what());
        return 1;
    }
    return 0;
}
