#include "AppIcon.h"

#include <QDirIterator>
#include <QImageReader>

QIcon rackmereIcon()
{
    QIcon icon;
    QDirIterator sizes(QStringLiteral(":/rackmere-icon"), QDir::Files);
    while (sizes.hasNext()) {
        const QString file = sizes.next();
        icon.addFile(file, QImageReader(file).size());
    }
    return icon;
}
