/*
 * Presents the servers as a two-level tree, one root with a flat list of servers below it,
 * together with the view that handles its clicks. Labels come from a shared read-only list
 * addressed by storage row; m_texts overrides single labels, and m_shown, when set, picks the
 * storage rows to show. An index carries RootId or ChildId and its position among the shown rows,
 * so whatever reads a server through an index first goes through storageRowOf(). Replacing the
 * list or the shown rows resets the model, which makes indexes taken earlier invalid.
 */
#include "ServerTreeModel.h"

#include <QMouseEvent>

#include <algorithm>

ServerTreeModel::ServerTreeModel(QObject *parent) : QAbstractItemModel(parent) {}

void ServerTreeModel::setNodes(const QString &rootText, std::vector<Node> children)
{
    auto servers = std::make_shared<db::ServerNameList>();
    std::map<size_t, QString> texts;
    for (size_t row = 0; row < children.size(); ++row) {
        // The list holds what a file can: a text with a lone surrogate is kept beside it.
        if (children[row].text.isValidUtf16()) {
            servers->append(children[row].id, children[row].text);
        } else {
            // The empty name keeps the list's rows in step with children; textAt() finds the real
            // text in m_texts.
            servers->append(children[row].id, QString());
            texts.emplace(row, std::move(children[row].text));
        }
    }
    // This overload clears m_texts, so the texts kept aside can only be stored after it.
    setNodes(rootText, std::move(servers));
    m_texts = std::move(texts);
}

void ServerTreeModel::clear()
{
    beginResetModel();
    m_hasRoot = false;
    m_labelsEdited = false;
    m_rootText.clear();
    m_servers.reset();
    m_texts.clear();
    m_shown.reset();
    endResetModel();
}

// Edited labels and the shown rows are both kept by storage row, so neither can outlive the list
// they refer to.
void ServerTreeModel::setNodes(const QString &rootText, std::shared_ptr<const db::ServerNameList> servers)
{
    beginResetModel();
    m_hasRoot = true;
    m_labelsEdited = false;
    m_rootText = rootText;
    m_servers = std::move(servers);
    m_texts.clear();
    m_shown.reset();
    endResetModel();
}

// Counts all storage rows, shown or not; shownCount() is the number the view sees.
size_t ServerTreeModel::childCount() const
{
    return m_servers ? m_servers->size() : 0;
}

// The rows must be ascending and lie within the list, as nodeOfStorageRow() searches them by
// halving. No value shows every server, an empty vector shows none. Edited labels stay, since they
// are kept by storage row.
void ServerTreeModel::showRows(std::optional<std::vector<quint32>> storageRows)
{
    beginResetModel();
    m_shown = std::move(storageRows);
    endResetModel();
}

// Ignores m_shown: entry r is the id of storage row r, the form ServerFilter::setData() takes.
std::vector<qint64> ServerTreeModel::storageIds() const
{
    std::vector<qint64> ids;
    ids.reserve(childCount());
    for (size_t row = 0; row < childCount(); ++row)
        ids.push_back(idAt(row));
    return ids;
}

QModelIndex ServerTreeModel::nodeOfStorageRow(quint32 storageRow) const
{
    if (!m_shown)
        return storageRow < childCount() ? createIndex(int(storageRow), 0, ChildId) : QModelIndex();
    // With m_shown {2, 5, 9}, storage row 5 is found at position 1 and becomes tree row 1; storage
    // row 6 lands on the 9, which differs, so it has no node.
    const auto found = std::lower_bound(m_shown->begin(), m_shown->end(), storageRow);
    if (found == m_shown->end() || *found != storageRow)
        return {};
    return createIndex(int(found - m_shown->begin()), 0, ChildId);
}

std::optional<qint64> ServerTreeModel::serverShownBy(const QModelIndex &node) const
{
    if (!node.isValid() || node.model() != this || node.internalId() == RootId)
        return std::nullopt;
    const size_t row = storageRowOf(node.row());
    // A label changed to something other than the listed nickname no longer stands for that
    // server; one changed back to it does again.
    if (const auto edited = m_texts.find(row);
        edited != m_texts.end() && edited->second != m_servers->nicknameAt(row))
        return std::nullopt;
    return idAt(row);
}

QString ServerTreeModel::textAt(size_t storageRow) const
{
    if (!m_texts.empty()) {
        if (const auto edited = m_texts.find(storageRow); edited != m_texts.end())
            return edited->second;
    }
    return m_servers->nicknameAt(storageRow);
}

qint64 ServerTreeModel::idAt(size_t storageRow) const
{
    return m_servers->idAt(storageRow);
}

size_t ServerTreeModel::shownCount() const
{
    return m_shown ? m_shown->size() : childCount();
}

// The reverse of nodeOfStorageRow(): with m_shown {2, 5, 9}, shown row 1 is storage row 5. The row
// is not checked, so it must be below shownCount().
size_t ServerTreeModel::storageRowOf(int shownRow) const
{
    return m_shown ? size_t((*m_shown)[size_t(shownRow)]) : size_t(shownRow);
}

// Walks the shown rows one by one, so a server that is filtered out gives an invalid index.
QModelIndex ServerTreeModel::nodeOfServer(qint64 id) const
{
    const size_t count = shownCount();
    for (size_t row = 0; row < count; ++row) {
        if (idAt(storageRowOf(int(row))) == id)
            return createIndex(int(row), 0, ChildId);
    }
    return {};
}

QModelIndex ServerTreeModel::firstNodeWithText(const QString &text) const
{
    if (!m_hasRoot)
        return {};
    if (m_rootText == text)
        return rootIndex();
    // Storage order is tree order, so the first shown match in storage order is the node.
    const auto shown = [this](size_t row) { return nodeOfStorageRow(quint32(row)).isValid(); };
    std::optional<size_t> found;
    if (m_servers) {
        // A label edited in place no longer shows the nickname it was read with.
        m_servers->findRows(text, [this, &found, &shown](size_t row) {
            if (m_texts.count(row) != 0 || !shown(row))
                return false;
            found = row;
            return true;
        });
    }
    // The overrides come in ascending row order, so only those before the row found so far can
    // still win. With found at 7, an override at row 3 is compared and one at row 9 ends the loop.
    for (const auto &[row, edited] : m_texts) {
        if (found && row > *found)
            break;
        if (edited == text && shown(row)) {
            found = row;
            break;
        }
    }
    return found ? nodeOfStorageRow(quint32(*found)) : QModelIndex();
}

QModelIndex ServerTreeModel::rootIndex() const
{
    return m_hasRoot ? createIndex(0, 0, RootId) : QModelIndex();
}

// The invalid parent has the root as its only child, and the root has the shown servers; a server
// as parent yields nothing.
QModelIndex ServerTreeModel::index(int row, int column, const QModelIndex &parent) const
{
    if (column != 0 || row < 0)
        return {};
    if (!parent.isValid())
        return row == 0 ? rootIndex() : QModelIndex();
    if (parent.internalId() == RootId && size_t(row) < shownCount())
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
        return int(shownCount());
    return 0;
}

int ServerTreeModel::columnCount(const QModelIndex &) const
{
    return 1;
}

bool ServerTreeModel::hasChildren(const QModelIndex &parent) const
{
    return rowCount(parent) > 0;
}

QVariant ServerTreeModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return {};
    // The root stands for no server, so its id is an empty QVariant.
    if (role == IdRole)
        return index.internalId() == RootId ? QVariant() : QVariant(idAt(storageRowOf(index.row())));
    if (role != Qt::DisplayRole && role != Qt::EditRole)
        return {};
    return index.internalId() == RootId ? m_rootText : textAt(storageRowOf(index.row()));
}

// An edit changes only the label held here, never the shared list. It is stored under the storage
// row, so it stays with its server when showRows() changes the positions.
bool ServerTreeModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!index.isValid() || role != Qt::EditRole)
        return false;
    m_labelsEdited = true;
    if (index.internalId() == RootId)
        m_rootText = value.toString();
    else
        m_texts[storageRowOf(index.row())] = value.toString();
    // Both roles are named because data() answers them with the same text.
    emit dataChanged(index, index, {Qt::DisplayRole, Qt::EditRole});
    return true;
}

Qt::ItemFlags ServerTreeModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    const Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable;
    // Said of the servers, it spares the view a look-up per row when it lays out the tree.
    return index.internalId() == RootId ? flags : flags | Qt::ItemNeverHasChildren;
}

// ---------------------------------------------------------------------------------------------

ServerTreeView::ServerTreeView(QWidget *parent) : QTreeView(parent) {}

void ServerTreeView::mousePressEvent(QMouseEvent *event)
{
    // Only the left button selects: a right or middle click changes nothing, so "remove" always
    // names the server the panel shows.
    if (event->button() != Qt::LeftButton) {
        event->accept();
        return;
    }
    // A new press starts afresh, even if the release of an earlier double click never arrived.
    m_inDoubleClick = false;
    // A desktop tree keeps its selection when empty space is clicked.
    if (event->button() == Qt::LeftButton && !indexAt(event->position().toPoint()).isValid()) {
        // Returning before the base class sees the press leaves the selection alone, so the focus
        // is set here.
        setFocus(Qt::MouseFocusReason);
        event->accept();
        return;
    }
    QTreeView::mousePressEvent(event);
}

void ServerTreeView::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        event->accept();
        return;
    }
    // Qt sends press, release, double click, release. The flag silences the last release, so a
    // double click emits leftClicked() once, from its first release.
    m_inDoubleClick = true;
    QTreeView::mouseDoubleClickEvent(event);
}

void ServerTreeView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        event->accept();
        return;
    }
    // The base class goes first, so its own handling of the release is done when leftClicked() is
    // emitted.
    QTreeView::mouseReleaseEvent(event);
    // The release that ends a double click is not a click of its own.
    if (m_inDoubleClick) {
        m_inDoubleClick = false;
        return;
    }
    // Also emitted after a click on empty space, so a receiver cannot take it to mean that a node
    // was hit.
    emit leftClicked();
}
