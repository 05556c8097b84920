#include "pane/views.h"

#include "fileops/items.h"
#include "pane/cloud.h"
#include "pane/folder_watch.h"
#include "pane/widgets.h"
#include "previews/thumbs.h"
#include "system/paths.h"

#include <QDir>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QFileSystemWatcher>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMimeDatabase>
#include <QSet>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <iterator>
#include <atomic>

#include <sys/stat.h>

#include <cerrno>

namespace corvel {

QString _human(qint64 num_bytes)
{
    return human_size(num_bytes);
}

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

// ---- ExtensionIconProvider -------------------------------------------------

namespace {

struct Kind {
    QIcon icon;
    QString type;
};

// What the MIME database matches file names with, read once: names that are
// matched as a whole, suffixes ("*.tar.gz" gives "tar.gz", lower-cased), the
// most dot-separated parts a suffix has, and the few other patterns.
struct Globs {
    QSet<QString> literals;
    QSet<QString> suffixes;
    int max_parts = 1;
    QStringList others;
};

const Globs& globs()
{
    static const Globs g = [] {
        Globs out;
        const QMimeDatabase db;
        for (const QMimeType& type : db.allMimeTypes()) {
            for (const QString& glob : type.globPatterns()) {
                const bool wild = glob.contains(QLatin1Char('*')) || glob.contains(QLatin1Char('?'))
                    || glob.contains(QLatin1Char('['));
                const QString tail = glob.mid(2);
                if (glob.startsWith(QLatin1String("*.")) && !tail.contains(QLatin1Char('*'))
                    && !tail.contains(QLatin1Char('?')) && !tail.contains(QLatin1Char('['))) {
                    out.suffixes.insert(tail.toLower());
                    out.max_parts = std::max(out.max_parts, static_cast<int>(tail.count(QLatin1Char('.'))) + 1);
                } else if (!wild) {
                    out.literals.insert(glob.toLower());
                } else {
                    out.others.append(glob);
                }
            }
        }
        return out;
    }();
    return g;
}

char16_t fold(char16_t c)
{
    return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c;
}

// Whether one character `c` matches the pattern item at `at` ("?", a
// bracket class or a character); `next` is where the following item starts.
bool item_matches(QStringView pattern, qsizetype at, char16_t c, qsizetype& next)
{
    const char16_t p = pattern[at].unicode();
    if (p == u'?') {
        next = at + 1;
        return true;
    }
    if (p == u'[') {
        const qsizetype close = pattern.indexOf(u']', at + 2);
        if (close > 0) {
            qsizetype i = at + 1;
            const bool negate = pattern[i] == u'!' || pattern[i] == u'^';
            if (negate)
                ++i;
            bool hit = false;
            for (; i < close; ++i) {
                const char16_t lo = fold(pattern[i].unicode());
                char16_t hi = lo;
                if (i + 2 < close && pattern[i + 1] == u'-') {
                    hi = fold(pattern[i + 2].unicode());
                    i += 2;
                }
                hit = hit || (fold(c) >= lo && fold(c) <= hi);
            }
            next = close + 1;
            return hit != negate;
        }
    }
    next = at + 1;
    return fold(p) == fold(c);
}

// A glob ("*", "?", "[...]") matched without regard to the case of ASCII
// letters, as the database matches most of its patterns.
bool glob_match(QStringView pattern, QStringView name)
{
    qsizetype p = 0;
    qsizetype n = 0;
    qsizetype star = -1;
    qsizetype mark = 0;
    while (n < name.size()) {
        qsizetype next = 0;
        if (p < pattern.size() && pattern[p] == u'*') {
            star = p++;
            mark = n;
        } else if (p < pattern.size() && item_matches(pattern, p, name[n].unicode(), next)) {
            p = next;
            ++n;
        } else if (star >= 0) {
            p = star + 1;
            n = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == u'*')
        ++p;
    return p == pattern.size();
}

// Stands for every name that no pattern matches (no file name holds "/").
const QString UNMATCHED = QStringLiteral("/");

// Names that their ending does not stand for (no dot, several dots, a long
// ending) looked up in the database one by one so far. Each such lookup
// takes tens of microseconds; past SLOW_NAMES the patterns are read once
// (a fraction of a second) and such names get keys that many names share.
std::atomic<int> slow_names{0};
constexpr int SLOW_NAMES = 256;

// The name that stands for a file's kind in the memo below; the database
// gives it the same answer as the file name itself.
//  - One dot, not first: "x" and the ending ("x.txt" for "notes.txt").
//  - Otherwise, while few such names were seen: the whole name, or "x" and
//    everything from the first dot; `slow` is set.
//  - Then: the whole name when a pattern other than a suffix could match
//    it; "x" and the longest suffix the database knows ("x.tar.gz" for
//    "backup.2024.tar.gz"); UNMATCHED when no pattern can match.
QString kind_name(const QString& file_name, bool& slow)
{
    const qsizetype dot = file_name.indexOf(QLatin1Char('.'));
    if (dot > 0 && dot == file_name.lastIndexOf(QLatin1Char('.')) && file_name.size() - dot <= 24)
        return QStringLiteral("x") + file_name.mid(dot);
    if (slow_names.load(std::memory_order_relaxed) < SLOW_NAMES) {
        slow = true;
        if (dot <= 0 || file_name.size() - dot > 24)
            return file_name;
        return QStringLiteral("x") + file_name.mid(dot);
    }
    const Globs& g = globs();
    if (g.literals.contains(file_name.toLower()))
        return file_name;
    for (const QString& pattern : g.others) {
        if (glob_match(pattern, file_name))
            return file_name;
    }
    qsizetype found = -1;
    int parts = 0;
    for (qsizetype i = file_name.size() - 1; i >= 0 && parts < g.max_parts; --i) {
        if (file_name[i] != QLatin1Char('.'))
            continue;
        ++parts;
        if (g.suffixes.contains(file_name.mid(i + 1).toLower()))
            found = i;
    }
    return found >= 0 ? QStringLiteral("x") + file_name.mid(found) : UNMATCHED;
}

const Kind& kind_of(const QString& file_name, const QIcon& fallback)
{
    // One memo per thread: the model asks from its information thread, and
    // keeping the memo thread-local needs no lock.
    thread_local QHash<QString, Kind> memo;
    // The model asks for a file's icon and then for its kind.
    thread_local QString last_name;
    thread_local Kind last;
    if (!last_name.isNull() && file_name == last_name)
        return last;
    bool slow = false;
    const QString key = kind_name(file_name, slow);
    last_name = file_name;
    auto it = memo.constFind(key);
    if (it != memo.constEnd())
        return last = *it;
    if (slow)
        slow_names.fetch_add(1, std::memory_order_relaxed);
    if (memo.size() > 4096)
        memo.clear();
    static const QMimeDatabase db;
    const QMimeType mime = db.mimeTypeForFile(key == UNMATCHED ? file_name : key, QMimeDatabase::MatchExtension);
    Kind kind;
    kind.icon = QIcon::fromTheme(mime.iconName());
    if (kind.icon.isNull())
        kind.icon = QIcon::fromTheme(mime.genericIconName());
    if (kind.icon.isNull())
        kind.icon = fallback;
    kind.type = mime.comment().isEmpty() ? mime.name() : mime.comment();
    return last = *memo.insert(key, kind);
}

}  // namespace

ExtensionIconProvider::ExtensionIconProvider()
{
    setOptions(DontUseCustomDirectoryIcons);
    _folder = QFileIconProvider::icon(Folder);
    _file = QFileIconProvider::icon(File);
    _drive = QFileIconProvider::icon(Drive);
}

QIcon ExtensionIconProvider::icon(IconType type) const
{
    switch (type) {
    case Folder:
        return _folder;
    case File:
        return _file;
    case Drive:
        return _drive;
    default:
        return QFileIconProvider::icon(type);
    }
}

QIcon ExtensionIconProvider::icon(const QFileInfo& info) const
{
    if (info.isRoot())
        return _drive;
    if (info.isDir())
        return _folder;
    return kind_of(info.fileName(), _file).icon;
}

QString ExtensionIconProvider::type(const QFileInfo& info) const
{
    if (info.isRoot())
        return QStringLiteral("Drive");
    if (info.isDir())
        return QStringLiteral("Folder");
    return kind_of(info.fileName(), _file).type;
}

// ---- IconCache -------------------------------------------------------------

namespace detail {

QString IconCache::key(const QString& path, bool is_dir)
{
    if (is_dir)
        return QStringLiteral("<dir>");
    const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    const QString ext = split_name(name).ext.toLower();
    return ext.isEmpty() ? QStringLiteral("<file>") : ext;
}

QIcon IconCache::icon(const QString& path, bool is_dir)
{
    const QString k = key(path, is_dir);
    auto it = _icons.constFind(k);
    if (it != _icons.constEnd())
        return *it;
    const QIcon found = _provider.icon(QFileInfo(path));
    _icons.insert(k, found);
    return found;
}

}  // namespace detail

// ---- FileFilterProxy -------------------------------------------------------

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

// ---- FolderModel -----------------------------------------------------------

FolderModel::FolderModel(QObject* parent) : QFileSystemModel(parent)
{
    // Connected before any view: the remembered rows are dropped before
    // anything asks for an index of the changed rows, and again once they
    // changed.
    const auto forget = [this] {
        _rows.clear();
        _last_parent = _prev_parent = nullptr;
        _last_rows = _prev_rows = nullptr;
    };
    connect(this, &QAbstractItemModel::rowsAboutToBeInserted, this, forget);
    connect(this, &QAbstractItemModel::rowsInserted, this, forget);
    connect(this, &QAbstractItemModel::rowsAboutToBeRemoved, this, forget);
    connect(this, &QAbstractItemModel::rowsRemoved, this, forget);
    connect(this, &QAbstractItemModel::rowsAboutToBeMoved, this, forget);
    connect(this, &QAbstractItemModel::rowsMoved, this, forget);
    connect(this, &QAbstractItemModel::layoutAboutToBeChanged, this, forget);
    connect(this, &QAbstractItemModel::layoutChanged, this, forget);
    connect(this, &QAbstractItemModel::modelAboutToBeReset, this, forget);
    connect(this, &QAbstractItemModel::modelReset, this, forget);
    // A new root folder is sorted once, as the model always did: that is
    // also where it applies a filter changed while the folder was not shown.
    connect(this, &QFileSystemModel::rootPathChanged, this, [this] { _sort_pending = true; });
    connect(this, &QFileSystemModel::fileRenamed, this,
            [this](const QString& folder, const QString&, const QString& name) {
                const QModelIndex at = index(QDir(folder).filePath(name));
                if (at.isValid())
                    Q_EMIT dataChanged(at, at.siblingAtColumn(columnCount(at.parent()) - 1));
            });
}

bool FolderModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (role != Qt::EditRole || !index.isValid() || index.column() != COL_NAME || isReadOnly())
        return QFileSystemModel::setData(index, value, role);
    const QString old_name = fileName(index);
    const QString new_name = value.toString().trimmed();
    if (new_name.isEmpty() || new_name == old_name)
        return false;
    if (std::optional<QString> problem = name_problem(new_name)) {
        Q_EMIT rename_refused(*problem);
        return false;
    }
    const QString from = filePath(index);
    const QString to = QDir(filePath(index.parent())).filePath(new_name);
    struct stat there {}, self {};
    const QByteArray t = QFile::encodeName(to);
    if (::lstat(t.constData(), &there) == 0) {
        // Taken, unless only the letter case changes on a disk that ignores it.
        const bool same = ::lstat(QFile::encodeName(from).constData(), &self) == 0 && self.st_dev == there.st_dev
            && self.st_ino == there.st_ino;
        if (!same) {
            Q_EMIT rename_refused(name_taken_text(new_name));
            return false;
        }
    }
    // The model renames without replacing an entry that appears meanwhile.
    errno = 0;
    if (!QFileSystemModel::setData(index, new_name, role)) {
        const int e = errno;
        Q_EMIT rename_refused(e ? errno_text(e) : QStringLiteral("The item could not be renamed."));
        return false;
    }
    return true;
}

FolderModel::ShownState FolderModel::_shown_state() const
{
    ShownState state;
    state.filter = filter();
    state.name_filters = nameFilters();
    state.name_filter_disables = nameFilterDisables();
    return state;
}

void FolderModel::sort(int column, Qt::SortOrder order)
{
    ShownState state = _shown_state();
    state.column = column;
    state.order = order;
    // Rows that arrived: the views place them; the model's order of them
    // shows nowhere.
    if (!_sort_pending && state == _sorted)
        return;
    _sort_pending = false;
    _sorted = state;
    QFileSystemModel::sort(column, order);
}

void FolderModel::remember_rows(bool on)
{
    _remember = on;
    _rows.clear();
    _last_parent = _prev_parent = nullptr;
    _last_rows = _prev_rows = nullptr;
}

QModelIndex FolderModel::index(int row, int column, const QModelIndex& parent) const
{
    // The model's columns: name, size, kind, date; a parent in another
    // column has none. The common case, a row of the folder asked last,
    // kept short: a sort asks twice per comparison.
    constexpr unsigned COLUMNS = 4;
    const void* key = parent.internalPointer();
    if (key && key == _last_parent && parent.column() == 0 && static_cast<unsigned>(column) < COLUMNS
        && static_cast<size_t>(row) < _last_rows->size())
        return createIndex(row, column, (*_last_rows)[static_cast<size_t>(row)]);
    return _index_looked_up(row, column, parent);
}

QModelIndex FolderModel::_index_looked_up(int row, int column, const QModelIndex& parent) const
{
    constexpr int COLUMNS = 4;
    const void* key = parent.internalPointer();
    if (!_remember || !key || !parent.isValid() || parent.column() != 0 || row < 0 || column < 0 || column >= COLUMNS)
        return QFileSystemModel::index(row, column, parent);
    // The two folders asked last: a folder's rows and the folder holding it
    // are asked in turn when a view maps its rows.
    std::swap(_last_parent, _prev_parent);
    std::swap(_last_rows, _prev_rows);
    if (key != _last_parent) {
        auto it = _rows.find(key);
        if (it == _rows.end()) {
            std::vector<void*> rows;
            const int count = rowCount(parent);
            rows.reserve(static_cast<size_t>(count));
            for (int r = 0; r < count; ++r)
                rows.push_back(QFileSystemModel::index(r, 0, parent).internalPointer());
            it = _rows.emplace(key, std::move(rows)).first;
        }
        _last_parent = key;
        _last_rows = &it->second;
    }
    if (static_cast<size_t>(row) >= _last_rows->size())
        return QFileSystemModel::index(row, column, parent);
    return createIndex(row, column, (*_last_rows)[static_cast<size_t>(row)]);
}

QVariant FileFilterProxy::data(const QModelIndex& index, int role) const
{
    if (role == Qt::ToolTipRole && index.column() == COL_NAME && _fs) {
        const QString path = _fs->filePath(mapToSource(index));
        const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
        const QString name = path.mid(slash + 1);
        if (name.isEmpty())
            return plain_tip(path);
        const QString folder = slash <= 0 ? QStringLiteral("/") : path.left(slash);
        return plain_tip(name + QLatin1Char('\n') + folder);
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

// ---- DetailsView and IconsView ---------------------------------------------

namespace {

// Items an icon or list view lays out before it lets the event loop run.
constexpr int ICON_LAYOUT_BATCH = 2000;

}  // namespace

namespace {

template <typename View>
void setup_folder_view(View* view)
{
    view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    // Items are dragged out as file URLs; drops become requests.
    setup_dnd(view);
}

}  // namespace

DetailsView::DetailsView(FilePane* pane) : DropMixin<QTreeView>(pane), _pane(pane)
{
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setExpandsOnDoubleClick(false);
    setUniformRowHeights(true);
    setSortingEnabled(true);
    setAlternatingRowColors(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setup_folder_view(this);
}

void DetailsView::selectAll()
{
    QItemSelectionModel* sel = selectionModel();
    if (!sel || !model() || selectionMode() == SingleSelection || selectionMode() == NoSelection) {
        QTreeView::selectAll();
        return;
    }
    const QModelIndex root = rootIndex();
    const int rows = model()->rowCount(root);
    const int columns = model()->columnCount(root);
    if (rows == 0 || columns == 0)
        return;
    sel->select(QItemSelection(model()->index(0, 0, root), model()->index(rows - 1, columns - 1, root)),
                QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void DetailsView::setSelectionModel(QItemSelectionModel* selection)
{
    DropMixin<QTreeView>::setSelectionModel(selection);
    // The header shows no selection of its own, yet each time it is painted
    // it asks the selection whether each column is wholly selected, a pass
    // over every row: it gets a selection that stays empty.
    if (!model() || !header())
        return;
    if (!_header_selection || _header_selection->model() != model()) {
        delete _header_selection;
        _header_selection = new QItemSelectionModel(model(), this);
    }
    header()->setSelectionModel(_header_selection);
}

QString DetailsView::pane_folder() const { return _pane->current_path(); }
QFileSystemModel* DetailsView::source_model() const { return _pane->source_model; }

bool DetailsView::start_edit(const QModelIndex& index)
{
    return edit(index, QAbstractItemView::AllEditTriggers, nullptr);
}

void DetailsView::emit_files_dropped(const QStringList& sources, const QString& destination,
                                 const QString& action)
{
    Q_EMIT files_dropped(sources, destination, action);
}

IconsView::IconsView(FilePane* pane) : DropMixin<QListView>(pane), _pane(pane)
{
    setResizeMode(QListView::Adjust);
    setWordWrap(true);
    setUniformItemSizes(false);
    // Items of differing sizes are measured one by one: a large folder is
    // laid out a batch at a time, the window answering in between.
    setLayoutMode(QListView::Batched);
    setBatchSize(ICON_LAYOUT_BATCH);
    setup_folder_view(this);
}

QRegion IconsView::visualRegionForSelection(const QItemSelection& selection) const
{
    qsizetype items = 0;
    for (const QItemSelectionRange& range : selection)
        items += range.height();
    if (items > 256)
        return QRegion(viewport()->rect());
    return DropMixin<QListView>::visualRegionForSelection(selection);
}

QString IconsView::pane_folder() const { return _pane->current_path(); }
QFileSystemModel* IconsView::source_model() const { return _pane->source_model; }

bool IconsView::start_edit(const QModelIndex& index)
{
    return edit(index, QAbstractItemView::AllEditTriggers, nullptr);
}

void IconsView::emit_files_dropped(const QStringList& sources, const QString& destination,
                                 const QString& action)
{
    Q_EMIT files_dropped(sources, destination, action);
}

namespace {

// Shows a list view as icons of one of three sizes, or as a list.
void apply_list_mode(QListView* view, const QString& mode)
{
    struct Size {
        const char* key;
        int icon;
        QSize grid;
    };
    static const Size sizes[] = {
        {"xlarge", 160, QSize(215, 230)},
        {"large", 96, QSize(150, 158)},
        {"medium", 56, QSize(112, 116)},
    };
    const Size* found = nullptr;
    for (const Size& s : sizes) {
        if (mode == QLatin1String(s.key))
            found = &s;
    }
    const bool drag = view->dragEnabled();
    if (found) {
        view->setViewMode(QListView::IconMode);
        view->setIconSize(QSize(found->icon, found->icon));
        view->setGridSize(found->grid);
        view->setFlow(QListView::LeftToRight);
    } else {
        view->setViewMode(QListView::ListMode);
        view->setIconSize(QSize(16, 16));
        view->setGridSize(QSize());
        view->setFlow(QListView::TopToBottom);
    }
    view->setWrapping(true);
    // The order is the sort order: items are not placed by hand. Changing the
    // mode or the movement resets dragging and dropping, so set them back.
    view->setMovement(QListView::Static);
    view->setResizeMode(QListView::Adjust);
    view->setDragEnabled(drag);
    view->viewport()->setAcceptDrops(false);
}

}  // namespace

void IconsView::apply_mode(const QString& mode)
{
    apply_list_mode(this, mode);
    // The list view's static movement switched dragging and dropping off.
    setup_dnd(this);
}

namespace {

QString parent_folder(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

}  // namespace

// ---- FilePane --------------------------------------------------------------

FilePane::FilePane(QFileSystemModel* model, QWidget* parent, ThumbnailCache* cache)
    : QWidget(parent), source_model(model), thumbs(cache)
{
    proxy = new FileFilterProxy(this);
    proxy->setSourceModel(source_model);
    // Connected after the proxy: when the open folder leaves the model the
    // proxy has already dropped it.
    connect(source_model, &QAbstractItemModel::rowsAboutToBeRemoved, this, &FilePane::_on_rows_leaving);
    connect(source_model, &QAbstractItemModel::modelReset, this, [this] { _schedule_check(); });
    connect(FolderWatch::instance().watcher(), &QFileSystemWatcher::directoryChanged, this,
            [this](const QString& changed) {
                if (changed == _watched || changed == _watched_parent)
                    _schedule_check();
            });
    if (cache) {
        proxy->set_thumbs(cache);
        connect(cache, &ThumbnailCache::updated, proxy, &FileFilterProxy::thumb_arrived);
    }

    details = new DetailsView(this);
    icons = new IconsView(this);
    details->setModel(proxy);
    icons->setModel(proxy);
    icons->setSelectionModel(details->selectionModel());

    const auto hook_view = [this](auto* view) {
        using View = std::remove_pointer_t<decltype(view)>;
        connect(view, &QAbstractItemView::doubleClicked, this, &FilePane::_on_activate);
        connect(view, &QWidget::customContextMenuRequested, this, [this, view](const QPoint& pos) {
            Q_EMIT context_menu_requested(view->viewport()->mapToGlobal(pos));
        });
        connect(view, &View::files_dropped, this, &FilePane::files_dropped);
    };
    hook_view(details);
    hook_view(icons);
    connect(details->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this](const QItemSelection& selected, const QItemSelection& deselected) {
                _on_selection_delta(selected, deselected);
                Q_EMIT selection_changed();
            });
    connect(proxy, &FileFilterProxy::entry_sizes_changed, this, [this] { _sel_dirty = true; });

    QHeaderView* header = details->header();
    header->setSectionsMovable(true);
    header->setStretchLastSection(false);
    header->setSectionResizeMode(COL_NAME, QHeaderView::Interactive);
    header->resizeSection(COL_NAME, 320);
    header->resizeSection(COL_SIZE, 90);
    header->resizeSection(COL_TYPE, 130);
    header->resizeSection(COL_DATE, 160);
    details->sortByColumn(COL_NAME, Qt::AscendingOrder);

    results_model = new QStandardItemModel(0, 5, this);
    results_model->setHorizontalHeaderLabels({QStringLiteral("Name"), QStringLiteral("Size"),
                                              QStringLiteral("Kind"), QStringLiteral("Date Modified"),
                                              QStringLiteral("In Folder")});

    results = new QTreeView(this);
    results->setModel(results_model);
    results->setRootIsDecorated(false);
    results->setUniformRowHeights(true);
    results->setAlternatingRowColors(true);
    results->setSortingEnabled(true);
    results->setSelectionMode(QAbstractItemView::ExtendedSelection);
    results->setSelectionBehavior(QAbstractItemView::SelectRows);
    results->setEditTriggers(QAbstractItemView::NoEditTriggers);
    results->setContextMenuPolicy(Qt::CustomContextMenu);
    // Without a click on a header the rows stay in the order they came.
    results->header()->setSortIndicator(-1, Qt::AscendingOrder);
    const int widths[] = {260, 90, 110, 150, 320};
    for (int c = 0; c < 5; ++c)
        results->header()->resizeSection(c, widths[c]);

    results_icons = new QListView(this);
    results_icons->setModel(results_model);
    results_icons->setSelectionMode(QAbstractItemView::ExtendedSelection);
    results_icons->setEditTriggers(QAbstractItemView::NoEditTriggers);
    results_icons->setContextMenuPolicy(Qt::CustomContextMenu);
    results_icons->setResizeMode(QListView::Adjust);
    results_icons->setWordWrap(true);
    results_icons->setUniformItemSizes(false);
    results_icons->setSelectionModel(results->selectionModel());
    for (QAbstractItemView* view : {static_cast<QAbstractItemView*>(results),
                                    static_cast<QAbstractItemView*>(results_icons)}) {
        connect(view, &QAbstractItemView::doubleClicked, this, &FilePane::_on_result_activate);
        connect(view, &QWidget::customContextMenuRequested, this, [this, view](const QPoint& pos) {
            Q_EMIT context_menu_requested(view->viewport()->mapToGlobal(pos));
        });
    }
    connect(results->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { Q_EMIT selection_changed(); });

    stack = new QStackedWidget(this);
    stack->addWidget(details);
    stack->addWidget(icons);
    stack->addWidget(results);
    stack->addWidget(results_icons);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(stack);

    set_view_mode(QStringLiteral("details"));
}

FilePane::~FilePane()
{
    FolderWatch::instance().remove(_watched);
    FolderWatch::instance().remove(_watched_parent);
}

QModelIndex FilePane::_view_root() const
{
    return proxy->mapFromSource(proxy->root_source());
}

void FilePane::_watch(const QString& path)
{
    if (path == _watched && (!_watch_held || FolderWatch::instance().watching(path)))
        return;
    // The folder itself tells of its removal; the folder holding it tells of
    // a rename (a watched folder does not report being renamed).
    const QString parent = path == QLatin1String("/") ? QString() : parent_folder(path);
    FolderWatch::instance().remove(_watched);
    FolderWatch::instance().remove(_watched_parent);
    _watched = path;
    _watched_parent = parent;
    _watch_held = FolderWatch::instance().add(_watched);
    FolderWatch::instance().add(_watched_parent);
}

void FilePane::_schedule_check()
{
    if (_check_pending)
        return;
    _check_pending = true;
    QTimer::singleShot(0, this, [this] {
        _check_pending = false;
        // A tab behind the current one moves when it is shown again: moving
        // now would take the shared model's watch from the current tab.
        if (isHidden()) {
            _check_on_show = true;
            return;
        }
        ensure_folder();
    });
}

void FilePane::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (_check_on_show) {
        _check_on_show = false;
        _schedule_check();
    }
}

void FilePane::_on_rows_leaving(const QModelIndex& parent, int first, int last)
{
    QModelIndex at = proxy->root_source();
    while (at.isValid() && at.parent() != parent)
        at = at.parent();
    if (!at.isValid() || at.row() < first || at.row() > last)
        return;
    // The open folder, or one above it, is leaving the model. Until the pane
    // has looked at the disk, show the folder that held it, never the
    // model's top level.
    const QModelIndex holder = proxy->mapFromSource(parent);
    details->setRootIndex(holder);
    icons->setRootIndex(holder);
    _schedule_check();
}

bool FilePane::ensure_folder()
{
    if (_path.isEmpty())
        return true;
    if (QFileInfo(_path).isDir()) {
        const bool watch_lost = _watch_held && !FolderWatch::instance().watching(_path);
        if (!proxy->root_source().isValid() || watch_lost) {
            // Still there, but the model let go of it (hidden by a filter),
            // or it was removed and made again: list it anew.
            refresh();
        }
        return true;
    }
    const QString gone = _path;
    QString up = gone;
    do
        up = parent_folder(up);
    while (up != QLatin1String("/") && !QFileInfo(up).isDir());
    vanished_notice = QStringLiteral("The folder ") + isolated(gone)
        + QStringLiteral(" was moved or deleted; now showing ") + isolated(up);
    set_path(up);
    Q_EMIT folder_vanished(gone, up);
    return false;
}

void FilePane::set_path(const QString& path)
{
    if (path.isEmpty() || !QFileInfo(path).isDir())
        return;
    if (in_results)
        end_results();
    const QString clean = absolute_path(path);
    const bool moved = clean != _path;
    _path = clean;
    _watch(_path);
    const QModelIndex source = source_model->setRootPath(_path);
    proxy->set_root_source(source.isValid() ? source : source_model->index(_path));
    const QModelIndex root = _view_root();
    if (moved) {
        // What was selected lies in the folder left behind: keep no hidden
        // selection that a command could act on.
        details->selectionModel()->clear();
    }
    details->setRootIndex(root);
    icons->setRootIndex(root);
    Q_EMIT path_changed(_path);
    Q_EMIT selection_changed();
}

void FilePane::set_view_mode(const QString& mode)
{
    view_mode = mode;
    if (in_results) {
        _show_results_view();
        return;
    }
    if (mode == QLatin1String("details")) {
        stack->setCurrentWidget(details);
    } else {
        icons->apply_mode(mode);
        stack->setCurrentWidget(icons);
    }
    // A tab behind the current one leaves the keyboard where it is.
    if (!isHidden())
        focus_view()->setFocus();
}

QAbstractItemView* FilePane::focus_view() const
{
    const bool table = view_mode == QLatin1String("details");
    if (in_results)
        return table ? static_cast<QAbstractItemView*>(results) : results_icons;
    return table ? static_cast<QAbstractItemView*>(details) : icons;
}

void FilePane::set_filter_text(const QString& text)
{
    proxy->set_needle(text);
}

QString FilePane::filter_text() const
{
    return proxy->needle();
}

QStringList FilePane::selected_paths() const
{
    QStringList paths;
    QSet<QString> seen;
    const auto add = [&](const QString& p) {
        if (!p.isEmpty() && !seen.contains(p)) {
            seen.insert(p);
            paths.append(p);
        }
    };
    if (in_results) {
        for (const QModelIndex& index : results->selectionModel()->selectedRows(0)) {
            const QStandardItem* cell = results_model->item(index.row(), 0);
            add(cell ? cell->data(Qt::UserRole).toString() : QString());
        }
        return paths;
    }
    // The name cells of the selection: whole rows in the table, single cells
    // in the icon modes. Both views share this selection. Only entries of the
    // open folder count: nothing else is ever acted on.
    const QModelIndex root = _view_root();
    if (!root.isValid())
        return paths;
    for (const QModelIndex& index : details->selectionModel()->selectedIndexes()) {
        if (index.column() != COL_NAME || index.parent() != root)
            continue;
        add(source_model->filePath(proxy->mapToSource(index)));
    }
    return paths;
}

int FilePane::_tally(const QItemSelection& selection, qint64* bytes) const
{
    // Name cells of the open folder, as selected_paths counts them.
    const QModelIndex root = _view_root();
    if (!root.isValid())
        return 0;
    int count = 0;
    for (const QItemSelectionRange& range : selection) {
        if (!range.isValid() || range.left() > COL_NAME || range.right() < COL_NAME || range.parent() != root)
            continue;
        count += range.bottom() - range.top() + 1;
        if (bytes)
            *bytes += proxy->entry_sizes(root, range.top(), range.bottom());
    }
    return count;
}

void FilePane::_on_selection_delta(const QItemSelection& selected, const QItemSelection& deselected)
{
    if (_sel_dirty)
        return;  // counted afresh when next asked
    // Rows only (a pass over the ranges): when more rows left the selection
    // than stay in it, counting those that stay is the smaller job.
    const int coming = _tally(selected, nullptr);
    const int going = _tally(deselected, nullptr);
    if (going > 1024 && going > _sel_count - going + coming) {
        _sel_dirty = true;
        return;
    }
    qint64 added = 0;
    qint64 removed = 0;
    _sel_count += _tally(selected, &added) - _tally(deselected, &removed);
    _sel_bytes += added - removed;
}

void FilePane::_check_selection_totals()
{
    // The count is checked against the selection (a pass over its ranges,
    // not its rows); changes the selection model did not report, such as
    // rows dropped by a reset, show as a different count.
    const QItemSelection now = details->selectionModel()->selection();
    if (!_sel_dirty && _tally(now, nullptr) == _sel_count)
        return;
    qint64 bytes = 0;
    _sel_count = _tally(now, &bytes);
    _sel_bytes = bytes;
    _sel_dirty = false;
}

int FilePane::selection_count()
{
    _check_selection_totals();
    return _sel_count;
}

qint64 FilePane::selection_size()
{
    _check_selection_totals();
    return _sel_bytes;
}

void FilePane::select_paths(const QStringList& paths)
{
    QItemSelectionModel* sel = focus_view()->selectionModel();
    sel->clearSelection();
    QItemSelection selection;
    if (in_results) {
        const QSet<QString> wanted(paths.begin(), paths.end());
        for (int row = 0; row < results_model->rowCount(); ++row) {
            const QStandardItem* cell = results_model->item(row, 0);
            if (cell && wanted.contains(cell->data(Qt::UserRole).toString()))
                selection.select(results_model->index(row, 0),
                                 results_model->index(row, results_model->columnCount() - 1));
        }
    } else {
        const QModelIndex root = _view_root();
        const int last = proxy->columnCount(root) - 1;
        for (const QString& p : paths) {
            const QModelIndex source = source_model->index(p);
            if (!source.isValid())
                continue;
            const QModelIndex shown = proxy->mapFromSource(source);
            // Only entries listed in the open folder can be selected.
            if (!shown.isValid() || shown.parent() != root)
                continue;
            selection.select(shown.siblingAtColumn(0), shown.siblingAtColumn(last));
        }
    }
    sel->select(selection, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    // The first of them becomes the current item too, so that the keys (F2,
    // the arrows) go on from what was just selected.
    if (!selection.isEmpty())
        sel->setCurrentIndex(selection.first().topLeft(), QItemSelectionModel::NoUpdate);
}

void FilePane::select_all()
{
    if (!ensure_folder())
        return;
    focus_view()->selectAll();
}

bool FilePane::rename_current()
{
    if (in_results)
        return false;
    QAbstractItemView* view = focus_view();
    const QModelIndex current = view->currentIndex();
    if (!current.isValid())
        return false;
    const QModelIndex name = current.siblingAtColumn(COL_NAME);
    source_model->setReadOnly(false);
    const bool opened = view == details ? details->start_edit(name) : icons->start_edit(name);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    return opened;
}

void FilePane::_on_activate(const QModelIndex& index)
{
    if (!index.isValid())
        return;
    const QModelIndex source = proxy->mapToSource(index);
    const QString p = source_model->filePath(source);
    if (p.isEmpty())
        return;
    if (source_model->isDir(source))
        enter_folder(p);
    else
        Q_EMIT open_requested(p);
}

void FilePane::enter_folder(const QString& path)
{
    if (path.isEmpty() || !QFileInfo(path).isDir())
        return;
    const QString clean = absolute_path(path);
    if (!_path.isEmpty() && clean != _path) {
        history.append(_path);
        future.clear();
    }
    set_path(clean);
}

void FilePane::open_current()
{
    const QModelIndex current = focus_view()->currentIndex();
    if (!current.isValid())
        return;
    if (in_results) {
        _on_result_activate(current);
        return;
    }
    _on_activate(current);
}

void FilePane::refresh()
{
    forget_cloud_marks();
    if (!_path.isEmpty() && !QFileInfo(_path).isDir()) {
        ensure_folder();
        return;
    }
    const QString remembered = _path;
    source_model->setRootPath(QString());
    set_path(remembered);
}

void FilePane::begin_results(const QString& root)
{
    results_model->removeRows(0, results_model->rowCount());
    _result_items.clear();
    _results_root = root.isEmpty() ? _path : root;
    in_results = true;
    _show_results_view();
}

void FilePane::end_results()
{
    if (!in_results)
        return;
    in_results = false;
    results_model->removeRows(0, results_model->rowCount());
    _result_items.clear();
    set_view_mode(view_mode);
}

void FilePane::_on_result_activate(const QModelIndex& index)
{
    if (!index.isValid())
        return;
    const QStandardItem* cell = results_model->item(index.row(), 0);
    const QString p = cell ? cell->data(Qt::UserRole).toString() : QString();
    if (p.isEmpty())
        return;
    if (QFileInfo(p).isDir()) {
        end_results();
        enter_folder(p);
    } else {
        Q_EMIT open_requested(p);
    }
}

int FilePane::result_count() const
{
    return results_model->rowCount();
}

void FilePane::_show_results_view()
{
    if (view_mode == QLatin1String("details")) {
        stack->setCurrentWidget(results);
    } else {
        apply_list_mode(results_icons, view_mode);
        stack->setCurrentWidget(results_icons);
    }
    if (!isHidden())
        focus_view()->setFocus();
}

}  // namespace corvel
