#pragma once

#include "db/ServerStore.h"

#include <QAbstractItemModel>
#include <QString>
#include <QTreeView>

#include <map>
#include <memory>
#include <optional>
#include <vector>

// The two-level server tree: one root node and one child per server. A node shows its text,
// which the user may edit in place (such an edit is never stored), and carries the id of the
// server it was made for in IdRole. The children are stored in the order they were set; the
// tree may show only some of them (a find), always in that order.
class ServerTreeModel : public QAbstractItemModel
{
    Q_OBJECT
public:
    static constexpr int IdRole = Qt::UserRole + 1;

    struct Node
    {
        qint64 id = 0;
        QString text;
    };

    explicit ServerTreeModel(QObject *parent = nullptr);

    // No nodes at all, as before the first rebuild.
    void clear();
    // Replaces all nodes: the root alone, or the root with these children, all shown.
    void setNodes(const QString &rootText, std::vector<Node> children);
    // The same, sharing a tree rebuild's list of servers (one child each) rather than copying it.
    void setNodes(const QString &rootText, std::shared_ptr<const db::ServerNameList> servers);

    // Shows only these stored children (ascending storage rows), or every one when there are none.
    void showRows(std::optional<std::vector<quint32>> storageRows);
    bool showsAllRows() const { return !m_shown.has_value(); }
    // The server id of each stored child, in storage order, shown or not.
    std::vector<qint64> storageIds() const;
    // The node showing this stored child; invalid when it is not shown.
    QModelIndex nodeOfStorageRow(quint32 storageRow) const;

    QModelIndex rootIndex() const;
    // The server node made for this id; invalid when there is none.
    QModelIndex nodeOfServer(qint64 id) const;
    // The server whose nickname this node shows; nothing for the root and for a label edited
    // in place to another text.
    std::optional<qint64> serverShownBy(const QModelIndex &node) const;
    // True once the user has edited a label in place since the nodes were set.
    bool hasEditedLabels() const { return m_labelsEdited; }
    // The first node in node order whose text equals text exactly, the root included; invalid
    // when there is none. Found by a search, not a walk over every node.
    QModelIndex firstNodeWithText(const QString &text) const;

    QModelIndex index(int row, int column, const QModelIndex &parent = {}) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    bool hasChildren(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

private:
    // Every read of a stored child goes through these two.
    QString textAt(size_t storageRow) const;
    qint64 idAt(size_t storageRow) const;
    size_t shownCount() const;
    size_t storageRowOf(int shownRow) const;

    static constexpr quintptr RootId = 0;
    static constexpr quintptr ChildId = 1;

    size_t childCount() const;

    bool m_hasRoot = false;
    bool m_labelsEdited = false;
    QString m_rootText;
    std::shared_ptr<const db::ServerNameList> m_servers;
    // Texts that are not the list's: labels edited in place, by storage row.
    std::map<size_t, QString> m_texts;
    // The stored children shown, ascending; none: all of them.
    std::optional<std::vector<quint32>> m_shown;
};

// The tree view: reports every left-button click as one click, on a node or on empty space,
// the second click of a double click excepted. A click on empty space keeps the selection.
class ServerTreeView : public QTreeView
{
    Q_OBJECT
public:
    explicit ServerTreeView(QWidget *parent = nullptr);

    // True while an editor is open on a node's label.
    bool isEditingLabel() const { return state() == EditingState; }

signals:
    void leftClicked();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    bool m_inDoubleClick = false;
};
