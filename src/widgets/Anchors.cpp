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
    const QRect g = child->geometry();
    m_entries.push_back({child, edges, g.left(), g.top(), m_designSize.width() - g.x() - g.width(),
                         m_designSize.height() - g.y() - g.height(), g.width(), g.height()});
    relayout();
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
