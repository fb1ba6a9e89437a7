#pragma once

#include <QLabel>
#include <QLatin1String>
#include <QLineEdit>
#include <QPushButton>
#include <QString>

#include <limits>

// Both windows are laid out at fixed design positions, in pixels at 96 dpi; every control
// carries its name as its object name, which tests find it by.

// Names a control and places it at its design position and size.
template <typename Widget>
Widget *place(Widget *widget, const char *name, int left, int top, int width, int height)
{
    widget->setObjectName(QLatin1String(name));
    widget->setGeometry(left, top, width, height);
    return widget;
}

// A caption at its design position, as wide as its text.
inline QLabel *placeLabel(QWidget *parent, const char *name, int left, int top, const QString &caption)
{
    auto *label = new QLabel(caption, parent);
    label->setObjectName(QLatin1String(name));
    label->move(left, top);
    label->adjustSize();
    return label;
}

// A button that Enter never presses unless it has the focus: neither window has a default button.
inline QPushButton *makeButton(QWidget *parent, const QString &caption)
{
    auto *button = new QPushButton(caption, parent);
    button->setAutoDefault(false);
    return button;
}

// A single-line edit takes values of any length: Qt's default limit of 32,767 characters would
// cut a longer stored value on display, and a save would then store it cut.
inline void keepWholeValues(QLineEdit *edit)
{
    edit->setMaxLength(std::numeric_limits<int>::max());
}
