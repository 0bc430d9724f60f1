#pragma once

#include "authoring/project_list.h"

#include <QAbstractItemModel>
#include <QIcon>

namespace examica {

// The project tree over the project list: one node per project, one item per question. Items are made only
// when the view asks for them, so a folder of large projects opens as fast as its headers can be read.
class ProjectTreeModel : public QAbstractItemModel {
    Q_OBJECT
  public:
    explicit ProjectTreeModel(QObject* parent = nullptr);

    void setProjects(ProjectList list);
    const ProjectList& projects() const { return m_list; }

    // Tree positions: a project's node, its question items, the next project's node, counted from 1.
    int positionOf(const QModelIndex& index) const;
    QModelIndex indexAt(int position) const;
    // The entry (0-based) an index belongs to, or -1.
    int entryOf(const QModelIndex& index) const;
    static bool isNode(const QModelIndex& index) { return index.isValid() && index.internalId() == 0; }

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

  private:
    ProjectList m_list;
    QIcon m_node, m_item;
};

} // namespace examica
