/*
 * Shows a FolderModel's tree to the views, with the rows of one open folder (those under `_key`)
 * reordered and filtered while every other level passes through row for row. `_order` holds all
 * rows of the open folder in sort order, and `_shown` holds those of them that pass the filter
 * text. `_place` is the inverse of `_shown`, rebuilt lazily when `_places_stale` is set, and
 * `_tie` breaks equal sort keys in a stable way. In a Trash folder each row's record is read on
 * first need and memoized by entry name. `setSourceModel` comes first, then `set_root_source`
 * picks the open folder, and `sort` and `set_needle` rearrange it afterwards.
 */
#include "pane/filter_proxy.h"

#include "fileops/trash.h"
#include "pane/folder_model.h"
#include "pane/widgets.h"
#include "previews/thumbs.h"
#include "system/paths.h"
#include "system/services.h"
#include "system/texts.h"

#include <QLocale>

#include <algorithm>

namespace corvel {

namespace {

// `index()`, `sibling()` and `columnCount()` check columns against this count; columns from
// COL_ORIGIN up are answered by the proxy itself in `data()` and `headerData()`.
constexpr int COLUMNS = 6;
// The least time between two sorts that rows changing their keys cause.
constexpr int RESORT_MS = 400;
// Rows shown to the views per turn while a large folder is first shown.
constexpr int REVEAL_STEP = 1 << 17;

// The needle must already be lower-case, as `set_needle` makes it; only the name's ASCII capitals
// are folded here. A needle longer than the name never enters the loop and gives false.
bool ascii_contains(const QString& name, const QString& needle)
{
    const qsizetype n = name.size();
    const qsizetype m = needle.size();
    const QChar* h = name.constData();
    const QChar* k = needle.constData();
    for (qsizetype i = 0; i + m <= n; ++i) {
        qsizetype j = 0;
        for (; j < m; ++j) {
            char16_t c = h[i + j].unicode();
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char16_t>(c + 32);
            if (c != k[j].unicode())
                break;
        }
        if (j == m)
            return true;
    }
    return false;
}

// Chooses between the fast ASCII scan and the slower `shown_text` path in `_passes`: any code unit
// of 128 or more sends the name to the slow path.
bool is_ascii(const QString& text)
{
    for (const QChar c : text) {
        if (c.unicode() >= 128)
            return false;
    }
    return true;
}

}  // namespace

// What a row is sorted by: folders first, then the column's value (turned
// about for a descending sort), then the row's place before the sort.
struct FileFilterProxy::Key {
    // Folders get group 0 and files group 1, or every row gets 0 when there is no sort column, so
    // a descending sort never moves folders after files.
    quint8 group;
    quint64 value;
    quint32 tie;
    int row;
    // `row` only carries the row back out of a sorted key vector; it is never compared.
    bool operator<(const Key& o) const
    {
        if (group != o.group)
            return group < o.group;
        if (value != o.value)
            return value < o.value;
        return tie < o.tie;
    }
};

// `_since_sort` starts here, so the first `_schedule_resort` measures from construction.
FileFilterProxy::FileFilterProxy(QObject* parent) : QAbstractProxyModel(parent), _reveal_step(REVEAL_STEP)
{
    _resort_timer.setSingleShot(true);
    connect(&_resort_timer, &QTimer::timeout, this, &FileFilterProxy::_resort);
    _since_sort.start();
    _reveal_timer.setSingleShot(true);
    connect(&_reveal_timer, &QTimer::timeout, this, &FileFilterProxy::_reveal_next);
}

// Every per-folder member is emptied inside the reset. A model of any class other than FolderModel
// leaves `_model` null, and each method then answers empty or zero.
void FileFilterProxy::setSourceModel(QAbstractItemModel* model)
{
    if (sourceModel())
        disconnect(sourceModel(), nullptr, this, nullptr);
    beginResetModel();
    _drop_reveal();
    _model = qobject_cast<FolderModel*>(model);
    _root = QPersistentModelIndex();
    _key = nullptr;
    _trash = false;
    _records.clear();
    _chain.clear();
    _order.clear();
    _shown.clear();
    _tie.clear();
    _places_stale = true;
    QAbstractProxyModel::setSourceModel(model);
    if (_model)
        _connect_model();
    endResetModel();
}

// ---- Mapping ---------------------------------------------------------------

bool FileFilterProxy::_is_root(const QModelIndex& source_parent) const
{
    return _key && source_parent.isValid() && _model->children_key(source_parent) == _key;
}

// `_place` has one slot per source row of the open folder, -1 for rows filtered out. For example,
// `_shown` = {4, 1} gives `_place[4]` = 0, `_place[1]` = 1, and -1 everywhere else.
void FileFilterProxy::_refresh_places() const
{
    if (!_places_stale)
        return;
    _place.assign(_tie.size(), -1);
    for (size_t i = 0; i < _shown.size(); ++i)
        _place[size_t(_shown[i])] = static_cast<int>(i);
    _places_stale = false;
}

QModelIndex FileFilterProxy::mapToSource(const QModelIndex& proxy) const
{
    if (!_model || !proxy.isValid())
        return {};
    const void* key = proxy.internalPointer();
    // The record's columns are the pane's own; their source indexes carry
    // the column still, so that every index maps back to itself, and the
    // model has no data for them.
    const int column = proxy.column();
    // For the open folder the proxy row is a position in `_shown`, turned into the source row;
    // every other level keeps its rows.
    if (key == _key) {
        if (size_t(proxy.row()) >= _shown.size())
            return {};
        return _model->make_index(_shown[size_t(proxy.row())], column, key);
    }
    return _model->make_index(proxy.row(), column, key);
}

QModelIndex FileFilterProxy::mapFromSource(const QModelIndex& source) const
{
    if (!_model || !source.isValid())
        return {};
    const void* key = source.internalPointer();
    if (key == _key) {
        _refresh_places();
        const size_t row = size_t(source.row());
        if (row >= _place.size() || _place[row] < 0)
            return {};
        return createIndex(_place[row], source.column(), key);
    }
    // Indexes in `_chain` (the levels holding the open folder and its ancestors) pass through
    // unchanged; any other index is searched upward for the open folder.
    if (_key && std::find(_chain.begin(), _chain.end(), key) == _chain.end()) {
        // Below a row of the open folder: shown only while that row is.
        for (QModelIndex up = source.parent(); up.isValid(); up = up.parent()) {
            if (up.internalPointer() == _key) {
                _refresh_places();
                if (size_t(up.row()) >= _place.size() || _place[size_t(up.row())] < 0)
                    return {};
                break;
            }
        }
    }
    return createIndex(source.row(), source.column(), key);
}

const FolderEntry* FileFilterProxy::_shown_entry(const QModelIndex& proxy) const
{
    if (!_key || proxy.internalPointer() != _key || size_t(proxy.row()) >= _shown.size())
        return nullptr;
    return _model->entry_at(_key, _shown[size_t(proxy.row())]);
}

QModelIndex FileFilterProxy::index(int row, int column, const QModelIndex& parent) const
{
    // Only column 0 has children, so a parent in any other column gives no index.
    if (!_model || row < 0 || column < 0 || column >= COLUMNS || (parent.isValid() && parent.column() != 0))
        return {};
    if (_is_shown_root(parent))
        return size_t(row) < _shown.size() ? createIndex(row, column, _key) : QModelIndex();
    const void* key = _model->children_key(mapToSource(parent));
    if (!key)
        return {};
    // Row counts of the open folder come from `_shown`, so filtered-out rows cannot be addressed.
    const size_t rows = key == _key ? _shown.size() : size_t(_model->row_count(key));
    if (size_t(row) >= rows)
        return {};
    return createIndex(row, column, key);
}

QModelIndex FileFilterProxy::parent(const QModelIndex& child) const
{
    if (!_model || !child.isValid())
        return {};
    return mapFromSource(_model->parent(mapToSource(child)));
}

QModelIndex FileFilterProxy::sibling(int row, int column, const QModelIndex& index) const
{
    if (!_model || !index.isValid() || row < 0 || column < 0 || column >= COLUMNS)
        return {};
    const void* key = index.internalPointer();
    const size_t rows = key == _key ? _shown.size() : size_t(_model->row_count(key));
    if (size_t(row) >= rows)
        return {};
    return createIndex(row, column, key);
}

int FileFilterProxy::rowCount(const QModelIndex& parent) const
{
    if (!_model || (parent.isValid() && parent.column() != 0))
        return 0;
    if (_is_shown_root(parent))
        return static_cast<int>(_shown.size());
    const void* key = _model->children_key(mapToSource(parent));
    if (!key)
        return 0;
    return key == _key ? static_cast<int>(_shown.size()) : _model->row_count(key);
}

int FileFilterProxy::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() && parent.column() != 0 ? 0 : COLUMNS;
}

bool FileFilterProxy::hasChildren(const QModelIndex& parent) const
{
    if (!_model)
        return false;
    // A shown row's children are judged from its entry: only folders, and only in column 0.
    if (const FolderEntry* e = _shown_entry(parent))
        return parent.column() == 0 && e->is_dir();
    return !parent.isValid() || _model->hasChildren(mapToSource(parent));
}

Qt::ItemFlags FileFilterProxy::flags(const QModelIndex& index) const
{
    if (!_model)
        return Qt::NoItemFlags;
    if (const FolderEntry* e = _shown_entry(index))
        return _model->entry_flags(*e, index.column());
    return _model->flags(mapToSource(index));
}

QVariant FileFilterProxy::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (!_model)
        return {};
    // The pane's own columns take their display text from here and borrow every other role from
    // the name and date headers.
    if (orientation == Qt::Horizontal && section >= COL_ORIGIN) {
        if (role == Qt::DisplayRole)
            return section == COL_ORIGIN ? QStringLiteral("Original Location") : QStringLiteral("Date Deleted");
        return _model->headerData(section == COL_ORIGIN ? COL_NAME : COL_DATE, orientation, role);
    }
    return _model->headerData(section, orientation, role);
}

QVariant FileFilterProxy::data(const QModelIndex& index, int role) const
{
    if (!_model)
        return {};
    if (index.column() >= COL_ORIGIN) {
        // The record columns have text only for rows of a Trash folder and only for display and
        // tooltip roles.
        if (!_trash || !_shown_entry(index) || (role != Qt::DisplayRole && role != Qt::ToolTipRole))
            return {};
        const Record r = _record(_shown[size_t(index.row())]);
        if (index.column() == COL_ORIGIN)
            return r.origin;
        // A record without a deletion time shows as empty text.
        if (r.deleted < 0)
            return QString();
        return QLocale::system().toString(QDateTime::fromMSecsSinceEpoch(r.deleted), QLocale::ShortFormat);
    }
    const QModelIndex source = mapToSource(index);
    if (role == Qt::ToolTipRole && index.column() == COL_NAME) {
        const QString path = _model->filePath(source);
        const QString name = _model->fileName(source);
        // The root or a nameless row gets the path alone; any other row gets its name, with its
        // parent folder on a second line.
        if (path == QLatin1String("/") || name.isEmpty())
            return plain_tip(path);
        return plain_tip(name + QLatin1Char('\n') + parent_of(path));
    }
    if (role == Qt::DecorationRole && index.column() == COL_NAME && _thumbs) {
        // A map look-up, or a request for later: nothing here touches the file.
        const QString path = _model->filePath(source);
        if (_thumbs->supports(path, _model->size(source))) {
            const QIcon preview = _thumbs->icon(path);
            if (!preview.isNull())
                return preview;
            _thumbs->request(path);
        }
    }
    return _model->data(source, role);
}

// ---- Sorting and filtering -------------------------------------------------

FileFilterProxy::Key FileFilterProxy::_key_of(int row) const
{
    // `entry_at` may give null, and such a row keeps the default value, its row number, which is
    // name order.
    const FolderEntry* e = _model->entry_at(_key, row);
    Key k{};
    k.row = row;
    k.tie = size_t(row) < _tie.size() ? _tie[size_t(row)] : 0;
    const bool dir = e && e->is_dir();
    k.group = _column < 0 || dir ? 0 : 1;
    quint64 v = quint64(row);  // rows are in name order
    if (e) {
        if (_column == COL_SIZE && !dir)
            v = quint64(e->size + 1);  // an unread size first
        else if (_column == COL_DATE)
            v = quint64(e->mtime) ^ (quint64(1) << 63);
        else if (_column == COL_TYPE)
            v = quint64(_model->kind_rank(_model->kind_of(_key, row)));
        else if (_column == COL_DELETED)
            v = quint64(_record(row).deleted) ^ (quint64(1) << 63);  // not recorded: first
    }
    if (_column < 0)
        k.group = 0;
    // Only `value` is inverted for a descending sort; `group` and `tie` are not, so folders stay
    // first and equal rows keep their order.
    k.value = _order_dir == Qt::DescendingOrder && _column >= 0 ? ~v : v;
    return k;
}

bool FileFilterProxy::_less(int a, int b) const
{
    if (_column == COL_ORIGIN)
        return _origin_less(a, b);
    // With no sort column, the source row order stands.
    return _column < 0 ? a < b : _key_of(a) < _key_of(b);
}

// ---- The Trash's records -----------------------------------------------------

FileFilterProxy::Record FileFilterProxy::_record(int row) const
{
    // Records are only looked for in a Trash folder. A record that fails to read is memoized as an
    // empty one too, so each name is read at most once until `_forget_records` drops it.
    const FolderEntry* e = _trash ? _model->entry_at(_key, row) : nullptr;
    if (!e)
        return {};
    const auto known = _records.constFind(e->name);
    if (known != _records.constEnd())
        return *known;
    // A record is a small regular file; the reader refuses anything else
    // (a pipe, a link) at once, so this never waits.
    Record r;
    const QString path = _model->filePath(_model->make_index(row, COL_NAME, _key));
    if (const std::optional<TrashRecordView> view = read_trash_record(path)) {
        if (view->origin)
            r.origin = QFile::decodeName(*view->origin);
        if (view->deleted.isValid())
            r.deleted = view->deleted.toMSecsSinceEpoch();
    }
    _records.insert(e->name, r);
    return r;
}

// Drops the memoized records of source rows `first` to `last` inclusive, so the next `_record` for
// those names reads the file again.
void FileFilterProxy::_forget_records(int first, int last)
{
    if (!_trash || _records.isEmpty())
        return;
    for (int row = first; row <= last; ++row) {
        if (const FolderEntry* e = _model->entry_at(_key, row))
            _records.remove(e->name);
    }
}

// By the recorded origin's text (none first), folders first, turned about
// for a descending sort; equal ones keep their order.
bool FileFilterProxy::_origin_less(int a, int b) const
{
    const FolderEntry* ea = _model->entry_at(_key, a);
    const FolderEntry* eb = _model->entry_at(_key, b);
    const bool da = ea && ea->is_dir();
    const bool db = eb && eb->is_dir();
    // Folders come first in both directions; only the text comparison is turned about.
    if (da != db)
        return da;
    int c = listing_order(_record(a).origin, _record(b).origin);
    if (_order_dir == Qt::DescendingOrder)
        c = -c;
    if (c != 0)
        return c < 0;
    const quint32 ta = size_t(a) < _tie.size() ? _tie[size_t(a)] : 0;
    const quint32 tb = size_t(b) < _tie.size() ? _tie[size_t(b)] : 0;
    return ta < tb;
}

void FileFilterProxy::_sort_rows(std::vector<int>& rows) const
{
    if (!_model || !_key)
        return;
    // Covers both no sort column (negative) and the name column. Ascending source rows are name
    // order; folders are then moved ahead in a stable pass, and a descending sort reverses each
    // group on its own. Rows {0 folder, 1, 2 folder, 3} become {0, 2, 1, 3}, or {2, 0, 3, 1}
    // descending.
    if (_column <= COL_NAME) {
        // By name: the model's own order, folders first (none without a
        // sort column), turned about for a descending sort.
        if (!std::is_sorted(rows.begin(), rows.end()))
            std::sort(rows.begin(), rows.end());
        if (_column == COL_NAME) {
            std::vector<int> files;
            size_t dirs = 0;
            for (int r : rows) {
                const FolderEntry* e = _model->entry_at(_key, r);
                if (e && e->is_dir())
                    rows[dirs++] = r;
                else
                    files.push_back(r);
            }
            std::copy(files.begin(), files.end(), rows.begin() + qsizetype(dirs));
            if (_order_dir == Qt::DescendingOrder) {
                std::reverse(rows.begin(), rows.begin() + qsizetype(dirs));
                std::reverse(rows.begin() + qsizetype(dirs), rows.end());
            }
        }
        return;
    }
    if (_column == COL_ORIGIN) {
        std::sort(rows.begin(), rows.end(), [this](int a, int b) { return _origin_less(a, b); });
        return;
    }
    // Keys are built once per row, so each row's entry, kind or Trash record is fetched once
    // rather than once per comparison.
    std::vector<Key> keys;
    keys.reserve(rows.size());
    for (int r : rows)
        keys.push_back(_key_of(r));
    std::sort(keys.begin(), keys.end());
    for (size_t i = 0; i < keys.size(); ++i)
        rows[i] = keys[i].row;
}

bool FileFilterProxy::_passes(int row) const
{
    if (_needle.isEmpty())
        return true;
    const FolderEntry* e = _model->entry_at(_key, row);
    // An entry without a name never passes a non-empty filter.
    if (!e || e->name.isEmpty())
        return false;
    if (is_ascii(e->name))
        return ascii_contains(e->name, _needle);
    return shown_text(e->name).toLower().contains(_needle);
}

std::vector<int> FileFilterProxy::_passing(const std::vector<int>& rows) const
{
    // An empty filter passes every row, in the same order.
    if (_needle.isEmpty())
        return rows;
    std::vector<int> out;
    for (int r : rows) {
        if (_passes(r))
            out.push_back(r);
    }
    return out;
}

bool FileFilterProxy::filterAcceptsRow(int source_row, const QModelIndex& source_parent) const
{
    // Only rows directly inside the open folder are filtered; every other level passes whole.
    if (_needle.isEmpty() || !_is_root(source_parent))
        return true;
    return _passes(source_row);
}

bool FileFilterProxy::lessThan(const QModelIndex& left, const QModelIndex& right) const
{
    if (!_model)
        return false;
    const void* lk = left.internalPointer();
    const void* rk = right.internalPointer();
    const FolderEntry* a = _model->entry_at(lk, left.row());
    const FolderEntry* b = _model->entry_at(rk, right.row());
    if (!a || !b)
        return false;
    const bool ascending = _order_dir == Qt::AscendingOrder;
    // Folder against file is answered the other way round in a descending order, so turning the
    // comparison about leaves folders first.
    if (a->is_dir() != b->is_dir())
        return ascending ? a->is_dir() : b->is_dir();
    const int column = left.column();
    // In the size column two folders fall through to the name comparison.
    if (column == COL_SIZE && !a->is_dir())
        return a->size < b->size;
    if (column == COL_DATE)
        return a->mtime < b->mtime;
    if (column == COL_TYPE)
        return _model->kind_rank(_model->kind_of(lk, left.row()))
            < _model->kind_rank(_model->kind_of(rk, right.row()));
    return listing_order(a->name, b->name) < 0;
}

void FileFilterProxy::_rebuild()
{
    _order.clear();
    _shown.clear();
    _tie.clear();
    _chain.clear();
    _places_stale = true;
    if (!_model || !_key)
        return;
    // `_chain` collects the keys of the level holding the root and of each level above it, which
    // `mapFromSource` passes through unchanged.
    for (QModelIndex up = _root; up.isValid(); up = up.parent())
        _chain.push_back(up.internalPointer());
    const int n = _model->row_count(_key);
    _tie.resize(size_t(n));
    _order.resize(size_t(n));
    for (int r = 0; r < n; ++r) {
        // Ties start as source rows, and `_next_tie` continues past them.
        _tie[size_t(r)] = quint32(r);
        _order[size_t(r)] = r;
    }
    _next_tie = quint32(n);
    _sort_rows(_order);
    _shown = _passing(_order);
}

void FileFilterProxy::sort(int column, Qt::SortOrder order)
{
    if (!_model)
        return;
    show_all_rows();
    // Equal keys keep the order shown now.
    for (size_t i = 0; i < _order.size(); ++i)
        _tie[size_t(_order[i])] = quint32(i);
    _next_tie = quint32(_order.size());
    _column = column;
    _order_dir = order;
    _resort();
}

void FileFilterProxy::_resort()
{
    // Stopping the timer and restarting the clock means a sort that has just run makes the next
    // scheduled one wait a full RESORT_MS.
    _resort_timer.stop();
    _since_sort.restart();
    if (!_model || !_key)
        return;
    _layout_begin(QAbstractItemModel::VerticalSortHint);
    _sort_rows(_order);
    _shown = _passing(_order);
    _places_stale = true;
    _layout_end(QAbstractItemModel::VerticalSortHint);
}

void FileFilterProxy::_schedule_resort()
{
    if (_resort_timer.isActive())
        return;
    const qint64 since = _since_sort.elapsed();
    // An active timer already covers any change, so later changes only join it.
    _resort_timer.start(since >= RESORT_MS ? 0 : int(RESORT_MS - since));
}

void FileFilterProxy::set_needle(const QString& text)
{
    // The stored needle is trimmed and lower-cased, which `ascii_contains` relies on.
    const QString needle = text.trimmed().toLower();
    if (needle == _needle)
        return;
    // The new text is narrower when it contains the old one, as "ab" does inside "abc".
    const bool narrower = !_needle.isEmpty() && needle.contains(_needle);
    show_all_rows();
    _needle = needle;
    if (!_model || !_key)
        return;
    // Only rows shown now can pass a longer text.
    _show(_passing(narrower ? _shown : _order));
}

void FileFilterProxy::set_root_source(const QModelIndex& index)
{
    // Returns early only when both the index and its children key are unchanged.
    if (QModelIndex(_root) == index && _key == (_model ? _model->children_key(index) : nullptr))
        return;
    _drop_reveal();  // every row of the new folder comes with the change
    _layout_begin();
    _root = QPersistentModelIndex(index);
    _key = _model && index.isValid() ? _model->children_key(index) : nullptr;
    // A Trash's folder of items is the one whose items have records.
    _trash = _key && !trash_info_for(_model->filePath(index) + QStringLiteral("/x")).isEmpty();
    _records.clear();
    _rebuild();
    _layout_end();
    // The open folder changed, so any size shown for its rows is out of date.
    Q_EMIT entry_sizes_changed();
}

// ---- Previews and sizes ----------------------------------------------------

void FileFilterProxy::set_thumbs(ThumbnailCache* cache)
{
    _thumbs = cache;
}

void FileFilterProxy::thumb_arrived(const QString& path)
{
    if (!_model)
        return;
    // A path the model does not hold, or a row filtered out of view, emits nothing.
    const QModelIndex source = _model->index(path, COL_NAME);
    if (!source.isValid())
        return;
    const QModelIndex shown = mapFromSource(source);
    if (shown.isValid())
        Q_EMIT dataChanged(shown, shown, {Qt::DecorationRole});
}

qint64 FileFilterProxy::entry_size(const QModelIndex& source)
{
    return _model ? _model->entry_size(source) : 0;
}

// Sums the rows `top` to `bottom` inclusive under a proxy parent. For rows of the open folder
// whose details are read and that are not links, the entry's own size is used, with negative sizes
// counted as 0; every other row asks the model.
qint64 FileFilterProxy::entry_sizes(const QModelIndex& parent, int top, int bottom)
{
    if (!_model)
        return 0;
    qint64 total = 0;
    const bool root = parent.isValid() && _model->children_key(mapToSource(parent)) == _key;
    for (int row = top; row <= bottom; ++row) {
        if (root && size_t(row) < _shown.size()) {
            const int r = _shown[size_t(row)];
            const FolderEntry* e = _model->entry_at(_key, r);
            if (e && (e->flags & ENTRY_DETAILS) && !(e->flags & ENTRY_LINK)) {
                total += std::max<qint64>(0, e->size);
                continue;
            }
            total += _model->entry_size(_model->make_index(r, COL_NAME, _key));
            continue;
        }
        total += entry_size(mapToSource(index(row, COL_NAME, parent)));
    }
    return total;
}

// Forwards to `human_size`.
QString _human(qint64 num_bytes)
{
    return human_size(num_bytes);
}

}  // namespace corvel
