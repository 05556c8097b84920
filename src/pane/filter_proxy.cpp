#include "pane/filter_proxy.h"

#include "pane/widgets.h"
#include "previews/thumbs.h"
#include "system/paths.h"

#include <QFile>
#include <QFileSystemModel>

#include <algorithm>
#include <iterator>

#include <sys/stat.h>

namespace corvel {

int compare_lower(const QString& a, const QString& b)
{
    const auto* pa = reinterpret_cast<const char16_t*>(a.constData());
    const auto* pb = reinterpret_cast<const char16_t*>(b.constData());
    const qsizetype na = a.size();
    const qsizetype nb = b.size();
    qsizetype i = 0;
    qsizetype j = 0;
    const auto next = [](const char16_t* p, qsizetype n, qsizetype& k) -> char32_t {
        char32_t c = p[k++];
        if (QChar::isHighSurrogate(c) && k < n && QChar::isLowSurrogate(p[k]))
            c = QChar::surrogateToUcs4(static_cast<char16_t>(c), p[k++]);
        return c;
    };
    while (i < na && j < nb) {
        char32_t ca = next(pa, na, i);
        char32_t cb = next(pb, nb, j);
        if (ca == cb)
            continue;
        // ASCII needs no table look-up; everything else goes through Qt's.
        ca = ca < 128 ? (ca >= 'A' && ca <= 'Z' ? ca + 32 : ca) : QChar::toLower(ca);
        cb = cb < 128 ? (cb >= 'A' && cb <= 'Z' ? cb + 32 : cb) : QChar::toLower(cb);
        if (ca != cb)
            return ca < cb ? -1 : 1;
    }
    if (i < na)
        return 1;
    if (j < nb)
        return -1;
    return 0;
}

int compare_names(const QString& a, const QString& b)
{
    const int c = compare_lower(a, b);
    if (c != 0)
        return c;
    // "Archive.zip" and "archive.zip": the exact text decides, so a listing
    // comes out in the same order every time.
    return a < b ? -1 : (b < a ? 1 : 0);
}

namespace {

bool is_ascii(const QString& text)
{
    for (const QChar c : text) {
        if (c.unicode() >= 128)
            return false;
    }
    return true;
}

// The size of the entry itself, without following a link; 0 when unreadable.
qint64 lstat_size(const QString& path)
{
    struct stat st {};
    if (path.isEmpty() || ::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return static_cast<qint64>(st.st_size);
}

template <typename T>
int three_way(T a, T b)
{
    return a < b ? -1 : (b < a ? 1 : 0);
}

}  // namespace

FileFilterProxy::FileFilterProxy(QObject* parent) : QSortFilterProxyModel(parent)
{
    setDynamicSortFilter(true);
}

void FileFilterProxy::setSourceModel(QAbstractItemModel* model)
{
    if (_fs)
        disconnect(_fs, nullptr, this, nullptr);
    _fs = qobject_cast<QFileSystemModel*>(model);
    _root = QPersistentModelIndex();
    _rows.clear();
    _other.clear();
    _parked.clear();
    _places_valid = false;
    if (_fs) {
        // Connected before the proxy's own handlers, so that the keys are up
        // to date before the proxy compares or filters a row.
        connect(_fs, &QAbstractItemModel::rowsAboutToBeInserted, this, [this](const QModelIndex& parent) {
            _places_valid = false;
            // Rows arriving in the open folder are appended as one block and
            // the folder is then sorted once (below): inserting them one
            // interval at a time costs a pass over the whole folder each.
            if (_is_root(parent) && dynamicSortFilter() && sortColumn() >= 0 && !_taking_block) {
                _taking_block = true;
                setDynamicSortFilter(false);
            }
        });
        connect(_fs, &QAbstractItemModel::rowsInserted, this, &FileFilterProxy::_rows_inserted);
        connect(_fs, &QAbstractItemModel::rowsAboutToBeRemoved, this, [this] { _other.clear(); });
        connect(_fs, &QAbstractItemModel::rowsRemoved, this, &FileFilterProxy::_rows_removed);
        connect(_fs, &QAbstractItemModel::rowsMoved, this, [this] {
            _other.clear();
            _rebuild_rows();
        });
        connect(_fs, &QAbstractItemModel::layoutAboutToBeChanged, this, &FileFilterProxy::_layout_about_to_change);
        connect(_fs, &QAbstractItemModel::layoutChanged, this, &FileFilterProxy::_layout_changed);
        connect(_fs, &QAbstractItemModel::modelReset, this, [this] {
            _other.clear();
            _rows.clear();
            _places_valid = false;
        });
        connect(_fs, &QAbstractItemModel::dataChanged, this, &FileFilterProxy::_rows_changed);
    }
    QSortFilterProxyModel::setSourceModel(model);
    if (_fs) {
        // After the proxy appended the block: sort the folder once.
        connect(_fs, &QAbstractItemModel::rowsInserted, this, [this] {
            if (!_taking_block)
                return;
            _taking_block = false;
            _name_ties = true;
            setDynamicSortFilter(true);  // sorts what it missed
            _name_ties = false;
        });
        if (!qobject_cast<FolderModel*>(_fs)) {
            // A plain model does not tell of a rename in place as a change
            // of the row: read the folder's keys again, place and filter anew.
            connect(_fs, &QFileSystemModel::fileRenamed, this, [this] {
                _other.clear();
                _rebuild_rows();
                invalidate();
            });
        }
    }
}

bool FileFilterProxy::_is_root(const QModelIndex& source_parent) const
{
    return _root.isValid() && source_parent.isValid() && source_parent.internalPointer() == _root.internalPointer()
        && source_parent.column() == _root.column();
}

int FileFilterProxy::_kind_id(const QString& kind) const
{
    auto it = _kind_ids.constFind(kind);
    if (it != _kind_ids.constEnd())
        return *it;
    const int id = static_cast<int>(_kinds.size());
    _kinds.append(kind);
    _kind_ids.insert(kind, id);
    // A new kind: place every kind again (there are few).
    std::vector<int> order(_kinds.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = static_cast<int>(i);
    std::stable_sort(order.begin(), order.end(),
                     [this](int a, int b) { return compare_lower(_kinds[a], _kinds[b]) < 0; });
    _kind_ranks.assign(order.size(), 0);
    int rank = 0;
    for (size_t i = 0; i < order.size(); ++i) {
        if (i > 0 && compare_lower(_kinds[order[i - 1]], _kinds[order[i]]) != 0)
            ++rank;
        _kind_ranks[static_cast<size_t>(order[i])] = rank;
    }
    return id;
}

FileFilterProxy::RowKey FileFilterProxy::_make_key(const QModelIndex& source) const
{
    RowKey key;
    key.node = source.internalPointer();
    const QFileInfo info = _fs->fileInfo(source);
    key.name = _fs->data(source.siblingAtColumn(COL_NAME), QFileSystemModel::FileNameRole).toString();
    key.lower = key.name.toLower();
    key.ascii = is_ascii(key.name);
    key.dir = _fs->isDir(source);
    key.size = _fs->size(source);
    // The one date conversion of this row.
    key.mtime = info.lastModified().toMSecsSinceEpoch();
    key.kind = _kind_id(_fs->type(source));
    // A plain file's entry is the size the listing read; folders, links and
    // other entries are asked about when needed.
    key.entry = info.isFile() && !info.isSymLink() ? info.size() : -1;
    _read_flags(key, source);
    return key;
}

void FileFilterProxy::_read_flags(RowKey& key, const QModelIndex& source) const
{
    key.name_flags = _fs->flags(source.siblingAtColumn(COL_NAME));
    key.cell_flags = _fs->flags(source.siblingAtColumn(COL_SIZE));
    key.flags_read_only = _fs->isReadOnly();
}

Qt::ItemFlags FileFilterProxy::flags(const QModelIndex& index) const
{
    if (_fs && index.isValid()) {
        const QModelIndex source = mapToSource(index);
        const size_t row = static_cast<size_t>(source.row());
        if (source.isValid() && row < _rows.size() && _rows[row].node == source.internalPointer()
            && _rows[row].flags_read_only == _fs->isReadOnly()) {
            const RowKey& key = _rows[row];
            return source.column() == COL_NAME ? key.name_flags : key.cell_flags;
        }
    }
    return QSortFilterProxyModel::flags(index);
}

const FileFilterProxy::RowKey& FileFilterProxy::_other_key(const QModelIndex& source) const
{
    const void* node = source.internalPointer();
    auto it = _other.find(node);
    if (it != _other.end())
        return it->second;
    return _other.emplace(node, _make_key(source)).first->second;
}

int FileFilterProxy::_compare_texts(const RowKey& l, const RowKey& r)
{
    // Lower-cased by code, then the exact text (compare_names); names all in
    // ASCII compare their kept lower-case text for the first part.
    if (l.ascii && r.ascii) {
        const int c = QString::compare(l.lower, r.lower, Qt::CaseSensitive);
        return c != 0 ? c : QString::compare(l.name, r.name, Qt::CaseSensitive);
    }
    return compare_names(l.name, r.name);
}

void FileFilterProxy::_rank_names(size_t first_new)
{
    // Rows before `first_new` that have a place keep their order; the others
    // are placed among them by name, and every row gets its place anew.
    std::vector<int> kept;
    std::vector<int> added;
    kept.reserve(std::min(first_new, _rows.size()));
    for (size_t i = 0; i < _rows.size(); ++i) {
        if (i < first_new && _rows[i].name_rank >= 0) {
            kept.push_back(static_cast<int>(i));
        } else {
            _rows[i].name_rank = -1;
            added.push_back(static_cast<int>(i));
        }
    }
    std::sort(kept.begin(), kept.end(),
              [this](int a, int b) { return _rows[size_t(a)].name_rank < _rows[size_t(b)].name_rank; });
    // A row without a place compares by its text with any other.
    const auto by_name = [this](int a, int b) { return _compare_names(_rows[size_t(a)], _rows[size_t(b)]) < 0; };
    std::sort(added.begin(), added.end(), by_name);
    std::vector<int> order;
    order.reserve(_rows.size());
    std::merge(kept.begin(), kept.end(), added.begin(), added.end(), std::back_inserter(order), by_name);
    for (size_t place = 0; place < order.size(); ++place)
        _rows[size_t(order[place])].name_rank = static_cast<int>(place);
    _refresh_orders();
}

void FileFilterProxy::_refresh_orders()
{
    // Names compare by their places in name order, sizes of files by size
    // (of folders by name), dates by date. Kinds keep to their ranks, which
    // a new kind may shift.
    const int column = _column;
    for (RowKey& key : _rows) {
        if (column == COL_TYPE) {
            key.ordered = false;
        } else if (column == COL_DATE) {
            key.order = key.mtime;
            key.ordered = true;
        } else if (column == COL_SIZE && !key.dir) {
            key.order = key.size;
            key.ordered = true;
        } else {
            key.order = key.name_rank;
            key.ordered = key.name_rank >= 0;
        }
    }
}

void FileFilterProxy::_rebuild_rows()
{
    _rows.clear();
    _places_valid = false;
    if (!_fs || !_root.isValid())
        return;
    const QModelIndex root(_root);
    const int count = _fs->rowCount(root);
    _rows.reserve(static_cast<size_t>(count));
    for (int row = 0; row < count; ++row)
        _rows.push_back(_make_key(_fs->index(row, COL_NAME, root)));
    _rank_names(0);
}

void FileFilterProxy::_rows_inserted(const QModelIndex& parent, int first, int last)
{
    if (!_is_root(parent))
        return;
    const int count = last - first + 1;
    if (first < 0 || count <= 0 || static_cast<size_t>(first) > _rows.size()
        || _rows.size() + static_cast<size_t>(count) != static_cast<size_t>(_fs->rowCount(parent))) {
        _rebuild_rows();
        return;
    }
    std::vector<RowKey> added;
    added.reserve(static_cast<size_t>(count));
    for (int row = first; row <= last; ++row)
        added.push_back(_make_key(_fs->index(row, COL_NAME, parent)));
    _rows.insert(_rows.begin() + first, std::make_move_iterator(added.begin()),
                 std::make_move_iterator(added.end()));
    // The new rows have no name place yet (-1): place them among the others.
    _rank_names(_rows.size());
}

void FileFilterProxy::_rows_removed(const QModelIndex& parent, int first, int last)
{
    if (!_root.isValid()) {
        // The open folder itself went.
        _rows.clear();
        _places_valid = false;
        return;
    }
    if (!_is_root(parent))
        return;
    if (first < 0 || last < first || static_cast<size_t>(last) >= _rows.size()
        || _rows.size() - static_cast<size_t>(last - first + 1) != static_cast<size_t>(_fs->rowCount(parent))) {
        _rebuild_rows();
        return;
    }
    // The others keep their order and places.
    _rows.erase(_rows.begin() + first, _rows.begin() + last + 1);
}

void FileFilterProxy::_rows_changed(const QModelIndex& top_left, const QModelIndex& bottom_right)
{
    bool sizes = false;
    bool names = false;
    for (int row = top_left.row(); row <= bottom_right.row(); ++row) {
        const QModelIndex source = top_left.siblingAtRow(row);
        const void* node = source.internalPointer();
        _other.erase(node);
        if (row < 0 || static_cast<size_t>(row) >= _rows.size() || _rows[static_cast<size_t>(row)].node != node)
            continue;
        RowKey& key = _rows[static_cast<size_t>(row)];
        RowKey fresh = _make_key(source.siblingAtColumn(COL_NAME));
        sizes = sizes || fresh.entry != key.entry || fresh.entry < 0;
        if (fresh.name == key.name)
            fresh.name_rank = key.name_rank;
        else
            names = true;
        key = std::move(fresh);
        // The row is placed again: the places kept for filtering no longer hold.
        _places_valid = false;
    }
    if (names)
        _rank_names(_rows.size());
    else
        _refresh_orders();
    if (sizes)
        Q_EMIT entry_sizes_changed();
}

void FileFilterProxy::_layout_about_to_change()
{
    // The model is about to re-order (and maybe hide or show) rows: keep the
    // open folder's keys by node, which the new order keeps.
    _other.clear();
    _parked.clear();
    _parked.reserve(_rows.size());
    for (RowKey& key : _rows)
        _parked.emplace(key.node, std::move(key));
    _rows.clear();
    _places_valid = false;
}

void FileFilterProxy::_layout_changed()
{
    if (_fs && _root.isValid()) {
        const QModelIndex root(_root);
        const int count = _fs->rowCount(root);
        _rows.reserve(static_cast<size_t>(count));
        bool fresh = false;
        for (int row = 0; row < count; ++row) {
            const QModelIndex source = _fs->index(row, COL_NAME, root);
            auto it = _parked.find(source.internalPointer());
            if (it != _parked.end()) {
                // What the model lets a row do may follow a changed filter.
                _read_flags(it->second, source);
                _rows.push_back(std::move(it->second));
            } else {
                _rows.push_back(_make_key(source));
                fresh = true;
            }
        }
        if (fresh)
            _rank_names(_rows.size());
        else
            _refresh_orders();
    }
    _parked.clear();
    // Rows may have gone or come without a removal or insertion of their own.
    Q_EMIT entry_sizes_changed();
}

int FileFilterProxy::_compare(const RowKey& l, const RowKey& r, int column) const
{
    if (column == COL_SIZE && !l.dir)
        return three_way(l.size, r.size);
    if (column == COL_DATE)
        return three_way(l.mtime, r.mtime);
    if (column == COL_TYPE)
        return three_way(_kind_ranks[static_cast<size_t>(l.kind)], _kind_ranks[static_cast<size_t>(r.kind)]);
    // Names, and sizes of two folders.
    return _compare_names(l, r);
}

bool FileFilterProxy::_key_less(const RowKey& l, const RowKey& r, int column) const
{
    if (l.dir != r.dir)
        return _ascending ? l.dir : r.dir;
    const int c = _compare(l, r, column);
    if (c != 0 || !_name_ties || column == COL_NAME)
        return c < 0;
    // Equal keys while newly arrived rows are placed: name order in both
    // directions, as the model's own order had them.
    const int n = _compare_names(l, r);
    return _ascending ? n < 0 : n > 0;
}

bool FileFilterProxy::lessThan(const QModelIndex& left, const QModelIndex& right) const
{
    if (!_fs)
        return QSortFilterProxyModel::lessThan(left, right);
    // Keys of other folders live in a node-based map whose elements stay put.
    const RowKey& l = _key(left);
    const RowKey& r = _key(right);
    const int column = left.column();
    if (column == _column) {
        if (_places_valid && l.place >= 0 && r.place >= 0) {
            // While the filter changes: the rows' places in the order they
            // were last shown in, so that rows coming back are not compared
            // again.
            return _ascending ? l.place < r.place : r.place < l.place;
        }
        if (l.ordered && r.ordered) {
            if (l.dir != r.dir)
                return _ascending ? l.dir : r.dir;
            if (l.order != r.order || !_name_ties)
                return l.order < r.order;
        }
    }
    return _key_less(l, r, column);
}

void FileFilterProxy::_place_rows()
{
    // Every row of the open folder gets its place in the order shown now:
    // the shown rows keep theirs, and each hidden row goes after the shown
    // rows whose keys equal its own, as the proxy would insert it.
    if (!_fs || !_root.isValid() || sortColumn() < 0) {
        _places_valid = false;
        return;
    }
    const QModelIndex root = mapFromSource(QModelIndex(_root));
    std::vector<int> order;
    order.reserve(_rows.size());
    std::vector<char> shown(_rows.size(), 0);
    if (root.isValid()) {
        const int count = rowCount(root);
        for (int row = 0; row < count; ++row) {
            const int source = mapToSource(index(row, COL_NAME, root)).row();
            if (source >= 0 && static_cast<size_t>(source) < _rows.size() && !shown[size_t(source)]) {
                shown[size_t(source)] = 1;
                order.push_back(source);
            }
        }
    }
    const bool all_shown = order.size() == _rows.size();
    for (size_t i = 0; i < _rows.size(); ++i) {
        if (!shown[i])
            order.push_back(static_cast<int>(i));
    }
    if (all_shown) {
        // Nothing hidden: the places are the rows' places as shown.
        for (size_t place = 0; place < order.size(); ++place)
            _rows[size_t(order[place])].place = static_cast<int>(place);
        _places_valid = true;
        return;
    }
    const int column = sortColumn();
    const bool ascending = sortOrder() == Qt::AscendingOrder;
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        const RowKey& l = _rows[size_t(a)];
        const RowKey& r = _rows[size_t(b)];
        return ascending ? _key_less(l, r, column) : _key_less(r, l, column);
    });
    for (size_t place = 0; place < order.size(); ++place)
        _rows[size_t(order[place])].place = static_cast<int>(place);
    _places_valid = true;
}

void FileFilterProxy::sort(int column, Qt::SortOrder order)
{
    // A new order: the places kept for filtering no longer hold.
    if (!(dynamicSortFilter() && sortColumn() == column && sortOrder() == order))
        _places_valid = false;
    // Kept here too: a comparison reads them without a call.
    if (column != _column) {
        _column = column;
        _refresh_orders();
    }
    _ascending = order == Qt::AscendingOrder;
    QSortFilterProxyModel::sort(column, order);
}

void FileFilterProxy::set_needle(const QString& text)
{
    const QString needle = text.trimmed().toLower();
    if (needle == _needle)
        return;
    _needle = needle;
    _refilter();
}

void FileFilterProxy::_refilter()
{
    // Rows that the filter lets through again take the places they had.
    if (!_places_valid)
        _place_rows();
    if (_needle.isEmpty()) {
        // Every row is shown again: one pass that places all of them by
        // their kept places costs less than inserting most of the folder
        // into what is shown, row range by row range.
        invalidate();
        return;
    }
    invalidateRowsFilter();
}

void FileFilterProxy::set_root_source(const QModelIndex& index)
{
    const bool same = QModelIndex(_root) == index;
    _root = QPersistentModelIndex(index);
    if (same)
        return;
    _other.clear();
    _rebuild_rows();
    Q_EMIT entry_sizes_changed();
    // Without a needle every row passes whatever the folder is.
    if (!_needle.isEmpty())
        _refilter();
}

void FileFilterProxy::set_thumbs(ThumbnailCache* cache)
{
    _thumbs = cache;
}

qint64 FileFilterProxy::entry_size(const QModelIndex& source)
{
    if (!_fs || !source.isValid())
        return 0;
    const RowKey& key = _key(source);
    if (key.entry < 0)
        key.entry = lstat_size(_fs->filePath(source.siblingAtColumn(COL_NAME)));
    return key.entry;
}

qint64 FileFilterProxy::entry_sizes(const QModelIndex& parent, int top, int bottom)
{
    qint64 total = 0;
    for (int row = top; row <= bottom; ++row)
        total += entry_size(mapToSource(index(row, COL_NAME, parent)));
    return total;
}

void FileFilterProxy::thumb_arrived(const QString& path)
{
    if (!_fs)
        return;
    const QModelIndex source = _fs->index(path, COL_NAME);
    if (!source.isValid())
        return;
    const QModelIndex shown = mapFromSource(source);
    if (shown.isValid())
        Q_EMIT dataChanged(shown, shown, {Qt::DecorationRole});
}

bool FileFilterProxy::filterAcceptsRow(int source_row, const QModelIndex& source_parent) const
{
    if (_needle.isEmpty())
        return true;
    if (!_is_root(source_parent))
        return true;
    const RowKey& key = _key(sourceModel()->index(source_row, COL_NAME, source_parent));
    if (key.name.isEmpty())
        return false;
    return key.lower.contains(_needle);
}

QVariant FileFilterProxy::data(const QModelIndex& index, int role) const
{
    if (role == Qt::ToolTipRole && index.column() == COL_NAME && _fs) {
        const QString path = _fs->filePath(mapToSource(index));
        const QString name = last_name(path);
        if (name.isEmpty())
            return plain_tip(path);
        return plain_tip(name + QLatin1Char('\n') + parent_of(path));
    }
    if (role == Qt::DecorationRole && index.column() == COL_NAME && _fs && _thumbs) {
        // A map look-up, or a request for later: nothing here touches the file.
        // The size is the model's, read by its own listing.
        const QModelIndex source = mapToSource(index);
        const QString path = _fs->filePath(source);
        if (_thumbs->supports(path, _fs->size(source))) {
            const QIcon preview = _thumbs->icon(path);
            if (!preview.isNull())
                return preview;
            _thumbs->request(path);
        }
    }
    return QSortFilterProxyModel::data(index, role);
}

}  // namespace corvel
