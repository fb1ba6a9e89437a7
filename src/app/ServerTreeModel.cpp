#include "ServerTreeModel.h"

#include <QMouseEvent>

ServerTreeModel::ServerTreeModel(QObject *parent) : QAbstractItemModel(parent) {}

void ServerTreeModel::setNodes(const QString &rootText, std::vector<Node> children)
{
    beginResetModel();
    m_hasRoot = true;
    m_labelsEdited = false;
    m_rootText = rootText;
    m_children = std::move(children);
    endResetModel();
}

QString ServerTreeModel::textAt(size_t storageRow) const
{
    return m_children[storageRow].text;
}

qint32 ServerTreeModel::idAt(size_t storageRow) const
{
    return m_children[storageRow].id;
}

QModelIndex ServerTreeModel::nodeOfServer(qint32 id) const
{
    for (size_t row = 0; row < m_children.size(); ++row) {
        if (idAt(row) == id)
            return createIndex(int(row), 0, ChildId);
    }
    return {};
}

QModelIndex ServerTreeModel::rootIndex() const
{
    return m_hasRoot ? createIndex(0, 0, RootId) : QModelIndex();
}

QModelIndex ServerTreeModel::nodeAt(int absoluteIndex) const
{
    if (absoluteIndex == 0)
        return rootIndex();
    if (!m_hasRoot || absoluteIndex < 0 || size_t(absoluteIndex) > m_children.size())
        return {};
    return createIndex(absoluteIndex - 1, 0, ChildId);
}

int ServerTreeModel::nodeCount() const
{
    return m_hasRoot ? int(m_children.size()) + 1 : 0;
}

QModelIndex ServerTreeModel::index(int row, int column, const QModelIndex &parent) const
{
    if (column != 0 || row < 0)
        return {};
    if (!parent.isValid())
        return row == 0 ? rootIndex() : QModelIndex();
    if (parent.internalId() == RootId && size_t(row) < m_children.size())
        return createIndex(row, 0, ChildId);
    return {};
}

QModelIndex ServerTreeModel::parent(const QModelIndex &child) const
{
    if (child.isValid() && child.internalId() == ChildId)
        return rootIndex();
    return {};
}

int ServerTreeModel::rowCount(const QModelIndex &parent) const
{
    if (!parent.isValid())
        return m_hasRoot ? 1 : 0;
    if (parent.internalId() == RootId)
        return int(m_children.size());
    return 0;
}

int ServerTreeModel::columnCount(const QModelIndex &) const
{
    return 1;
}

QVariant ServerTreeModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return {};
    if (role == IdRole)
        return index.internalId() == RootId ? QVariant() : QVariant(idAt(size_t(index.row())));
    if (role != Qt::DisplayRole && role != Qt::EditRole)
        return {};
    return index.internalId() == RootId ? m_rootText : textAt(size_t(index.row()));
}

bool ServerTreeModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!index.isValid() || role != Qt::EditRole)
        return false;
    m_labelsEdited = true;
    if (index.internalId() == RootId)
        m_rootText = value.toString();
    else
        m_children[size_t(index.row())].text = value.toString();
    emit dataChanged(index, index, {Qt::DisplayRole, Qt::EditRole});
    return true;
}

Qt::ItemFlags ServerTreeModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable;
}

// ---------------------------------------------------------------------------------------------

ServerTreeView::ServerTreeView(QWidget *parent) : QTreeView(parent) {}

void ServerTreeView::mousePressEvent(QMouseEvent *event)
{
    m_inDoubleClick = false;
    // A desktop tree keeps its selection when empty space is clicked.
    if (event->button() == Qt::LeftButton && !indexAt(event->position().toPoint()).isValid()) {
        setFocus(Qt::MouseFocusReason);
        event->accept();
        return;
    }
    QTreeView::mousePressEvent(event);
}

void ServerTreeView::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        m_inDoubleClick = true;
    QTreeView::mouseDoubleClickEvent(event);
}

void ServerTreeView::mouseReleaseEvent(QMouseEvent *event)
{
    QTreeView::mouseReleaseEvent(event);
    if (event->button() != Qt::LeftButton)
        return;
    // The release that ends a double click is not a click of its own.
    if (m_inDoubleClick) {
        m_inDoubleClick = false;
        return;
    }
    emit leftClicked();
}
