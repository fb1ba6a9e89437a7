/*
 * Gives the application its dark look and supplies its two fonts. The style is installed first and
 * the palette after it, both on the application as a whole, while the fonts are returned for the
 * callers to use. The window font's family is looked up on the first call and kept for the rest of
 * the run.
 */
#include "Style.h"

#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>

#include <stdexcept>

void applyObsidianStyle(QApplication &app)
{
    QStyle *style = QStyleFactory::create(QStringLiteral("Fusion"));
    // Checked before the application is touched, so a failure leaves its look as it was.
    if (style == nullptr)
        throw std::runtime_error("The visual style \"Obsidian\" cannot be set");
    // The application takes ownership of the style object.
    app.setStyle(style);

    const QColor window(0x2b, 0x2b, 0x2b);
    const QColor base(0x1e, 0x1e, 0x1e);
    const QColor text(0xe6, 0xe6, 0xe6);
    const QColor disabledText(0x80, 0x80, 0x80);
    const QColor highlight(0x3d, 0x6f, 0xa8);

    QPalette p;
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, window);
    p.setColor(QPalette::ToolTipBase, base);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, disabledText);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, QColor(0x3a, 0x3a, 0x3a));
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, Qt::white);
    p.setColor(QPalette::Highlight, highlight);
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, QColor(0x6f, 0xa8, 0xdc));
    p.setColor(QPalette::Light, QColor(0x4a, 0x4a, 0x4a));
    p.setColor(QPalette::Midlight, QColor(0x40, 0x40, 0x40));
    p.setColor(QPalette::Mid, QColor(0x30, 0x30, 0x30));
    p.setColor(QPalette::Dark, QColor(0x20, 0x20, 0x20));
    p.setColor(QPalette::Shadow, Qt::black);
    // These must follow the calls above: setColor() without a group writes the disabled colours
    // too and would overwrite the grey.
    p.setColor(QPalette::Disabled, QPalette::Text, disabledText);
    p.setColor(QPalette::Disabled, QPalette::WindowText, disabledText);
    p.setColor(QPalette::Disabled, QPalette::ButtonText, disabledText);
    app.setPalette(p);
}

namespace {

// Where free fonts with Tahoma's metrics are installed without being known to the system.
const char *const tahomaFiles[] = {"/usr/share/wine/fonts/tahoma.ttf"};

// Tahoma where the system has it; else a free font with its metrics, loaded for this program
// alone, since the layout's captions are measured for it; else the system's sans.
QString windowFontFamily()
{
    // A static, so the font file is registered at most once. The first call needs the QApplication
    // to exist, as the font database does.
    static const QString family = []() {
        const QString tahoma = QStringLiteral("Tahoma");
        if (QFontDatabase::hasFamily(tahoma))
            return tahoma;
        for (const char *file : tahomaFiles) {
            const int id = QFontDatabase::addApplicationFont(QString::fromLatin1(file));
            // An id of -1 means the file could not be loaded; the empty list then lets the search
            // go on.
            const QStringList families = id >= 0 ? QFontDatabase::applicationFontFamilies(id) : QStringList();
            if (!families.isEmpty())
                return families.first();
        }
        return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
    }();
    return family;
}

} // namespace

QFont windowFont()
{
    QFont font(windowFontFamily());
    font.setPointSize(8);
    return font;
}

QFont fixedFont()
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSize(8);
    return font;
}
