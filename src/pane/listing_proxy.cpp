/*
 * Presents one folder of the listing model, the open folder, sorted by a chosen column and
 * filtered by a lower-case text, while every other level of the tree passes through with its rows
 * unchanged. `_order` holds the open folder's source rows in sorted order, `_shown` is the
 * subsequence of `_order` that passes the filter, and `_tie` gives each source row a number that
 * breaks equal sort keys. `_place` is the inverse of `_shown`, rebuilt lazily whenever
 * `_places_stale` is set. Changes from the model are either forwarded as they are or turned into
 * row or layout signals for the shown rows. A change of sort key in a row re-sorts after a
 * throttled delay.
 */
#include "pane/listing_proxy.h"

#include "pane/listing_model.h"
#include "pane/widgets.h"
#include "previews/thumbs.h"

#include <algorithm>

namespace corvel {

namespace {

// Name, size, type and date; `index`, `sibling` and `columnCount` bound columns by this count.
constexpr int COLUMNS = 4;
constexpr int COL_NAME = 0;
constexpr int COL_SIZE = 1;
constexpr int COL_TYPE = 2;
constexpr int COL_DATE = 3;
// Changes told row range by row range up to this many ranges times rows
// moved; beyond, as one change of the layout.
constexpr size_t RANGE_BY_RANGE = 4'000'000;
// The least time between two sorts that rows changing their keys cause.
constexpr int RESORT_MS = 400;

// Finds `needle` in `name`, lowering only ASCII capitals of `name`, so `needle` must already be
// lower case; for example "ReadMe.md" holds "adm" at offset 2. An empty needle matches at offset 0
// and returns true.
bool ascii_contains(const QString& name, const QString& needle)
{
    const qsizetype n = name.size();
    const qsizetype m = needle.size();
    const QChar* h = name.constData();
    const QChar* k = needle.constData();
    // `i + m <= n` stops before a window would run past the end, so a needle longer than the name
    // never matches.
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

// True when every UTF-16 unit is below 128, and for an empty text; only such names may take the
// `ascii_contains` path.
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
struct ListingProxy::Key {
    quint8 group;
    // Compared as unsigned, so each column's value is first mapped into an order-preserving
    // unsigned form.
    quint64 value;
    // Compared last, so rows with equal group and value keep the relative order their ties record.
    quint32 tie;
    // Not compared: it only carries the source row back out of a sorted key list.
    int row;
    // Group is never inverted, so folders stay ahead of files in both directions.
    bool operator<(const Key& o) const
    {
        if (group != o.group)
            return group < o.group;
        if (value != o.value)
            return value < o.value;
        return tie < o.tie;
    }
};

// The resort timer is single-shot so that bursts of key changes cause one sort; `_since_sort`
// starts here, so the first throttle is measured from construction.
ListingProxy::ListingProxy(QObject* parent) : QAbstractProxyModel(parent)
{
    _resort_timer.setSingleShot(true);
    connect(&_resort_timer, &QTimer::timeout, this, &ListingProxy::_resort);
    _since_sort.start();
}

// Signals from the old model are dropped before the reset so none arrive for state being cleared.
// `_key` stays null until `set_root_source` names an open folder, and until then nothing is sorted
// or filtered.
void ListingProxy::setSourceModel(QAbstractItemModel* model)
{
    if (sourceModel())
        disconnect(sourceModel(), nullptr, this, nullptr);
    beginResetModel();
    // Null when the model is not a `ListingModel`; every method then returns early or empty.
    _model = qobject_cast<ListingModel*>(model);
    _root = QPersistentModelIndex();
    _key = nullptr;
    _chain.clear();
    _order.clear();
    _shown.clear();
    _tie.clear();
    _places_stale = true;
    QAbstractProxyModel::setSourceModel(model);
    if (_model) {
        connect(_model, &QAbstractItemModel::rowsAboutToBeInserted, this, &ListingProxy::_rows_about_to_be_inserted);
        connect(_model, &QAbstractItemModel::rowsInserted, this, &ListingProxy::_rows_inserted);
        connect(_model, &QAbstractItemModel::rowsAboutToBeRemoved, this, &ListingProxy::_rows_about_to_be_removed);
        connect(_model, &QAbstractItemModel::rowsRemoved, this, &ListingProxy::_rows_removed);
        // A move begins a layout change; the matching `rowsMoved` handler ends it, and
        // `_layout_depth` pairs the two.
        connect(_model, &QAbstractItemModel::rowsAboutToBeMoved, this, [this] { _layout_begin(); });
        connect(_model, &QAbstractItemModel::rowsMoved, this,
                [this](const QModelIndex& from, int start, int end, const QModelIndex& to, int row) {
                    // Only a move inside the open folder can be followed in place; a move into or
                    // out of it rebuilds the whole order.
                    if (_is_root(from) && _is_root(to)) {
                        // A row of the open folder renamed: the rows between
                        // shift by the rows moved, keeping their ties.
                        const int count = end - start + 1;
                        // Qt gives the destination in rows before the move, so a block moved
                        // further down lands `count` rows earlier: moving row 2 before row 5 gives
                        // dest 4 and `where` = [0,1,3,4,2,5,…].
                        const int dest = row > start ? row - count : row;
                        // `where` starts as the identity over the folder's source rows and is
                        // permuted like the model's rows.
                        std::vector<int> where(_tie.size());
                        for (int r = 0; r < int(where.size()); ++r)
                            where[size_t(r)] = r;
                        std::vector<int> moved(where.begin() + start, where.begin() + end + 1);
                        where.erase(where.begin() + start, where.begin() + end + 1);
                        where.insert(where.begin() + dest, moved.begin(), moved.end());
                        // where[new] = old
                        std::vector<int> to_new(where.size());
                        std::vector<quint32> ties(_tie.size());
                        // `to_new` inverts `where`, and ties follow their rows, so a renamed row
                        // keeps its tie.
                        for (size_t n = 0; n < where.size(); ++n) {
                            to_new[size_t(where[n])] = int(n);
                            ties[n] = _tie[size_t(where[n])];
                        }
                        _tie = std::move(ties);
                        // `_order` is rewritten in new source rows and then sorted again, because
                        // the row's name, and with it its name-order value, has changed.
                        for (int& r : _order)
                            r = to_new[size_t(r)];
                        _sort_rows(_order);
                        std::vector<int> shown;
                        shown.reserve(_order.size());
                        for (int r : _order) {
                            if (_passes(r))
                                shown.push_back(r);
                        }
                        _shown = std::move(shown);
                        _places_stale = true;
                    } else if (_is_root(from) || _is_root(to)) {
                        _rebuild();
                    }
                    _layout_end();
                });
        connect(_model, &QAbstractItemModel::layoutAboutToBeChanged, this, [this] { _layout_begin(); });
        connect(_model, &QAbstractItemModel::layoutChanged, this, [this](const QList<QPersistentModelIndex>& parents) {
            // An empty parent list means the whole model may have changed.
            const bool mine = parents.isEmpty()
                || std::any_of(parents.begin(), parents.end(), [this](const QPersistentModelIndex& p) {
                       return _is_root(p);
                   });
            // A lost root index while `_key` is set means the open folder itself went, which
            // `_take_layout` clears.
            if (mine || (_key && !_root.isValid()))
                _take_layout();
            _layout_end();
        });
        // A model reset becomes a proxy reset; the open folder is forgotten, so a new root must be
        // set afterwards.
        connect(_model, &QAbstractItemModel::modelAboutToBeReset, this, [this] { beginResetModel(); });
        connect(_model, &QAbstractItemModel::modelReset, this, [this] {
            _root = QPersistentModelIndex();
            _key = nullptr;
            _rebuild();
            endResetModel();
        });
        connect(_model, &QAbstractItemModel::dataChanged, this, &ListingProxy::_data_changed);
        connect(_model, &QAbstractItemModel::headerDataChanged, this, &QAbstractItemModel::headerDataChanged);
        // When the folder finishes loading, a pending throttled resort runs at once instead of
        // waiting out its delay.
        connect(_model, &ListingModel::directoryLoaded, this, [this] {
            if (_resort_timer.isActive())
                _resort_timer.start(0);
        });
    }
    endResetModel();
}

// ---- Mapping ---------------------------------------------------------------

bool ListingProxy::_is_root(const QModelIndex& source_parent) const
{
    // Only rows whose parent's children share the open folder's key are sorted and filtered; an
    // invalid parent never qualifies.
    return _key && source_parent.isValid() && _model->children_key(source_parent) == _key;
}

// Builds `_place`, mapping each source row to its shown position or -1 when filtered out. It is
// const and lazy so mapping calls pay for it only after `_shown` changes.
void ListingProxy::_refresh_places() const
{
    if (!_places_stale)
        return;
    // Sized to all source rows, so the `row >= _place.size()` checks cover rows added after the
    // last rebuild.
    _place.assign(_tie.size(), -1);
    for (size_t i = 0; i < _shown.size(); ++i)
        _place[size_t(_shown[i])] = static_cast<int>(i);
    _places_stale = false;
}

// Proxy indexes carry their parent's children key as internal pointer, which tells open-folder
// rows from all others.
QModelIndex ListingProxy::mapToSource(const QModelIndex& proxy) const
{
    if (!_model || !proxy.isValid())
        return {};
    const void* key = proxy.internalPointer();
    // Open-folder rows go through `_shown`; a row past its end maps to nothing.
    if (key == _key) {
        if (size_t(proxy.row()) >= _shown.size())
            return {};
        return _model->make_index(_shown[size_t(proxy.row())], proxy.column(), key);
    }
    // Outside the open folder, proxy and source rows are the same.
    return _model->make_index(proxy.row(), proxy.column(), key);
}

// Returns an invalid index for rows of the open folder that the filter hides and for anything
// below them.
QModelIndex ListingProxy::mapFromSource(const QModelIndex& source) const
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
    // Keys in `_chain` belong to the root or its ancestors, so they cannot lie below an
    // open-folder row and skip the walk up.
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

// The open folder's entry for a shown row, or null for any index outside the open folder.
const FolderEntry* ListingProxy::_shown_entry(const QModelIndex& proxy) const
{
    if (!_key || proxy.internalPointer() != _key || size_t(proxy.row()) >= _shown.size())
        return nullptr;
    return _model->entry_at(_key, _shown[size_t(proxy.row())]);
}

QModelIndex ListingProxy::index(int row, int column, const QModelIndex& parent) const
{
    if (!_model || row < 0 || column < 0 || column >= COLUMNS || (parent.isValid() && parent.column() != 0))
        return {};
    // The open folder's index bounds rows by the shown count rather than the model's row count.
    if (_is_shown_root(parent))
        return size_t(row) < _shown.size() ? createIndex(row, column, _key) : QModelIndex();
    // Any other parent asks the model for the key of its children; a parent without children
    // yields no index.
    const void* key = _model->children_key(mapToSource(parent));
    if (!key)
        return {};
    const size_t rows = key == _key ? _shown.size() : size_t(_model->row_count(key));
    if (size_t(row) >= rows)
        return {};
    return createIndex(row, column, key);
}

// Maps to source, takes the model's parent and maps back, so a parent hidden by the filter gives
// an invalid index.
QModelIndex ListingProxy::parent(const QModelIndex& child) const
{
    if (!_model || !child.isValid())
        return {};
    return mapFromSource(_model->parent(mapToSource(child)));
}

// Stays within the same parent key, bounding rows by shown count for the open folder and by model
// rows elsewhere.
QModelIndex ListingProxy::sibling(int row, int column, const QModelIndex& index) const
{
    if (!_model || !index.isValid() || row < 0 || column < 0 || column >= COLUMNS)
        return {};
    const void* key = index.internalPointer();
    const size_t rows = key == _key ? _shown.size() : size_t(_model->row_count(key));
    if (size_t(row) >= rows)
        return {};
    return createIndex(row, column, key);
}

// Column-0 parents only, as in `index`; other columns have no children.
int ListingProxy::rowCount(const QModelIndex& parent) const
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

int ListingProxy::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() && parent.column() != 0 ? 0 : COLUMNS;
}

bool ListingProxy::hasChildren(const QModelIndex& parent) const
{
    if (!_model)
        return false;
    // Open-folder rows answer from their entry: only column 0 of a folder has children, without
    // asking the model.
    if (const FolderEntry* e = _shown_entry(parent))
        return parent.column() == 0 && e->is_dir();
    return !parent.isValid() || _model->hasChildren(mapToSource(parent));
}

// Open-folder rows get flags from their entry directly; all others go through the model.
Qt::ItemFlags ListingProxy::flags(const QModelIndex& index) const
{
    if (!_model)
        return Qt::NoItemFlags;
    if (const FolderEntry* e = _shown_entry(index))
        return _model->entry_flags(*e, index.column());
    return _model->flags(mapToSource(index));
}

QVariant ListingProxy::headerData(int section, Qt::Orientation orientation, int role) const
{
    return _model ? _model->headerData(section, orientation, role) : QVariant();
}

QVariant ListingProxy::data(const QModelIndex& index, int role) const
{
    if (!_model)
        return {};
    const QModelIndex source = mapToSource(index);
    // The name tip shows the name, then the containing folder on its own line: "/docs/a.txt" gives
    // "a.txt" and "/docs", while "/a.txt" has its slash at 0 and gives "/".
    if (role == Qt::ToolTipRole && index.column() == COL_NAME) {
        const QString path = _model->filePath(source);
        const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
        const QString name = _model->fileName(source);
        if (path == QLatin1String("/") || name.isEmpty())
            return plain_tip(path);
        const QString folder = slash <= 0 ? QStringLiteral("/") : path.left(slash);
        return plain_tip(name + QLatin1Char('\n') + folder);
    }
    // With a thumbnail cache set, a supported file shows its preview once cached; otherwise one is
    // requested and the model's own icon is returned meanwhile.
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

ListingProxy::Key ListingProxy::_key_of(int row) const
{
    // Builds the sort key of one open-folder row for the current column and direction; a row
    // without an entry keeps its row number as value and sorts as a file.
    const FolderEntry* e = _model->entry_at(_key, row);
    Key k{};
    k.row = row;
    k.tie = size_t(row) < _tie.size() ? _tie[size_t(row)] : 0;
    const bool dir = e && e->is_dir();
    // Without a sort column every row is in group 0, leaving only value and tie to order them.
    k.group = _column < 0 || dir ? 0 : 1;
    quint64 v = quint64(row);  // rows are in name order
    // A size of -1 plus one becomes 0, the least value; flipping bit 63 maps a signed 64-bit time
    // onto unsigned order, so times before zero sort ahead of later ones.
    if (e) {
        if (_column == COL_SIZE && !dir)
            v = quint64(e->size + 1);  // an unread size first
        else if (_column == COL_DATE)
            v = quint64(e->mtime) ^ (quint64(1) << 63);
        else if (_column == COL_TYPE)
            v = quint64(_model->kind_rank(_model->kind_of(_key, row)));
    }
    if (_column < 0)
        k.group = 0;
    // Descending inverts every bit of the value, reversing its order, while group and tie keep
    // theirs, so equal keys still keep their earlier order.
    k.value = _order_dir == Qt::DescendingOrder && _column >= 0 ? ~v : v;
    return k;
}

// Sorts a list of open-folder source rows in place for the current column and direction; used for
// whole orders and for sets of new rows before merging.
void ListingProxy::_sort_rows(std::vector<int>& rows) const
{
    if (!_model || !_key)
        return;
    // For no column or the name column no keys are built, since source row order already is name
    // order.
    if (_column <= COL_NAME) {
        // By name: the model's own order, folders first (none without a
        // sort column), turned about for a descending sort.
        if (!std::is_sorted(rows.begin(), rows.end()))
            std::sort(rows.begin(), rows.end());
        // A stable partition: folders first, then files, each in row order; descending reverses
        // each group separately, so folders stay first.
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
    // Other columns build one key per row and sort by group, value and tie.
    std::vector<Key> keys;
    keys.reserve(rows.size());
    for (int r : rows)
        keys.push_back(_key_of(r));
    std::sort(keys.begin(), keys.end());
    for (size_t i = 0; i < keys.size(); ++i)
        rows[i] = keys[i].row;
}

// True when a row of the open folder matches the current needle; a missing entry or an empty name
// never matches a nonempty needle.
bool ListingProxy::_passes(int row) const
{
    if (_needle.isEmpty())
        return true;
    const FolderEntry* e = _model->entry_at(_key, row);
    if (!e || e->name.isEmpty())
        return false;
    // The ASCII path lowers only the name's capitals and builds no new strings; other names are
    // lowered through `shown_text`.
    if (is_ascii(e->name))
        return ascii_contains(e->name, _needle);
    return shown_text(e->name).toLower().contains(_needle);
}

// Only rows of the open folder are filtered; all others pass.
bool ListingProxy::filterAcceptsRow(int source_row, const QModelIndex& source_parent) const
{
    if (_needle.isEmpty() || !_is_root(source_parent))
        return true;
    return _passes(source_row);
}

// Compares two rows by column; folders come before files when ascending and after them when
// descending, and equal sizes, times or types fall back to nothing, so neither is less.
bool ListingProxy::lessThan(const QModelIndex& left, const QModelIndex& right) const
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
    // For this comparison a mixed folder and file pair is decided before any column.
    if (a->is_dir() != b->is_dir())
        return ascending ? a->is_dir() : b->is_dir();
    const int column = left.column();
    if (column == COL_SIZE && !a->is_dir())
        return a->size < b->size;
    if (column == COL_DATE)
        return a->mtime < b->mtime;
    if (column == COL_TYPE)
        return _model->kind_rank(_model->kind_of(lk, left.row()))
            < _model->kind_rank(_model->kind_of(rk, right.row()));
    return listing_order(a->name, b->name) < 0;
}

// Starts the open folder afresh: ties equal source rows, `_order` is sorted and `_shown` filtered
// from it. Without a model or key every list is left empty.
void ListingProxy::_rebuild()
{
    _order.clear();
    _shown.clear();
    _tie.clear();
    _chain.clear();
    _places_stale = true;
    if (!_model || !_key)
        return;
    // `_chain` collects the keys of the root and each ancestor, which `mapFromSource` skips when
    // checking for hidden ancestors.
    for (QModelIndex up = _root; up.isValid(); up = up.parent())
        _chain.push_back(up.internalPointer());
    const int n = _model->row_count(_key);
    _tie.resize(size_t(n));
    _order.resize(size_t(n));
    for (int r = 0; r < n; ++r) {
        _tie[size_t(r)] = quint32(r);
        _order[size_t(r)] = r;
    }
    // New rows get ties from here up, so they sort after existing rows that compare equal.
    _next_tie = quint32(n);
    _sort_rows(_order);
    _shown.reserve(_order.size());
    for (int r : _order) {
        if (_passes(r))
            _shown.push_back(r);
    }
}

// Layout changes nest: only the outermost begin signals and saves persistent indexes, paired with
// the outermost `_layout_end`.
void ListingProxy::_layout_begin(QAbstractItemModel::LayoutChangeHint hint)
{
    if (_layout_depth++ > 0)
        return;
    Q_EMIT layoutAboutToBeChanged({}, hint);
    // Each persistent proxy index is saved with its source index, mapped while the old `_shown`
    // still holds.
    _saved_proxy = persistentIndexList();
    _saved_source.clear();
    _saved_source.reserve(_saved_proxy.size());
    for (const QModelIndex& p : std::as_const(_saved_proxy))
        _saved_source.append(QPersistentModelIndex(mapToSource(p)));
}

// The outermost end moves each saved persistent index to where its source row shows now, or to an
// invalid index if it is hidden.
void ListingProxy::_layout_end(QAbstractItemModel::LayoutChangeHint hint)
{
    if (--_layout_depth > 0)
        return;
    // Marked stale first so that `mapFromSource` below rebuilds `_place` from the new `_shown`.
    _places_stale = true;
    for (qsizetype i = 0; i < _saved_proxy.size(); ++i)
        changePersistentIndex(_saved_proxy[i], mapFromSource(_saved_source[i]));
    _saved_proxy.clear();
    _saved_source.clear();
    Q_EMIT layoutChanged({}, hint);
}

// Re-sorts on user request; column and direction take effect for every later key, merge and first
// listing.
void ListingProxy::sort(int column, Qt::SortOrder order)
{
    if (!_model)
        return;
    // Equal keys keep the order shown now.
    for (size_t i = 0; i < _order.size(); ++i)
        _tie[size_t(_order[i])] = quint32(i);
    _next_tie = quint32(_order.size());
    // Ties were renumbered from the current order just above, so a stable order survives between
    // successive sorts.
    _column = column;
    _order_dir = order;
    // A pending throttled resort is dropped since this sort covers it.
    _resort_timer.stop();
    _layout_begin(QAbstractItemModel::VerticalSortHint);
    _sort_rows(_order);
    std::vector<int> shown;
    shown.reserve(_shown.size());
    for (int r : _order) {
        if (_passes(r))
            shown.push_back(r);
    }
    _shown = std::move(shown);
    _places_stale = true;
    _layout_end(QAbstractItemModel::VerticalSortHint);
    _since_sort.restart();
}

// Re-sorts with the current column and ties after row keys changed; run by the resort timer.
void ListingProxy::_resort()
{
    if (!_model || !_key)
        return;
    _layout_begin(QAbstractItemModel::VerticalSortHint);
    _sort_rows(_order);
    std::vector<int> shown;
    shown.reserve(_shown.size());
    for (int r : _order) {
        if (_passes(r))
            shown.push_back(r);
    }
    _shown = std::move(shown);
    _places_stale = true;
    _layout_end(QAbstractItemModel::VerticalSortHint);
    _since_sort.restart();
}

// Throttles resorts to one per `RESORT_MS`: 150 ms after the last sort the timer waits 250 ms, and
// after 400 ms or more it fires at once. A running timer is left alone, so further changes never
// delay it.
void ListingProxy::_schedule_resort()
{
    if (_resort_timer.isActive())
        return;
    const qint64 since = _since_sort.elapsed();
    _resort_timer.start(since >= RESORT_MS ? 0 : int(RESORT_MS - since));
}

// Replaces `_shown` with `shown`, signalling row removals and insertions, because both lists
// follow `_order` and so differ only by rows leaving and coming.
void ListingProxy::_show(std::vector<int> shown)
{
    // `shown` and _shown both follow _order: rows leave range by range
    // from the back, then rows come range by range from the front.
    if (_shown.empty() || shown.empty()) {
        // All come or all go: one range.
        if (_shown.empty() == shown.empty())
            return;
        const QModelIndex parent = mapFromSource(_root);
        // One side is empty, so the range covers all rows of the other side.
        const int count = static_cast<int>(std::max(_shown.size(), shown.size()));
        if (_shown.empty())
            beginInsertRows(parent, 0, count - 1);
        else
            beginRemoveRows(parent, 0, count - 1);
        const bool coming = _shown.empty();
        _shown = std::move(shown);
        _places_stale = true;
        if (coming)
            endInsertRows();
        else
            endRemoveRows();
        return;
    }
    // `stays` marks rows in the new list and `was` rows in the old, both indexed by source row.
    std::vector<char> stays(_tie.size(), 0);
    for (int r : shown)
        stays[size_t(r)] = 1;
    std::vector<char> was(_tie.size(), 0);
    for (int r : _shown)
        was[size_t(r)] = 1;
    // Counts runs of leaving rows in the old list and of coming rows in the new: old [a,b,c,d] and
    // new [a,c,e] give runs at b, d and e, three in all.
    size_t runs = 0;
    for (size_t i = 0; i < _shown.size(); ++i)
        runs += !stays[size_t(_shown[i])] && (i == 0 || stays[size_t(_shown[i - 1])]) ? 1 : 0;
    for (size_t i = 0; i < shown.size(); ++i)
        runs += !was[size_t(shown[i])] && (i == 0 || was[size_t(shown[i - 1])]) ? 1 : 0;
    if (runs == 0)
        return;
    const QModelIndex parent = mapFromSource(_root);
    // Many runs over long lists become one layout change: 1000 runs over 5000 rows gives
    // 5,000,000, above the limit.
    if (runs > 4 && runs * (_shown.size() + shown.size()) > RANGE_BY_RANGE) {
        _layout_begin();
        _shown = std::move(shown);
        _places_stale = true;
        _layout_end();
        return;
    }
    // Removals go from the back so positions before each removed run stay valid; in the example d
    // leaves, then b, leaving [a,c].
    for (size_t end = _shown.size(); end > 0;) {
        if (stays[size_t(_shown[end - 1])]) {
            --end;
            continue;
        }
        size_t begin = end - 1;
        while (begin > 0 && !stays[size_t(_shown[begin - 1])])
            --begin;
        beginRemoveRows(parent, int(begin), int(end) - 1);
        _shown.erase(_shown.begin() + qsizetype(begin), _shown.begin() + qsizetype(end));
        _places_stale = true;
        endRemoveRows();
        end = begin;
    }
    // Insertions go from the front, so each run lands at its final position in the new list; e is
    // inserted at 2, giving [a,c,e].
    for (size_t i = 0; i < shown.size();) {
        if (was[size_t(shown[i])]) {
            ++i;
            continue;
        }
        size_t end = i + 1;
        while (end < shown.size() && !was[size_t(shown[end])])
            ++end;
        beginInsertRows(parent, int(i), int(end) - 1);
        _shown.insert(_shown.begin() + qsizetype(i), shown.begin() + qsizetype(i), shown.begin() + qsizetype(end));
        _places_stale = true;
        endInsertRows();
        i = end;
    }
}

// The needle is trimmed and lowered once here so `_passes` can compare directly.
void ListingProxy::set_needle(const QString& text)
{
    const QString needle = text.trimmed().toLower();
    if (needle == _needle)
        return;
    // A needle containing the old one can only drop rows: "rea" after "re" filters the shown rows
    // instead of all of `_order`.
    const bool narrower = !_needle.isEmpty() && needle.contains(_needle);
    _needle = needle;
    if (!_model || !_key)
        return;
    std::vector<int> shown;
    if (narrower) {
        // Only rows shown now can pass a longer text.
        shown.reserve(_shown.size());
        for (int r : _shown) {
            if (_passes(r))
                shown.push_back(r);
        }
    } else {
        shown.reserve(_order.size());
        for (int r : _order) {
            if (_passes(r))
                shown.push_back(r);
        }
    }
    _show(std::move(shown));
}

// Opens the folder under `index` and rebuilds its order inside a layout change; unchanged index
// and key return at once.
void ListingProxy::set_root_source(const QModelIndex& index)
{
    // The key is compared too, since the same index may have a different children key.
    if (QModelIndex(_root) == index && _key == (_model ? _model->children_key(index) : nullptr))
        return;
    _layout_begin();
    _root = QPersistentModelIndex(index);
    _key = _model && index.isValid() ? _model->children_key(index) : nullptr;
    _rebuild();
    _layout_end();
    Q_EMIT entry_sizes_changed();
}

// ---- Changes of the model --------------------------------------------------

void ListingProxy::_rows_about_to_be_inserted(const QModelIndex& parent, int first, int last)
{
    // New rows of the open folder are signalled only after insertion, once their sorted places are
    // known.
    if (_is_root(parent))
        return;  // placed when they are in
    const QModelIndex shown = mapFromSource(parent);
    // Rows of other parents are forwarded only under the top level or a parent that maps to a
    // shown index; `_forwarding` tells `_rows_inserted` whether to end the insertion.
    _forwarding = !parent.isValid() || shown.isValid();
    if (_forwarding)
        beginInsertRows(shown, first, last);
}

// Places new rows of the open folder and signals them as shown-row insertions through `_show`.
void ListingProxy::_rows_inserted(const QModelIndex& parent, int first, int last)
{
    if (!_is_root(parent)) {
        if (_forwarding)
            endInsertRows();
        _forwarding = false;
        return;
    }
    const int count = last - first + 1;
    // With no rows yet and name or no sort, the model's row order already gives the sorted order,
    // so no keys are built.
    if (_order.empty() && _column <= COL_NAME) {
        // A folder's first listing: its rows in name order, folders first.
        _tie.resize(size_t(count));
        _order.resize(size_t(count));
        for (int r = 0; r < count; ++r)
            _tie[size_t(r)] = quint32(r);
        _next_tie = quint32(count);
        size_t at = 0;
        const bool folders_first = _column == COL_NAME;
        // Two passes for the name column, folders then files, each in source row order; without a
        // sort column one pass keeps all rows as they are.
        for (int pass = 0; pass < (folders_first ? 2 : 1); ++pass) {
            for (int r = 0; r < count; ++r) {
                const FolderEntry* e = _model->entry_at(_key, r);
                const bool dir = e && e->is_dir();
                if (!folders_first || dir == (pass == 0))
                    _order[at++] = r;
            }
        }
        // Descending reverses the folders and the files separately, as `_sort_rows` does.
        if (folders_first && _order_dir == Qt::DescendingOrder) {
            const auto files = std::find_if(_order.begin(), _order.end(), [this](int r) {
                const FolderEntry* e = _model->entry_at(_key, r);
                return !(e && e->is_dir());
            });
            std::reverse(_order.begin(), files);
            std::reverse(files, _order.end());
        }
        _places_stale = true;
        std::vector<int> shown;
        if (_needle.isEmpty()) {
            shown = _order;
        } else {
            for (int r : _order) {
                if (_passes(r))
                    shown.push_back(r);
            }
        }
        _show(std::move(shown));
        Q_EMIT entry_sizes_changed();
        return;
    }
    // Existing rows at or after `first` move down by `count`: with `first` 3 and two new rows, row
    // 5 becomes 7.
    for (int& r : _order)
        r += r >= first ? count : 0;
    for (int& r : _shown)
        r += r >= first ? count : 0;
    // New ties come after all old ties, so new rows follow old rows with equal keys.
    _tie.insert(_tie.begin() + first, size_t(count), 0);
    std::vector<int> added(static_cast<size_t>(count), 0);
    for (int i = 0; i < count; ++i) {
        _tie[size_t(first + i)] = _next_tie++;
        added[size_t(i)] = first + i;
    }
    _places_stale = true;
    // The new rows in their places: sorted among themselves, then merged.
    _sort_rows(added);
    if (_order.empty()) {
        _order = std::move(added);
    } else {
        std::vector<int> merged;
        merged.reserve(_order.size() + added.size());
        // `_order` is already sorted with the same comparison, so merging places the new rows
        // without a full sort; with no column, rows merge by source row.
        std::merge(_order.begin(), _order.end(), added.begin(), added.end(), std::back_inserter(merged),
                   [this](int a, int b) {
                       if (_column < 0)
                           return a < b;
                       return _key_of(a) < _key_of(b);
                   });
        _order = std::move(merged);
    }
    std::vector<int> shown;
    shown.reserve(_order.size());
    for (int r : _order) {
        if (_passes(r))
            shown.push_back(r);
    }
    _show(std::move(shown));
    Q_EMIT entry_sizes_changed();
}

// Open-folder rows leave `_shown` before the model drops them, so row signals are sent while
// mapping still reaches them.
void ListingProxy::_rows_about_to_be_removed(const QModelIndex& parent, int first, int last)
{
    // Other parents are forwarded under the same visibility rule as insertions.
    if (!_is_root(parent)) {
        const QModelIndex shown = mapFromSource(parent);
        _forwarding = !parent.isValid() || shown.isValid();
        if (_forwarding)
            beginRemoveRows(shown, first, last);
        return;
    }
    // The rows leave what is shown while the model still holds them.
    std::vector<int> shown;
    shown.reserve(_shown.size());
    for (int r : _shown) {
        if (r < first || r > last)
            shown.push_back(r);
    }
    _show(std::move(shown));
}

// After a removal, drops the rows from `_order`, `_shown` and `_tie` and shifts later source rows
// up; shown rows were already signalled before the removal.
void ListingProxy::_rows_removed(const QModelIndex& parent, int first, int last)
{
    if (!_is_root(parent)) {
        if (_forwarding)
            endRemoveRows();
        _forwarding = false;
        // A root index lost during an unrelated removal means the open folder itself was removed;
        // rebuilding with a null key empties every list.
        if (_key && !_root.isValid()) {
            // The open folder itself went.
            _key = nullptr;
            _rebuild();
        }
        return;
    }
    // Rows after the removed range shift up by `count`: removing 3 to 4 turns row 7 into 5.
    const int count = last - first + 1;
    const auto fix = [&](std::vector<int>& rows) {
        size_t out = 0;
        for (int r : rows) {
            if (r >= first && r <= last)
                continue;
            rows[out++] = r > last ? r - count : r;
        }
        rows.resize(out);
    };
    fix(_order);
    fix(_shown);
    _tie.erase(_tie.begin() + first, _tie.begin() + last + 1);
    _places_stale = true;
    Q_EMIT entry_sizes_changed();
}

// Runs inside a layout change, so `_shown` is replaced directly without row signals.
void ListingProxy::_take_layout()
{
    // Rows of the open folder came, went or moved in one change: the rows
    // kept keep their order and ties, new ones are placed.
    if (!_key)
        return;
    if (!_root.isValid()) {
        _key = nullptr;
        _rebuild();
        return;
    }
    // Maps each old source row to its new row, or to a negative value for a row that went.
    const std::vector<int>& map = _model->layout_map(_key);
    const int n = _model->row_count(_key);
    // A map of another length cannot match the current ties, so the folder is rebuilt.
    if (map.size() != _tie.size()) {
        _rebuild();
        return;
    }
    std::vector<quint32> ties(size_t(n), 0);
    std::vector<char> known(size_t(n), 0);
    std::vector<int> order;
    order.reserve(size_t(n));
    // Walking the old order keeps the kept rows sorted, and their ties move with them.
    for (int r : _order) {
        const int to = map[size_t(r)];
        if (to < 0)
            continue;
        ties[size_t(to)] = _tie[size_t(r)];
        known[size_t(to)] = 1;
        order.push_back(to);
    }
    std::vector<int> added;
    // Rows no old row maps to are new; they get fresh ties, are sorted, then merged.
    for (int r = 0; r < n; ++r) {
        if (!known[size_t(r)]) {
            ties[size_t(r)] = _next_tie++;
            added.push_back(r);
        }
    }
    _tie = std::move(ties);
    _sort_rows(added);
    std::vector<int> merged;
    merged.reserve(size_t(n));
    std::merge(order.begin(), order.end(), added.begin(), added.end(), std::back_inserter(merged),
               [this](int a, int b) { return _column < 0 ? a < b : _key_of(a) < _key_of(b); });
    _order = std::move(merged);
    _shown.clear();
    for (int r : _order) {
        if (_passes(r))
            _shown.push_back(r);
    }
    _places_stale = true;
    Q_EMIT entry_sizes_changed();
}

// Forwards changes outside the open folder; for the open folder it refilters, schedules a resort,
// and forwards the change in shown positions.
void ListingProxy::_data_changed(const QModelIndex& top_left, const QModelIndex& bottom_right, const QList<int>& roles)
{
    if (!top_left.isValid())
        return;
    const QModelIndex parent = top_left.parent();
    if (!_is_root(parent)) {
        const QModelIndex a = mapFromSource(top_left);
        const QModelIndex b = mapFromSource(bottom_right);
        if (a.isValid() && b.isValid())
            Q_EMIT dataChanged(a, b, roles);
        return;
    }
    const int c0 = top_left.column();
    const int c1 = bottom_right.column();
    // A changed name can change which rows pass the filter.
    if (c0 == COL_NAME && !_needle.isEmpty()) {
        // A name changed: filtered anew.
        std::vector<int> shown;
        shown.reserve(_order.size());
        for (int r : _order) {
            if (_passes(r))
                shown.push_back(r);
        }
        _show(std::move(shown));
    }
    // A change in the sort column schedules a throttled resort; name sorts need none, since a
    // rename arrives as a row move.
    if (_column > COL_NAME && _column >= c0 && _column <= c1)
        _schedule_resort();
    _refresh_places();
    int lo = INT_MAX;
    int hi = -1;
    // The shown positions of changed rows need not be adjacent, so the signal spans from the least
    // to the greatest, including rows between.
    for (int r = top_left.row(); r <= bottom_right.row(); ++r) {
        const int p = size_t(r) < _place.size() ? _place[size_t(r)] : -1;
        if (p >= 0) {
            lo = std::min(lo, p);
            hi = std::max(hi, p);
        }
    }
    if (hi >= 0)
        Q_EMIT dataChanged(createIndex(lo, c0, _key), createIndex(hi, c1, _key), roles);
    // Any change touching the size column tells listeners that entry sizes changed.
    if (c0 <= COL_SIZE && c1 >= COL_SIZE)
        Q_EMIT entry_sizes_changed();
}

// ---- Previews and sizes ----------------------------------------------------

void ListingProxy::set_thumbs(ThumbnailCache* cache)
{
    _thumbs = cache;
}

// Signals a new preview for the row of `path` if it is shown; hidden or unknown paths are ignored.
void ListingProxy::thumb_arrived(const QString& path)
{
    if (!_model)
        return;
    // The model looks up the row by path, so no index needs to be stored with the request.
    const QModelIndex source = _model->index(path, COL_NAME);
    if (!source.isValid())
        return;
    const QModelIndex shown = mapFromSource(source);
    if (shown.isValid())
        Q_EMIT dataChanged(shown, shown, {Qt::DecorationRole});
}

qint64 ListingProxy::entry_size(const QModelIndex& source)
{
    return _model ? _model->entry_size(source) : 0;
}

// Adds the sizes of proxy rows top to bottom under `parent`.
qint64 ListingProxy::entry_sizes(const QModelIndex& parent, int top, int bottom)
{
    if (!_model)
        return 0;
    qint64 total = 0;
    // Decides once whether `parent` is the open folder, whose rows go through `_shown`.
    const bool root = parent.isValid() && _model->children_key(mapToSource(parent)) == _key;
    for (int row = top; row <= bottom; ++row) {
        if (root && size_t(row) < _shown.size()) {
            const int r = _shown[size_t(row)];
            const FolderEntry* e = _model->entry_at(_key, r);
            // An entry with details read and not a link gives its size directly, with negatives
            // counted as 0; any other entry asks the model for its size.
            if (e && (e->flags & ENTRY_DETAILS) && !(e->flags & ENTRY_LINK)) {
                total += std::max<qint64>(0, e->size);
                continue;
            }
            total += _model->entry_size(_model->make_index(r, COL_NAME, _key));
            continue;
        }
        // Outside the open folder each row is mapped to source and sized through the model.
        total += entry_size(mapToSource(index(row, COL_NAME, parent)));
    }
    return total;
}

}  // namespace corvel
