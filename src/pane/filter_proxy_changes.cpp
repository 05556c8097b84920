// How a pane's proxy follows the folder model: rows of the open folder
// coming, going, moving and changing are placed in the order shown and told
// range by range (or, when they are many ranges, as one change of the
// layout); changes of every other folder are passed on as they are.
#include "pane/filter_proxy.h"

#include <algorithm>
#include <climits>

namespace corvel {

namespace {

// Changes told range by range up to this many ranges times rows moved;
// beyond, as one change of the layout.
constexpr size_t RANGE_BY_RANGE = 4'000'000;
// The time between two steps of rows shown of a large folder.
constexpr int REVEAL_MS = 16;
// A selection of more rows than this is kept as rows across a change of the
// layout; a smaller one the selection model keeps itself.
constexpr int SAVED_SELECTION = 256;

}  // namespace

void FileFilterProxy::_connect_model()
{
    // A window lets its model go before its panes: from then on there are
    // no rows to show.
    connect(_model, &QObject::destroyed, this, [this] {
        _drop_reveal();
        _model = nullptr;
        _key = nullptr;
        _root = QPersistentModelIndex();
        _rebuild();
    });
    connect(_model, &QAbstractItemModel::rowsAboutToBeInserted, this, &FileFilterProxy::_rows_about_to_be_inserted);
    connect(_model, &QAbstractItemModel::rowsInserted, this, &FileFilterProxy::_rows_inserted);
    connect(_model, &QAbstractItemModel::rowsAboutToBeRemoved, this, &FileFilterProxy::_rows_about_to_be_removed);
    connect(_model, &QAbstractItemModel::rowsRemoved, this, &FileFilterProxy::_rows_removed);
    connect(_model, &QAbstractItemModel::rowsAboutToBeMoved, this, [this] { _layout_begin(); });
    connect(_model, &QAbstractItemModel::rowsMoved, this, &FileFilterProxy::_rows_moved);
    connect(_model, &QAbstractItemModel::layoutAboutToBeChanged, this, [this] { _layout_begin(); });
    connect(_model, &QAbstractItemModel::layoutChanged, this, &FileFilterProxy::_layout_changed);
    connect(_model, &QAbstractItemModel::modelAboutToBeReset, this, [this] {
        beginResetModel();
        _drop_reveal();
    });
    connect(_model, &QAbstractItemModel::modelReset, this, [this] {
        _root = QPersistentModelIndex();
        _key = nullptr;
        _rebuild();
        endResetModel();
    });
    connect(_model, &QAbstractItemModel::dataChanged, this, &FileFilterProxy::_data_changed);
    connect(_model, &QAbstractItemModel::headerDataChanged, this, &QAbstractItemModel::headerDataChanged);
    connect(_model, &FolderModel::directoryLoaded, this, [this] {
        // Rows whose keys came in while the folder was listed: sorted now.
        if (_resort_timer.isActive())
            _resort_timer.start(0);
    });
}

// ---- Changes of the layout -------------------------------------------------

void FileFilterProxy::_layout_begin(QAbstractItemModel::LayoutChangeHint hint)
{
    if (_layout_depth == 0)
        show_all_rows();  // a change of the layout keeps the number of rows
    if (_layout_depth++ > 0)
        return;
    _save_selection();
    Q_EMIT layoutAboutToBeChanged({}, hint);
    _saved_proxy = persistentIndexList();
    _saved_source.clear();
    _saved_source.reserve(_saved_proxy.size());
    for (const QModelIndex& p : std::as_const(_saved_proxy))
        _saved_source.append(QPersistentModelIndex(mapToSource(p)));
}

void FileFilterProxy::_layout_end(QAbstractItemModel::LayoutChangeHint hint)
{
    if (--_layout_depth > 0)
        return;
    _places_stale = true;
    for (qsizetype i = 0; i < _saved_proxy.size(); ++i)
        changePersistentIndex(_saved_proxy[i], mapFromSource(_saved_source[i]));
    _saved_proxy.clear();
    _saved_source.clear();
    Q_EMIT layoutChanged({}, hint);
    _restore_selection();
}

void FileFilterProxy::_save_selection()
{
    // The selection model would keep an index for every selected cell
    // across the change: a large selection is kept here as rows instead.
    _saved_cells.clear();
    _saved_key = nullptr;
    if (!_selection || _selection->model() != this || !_key)
        return;
    const QModelIndex root = mapFromSource(_root);
    const QItemSelection selection = _selection->selection();
    int rows = 0;
    for (const QItemSelectionRange& range : selection) {
        if (range.parent() == root)
            rows += range.height();
    }
    if (rows <= SAVED_SELECTION)
        return;
    QItemSelection others;
    _saved_cells.reserve(size_t(rows));
    for (const QItemSelectionRange& range : selection) {
        if (range.parent() != root) {
            others.append(range);
            continue;
        }
        for (int row = range.top(); row <= range.bottom(); ++row) {
            if (size_t(row) < _shown.size())
                _saved_cells.push_back({_shown[size_t(row)], range.left(), range.right()});
        }
    }
    _saved_key = _key;
    // Cleared rather than deselected: a deselection is kept beside the
    // ranges it takes away, and the selection model would then keep an index
    // of every one of those rows across the change.
    _selection->select(others, QItemSelectionModel::ClearAndSelect);
}

void FileFilterProxy::_restore_selection()
{
    if (_saved_cells.empty())
        return;
    std::vector<std::array<int, 3>> cells = std::move(_saved_cells);
    _saved_cells.clear();
    if (!_selection || _key != _saved_key)
        return;
    // The rows where they are shown now, as ranges.
    _refresh_places();
    for (auto& cell : cells)
        cell[0] = size_t(cell[0]) < _place.size() ? _place[size_t(cell[0])] : -1;
    std::sort(cells.begin(), cells.end(), [](const auto& a, const auto& b) {
        return a[1] != b[1] ? a[1] < b[1] : (a[2] != b[2] ? a[2] < b[2] : a[0] < b[0]);
    });
    QItemSelection selection;
    for (size_t i = 0; i < cells.size();) {
        if (cells[i][0] < 0) {
            ++i;
            continue;
        }
        size_t end = i + 1;
        while (end < cells.size() && cells[end][1] == cells[i][1] && cells[end][2] == cells[i][2]
               && cells[end][0] == cells[end - 1][0] + 1)
            ++end;
        selection.append(QItemSelectionRange(createIndex(cells[i][0], cells[i][1], const_cast<void*>(_key)),
                                             createIndex(cells[end - 1][0], cells[i][2], const_cast<void*>(_key))));
        i = end;
    }
    _selection->select(selection, QItemSelectionModel::Select);
}

void FileFilterProxy::_renumber(const std::vector<int>& old_to_new)
{
    // A selection kept across the change follows its rows.
    for (auto& cell : _saved_cells)
        cell[0] = size_t(cell[0]) < old_to_new.size() ? old_to_new[size_t(cell[0])] : -1;
}

void FileFilterProxy::_show(std::vector<int> shown)
{
    show_all_rows();
    // `shown` and _shown both follow _order: rows leave range by range from
    // the back, then rows come range by range from the front.
    if (_shown.empty() || shown.empty()) {
        // All come or all go: one range.
        if (_shown.empty() == shown.empty())
            return;
        const QModelIndex parent = mapFromSource(_root);
        const bool coming = _shown.empty();
        const int count = static_cast<int>(coming ? shown.size() : _shown.size());
        if (coming)
            beginInsertRows(parent, 0, count - 1);
        else
            beginRemoveRows(parent, 0, count - 1);
        _shown = std::move(shown);
        _places_stale = true;
        if (coming)
            endInsertRows();
        else
            endRemoveRows();
        return;
    }
    std::vector<char> stays(_tie.size(), 0);
    for (int r : shown)
        stays[size_t(r)] = 1;
    std::vector<char> was(_tie.size(), 0);
    for (int r : _shown)
        was[size_t(r)] = 1;
    size_t runs = 0;
    for (size_t i = 0; i < _shown.size(); ++i)
        runs += !stays[size_t(_shown[i])] && (i == 0 || stays[size_t(_shown[i - 1])]) ? 1 : 0;
    for (size_t i = 0; i < shown.size(); ++i)
        runs += !was[size_t(shown[i])] && (i == 0 || was[size_t(shown[i - 1])]) ? 1 : 0;
    if (runs == 0)
        return;
    if (runs > 4 && runs * (_shown.size() + shown.size()) > RANGE_BY_RANGE) {
        _layout_begin();
        _shown = std::move(shown);
        _places_stale = true;
        _layout_end();
        return;
    }
    const QModelIndex parent = mapFromSource(_root);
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

// ---- Rows coming and going -------------------------------------------------

void FileFilterProxy::_rows_about_to_be_inserted(const QModelIndex& parent, int first, int last)
{
    if (_is_root(parent)) {
        show_all_rows();  // while the rows shown still follow the model's numbers
        return;           // the new ones are placed once they are in
    }
    const QModelIndex shown = mapFromSource(parent);
    _forwarding = !parent.isValid() || shown.isValid();
    if (_forwarding)
        beginInsertRows(shown, first, last);
}

void FileFilterProxy::_first_rows(int count)
{
    // A folder's first listing: its rows in name order, folders first.
    _tie.resize(size_t(count));
    _order.resize(size_t(count));
    for (int r = 0; r < count; ++r)
        _tie[size_t(r)] = quint32(r);
    _next_tie = quint32(count);
    const bool folders_first = _column == COL_NAME;
    size_t at = 0;
    for (int pass = 0; pass < (folders_first ? 2 : 1); ++pass) {
        for (int r = 0; r < count; ++r) {
            const FolderEntry* e = _model->entry_at(_key, r);
            if (!folders_first || (e && e->is_dir()) == (pass == 0))
                _order[at++] = r;
        }
    }
    if (folders_first && _order_dir == Qt::DescendingOrder) {
        const auto files = std::find_if(_order.begin(), _order.end(), [this](int r) {
            const FolderEntry* e = _model->entry_at(_key, r);
            return !(e && e->is_dir());
        });
        std::reverse(_order.begin(), files);
        std::reverse(files, _order.end());
    }
    _places_stale = true;
    if (_needle.isEmpty() && _shown.empty() && _order.size() > 2 * size_t(_reveal_step)) {
        _revealing = true;
        _reveal_next();
        return;
    }
    _show(_needle.isEmpty() ? _order : _passing(_order));
}

void FileFilterProxy::_reveal_next()
{
    if (!_revealing)
        return;
    // _shown is the first rows of _order: the next ones follow them.
    const size_t from = _shown.size();
    const size_t to = std::min(_order.size(), from + size_t(_reveal_step));
    // Settled before the views are told: what they do when told may change
    // the rows again (and show all of them first).
    _revealing = to < _order.size();
    if (to > from) {
        beginInsertRows(mapFromSource(_root), int(from), int(to) - 1);
        _shown.insert(_shown.end(), _order.begin() + qsizetype(from), _order.begin() + qsizetype(to));
        _places_stale = true;
        endInsertRows();
    }
    // The next step a frame later: the views lay out and paint these rows,
    // and the window answers the user, in turns of their own first.
    if (_revealing)
        _reveal_timer.start(REVEAL_MS);
}

void FileFilterProxy::show_all_rows()
{
    if (!_revealing)
        return;
    const int step = _reveal_step;
    _reveal_step = INT_MAX;
    _reveal_next();
    _reveal_step = step;
    _reveal_timer.stop();
    _revealing = false;
}

void FileFilterProxy::_drop_reveal()
{
    _reveal_timer.stop();
    _revealing = false;
}

void FileFilterProxy::_rows_inserted(const QModelIndex& parent, int first, int last)
{
    if (!_is_root(parent)) {
        if (_forwarding)
            endInsertRows();
        _forwarding = false;
        return;
    }
    const int count = last - first + 1;
    if (_order.empty() && _column <= COL_NAME) {
        _first_rows(count);
        Q_EMIT entry_sizes_changed();
        return;
    }
    for (int& r : _order)
        r += r >= first ? count : 0;
    for (int& r : _shown)
        r += r >= first ? count : 0;
    _tie.insert(_tie.begin() + first, size_t(count), 0);
    std::vector<int> added(static_cast<size_t>(count), 0);
    for (int i = 0; i < count; ++i) {
        _tie[size_t(first + i)] = _next_tie++;
        added[size_t(i)] = first + i;
    }
    _places_stale = true;
    // The new rows in their places: sorted among themselves, then merged.
    _sort_rows(added);
    std::vector<int> merged;
    merged.reserve(_order.size() + added.size());
    std::merge(_order.begin(), _order.end(), added.begin(), added.end(), std::back_inserter(merged),
               [this](int a, int b) { return _less(a, b); });
    _order = std::move(merged);
    _show(_passing(_order));
    Q_EMIT entry_sizes_changed();
}

void FileFilterProxy::_rows_about_to_be_removed(const QModelIndex& parent, int first, int last)
{
    if (_is_root(parent))
        show_all_rows();
    if (_is_root(parent))
        _forget_records(first, last);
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

void FileFilterProxy::_rows_removed(const QModelIndex& parent, int first, int last)
{
    if (!_is_root(parent)) {
        if (_forwarding)
            endRemoveRows();
        _forwarding = false;
        if (_key && !_root.isValid()) {
            // The open folder itself went.
            _key = nullptr;
            _rebuild();
        }
        return;
    }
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

void FileFilterProxy::_rows_moved(const QModelIndex& from, int start, int end, const QModelIndex& to, int row)
{
    if (_is_root(from) && _is_root(to)) {
        // A row of the open folder renamed: the rows between shift by the
        // rows moved, and each keeps its tie.
        const int count = end - start + 1;
        const int dest = row > start ? row - count : row;
        std::vector<int> old_of(_tie.size());  // new row -> old row
        for (size_t r = 0; r < old_of.size(); ++r)
            old_of[r] = int(r);
        std::vector<int> moved(old_of.begin() + start, old_of.begin() + end + 1);
        old_of.erase(old_of.begin() + start, old_of.begin() + end + 1);
        old_of.insert(old_of.begin() + dest, moved.begin(), moved.end());
        std::vector<int> to_new(old_of.size());
        std::vector<quint32> ties(_tie.size());
        for (size_t n = 0; n < old_of.size(); ++n) {
            to_new[size_t(old_of[n])] = int(n);
            ties[n] = _tie[size_t(old_of[n])];
        }
        _tie = std::move(ties);
        for (int& r : _order)
            r = to_new[size_t(r)];
        _renumber(to_new);
        _sort_rows(_order);
        _shown = _passing(_order);
        _places_stale = true;
    } else if (_is_root(from) || _is_root(to)) {
        _rebuild();
    }
    _layout_end();
}

void FileFilterProxy::_layout_changed(const QList<QPersistentModelIndex>& parents)
{
    const bool mine = parents.isEmpty()
        || std::any_of(parents.begin(), parents.end(), [this](const QPersistentModelIndex& p) { return _is_root(p); });
    if (mine || (_key && !_root.isValid()))
        _take_layout();
    _layout_end();
}

void FileFilterProxy::_take_layout()
{
    // Rows of the open folder came, went or moved in one change: the rows
    // kept keep their order and ties, new ones are placed.
    if (!_key)
        return;
    if (!_root.isValid()) {
        _key = nullptr;
        _saved_cells.clear();
        _rebuild();
        return;
    }
    const std::vector<int>& map = _model->layout_map(_key);
    const int n = _model->row_count(_key);
    if (map.size() != _tie.size()) {
        _saved_cells.clear();
        _rebuild();
        return;
    }
    std::vector<quint32> ties(size_t(n), 0);
    std::vector<char> known(size_t(n), 0);
    std::vector<int> order;
    order.reserve(size_t(n));
    for (int r : _order) {
        const int to = map[size_t(r)];
        if (to < 0)
            continue;
        ties[size_t(to)] = _tie[size_t(r)];
        known[size_t(to)] = 1;
        order.push_back(to);
    }
    std::vector<int> added;
    for (int r = 0; r < n; ++r) {
        if (!known[size_t(r)]) {
            ties[size_t(r)] = _next_tie++;
            added.push_back(r);
        }
    }
    _tie = std::move(ties);
    _renumber(map);
    _sort_rows(added);
    std::vector<int> merged;
    merged.reserve(size_t(n));
    std::merge(order.begin(), order.end(), added.begin(), added.end(), std::back_inserter(merged),
               [this](int a, int b) { return _less(a, b); });
    _order = std::move(merged);
    _shown = _passing(_order);
    _places_stale = true;
    Q_EMIT entry_sizes_changed();
}

void FileFilterProxy::_data_changed(const QModelIndex& top_left, const QModelIndex& bottom_right,
                                    const QList<int>& roles)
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
    _forget_records(top_left.row(), bottom_right.row());
    if (c0 == COL_NAME && !_needle.isEmpty())
        _show(_passing(_order));  // a name changed: filtered anew
    if (_column > COL_NAME && _column >= c0 && _column <= c1)
        _schedule_resort();
    _refresh_places();
    int lo = INT_MAX;
    int hi = -1;
    for (int r = top_left.row(); r <= bottom_right.row(); ++r) {
        const int p = size_t(r) < _place.size() ? _place[size_t(r)] : -1;
        if (p >= 0) {
            lo = std::min(lo, p);
            hi = std::max(hi, p);
        }
    }
    if (hi >= 0)
        Q_EMIT dataChanged(createIndex(lo, c0, const_cast<void*>(_key)), createIndex(hi, c1, const_cast<void*>(_key)),
                           roles);
    if (c0 <= COL_SIZE && c1 >= COL_SIZE)
        Q_EMIT entry_sizes_changed();
}

}  // namespace corvel
