/*
 * Keeps child widgets at their distances from the edges of a container that changes size.
 * Registering a child turns the geometry laid out for the design size into margins, and relayout()
 * turns these back into a geometry for the container's current size. It runs after a change to the
 * entries and when the event filter sees the container resized.
 */
#include "Anchors.h"

#include <QEvent>
#include <QWidget>

Anchors::Anchors(QWidget *container, QSize designSize)
    : QObject(container), m_container(container), m_designSize(designSize)
{
    // Children are placed for the design size; start from it so nothing is squeezed before
    // the container gets its real size.
    container->resize(designSize);
    container->installEventFilter(this);
}

void Anchors::anchor(QWidget *child, AnchorEdges edges)
{
    Entry entry{child, edges, 0, 0, 0, 0, 0, 0};
    setPlace(entry, child->geometry(), m_designSize);
    m_entries.push_back(entry);
    relayout();
}

void Anchors::setDesignGeometry(QWidget *child, const QRect &place)
{
    for (Entry &entry : m_entries) {
        if (entry.child == child)
            setPlace(entry, place, m_designSize);
    }
    relayout();
}

void Anchors::setPlace(Entry &entry, const QRect &place, QSize designSize)
{
    entry.left = place.left();
    entry.top = place.top();
    // Uses x plus width, not QRect::right(), which is one less: at design width 400, a child at
    // 300 and 80 wide keeps a right margin of 20.
    entry.right = designSize.width() - place.x() - place.width();
    entry.bottom = designSize.height() - place.y() - place.height();
    entry.width = place.width();
    entry.height = place.height();
}

bool Anchors::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_container && event->type() == QEvent::Resize)
        relayout();
    return QObject::eventFilter(watched, event);
}

void Anchors::relayout()
{
    const int w = m_container->width();
    const int h = m_container->height();
    for (const Entry &e : m_entries) {
        int x = e.left, width = e.width;
        if (e.edges.testFlag(Anchor::Right)) {
            // With left 10 and right 20, a container 500 wide gives 470; below 30 the width stops
            // at 0.
            if (e.edges.testFlag(Anchor::Left))
                width = qMax(0, w - e.left - e.right);
            else
                x = w - e.right - e.width;
        }
        int y = e.top, height = e.height;
        if (e.edges.testFlag(Anchor::Bottom)) {
            if (e.edges.testFlag(Anchor::Top))
                height = qMax(0, h - e.top - e.bottom);
            else
                y = h - e.bottom - e.height;
        }
        e.child->setGeometry(x, y, width, height);
    }
}
