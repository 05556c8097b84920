// The open folder's rows as a pane shows them: filtered by a text and
// sorted, folders before files in both orders.
#pragma once

#include "pane/folder_model.h"

#include <QHash>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QSortFilterProxyModel>
#include <QString>
#include <QStringList>

#include <unordered_map>
#include <vector>

namespace corvel {

class ThumbnailCache;

// The size text of a file in the list ("1.5 KB"): the one text of sizes
// that the status bar, Properties and the progress windows show too.
QString _human(qint64 num_bytes);

// Compares two texts lower-cased, code point by code point, without a locale
// and without reading numbers (file10 < file2). <0, 0 or >0.
int compare_lower(const QString& a, const QString& b);

// The order of names in a listing: compare_lower, and for names equal to it
// ("Report", "report") their exact text, so the order never depends on how
// the folder happened to be read.
int compare_names(const QString& a, const QString& b);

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

}  // namespace corvel
