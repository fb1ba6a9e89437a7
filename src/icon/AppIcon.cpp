#include "AppIcon.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QIconEngine>

#include <optional>

namespace {

// The built-in pictures, each named after its size. The icon knows its sizes from the names and
// reads the pictures only when one is first drawn: a desktop that never draws window icons (a
// Wayland session, say) never pays for decoding them at start-up.
class DeferredIconEngine : public QIconEngine
{
public:
    DeferredIconEngine()
    {
        QDirIterator files(QStringLiteral(":/rackmere-icon"), QDir::Files);
        while (files.hasNext()) {
            const QString file = files.next();
            const int side = QFileInfo(file).baseName().toInt();
            m_files.append({file, QSize(side, side)});
        }
    }

    QIconEngine *clone() const override { return new DeferredIconEngine(*this); }
    QString key() const override { return QStringLiteral("RackmereDeferredIconEngine"); }

    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override
    {
        if (m_icon)
            return m_icon->availableSizes(mode, state);
        QList<QSize> sizes;
        // Pictures are given for the normal mode and the off state; the others are derived.
        if (mode == QIcon::Normal && state == QIcon::Off) {
            for (const auto &file : m_files)
                sizes.append(file.second);
        }
        return sizes;
    }
    QSize actualSize(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return loaded().actualSize(size, mode, state);
    }
    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return loaded().pixmap(size, mode, state);
    }
    QPixmap scaledPixmap(const QSize &size, QIcon::Mode mode, QIcon::State state, qreal scale) override
    {
        return loaded().pixmap(size, scale, mode, state);
    }
    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override
    {
        loaded().paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    bool isNull() override { return m_files.isEmpty(); }

private:
    const QIcon &loaded()
    {
        if (!m_icon) {
            QIcon icon;
            for (const auto &file : m_files)
                icon.addFile(file.first, file.second);
            m_icon = icon;
        }
        return *m_icon;
    }

    QList<QPair<QString, QSize>> m_files;
    std::optional<QIcon> m_icon;
};

} // namespace

QIcon rackmereIcon()
{
    return QIcon(new DeferredIconEngine);
}
