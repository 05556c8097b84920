// The navigation tree on the left of every main window: Quick access, the
// disks of this machine ("This Mac", on Linux "This Computer"), network disks and cloud folders
// ("Locations") and the Trash. Disks and folders are listed one level at a
// time, when their row is opened. The tree follows the folder of the active
// pane, and folder rows take dropped files.
//
// The sidebar does no file work and no navigation itself: it reports clicks,
// context-menu requests and drops through its signals.
#pragma once

#include "fileops/transfer.h"
#include "system/records.h"

#include <QFileIconProvider>
#include <QList>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

class QTreeWidget;
class QTreeWidgetItem;

namespace corvel {

namespace detail {
class DropTree;
}

// Where the sidebar reads the disks, the network and cloud locations and the
// Trash. An empty member means the platform layer's own answer.
struct SidebarSources {
    std::function<QList<LocationRow>()> volumes;
    std::function<QList<LocationRow>()> network_locations;
    std::function<void()> refresh_network_roots;
    std::function<QString()> trash;
};

class Sidebar : public QWidget {
    Q_OBJECT
public:
    // Values every row carries in column 0.
    static constexpr int PATH = Qt::UserRole;      // the folder the row stands for
    static constexpr int KIND = Qt::UserRole + 1;  // one of the row kinds below

    // The Quick access folders when the settings store holds no list.
    static QStringList DEFAULT_QUICK();
    // The kinds of row that take drops.
    static const QStringList& DROP_KINDS();

    explicit Sidebar(QWidget* parent = nullptr, SidebarSources sources = {});
    ~Sidebar() override;

    QTreeWidget* tree() const;

    // The Quick access folders that exist now, in stored order.
    QStringList quick_paths() const;
    bool is_quick(const QString& path) const;
    void add_quick(const QString& path);
    void remove_quick(const QString& path);

    bool show_hidden() const { return _show_hidden; }
    void set_show_hidden(bool on);

    // Reads the network roots again, then rebuilds.
    void refresh();
    // Rebuilds the whole tree, keeping the open rows and the current row.
    void reload();
    // Opens the tree down to `path`; with `select` makes its row current.
    void show_path(const QString& path, bool select = true);

Q_SIGNALS:
    void navigate(const QString& path);
    void context_menu(const QString& path, const QString& kind, const QPoint& global_pos);
    void files_dropped(const QStringList& sources, const QString& destination,
                       Transfer action);

private:
    QTreeWidgetItem* _section(const QString& title);
    QTreeWidgetItem* _leaf(QTreeWidgetItem* parent, const QString& label, const QString& path,
                           const QString& kind);
    QTreeWidgetItem* _branch(QTreeWidgetItem* parent, const QString& label, const QString& path,
                             const QString& kind);
    void _add_placeholder(QTreeWidgetItem* row);
    bool _has_subfolders(const QString& path) const;
    void _fill(QTreeWidgetItem* row);
    void _on_expanded(QTreeWidgetItem* row);
    QTreeWidgetItem* _find(const QString& path);
    QTreeWidgetItem* _walk_to(const QString& path);
    QTreeWidgetItem* _row_for(const QString& path) const;
    std::pair<QTreeWidgetItem*, QString> _best_root(const QString& path) const;
    static QTreeWidgetItem* _child_named(QTreeWidgetItem* row, const QString& name);
    QStringList _open_paths() const;
    std::optional<QString> _selected_path() const;
    void _on_clicked(QTreeWidgetItem* row, int column);
    void _on_menu(const QPoint& position);
    void _store_quick(const QStringList& paths);

    QList<LocationRow> _volumes() const;
    QList<LocationRow> _network_locations() const;
    QString _trash() const;

    SidebarSources _sources;
    detail::DropTree* _tree = nullptr;
    QFileIconProvider _icons;
    bool _show_hidden = false;
};

}  // namespace corvel
