// rackmere-cli: the inventory from the command line. Qt Core and the database layer only, so
// it runs without a display.

#include "Commands.h"

#include <QCoreApplication>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("rackmere-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral(RACKMERE_VERSION));
    return tool::runCommandLine(QCoreApplication::arguments());
}
