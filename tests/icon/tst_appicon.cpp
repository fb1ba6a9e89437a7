// The window icon built into the programs: every size rendered from the drawing is there,
// at its own size, so small windows do not show a scaled-down 256 pixel picture.
#include "icon/AppIcon.h"

#include <QGuiApplication>
#include <QImage>
#include <QtTest>

class TestAppIcon : public QObject
{
    Q_OBJECT

private slots:
    void everyRenderedSizeIsBuiltIn();
};

void TestAppIcon::everyRenderedSizeIsBuiltIn()
{
    const QIcon icon = rackmereIcon();
    QList<QSize> sizes = icon.availableSizes();
    std::sort(sizes.begin(), sizes.end(), [](QSize a, QSize b) { return a.width() < b.width(); });
    const QList<QSize> expected{{16, 16}, {22, 22}, {24, 24},   {32, 32},
                                {48, 48}, {64, 64}, {128, 128}, {256, 256}};
    QCOMPARE(sizes, expected);
    for (const QSize size : expected) {
        const QImage image = icon.pixmap(size).toImage();
        QCOMPARE(image.size(), size);
        // The cabinet fills the middle: not a blank or transparent picture.
        QCOMPARE(image.pixelColor(size.width() / 2, size.height() / 2).alpha(), 255);
    }
}

QTEST_MAIN(TestAppIcon)
#include "tst_appicon.moc"
