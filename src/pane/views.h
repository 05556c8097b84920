// The file pane of one tab: the folder views over a filter-and-sort proxy of
// the window's shared file-system model, the (deep search) result views, and
// the small helpers they share.
#pragma once

#include "pane/dnd.h"

#include <QAbstractFileIconProvider>
#include <QFileSystemModel>
#include <QFileIconProvider>
#include <QHash>
#include <QIcon>
#include <QItemSelection>
#include <QListView>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QSortFilterProxyModel>
#include <QStringList>
#include <QTreeView>
#include <QWidget>

#include <unordered_map>
#include <vector>

class QStackedWidget;
class QStandardItem;
class QStandardItemModel;

namespace corvel {

class ThumbnailCache;

// Columns of the file-system model.
inline constexpr int COL_NAME = 0;
inline constexpr int COL_SIZE = 1;
inline constexpr int COL_TYPE = 2;
inline constexpr int COL_DATE = 3;

// Size text: "0 bytes", "1.5 KB", "1024.0 KB", ... (the same text as human_size).
QString _human(qint64 num_bytes);

// Compares two texts lower-cased, code point by code point, without a locale
// and without reading numbers (file10 < file2). <0, 0 or >0.
int compare_lower(const QString& a, const QString& b);

// The order of names in a listing: compare_lower, and for names equal to it
// ("Report", "report") their exact text, so the order never depends on how
// the folder happened to be read.
int compare_names(const QString& a, const QString& b);

// Icons and kind texts answered from the file name alone, so listing a large
// folder never opens a file to guess what it holds. Safe to call from the
// model's information thread: it keeps no shared state.
class ExtensionIconProvider : public QFileIconProvider {
public:
    ExtensionIconProvider();
    QIcon icon(IconType type) const override;
    QIcon icon(const QFileInfo& info) const override;
    QString type(const QFileInfo& info) const override;

private:
    QIcon _folder;
    QIcon _file;
    QIcon _drive;
};

namespace detail {

// Icons by file kind for rows that are not in the file-system model.
class IconCache {
public:
    QIcon icon(const QString& path, bool is_dir);
    // "<dir>", "<file>" or the lower-cased extension with its dot.
    static QString key(const QString& path, bool is_dir);
    int size() const { return static_cast<int>(_icons.size()); }

private:
    QFileIconProvider _provider;
    QHash<QString, QIcon> _icons;
};

}  // namespace detail

// Filters the children of the current folder by a text and sorts folders
// before files in both orders.
//
// What a sort or the filter reads of a row (its name, the name lower-cased,
// size, kind, file time, whether it is a folder) is read once, when the row
// arrives or changes, and kept by row for the open folder, so that a
// comparison reads two slots and never asks the file system or converts a
// date. Rows that arrive in the open folder are taken in as one block and the
// folder re-sorted once, rather than placed one interval at a time.
class FileFilterProxy : public QSortFilterProxyModel {
    Q_OBJECT
public:
    explicit FileFilterProxy(QObject* parent = nullptr);

    void setSourceModel(QAbstractItemModel* model) override;

    void set_needle(const QString& text);
    QString needle() const { return _needle; }
    void set_root_source(const QModelIndex& index);
    QModelIndex root_source() const { return _root; }
    // The previews shown as icons (none: the model's own icons).
    void set_thumbs(ThumbnailCache* cache);
    // A preview for `path` is ready: repaint its icon if it is shown.
    void thumb_arrived(const QString& path);
    // The size of the entry of the source row itself, as lstat reports it
    // (a folder's own entry, a link itself); 0 when it cannot be read.
    // Read when the row arrived or last changed.
    qint64 entry_size(const QModelIndex& source);
    // The sum of entry_size over the rows top..bottom shown under `parent`
    // (a proxy index).
    qint64 entry_sizes(const QModelIndex& parent, int top, int bottom);

    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    // The model's flags, kept with the keys for the open folder's rows: a
    // view asks twice per row each time it lays the folder out.
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

Q_SIGNALS:
    // The entry sizes of some rows of the open folder changed (the rows
    // changed on disk or were renamed).
    void entry_sizes_changed();

protected:
    bool filterAcceptsRow(int source_row, const QModelIndex& source_parent) const override;
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

private:
    struct RowKey {
        const void* node = nullptr;
        QString name;       // the file name as it is
        QString lower;      // lower-cased, for the filter (shares `name` when equal)
        qint64 size = 0;    // the model's size
        qint64 mtime = 0;   // milliseconds since the epoch
        mutable qint64 entry = -1;  // lstat size of the entry itself; -1 until asked
        int kind = 0;       // index into _kinds
        int name_rank = -1; // place among the open folder's rows by name
        int place = -1;     // place in the order last shown (see _place_rows)
        // What the sort column compares, as one number (see _refresh_orders);
        // valid while `ordered` is set.
        qint64 order = 0;
        bool ordered = false;
        // The model's flags of the name cell and of the other cells, and
        // whether the model was read-only when they were read.
        Qt::ItemFlags name_flags;
        Qt::ItemFlags cell_flags;
        bool flags_read_only = false;
        bool dir = false;
        bool ascii = false;  // `lower` is also the character-by-character form
    };
    RowKey _make_key(const QModelIndex& source) const;
    void _read_flags(RowKey& key, const QModelIndex& source) const;
    // The key of a source row: from the open folder's rows when it is one of
    // them (the common case, kept short so that it inlines), else _other.
    const RowKey& _key(const QModelIndex& source) const
    {
        const size_t row = static_cast<size_t>(source.row());
        if (row < _rows.size() && _rows[row].node == source.internalPointer())
            return _rows[row];
        return _other_key(source);
    }
    const RowKey& _other_key(const QModelIndex& source) const;
    // Names: by their places in name order when both have one, else by text.
    static int _compare_names(const RowKey& l, const RowKey& r)
    {
        if (l.name_rank >= 0 && r.name_rank >= 0)
            return l.name_rank < r.name_rank ? -1 : (r.name_rank < l.name_rank ? 1 : 0);
        return _compare_texts(l, r);
    }
    static int _compare_texts(const RowKey& l, const RowKey& r);
    int _compare(const RowKey& l, const RowKey& r, int column) const;
    bool _key_less(const RowKey& l, const RowKey& r, int column) const;
    int _kind_id(const QString& kind) const;
    bool _is_root(const QModelIndex& source_parent) const;
    void _rank_names(size_t first_new);
    void _rebuild_rows();
    void _rows_inserted(const QModelIndex& parent, int first, int last);
    void _rows_removed(const QModelIndex& parent, int first, int last);
    void _rows_changed(const QModelIndex& top_left, const QModelIndex& bottom_right);
    void _layout_about_to_change();
    void _layout_changed();
    void _place_rows();
    void _refilter();
    void _refresh_orders();

    QFileSystemModel* _fs = nullptr;
    QPointer<ThumbnailCache> _thumbs;
    QString _needle;
    QPersistentModelIndex _root;
    // The keys of the open folder's rows, by source row.
    std::vector<RowKey> _rows;
    // Keys of rows under other folders (the chain of folders above the open
    // one), by model node; dropped whenever the model's rows change.
    mutable std::unordered_map<const void*, RowKey> _other;
    // Kind texts, each once, and their places in the sort order.
    mutable QStringList _kinds;
    mutable QHash<QString, int> _kind_ids;
    mutable std::vector<int> _kind_ranks;
    // The open folder's keys by node across a change of the model's layout.
    std::unordered_map<const void*, RowKey> _parked;
    // Whether every row's `place` holds for the order shown now.
    bool _places_valid = false;
    // The sort column and direction, as sortColumn() and sortOrder() give.
    int _column = -1;
    bool _ascending = true;
    // While rows arriving in the open folder are taken in as one block.
    bool _taking_block = false;
    // While the folder is re-sorted after such a block: rows whose keys are
    // equal come in name order, as they did in the model's own order.
    bool _name_ties = false;
};

// The window's file-system model.
//
// Its panes order rows themselves, so the model sorts its own rows only when
// that changes which rows it shows (its root folder or its filter changed),
// never after each batch of rows a listing brings: sorting a large folder
// with the model's collation after every batch is what made listing it slow.
// A rename in place is told as a change of the row, so that views place and
// filter it again.
//
// The index of a row is looked up once per folder and kept until the rows of
// any folder change, instead of by name on every call: sorting, filtering,
// mapping and laying out a large folder ask for millions of indexes.
// `remember_rows(false)` turns that off (and `true` on again).
class FolderModel : public QFileSystemModel {
    Q_OBJECT
public:
    explicit FolderModel(QObject* parent = nullptr);
    using QFileSystemModel::index;
    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;
    void remember_rows(bool on);
    bool remembering() const { return _remember; }
    // A rename in place. A name that cannot name an item ("/" or NUL in it,
    // "." or "..") and a name that another entry of the folder has are
    // refused with rename_refused; nothing is ever replaced. Blanks around
    // the name are dropped, and the name unchanged does nothing.
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

Q_SIGNALS:
    // A rename in place did not happen: `text` says why.
    void rename_refused(const QString& text);

private:
    struct ShownState {
        QDir::Filters filter;
        QStringList name_filters;
        bool name_filter_disables = true;
        int column = 0;
        Qt::SortOrder order = Qt::AscendingOrder;
        bool operator==(const ShownState&) const = default;
    };
    ShownState _shown_state() const;
    QModelIndex _index_looked_up(int row, int column, const QModelIndex& parent) const;

    bool _remember = true;
    mutable const void* _last_parent = nullptr;
    mutable std::vector<void*>* _last_rows = nullptr;
    mutable const void* _prev_parent = nullptr;
    mutable std::vector<void*>* _prev_rows = nullptr;
    mutable std::unordered_map<const void*, std::vector<void*>> _rows;
    bool _sort_pending = true;
    ShownState _sorted;
};

class FilePane;

// The Details table of a folder.
class DetailsView : public DropMixin<QTreeView> {
    Q_OBJECT
public:
    explicit DetailsView(FilePane* pane);
    QString pane_folder() const override;
    QFileSystemModel* source_model() const override;
    FilePane* pane() const { return _pane; }
    // Opens an editor on `index`; false when none could be opened.
    bool start_edit(const QModelIndex& index);
    // Selects every row of the open folder as one range.
    void selectAll() override;
    void setSelectionModel(QItemSelectionModel* selection) override;

Q_SIGNALS:
    void files_dropped(const QStringList& sources, const QString& destination, const QString& action);

protected:
    // Drops become requests (dnd.h), never file work of the model.
    void emit_files_dropped(const QStringList& sources, const QString& destination,
                            const QString& action) override;

private:
    FilePane* _pane;
    QItemSelectionModel* _header_selection = nullptr;
};

// The icon and list views of a folder.
class IconsView : public DropMixin<QListView> {
    Q_OBJECT
public:
    explicit IconsView(FilePane* pane);
    QString pane_folder() const override;
    QFileSystemModel* source_model() const override;
    FilePane* pane() const { return _pane; }
    bool start_edit(const QModelIndex& index);
    // Applies a view mode key ("xlarge", "large", "medium", anything else: list).
    void apply_mode(const QString& mode);

Q_SIGNALS:
    void files_dropped(const QStringList& sources, const QString& destination, const QString& action);

protected:
    // Drops become requests (dnd.h), never file work of the model.
    void emit_files_dropped(const QStringList& sources, const QString& destination,
                            const QString& action) override;
    // A selection of many items repaints what is shown rather than asking
    // where each item lies.
    QRegion visualRegionForSelection(const QItemSelection& selection) const override;

private:
    FilePane* _pane;
};

// The widget inside one tab.
class FilePane : public QWidget {
    Q_OBJECT
public:
    explicit FilePane(QFileSystemModel* source_model, QWidget* parent = nullptr,
                      ThumbnailCache* thumbs = nullptr);
    ~FilePane() override;

    QString current_path() const { return _path; }
    void set_path(const QString& path);
    void set_view_mode(const QString& mode);
    QAbstractItemView* focus_view() const;
    void set_filter_text(const QString& text);
    QString filter_text() const;
    QStringList selected_paths() const;
    // How many entries of the open folder are selected, and the sum of their
    // own sizes (entry_size of the proxy), kept from each change of the
    // selection rather than summed again over all of it.
    int selection_count();
    qint64 selection_size();
    void select_paths(const QStringList& paths);
    void select_all();
    bool rename_current();
    void open_current();
    void refresh();
    // Opens a folder the user picked in the list (double-click, Return,
    // Open): the folder left goes on the Back list, as with any other move.
    void enter_folder(const QString& path);
    // Whether the open folder is still there. When another program removed,
    // renamed or replaced it, the pane moves to the nearest folder above it
    // that exists (Back and Forward unchanged), keeps a notice for the status
    // bar and emits folder_vanished, and the answer is false: the command
    // that asked must not act, since what it would act on is not what the
    // user saw.
    bool ensure_folder();

    // The result list of a deep search.
    void begin_results(const QString& root);
    void end_results();
    int result_count() const;
    void _show_results_view();
    void _on_result_activate(const QModelIndex& index);

    void _on_activate(const QModelIndex& index);

    QFileSystemModel* source_model;
    FileFilterProxy* proxy;
    // The window's preview cache, not owned; none shows the model's icons.
    QPointer<ThumbnailCache> thumbs;
    DetailsView* details;
    IconsView* icons;
    QTreeView* results;
    QListView* results_icons;
    QStackedWidget* stack;
    QStandardItemModel* results_model;
    QString view_mode = QStringLiteral("details");
    bool in_results = false;
    QStringList history;
    QStringList future;
    QString _results_root;
    QHash<QString, QStandardItem*> _result_items;
    detail::IconCache _icon_cache;
    // What the status bar should say about the last forced move; the window
    // shows it (once) when this pane is the current one.
    QString vanished_notice;

Q_SIGNALS:
    void path_changed(const QString& path);
    void open_requested(const QString& path);
    void selection_changed();
    void context_menu_requested(const QPoint& global_pos);
    void files_dropped(const QStringList& sources, const QString& destination, const QString& action);
    // The open folder `gone` vanished; the pane now shows `shown`.
    void folder_vanished(const QString& gone, const QString& shown);

protected:
    void showEvent(QShowEvent* event) override;

private:
    QModelIndex _view_root() const;
    void _watch(const QString& path);
    void _schedule_check();
    void _on_rows_leaving(const QModelIndex& parent, int first, int last);
    int _tally(const QItemSelection& selection, qint64* bytes) const;
    void _on_selection_delta(const QItemSelection& selected, const QItemSelection& deselected);
    void _check_selection_totals();

    QString _path;
    QString _watched;
    QString _watched_parent;
    bool _watch_held = false;  // the watcher took _watched
    bool _check_pending = false;
    bool _check_on_show = false;
    int _sel_count = 0;
    qint64 _sel_bytes = 0;
    bool _sel_dirty = true;  // recount when next asked
};

}  // namespace corvel
