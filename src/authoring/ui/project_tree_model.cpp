/*
 * Answers a view's queries by arithmetic over the project list, without an object for each node.
 * An index carries just its row and an internal id, and the parent, text and icon are worked out
 * from those two. setProjects() swaps the whole list and numbers its tree positions, which
 * positionOf() and indexAt() then rely on, so a position is good only for the list it was taken
 * from.
 */
#include "authoring/ui/project_tree_model.h"

#include "app/ui/resources.h"

#include <algorithm>

namespace examica {

// Question items carry their project's index + 1 as internal id; nodes carry 0.

ProjectTreeModel::ProjectTreeModel(QObject* parent)
    : QAbstractItemModel(parent), m_node(picture(QStringLiteral("THEM"), QSize(16, 16))),
      m_item(picture(QStringLiteral("QWS"), QSize(16, 16))) {}

void ProjectTreeModel::setProjects(ProjectList list) {
    beginResetModel();
    m_list = std::move(list);
    // Numbered before the reset ends, so that a view asking again finds the positions in place.
    assignTreePositions(m_list);
    endResetModel();
}

int ProjectTreeModel::positionOf(const QModelIndex& index) const {
    const int entry = entryOf(index);
    if (entry < 0)
        return 0;
    // With a node at position 5, its item in row 2 is 5 + 2 + 1 = 8. The 0 returned above means no
    // entry.
    return m_list[size_t(entry)].treePosition + (isNode(index) ? 0 : index.row() + 1);
}

QModelIndex ProjectTreeModel::indexAt(int position) const {
    const int n = entryForTreeValue(m_list, position);
    if (n < 1)
        return {};
    const ProjectEntry& e = m_list[size_t(n - 1)];
    const QModelIndex node = index(n - 1, 0);
    // For a node at position 5, position 5 gives row -1 and so the node itself, and position 8
    // gives row 2.
    const int row = position - e.treePosition - 1;
    if (row < 0 || row >= e.questions)
        return node;
    return index(row, 0, node);
}

int ProjectTreeModel::entryOf(const QModelIndex& index) const {
    if (!index.isValid())
        return -1;
    const int entry = isNode(index) ? index.row() : int(index.internalId()) - 1;
    return entry >= 0 && entry < int(m_list.size()) ? entry : -1;
}

QModelIndex ProjectTreeModel::index(int row, int column, const QModelIndex& parent) const {
    if (column != 0 || row < 0 || row >= rowCount(parent))
        return {};
    return createIndex(row, 0, parent.isValid() ? quintptr(parent.row() + 1) : quintptr(0));
}

QModelIndex ProjectTreeModel::parent(const QModelIndex& child) const {
    if (!child.isValid() || child.internalId() == 0)
        return {};
    return createIndex(int(child.internalId()) - 1, 0, quintptr(0));
}

int ProjectTreeModel::rowCount(const QModelIndex& parent) const {
    if (!parent.isValid())
        return int(m_list.size());
    // Items have no children, which keeps the tree at two levels.
    if (!isNode(parent) || parent.row() >= int(m_list.size()))
        return 0;
    return std::max(0, m_list[size_t(parent.row())].questions);
}

int ProjectTreeModel::columnCount(const QModelIndex&) const {
    return 1;
}

QVariant ProjectTreeModel::data(const QModelIndex& index, int role) const {
    const int entry = entryOf(index);
    if (entry < 0)
        return {};
    if (role == Qt::DisplayRole)
        return from1251(isNode(index) ? nodeText(m_list[size_t(entry)]) : questionItemText(index.row() + 1));
    if (role == Qt::DecorationRole)
        return isNode(index) ? m_node : m_item;
    return {};
}

} // namespace examica
