// The open folder's rows as a pane shows them: filtered by a text and
// sorted, folders before files in both orders; every other folder's rows as
// the window's folder model has them.
#pragma once

#include "pane/folder_model.h"

#include <QAbstractProxyModel>
#include <QElapsedTimer>
#include <QHash>
#include <QItemSelectionModel>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <array>
#include <vector>

namespace corvel {

class ThumbnailCache;

// The size text of a file in the list ("1.5 KB"): the one text of sizes
// that the status bar, Properties and the progress windows show too.
QString _human(qint64 num_bytes);

// Columns the pane adds to the folder model's while it shows a Trash
// folder: where each item came from and when it was deleted, as the Trash's
// record of it says. Elsewhere the views hide them.
inline constexpr int COL_ORIGIN = 4;
inline constexpr int COL_DELETED = 5;

// The open folder is kept as three arrays of row numbers (every row in the
// order shown, the rows shown, and where each row is shown), so that
// sorting, filtering and mapping read the model's entries directly and never
// build an index or a text per comparison. A sort is stable: rows whose keys
// are equal keep the order they were shown in before it; rows arriving later
// come after them, in name order among themselves.
class FileFilterProxy : public QAbstractProxyModel {
    Q_OBJECT
public:
    explicit FileFilterProxy(QObject* parent = nullptr);

    void setSourceModel(QAbstractItemModel* model) override;
    QModelIndex mapToSource(const QModelIndex& proxy) const override;
    QModelIndex mapFromSource(const QModelIndex& source) const override;
    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    QModelIndex sibling(int row, int column, const QModelIndex& index) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;
    int sortColumn() const { return _column; }
    Qt::SortOrder sortOrder() const { return _order_dir; }

    // The filter text: trimmed and lower-cased; empty shows every row.
    void set_needle(const QString& text);
    QString needle() const { return _needle; }
    // The folder whose rows are filtered and sorted (a source index).
    void set_root_source(const QModelIndex& index);
    QModelIndex root_source() const { return _root; }
    // Whether the open folder is a Trash's folder of trashed items, whose
    // rows have COL_ORIGIN and COL_DELETED.
    bool shows_trash() const { return _trash; }
    // The selection of the views over this proxy. A large selection is kept
    // across a sort or a change of many rows as rows of the model, rather
    // than as an index for every cell.
    void set_selection_model(QItemSelectionModel* selection) { _selection = selection; }
    // A folder listed with many rows at once is shown to the views a step
    // of this many rows per turn of the event loop, so that no turn lays out
    // the whole folder at once (a view lays out every row it has each time
    // rows come, and taking memory for a million rows at once is what holds
    // it longest). Any other change shows every row first.
    void set_reveal_step(int rows) { _reveal_step = std::max(1, rows); }
    // Whether rows of the open folder are still to be shown step by step.
    bool revealing() const { return _revealing; }
    // Shows at once the rows of the open folder still held back.
    void show_all_rows();
    // The previews shown as icons (none: the model's own icons).
    void set_thumbs(ThumbnailCache* cache);
    // A preview for `path` is ready: repaint its icon if it is shown.
    void thumb_arrived(const QString& path);
    // The size of the entry of the source row itself, as lstat reports it
    // (a folder's own entry, a link itself); 0 when it cannot be read.
    qint64 entry_size(const QModelIndex& source);
    // The sum of entry_size over the rows top..bottom shown under `parent`
    // (a proxy index).
    qint64 entry_sizes(const QModelIndex& parent, int top, int bottom);

Q_SIGNALS:
    // The entry sizes of some rows of the open folder changed.
    void entry_sizes_changed();

protected:
    bool filterAcceptsRow(int source_row, const QModelIndex& source_parent) const;
    // The sort's comparison of two source rows (in the sort column).
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const;

private:
    struct Key;
    // What an item's Trash record says, read once when first asked for.
    struct Record {
        QString origin;         // the path as text; "" when not recorded
        qint64 deleted = -1;    // ms since the epoch; -1 when not recorded
    };
    Record _record(int row) const;
    void _forget_records(int first, int last);
    bool _origin_less(int a, int b) const;
    bool _is_root(const QModelIndex& source_parent) const;
    // Whether `parent` (a proxy index) is the open folder; a view asks for
    // its rows one by one, so this is kept short.
    bool _is_shown_root(const QModelIndex& parent) const
    {
        return _key && parent.isValid() && parent.internalPointer() == _root.internalPointer()
            && parent.row() == _root.row() && parent.column() == 0;
    }
    const FolderEntry* _shown_entry(const QModelIndex& proxy) const;
    bool _passes(int row) const;
    std::vector<int> _passing(const std::vector<int>& rows) const;
    Key _key_of(int row) const;
    // Whether row `a` comes before row `b` in the order shown.
    bool _less(int a, int b) const;
    void _sort_rows(std::vector<int>& rows) const;
    void _rebuild();
    void _refresh_places() const;
    void _show(std::vector<int> shown);
    void _layout_begin(QAbstractItemModel::LayoutChangeHint hint = QAbstractItemModel::NoLayoutChangeHint);
    void _layout_end(QAbstractItemModel::LayoutChangeHint hint = QAbstractItemModel::NoLayoutChangeHint);
    void _save_selection();
    void _restore_selection();
    void _renumber(const std::vector<int>& old_to_new);
    void _resort();
    void _schedule_resort();
    void _reveal_next();
    void _drop_reveal();

    // Changes of the model (filter_proxy_changes.cpp).
    void _connect_model();
    void _rows_about_to_be_inserted(const QModelIndex& parent, int first, int last);
    void _rows_inserted(const QModelIndex& parent, int first, int last);
    void _first_rows(int count);
    void _rows_about_to_be_removed(const QModelIndex& parent, int first, int last);
    void _rows_removed(const QModelIndex& parent, int first, int last);
    void _rows_moved(const QModelIndex& from, int start, int end, const QModelIndex& to, int row);
    void _layout_changed(const QList<QPersistentModelIndex>& parents);
    void _take_layout();
    void _data_changed(const QModelIndex& top_left, const QModelIndex& bottom_right, const QList<int>& roles);

    FolderModel* _model = nullptr;
    QPointer<ThumbnailCache> _thumbs;
    QPointer<QItemSelectionModel> _selection;
    QString _needle;
    QPersistentModelIndex _root;
    const void* _key = nullptr;              // the open folder's rows in the model
    bool _trash = false;                      // the open folder holds trashed items
    mutable QHash<QString, Record> _records;  // by name, for the open folder only
    std::vector<const void*> _chain;          // the folders above it, and the top
    std::vector<int> _order;                  // every row, in the order shown
    std::vector<int> _shown;                  // proxy row -> source row
    mutable std::vector<int> _place;          // source row -> proxy row, -1 when filtered out
    mutable bool _places_stale = true;
    std::vector<quint32> _tie;                // source row -> its place in the order before the sort
    quint32 _next_tie = 0;
    int _column = -1;
    Qt::SortOrder _order_dir = Qt::AscendingOrder;

    bool _forwarding = false;  // a change of another folder is being passed on
    int _layout_depth = 0;
    QModelIndexList _saved_proxy;
    QList<QPersistentModelIndex> _saved_source;
    // A large selection across a change: (source row, first column, last column).
    std::vector<std::array<int, 3>> _saved_cells;
    const void* _saved_key = nullptr;
    QTimer _resort_timer;
    QElapsedTimer _since_sort;
    // While a folder is shown step by step: _shown is the first rows of
    // _order, the rest come by _reveal_timer.
    int _reveal_step;
    bool _revealing = false;
    QTimer _reveal_timer;
};

}  // namespace corvel
