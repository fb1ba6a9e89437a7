#pragma once

#include <QFlags>
#include <QObject>
#include <QRect>
#include <QSize>

#include <vector>

class QWidget;

enum class Anchor
{
    Left = 0x1,
    Top = 0x2,
    Right = 0x4,
    Bottom = 0x8
};
Q_DECLARE_FLAGS(AnchorEdges, Anchor)
Q_DECLARE_OPERATORS_FOR_FLAGS(AnchorEdges)

// Keeps each registered child's distances to the container's anchored edges when the
// container is resized; a child anchored to opposite edges stretches.
class Anchors : public QObject
{
    Q_OBJECT
public:
    // designSize: the container's size that the children's geometries were laid out for.
    Anchors(QWidget *container, QSize designSize);

    void anchor(QWidget *child, AnchorEdges edges);
    // Moves a registered child to a new place, given as at the design size; its anchors stay.
    void setDesignGeometry(QWidget *child, const QRect &place);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Entry
    {
        QWidget *child;
        AnchorEdges edges;
        int left, top, right, bottom, width, height;
    };
    static void setPlace(Entry &entry, const QRect &place, QSize designSize);
    void relayout();

    QWidget *m_container;
    QSize m_designSize;
    std::vector<Entry> m_entries;
};
