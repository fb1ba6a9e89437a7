// Saves one server with its full service list again and again, the way the main window's
// "save changes" does, and prints "committed N" after each save N has been committed. A test
// kills it at random moments and checks that no save is ever lost or mixed.
//
// save_loop <database file> <server id> <number of the first save>

#include "SaveSets.h"

#include "db/Database.h"
#include "db/ServerSave.h"

#include <QElapsedTimer>
#include <QString>

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: save_loop <database file> <server id> <number of the first save>\n");
        return 2;
    }
    const QString file = QString::fromLocal8Bit(argv[1]);
    const qint32 id = qint32(std::atoi(argv[2]));
    const qint64 first = std::atoll(argv[3]);

    // A loop whose test died without killing it must not run forever.
    QElapsedTimer lifetime;
    lifetime.start();

    try {
        db::Connection connection(file);
        db::Query query(connection);
        for (qint64 save = first; lifetime.elapsed() < 120000; ++save) {
            db::saveServerWithServices(connection, query, savesets::server(id, save),
                                       savesets::services(id, save));
            std::printf("committed %lld\n", static_cast<long long>(save));
            std::fflush(stdout);
        }
    } catch (const std::exception &error) {
        std::fprintf(stderr, "save_loop: %s\n", error.what());
        return 1;
    }
    return 0;
}
