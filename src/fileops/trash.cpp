// The Trash and Put Back: trashing, the search for where items landed, the
// Put Back book, restoring, and the job that erases for good.
#include "fileops/trash.h"

#include "fileops/copy_engine.h"
#include "fileops/remove.h"
#include "system/paths.h"
#include "system/safe_read.h"
#include "system/services.h"
#include "system/texts.h"

#include <QFile>
#include <QHash>
#include <QSet>
#include <QSettings>
#include <QVariantMap>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

namespace corvel {

namespace {

detail::ChangeTimeHook g_change_time_hook;
std::atomic<int> g_listings{0};

// How old a Trash record without its item must be before Empty Trash takes
// it for an orphan: another program writes the record first and moves its
// item in just after.
constexpr qint64 ORPHAN_AGE_SECONDS = 60;
// The largest .trashinfo file read.
constexpr qint64 MAX_INFO_BYTES = 65536;

QByteArray enc(const QString& path) { return QFile::encodeName(path); }

QSettings store() { return QSettings(QStringLiteral("corvel"), QStringLiteral("corvel-explorer")); }

double now_seconds()
{
    timespec ts {};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The entry's own status-change time (links not followed); no value when it
// cannot be examined.
std::optional<double> change_time(const QString& entry)
{
    struct stat st {};
    if (::lstat(enc(entry).constData(), &st) != 0)
        return std::nullopt;
    const double ctime = static_cast<double>(st.st_ctim.tv_sec) + static_cast<double>(st.st_ctim.tv_nsec) / 1e9;
    return g_change_time_hook ? g_change_time_hook(entry, ctime) : ctime;
}

// Makes `path` and its missing parents with `mode`; 0 or an errno value.
int make_folders(const QString& path, mode_t mode)
{
    struct stat st {};
    if (::stat(enc(path).constData(), &st) == 0)
        return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    if (path != QLatin1String("/")) {
        if (const int e = make_folders(parent_of(path), mode))
            return e;
    }
    if (::mkdir(enc(path).constData(), mode) != 0 && errno != EEXIST)
        return errno;
    return 0;
}

// A Trash folder as the search sees it, listed at most once per search.
struct ListedTrash {
    bool listed = false;
    // Entries whose name holds a blank, by each text that stands before one
    // of their blanks: the candidates for a stem.
    QHash<QString, QStringList> by_stem;
    // Entries already paired in this search.
    QSet<QString> paired;
};

void list_for_search(const QString& folder, ListedTrash& trash)
{
    trash.listed = true;
    g_listings.fetch_add(1, std::memory_order_relaxed);
    DIR* dir = ::opendir(enc(folder).constData());
    if (!dir)
        return;
    // Only names with a blank can be renamed copies: the others are passed
    // over as bytes, never decoded.
    while (const dirent* entry = ::readdir(dir)) {
        const char* raw = entry->d_name;
        if (!std::strchr(raw, ' '))
            continue;
        const QString name = QFile::decodeName(QByteArray(raw));
        for (qsizetype i = name.indexOf(QLatin1Char(' ')); i > 0; i = name.indexOf(QLatin1Char(' '), i + 1))
            trash.by_stem[name.left(i)].append(name);
    }
    ::closedir(dir);
}

// The trusted origin a .trashinfo text records, given the Trash root that
// holds the record; no value when the text is not a well-formed record or
// its path is not a clean one.
std::optional<QString> origin_from_info(const QByteArray& text, const QString& trash_root)
{
    bool in_group = false;
    std::optional<QByteArray> raw;
    for (const QByteArray& line : text.split('\n')) {
        const QByteArray l = line.endsWith('\r') ? line.chopped(1) : line;
        if (l.startsWith('[')) {
            in_group = l == "[Trash Info]";
            continue;
        }
        if (in_group && l.startsWith("Path=")) {
            if (raw)
                return std::nullopt;  // said twice: trust neither
            raw = l.mid(5);
        }
    }
    if (!raw || raw->isEmpty() || raw->contains('\0'))
        return std::nullopt;
    const QByteArray bytes = QByteArray::fromPercentEncoding(*raw);
    if (bytes.contains('\0'))
        return std::nullopt;
    const QString path = QFile::decodeName(bytes);
    if (path.startsWith(QLatin1Char('/'))) {
        // Absolute, and already in its clean form: no "." or ".." parts,
        // no doubled or trailing separator, and not the root itself.
        if (path == QLatin1String("/") || absolute_path(path) != path)
            return std::nullopt;
        return path;
    }
    // Relative to the disk's top folder, which only a Trash on another disk
    // than the home's may record ($topdir/.Trash/$uid or $topdir/.Trash-$uid).
    const QString home_root = parent_of(TRASH());
    if (trash_root == home_root)
        return std::nullopt;
    const qsizetype mark = trash_root.lastIndexOf(QLatin1String("/.Trash"));
    if (mark < 0)
        return std::nullopt;
    for (const QString& part : path.split(QLatin1Char('/'))) {
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
            return std::nullopt;
    }
    const QString topdir = trash_root.left(mark);
    return (topdir.isEmpty() ? QString() : topdir) + QLatin1Char('/') + path;
}

// The text of a Trash record (a .trashinfo file, never through a link, never
// a pipe or a device); no value when it cannot be read or is far too large
// to be one.
std::optional<QByteArray> read_record(const QString& info)
{
    return read_small_file(info, MAX_INFO_BYTES, Links::refuse);
}

// False when the Trash's own record of `entry` names another origin than
// `origin`: the entry is then another item of the same name (trashed by
// another program a moment ago, or another item of this call). In a Trash
// that keeps records, an entry without one is not ours either: the record
// is written before the item is moved in, so an item this program trashed
// always has it. Where the Trash keeps no records, the search's time rule
// alone decides.
bool record_allows(const QString& entry, const QString& origin)
{
    const QString info = trash_info_for(entry);
    if (info.isEmpty())
        return true;
    const std::optional<QByteArray> text = read_record(info);
    if (!text)
        return false;
    const std::optional<QString> recorded = origin_from_info(*text, parent_of(parent_of(info)));
    return !recorded || *recorded == origin;
}

// Removes the Trash's record of `item` once the item has left the Trash; a
// record whose item is still there stays.
void drop_record_of(const QString& item)
{
    const QString info = trash_info_for(item);
    if (info.isEmpty() || lexists(enc(item)))
        return;
    ::unlink(enc(info).constData());
}

// Counts `name` inside `dir_fd` and every entry below it, links not
// followed. Folders deeper than DEPTH are counted as one entry: the count
// only sizes the progress bar.
qint64 count_entries(int dir_fd, const QByteArray& name, const std::function<bool()>& stop)
{
    constexpr std::size_t DEPTH = 200;
    struct stat st {};
    if (::fstatat(dir_fd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return 0;
    qint64 count = 1;
    if (!S_ISDIR(st.st_mode))
        return count;
    std::vector<DIR*> stack;
    const auto open_at = [&stack](int at, const char* n) {
        const int fd = ::openat(at, n, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return;
        if (DIR* d = ::fdopendir(fd))
            stack.push_back(d);
        else
            ::close(fd);
    };
    open_at(dir_fd, name.constData());
    while (!stack.empty()) {
        DIR* dir = stack.back();
        const dirent* entry = ::readdir(dir);
        if (!entry) {
            ::closedir(dir);
            stack.pop_back();
            continue;
        }
        const char* n = entry->d_name;
        if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0)))
            continue;
        ++count;
        if ((count & 1023) == 0 && stop && stop())
            break;
        bool is_dir = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN) {
            struct stat sub {};
            is_dir = ::fstatat(::dirfd(dir), n, &sub, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(sub.st_mode);
        }
        if (is_dir && stack.size() < DEPTH)
            open_at(::dirfd(dir), n);
    }
    for (DIR* d : stack)
        ::closedir(d);
    return count;
}

}  // namespace

// ---- Moving to the Trash and finding the items there -----------------------

TrashOutcome trash_paths(const QStringList& targets)
{
    TrashOutcome out;
    QStringList moved;
    // One item at a time, so that after a refusal it is known which items
    // went before it.
    for (const QString& target : targets) {
        if (auto failure = move_to_trash({target})) {
            out.failure = failure;
            break;
        }
        moved.append(target);
    }
    out.pairs = locate_in_trash(moved);
    remember_put_back(out.pairs);
    return out;
}

QList<TrashPair> locate_in_trash(const QStringList& origins)
{
    const double now = now_seconds();
    const auto recent = [now](const std::optional<double>& t) { return t && now - *t <= JUST_TRASHED; };
    QHash<QString, ListedTrash> trashes;
    QHash<QString, QString> trash_of_folder;  // items of one folder share their Trash
    QList<TrashPair> pairs;
    for (const QString& origin : origins) {
        const QString full = absolute_path(origin);
        const QString name = last_name(full);
        if (name.isEmpty())
            continue;
        const QString parent = parent_of(full);
        auto known = trash_of_folder.constFind(parent);
        if (known == trash_of_folder.constEnd())
            known = trash_of_folder.insert(parent, _trash_dir_for(full));
        const QString& folder = *known;
        ListedTrash& trash = trashes[folder];

        const QString exact = folder + QLatin1Char('/') + name;
        if (!trash.paired.contains(exact) && recent(change_time(exact)) && record_allows(exact, full)) {
            trash.paired.insert(exact);
            pairs.append({full, exact});
            continue;
        }
        if (!trash.listed)
            list_for_search(folder, trash);
        const NameParts parts = split_name(name);
        QString best;
        double best_time = 0;
        for (const QString& entry : trash.by_stem.value(parts.stem)) {
            if (!_renamed_copy(entry, parts.stem, parts.ext))
                continue;
            const QString path = folder + QLatin1Char('/') + entry;
            if (trash.paired.contains(path))
                continue;
            const std::optional<double> t = change_time(path);
            if (!recent(t) || !record_allows(path, full))
                continue;
            if (best.isEmpty() || *t > best_time || (*t == best_time && path > best)) {
                best = path;
                best_time = *t;
            }
        }
        if (!best.isEmpty()) {
            trash.paired.insert(best);
            pairs.append({full, best});
        }
    }
    return pairs;
}

bool _renamed_copy(const QString& entry, const QString& stem, const QString& ext)
{
    if (entry.size() <= stem.size() + ext.size() || !entry.startsWith(stem) || !entry.endsWith(ext))
        return false;
    return entry.at(stem.size()) == QLatin1Char(' ');
}

QString _trash_dir_for(const QString& path) { return trash_folder_for(absolute_path(path)); }

// ---- The Put Back book -------------------------------------------------------

QList<TrashPair> _book()
{
    const QVariant value = store().value(BOOK_KEY);
    // Anything but a map of text to text was written by someone else: it
    // reads as an empty book and the next write replaces it whole.
    if (!value.isValid() || value.typeId() != QMetaType::QVariantMap)
        return {};
    const QVariantMap map = value.toMap();
    QList<TrashPair> book;
    book.reserve(map.size());
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        if (it.value().typeId() != QMetaType::QString)
            return {};
        book.append({it.key(), it.value().toString()});
    }
    return book;
}

void _save_book(const QList<TrashPair>& book)
{
    QVariantMap map;
    for (const TrashPair& entry : book)
        map.insert(entry.first, entry.second);
    QSettings settings = store();
    settings.setValue(BOOK_KEY, map);
    settings.sync();
}

void remember_put_back(const QList<TrashPair>& pairs)
{
    if (pairs.isEmpty())
        return;
    QList<TrashPair> book = _book();
    QHash<QString, qsizetype> place;
    for (qsizetype i = 0; i < book.size(); ++i)
        place.insert(book.at(i).first, i);
    for (const TrashPair& pair : pairs) {
        const QString trashed = absolute_path(pair.second);
        const QString origin = absolute_path(pair.first);
        if (auto it = place.constFind(trashed); it != place.constEnd()) {
            book[*it].second = origin;
        } else {
            place.insert(trashed, book.size());
            book.append({trashed, origin});
        }
    }
    QList<TrashPair> kept;
    kept.reserve(book.size());
    for (const TrashPair& entry : std::as_const(book)) {
        if (lexists(enc(entry.first)))
            kept.append(entry);
    }
    if (kept.size() > BOOK_LIMIT)
        kept.remove(0, kept.size() - BOOK_LIMIT);
    _save_book(kept);
}

QString put_back_path(const QString& trashed)
{
    const QString key = absolute_path(trashed);
    for (const TrashPair& entry : _book()) {
        if (entry.first == key)
            return entry.second;
    }
    return {};
}

// ---- Taking items out of the Trash -------------------------------------------

std::optional<QString> _recorded_origin(const QString& trashed)
{
    const QString info = trash_info_for(absolute_path(trashed));
    if (info.isEmpty())
        return std::nullopt;
    const std::optional<QByteArray> text = read_record(info);
    if (!text)
        return std::nullopt;
    // info/NAME.trashinfo: the Trash root is two levels up.
    return origin_from_info(*text, parent_of(parent_of(info)));
}

QString _restore_one(const QString& trashed, const QString& target, QStringList& failures)
{
    const QString from = absolute_path(trashed);
    const QString to = absolute_path(target);
    if (const int e = make_folders(parent_of(to), 0777)) {
        failures.append(failure_line(from, e));
        return {};
    }
    // A rename on one disk, else a copy checked before the original goes;
    // links move as links; a taken name gives "name (2)", never a
    // replacement.
    detail::CopyEngine engine({{}, [](qint64) {}, [](const QString&) {}, {}, false});
    QString landed = to;
    QStringList lines;
    const bool ok = engine.transfer(from, landed, false, Transfer::Move, lines);
    failures.append(lines);
    if (!ok)
        return {};
    drop_record_of(from);
    return landed;
}

RestoreResult restore_from_trash(const QStringList& targets, const QString& folder)
{
    RestoreResult result;
    QHash<QString, QString> book;
    if (folder.isEmpty()) {
        for (const TrashPair& entry : _book())
            book.insert(entry.first, entry.second);
    }
    const QString into = folder.isEmpty() ? QString() : absolute_path(folder);
    for (const QString& target : targets) {
        const QString full = absolute_path(target);
        QString place;
        if (!into.isEmpty()) {
            place = (into == QLatin1String("/") ? QString() : into) + QLatin1Char('/') + last_name(full);
        } else {
            place = book.value(full);
            if (place.isEmpty())
                place = _recorded_origin(full).value_or(QString());
        }
        if (place.isEmpty()) {
            result.without_record.append(target);
            continue;
        }
        const QString landed = _restore_one(full, place, result.failures);
        if (!landed.isEmpty())
            result.pairs.append({full, landed});
    }
    return result;
}

std::optional<QString> make_home_trash()
{
    const QString files = TRASH();
    if (const int e = make_folders(files, 0700))
        return errno_text(e);
    // A Trash that keeps records beside its items keeps them in a folder of
    // their own (on Linux info/ beside files/).
    const QString record = trash_info_for(files + QStringLiteral("/x"));
    if (!record.isEmpty()) {
        if (const int e = make_folders(parent_of(record), 0700))
            return errno_text(e);
    }
    return std::nullopt;
}

std::optional<QList<QByteArray>> _list_names(const QString& folder, int* err)
{
    const int fd = ::open(enc(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        if (err)
            *err = errno;
        return std::nullopt;
    }
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        if (err)
            *err = errno;
        ::close(fd);
        return std::nullopt;
    }
    QList<QByteArray> names;
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const char* n = entry->d_name;
        if (!(n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))))
            names.append(QByteArray(n));
        errno = 0;
    }
    const int read_err = errno;
    ::closedir(dir);
    if (read_err) {
        if (err)
            *err = read_err;
        return std::nullopt;
    }
    return names;
}

// ---- Erasing for good ---------------------------------------------------------

RemoveJob::RemoveJob(const QStringList& paths, QObject* parent) : Job(ProgressUnit::entries, parent)
{
    for (const QString& path : paths) {
        const QString full = absolute_path(path);
        _items.append({enc(parent_of(full)), enc(last_name(full))});
    }
}

RemoveJob::RemoveJob(const QString& files, const QList<QByteArray>& names, QObject* parent)
    : Job(ProgressUnit::entries, parent), _emptying(true), _files(absolute_path(files))
{
    const QByteArray folder = enc(_files);
    for (const QByteArray& name : names)
        _items.append({folder, name});
}

void RemoveJob::run()
{
    const auto stop = [this] { return cancelled(); };
    const auto shown = [](const Item& item) { return QFile::decodeName(item.name); };
    const auto full_path = [](const Item& item) {
        return QFile::decodeName(item.folder == "/" ? QByteArray("/") + item.name : item.folder + '/' + item.name);
    };

    // First the count, so that the bar can say how far the removal is.
    qint64 total = 0;
    for (const Item& item : std::as_const(_items)) {
        if (cancelled())
            return;
        report(0, total, shown(item));
        const int fd = ::open(item.folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            continue;
        if (!item.name.isEmpty() && !item.name.contains('/'))
            total += count_entries(fd, item.name, stop);
        ::close(fd);
    }

    qint64 done = 0;
    QString name;
    const detail::RemoveWatch watch{stop, [&] {
                                        ++done;
                                        report(done, total, name);
                                    }};
    for (const Item& item : std::as_const(_items)) {
        if (cancelled())
            break;
        name = shown(item);
        const QString full = full_path(item);
        if (item.name.isEmpty()) {
            _errors.append(failure_line(full, EBUSY));  // the root folder
            continue;
        }
        const int fd = ::open(item.folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            _errors.append(failure_line(full, errno));
            continue;
        }
        const int e = detail::remove_at(fd, item.name, watch);
        ::close(fd);
        if (e == ECANCELED)
            break;
        if (e) {
            _errors.append(failure_line(full, e));
            continue;
        }
        _rows_done.append(full);
        drop_record_of(full);
    }
    report_now(done, std::max(done, total), name);
    if (_emptying)
        _drop_orphan_records();
}

void RemoveJob::_drop_orphan_records()
{
    const QString sample = trash_info_for(_files + QStringLiteral("/x"));
    if (sample.isEmpty())
        return;  // a Trash that keeps no records beside its items
    const QString record_folder = parent_of(sample);
    const QString root = parent_of(record_folder);
    QSet<QByteArray> asked;
    for (const Item& item : std::as_const(_items))
        asked.insert(item.name);
    const QByteArray suffix = ".trashinfo";
    const auto records = _list_names(record_folder);
    const qint64 now = static_cast<qint64>(now_seconds());
    for (const QByteArray& record : records.value_or(QList<QByteArray>())) {
        if (!record.endsWith(suffix))
            continue;
        const QByteArray item_name = record.chopped(suffix.size());
        if (lexists(enc(_files) + '/' + item_name))
            continue;
        const QByteArray record_path = enc(record_folder) + '/' + record;
        struct stat st {};
        if (::lstat(record_path.constData(), &st) != 0)
            continue;
        if (asked.contains(item_name) || now - st.st_mtim.tv_sec > ORPHAN_AGE_SECONDS)
            ::unlink(record_path.constData());
    }
    // The cache of folder sizes describes what was there.
    ::unlink(enc(root + QStringLiteral("/directorysizes")).constData());
}

namespace detail {

void set_change_time_hook(ChangeTimeHook hook) { g_change_time_hook = std::move(hook); }

int trash_listings() { return g_listings.load(std::memory_order_relaxed); }

}  // namespace detail

}  // namespace corvel
