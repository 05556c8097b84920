// The Trash and Put Back: trashing, the Put Back book, the checks before an
// item leaves the Trash, restoring, and the job that erases for good.
#include "fileops/trash.h"

#include "fileops/copy_engine.h"
#include "fileops/remove.h"
#include "system/paths.h"
#include "system/safe_read.h"
#include "system/services.h"
#include "system/texts.h"

#include <QDateTime>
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

// How old a Trash record without its item must be before Empty Trash takes
// it for an orphan: another program writes the record first and moves its
// item in just after.
constexpr qint64 ORPHAN_AGE_SECONDS = 60;
// The largest .trashinfo file read.
constexpr qint64 MAX_INFO_BYTES = 65536;

QSettings store() { return QSettings(QStringLiteral("corvel"), QStringLiteral("corvel-explorer")); }

qint64 now_seconds()
{
    timespec ts {};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<qint64>(ts.tv_sec);
}

// Whether the parts of a path (between its separators) are all names: none
// empty, "." or "..".
bool clean_parts(const QByteArray& path)
{
    for (const QByteArray& part : path.split('/')) {
        if (part.isEmpty() || part == "." || part == "..")
            return false;
    }
    return true;
}

// The trusted origin a .trashinfo text records, as the bytes of a path,
// given the Trash root that holds the record; no value when the text is not
// a well-formed record or its path is not a clean one.
std::optional<QByteArray> origin_from_info(const QByteArray& text, const QString& trash_root)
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
    const QByteArray path = QByteArray::fromPercentEncoding(*raw);
    if (path.contains('\0'))
        return std::nullopt;
    if (path.startsWith('/')) {
        // Absolute, and already in its clean form: no "." or ".." parts,
        // no doubled or trailing separator, and not the root itself.
        if (!clean_parts(path.mid(1)))
            return std::nullopt;
        return path;
    }
    // Relative to the disk's top folder, which only a Trash on another disk
    // than the home's may record ($topdir/.Trash/$uid or $topdir/.Trash-$uid).
    const QString home_root = parent_of(TRASH());
    if (trash_root == home_root)
        return std::nullopt;
    const qsizetype mark = trash_root.lastIndexOf(QLatin1String("/.Trash"));
    if (mark < 0 || !clean_parts(path))
        return std::nullopt;
    return encode_path(trash_root.left(mark)) + '/' + path;
}

// When a .trashinfo text says the item was deleted (DeletionDate=, local
// time "YYYY-MM-DDThh:mm:ss"); invalid when it does not say or is garbled.
QDateTime deletion_date_in(const QByteArray& text)
{
    bool in_group = false;
    for (const QByteArray& line : text.split('\n')) {
        const QByteArray l = line.endsWith('\r') ? line.chopped(1) : line;
        if (l.startsWith('[')) {
            in_group = l == "[Trash Info]";
            continue;
        }
        if (in_group && l.startsWith("DeletionDate="))
            return QDateTime::fromString(QString::fromLatin1(l.mid(13)), Qt::ISODate);
    }
    return {};
}

// The text of a Trash record (a .trashinfo file, never through a link, never
// a pipe or a device); no value when it cannot be read or is far too large
// to be one.
std::optional<QByteArray> read_record(const QString& info)
{
    return read_small_file(info, MAX_INFO_BYTES, Links::refuse);
}

// What the record at `info` says the item came from (info/NAME.trashinfo:
// the Trash root is two levels up).
std::optional<QByteArray> origin_in(const QString& info)
{
    const std::optional<QByteArray> text = read_record(info);
    if (!text)
        return std::nullopt;
    return origin_from_info(*text, parent_of(parent_of(info)));
}

// Whether the entry at `path` is what `item` recorded (device, inode and
// size), links not followed; true when nothing was recorded.
bool same_entry(const QString& path, const TrashedItem& item)
{
    struct stat st {};
    if (::lstat(encode_path(path).constData(), &st) != 0)
        return false;
    return item.size < 0
        || (static_cast<quint64>(st.st_dev) == item.device && static_cast<quint64>(st.st_ino) == item.inode
            && static_cast<qint64>(st.st_size) == item.size);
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
    // Another disk mounted below is not entered: the removal leaves it too.
    const dev_t home = st.st_dev;
    const auto open_at = [&stack, home](int at, const char* n) {
        const int fd = ::openat(at, n, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return;
        struct stat here {};
        if (::fstat(fd, &here) != 0 || here.st_dev != home) {
            ::close(fd);
            return;
        }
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
        if (is_dot(n))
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

// ---- Moving to the Trash ------------------------------------------------------

TrashOutcome trash_paths(const QStringList& targets)
{
    TrashOutcome out;
    TrashResult moved = move_to_trash(targets);
    out.items = std::move(moved.moved);
    out.untrashable = std::move(moved.untrashable);
    out.failure = std::move(moved.failure);
    out.pairs.reserve(out.items.size());
    for (const TrashedItem& item : std::as_const(out.items))
        out.pairs.append({item.origin, item.trashed});
    remember_put_back(out.items);
    return out;
}

QString _trash_dir_for(const QString& path) { return trash_folder_for(absolute_path(path)); }

void forget_trash_record(const QString& item)
{
    const QString info = trash_record(item);
    if (info.isEmpty() || lexists(encode_path(item)))
        return;
    ::unlink(encode_path(info).constData());
}

QString trash_record(const QString& path)
{
    if (path.isEmpty() || !parent_of(absolute_path(path)).endsWith(QLatin1String("/files")))
        return {};
    return trash_info_for(path);
}

// ---- The Put Back book -------------------------------------------------------

QList<TrashedItem> _book()
{
    QSettings settings = store();
    const QVariant value = settings.value(BOOK_KEY);
    // Anything but a map of text to text was written by someone else: it
    // reads as an empty book and the next write replaces it whole.
    if (!value.isValid() || value.typeId() != QMetaType::QVariantMap)
        return {};
    const QVariantMap map = value.toMap();
    const QVariantMap marks = settings.value(BOOK_MARKS_KEY).toMap();
    QList<TrashedItem> book;
    book.reserve(map.size());
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        if (it.value().typeId() != QMetaType::QString)
            return {};
        TrashedItem entry;
        entry.trashed = it.key();
        entry.origin = it.value().toString();
        const QStringList mark = marks.value(it.key()).toString().split(QLatin1Char(' '));
        bool ok_dev = false, ok_ino = false, ok_size = false;
        if (mark.size() == 3) {
            entry.device = mark.at(0).toULongLong(&ok_dev);
            entry.inode = mark.at(1).toULongLong(&ok_ino);
            entry.size = mark.at(2).toLongLong(&ok_size);
        }
        if (!ok_dev || !ok_ino || !ok_size || entry.size < 0) {
            entry.device = entry.inode = 0;
            entry.size = -1;
        }
        book.append(entry);
    }
    return book;
}

void _save_book(const QList<TrashedItem>& book)
{
    QVariantMap map;
    QVariantMap marks;
    for (const TrashedItem& entry : book) {
        map.insert(entry.trashed, entry.origin);
        if (entry.size >= 0)
            marks.insert(entry.trashed, QStringLiteral("%1 %2 %3").arg(entry.device).arg(entry.inode).arg(entry.size));
    }
    QSettings settings = store();
    settings.setValue(BOOK_KEY, map);
    if (marks.isEmpty())
        settings.remove(BOOK_MARKS_KEY);
    else
        settings.setValue(BOOK_MARKS_KEY, marks);
    settings.sync();
}

namespace {

// The book's entries whose items are still in the Trash, at most
// BOOK_LIMIT, the oldest dropped first.
QList<TrashedItem> kept_entries(const QList<TrashedItem>& book)
{
    QList<TrashedItem> kept;
    kept.reserve(book.size());
    for (const TrashedItem& entry : book) {
        if (same_entry(entry.trashed, entry))
            kept.append(entry);
    }
    if (kept.size() > BOOK_LIMIT)
        kept.remove(0, kept.size() - BOOK_LIMIT);
    return kept;
}

}  // namespace

void remember_put_back(const QList<TrashedItem>& items)
{
    if (items.isEmpty())
        return;
    QList<TrashedItem> book = _book();
    QHash<QString, qsizetype> place;
    for (qsizetype i = 0; i < book.size(); ++i)
        place.insert(book.at(i).trashed, i);
    for (TrashedItem item : items) {
        item.trashed = absolute_path(item.trashed);
        item.origin = absolute_path(item.origin);
        if (auto it = place.constFind(item.trashed); it != place.constEnd()) {
            book[*it] = item;
        } else {
            place.insert(item.trashed, book.size());
            book.append(item);
        }
    }
    _save_book(kept_entries(book));
}

void prune_put_back()
{
    const QList<TrashedItem> book = _book();
    const QList<TrashedItem> kept = kept_entries(book);
    if (kept.size() != book.size())
        _save_book(kept);
}

QString put_back_path(const QString& trashed)
{
    const QString key = absolute_path(trashed);
    for (const TrashedItem& entry : _book()) {
        if (entry.trashed == key)
            return entry.origin;
    }
    return {};
}

QString no_longer_in_trash(const QString& name) { return name + QStringLiteral(" is no longer in the Trash"); }

std::optional<QByteArray> check_trashed(const TrashedItem& item)
{
    const QString trashed = absolute_path(item.trashed);
    if (!same_entry(trashed, item))
        return std::nullopt;
    const QString info = trash_record(trashed);
    if (info.isEmpty())
        return encode_path(absolute_path(item.origin));
    // A Trash that keeps records keeps one for every item in it.
    const std::optional<QByteArray> recorded = origin_in(info);
    if (!recorded || QFile::decodeName(*recorded) != absolute_path(item.origin))
        return std::nullopt;
    return recorded;
}

// ---- Taking items out of the Trash -------------------------------------------

std::optional<QByteArray> _recorded_origin_bytes(const QString& trashed)
{
    const QString info = trash_info_for(absolute_path(trashed));
    if (info.isEmpty())
        return std::nullopt;
    return origin_in(info);
}

std::optional<TrashRecordView> read_trash_record(const QString& trashed)
{
    const QString info = trash_info_for(absolute_path(trashed));
    if (info.isEmpty())
        return std::nullopt;
    const std::optional<QByteArray> text = read_record(info);
    if (!text)
        return std::nullopt;
    return TrashRecordView{origin_from_info(*text, parent_of(parent_of(info))), deletion_date_in(*text)};
}

std::optional<QString> _recorded_origin(const QString& trashed)
{
    const std::optional<QByteArray> bytes = _recorded_origin_bytes(trashed);
    if (!bytes)
        return std::nullopt;
    return QFile::decodeName(*bytes);
}

QString _restore_one(const QString& trashed, const QByteArray& target, QStringList& failures)
{
    const QString from = absolute_path(trashed);
    if (const int e = make_folders(parent_of(target), 0777)) {
        failures.append(failure_line(from, e));
        return {};
    }
    // A rename on one disk, else a copy checked before the original goes;
    // links move as links; a taken name gives "name (2)", never a
    // replacement.
    detail::CopyEngine engine({{}, [](qint64) {}, [](const QString&) {}, {}, false});
    QByteArray landed = target;
    QStringList lines;
    const bool ok = engine.transfer(encode_path(from), landed, false, Transfer::Move, lines);
    failures.append(lines);
    if (!ok)
        return {};
    forget_trash_record(from);
    return QFile::decodeName(landed);
}

RestoreResult restore_from_trash(const QStringList& targets, const QString& folder)
{
    RestoreResult result;
    QHash<QString, TrashedItem> book;
    if (folder.isEmpty()) {
        for (const TrashedItem& entry : _book())
            book.insert(entry.trashed, entry);
    }
    const QString into = folder.isEmpty() ? QString() : absolute_path(folder);
    for (const QString& target : targets) {
        const QString full = absolute_path(target);
        if (!lexists(encode_path(full))) {
            result.failures.append(no_longer_in_trash(last_name(full)));
            continue;
        }
        QByteArray place;
        if (!into.isEmpty()) {
            place = join_path(encode_path(into), encode_path(last_name(full)));
        } else if (const std::optional<QByteArray> recorded = _recorded_origin_bytes(full)) {
            place = *recorded;  // the record wins over the book
        } else if (trash_record(full).isEmpty() && book.contains(full)) {
            // A Trash without records: the book, while its entry still
            // fits the item.
            if (const std::optional<QByteArray> booked = check_trashed(book.value(full)))
                place = *booked;
        }
        if (place.isEmpty()) {
            result.without_record.append(target);
            continue;
        }
        const QString landed = _restore_one(full, place, result.failures);
        if (!landed.isEmpty())
            result.pairs.append({full, landed});
    }
    prune_put_back();
    return result;
}

std::optional<QString> make_home_trash()
{
    const QString files = TRASH();
    if (const int e = make_folders(encode_path(files), 0700))
        return errno_text(e);
    // A Trash that keeps records beside its items keeps them in a folder of
    // their own (on Linux info/ beside files/).
    const QString record = trash_info_for(files + QStringLiteral("/x"));
    if (!record.isEmpty()) {
        if (const int e = make_folders(encode_path(parent_of(record)), 0700))
            return errno_text(e);
    }
    return std::nullopt;
}

std::optional<QList<QByteArray>> _list_names(const QString& folder, int* err)
{
    const int fd = ::open(encode_path(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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
        if (!is_dot(n))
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
        _items.append({encode_path(parent_of(full)), encode_path(last_name(full))});
    }
}

RemoveJob::RemoveJob(const QString& files, const QList<QByteArray>& names, QObject* parent)
    : Job(ProgressUnit::entries, parent), _emptying(true), _files(absolute_path(files))
{
    const QByteArray folder = encode_path(_files);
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
    QStringList mounts;  // the mounts left in the item at hand
    detail::RemoveWatch watch;
    watch.stop = stop;
    watch.removed = [&] {
        ++done;
        report(done, total, name);
    };
    watch.mount_left = [&mounts](const QByteArray& path) {
        mounts.append(QFile::decodeName(path) + QStringLiteral(": ") + MOUNT_KEPT);
    };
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
        mounts.clear();
        const int e = detail::remove_at(fd, item.name, watch);
        ::close(fd);
        _errors += mounts;
        if (e == ECANCELED)
            break;
        if (e) {
            if (mounts.isEmpty() || e != EBUSY)
                _errors.append(failure_line(full, e));
            continue;
        }
        _rows_done.append(full);
        forget_trash_record(full);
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
        if (lexists(encode_path(_files) + '/' + item_name))
            continue;
        const QByteArray record_path = encode_path(record_folder) + '/' + record;
        struct stat st {};
        if (::lstat(record_path.constData(), &st) != 0)
            continue;
        if (asked.contains(item_name) || now - st.st_mtim.tv_sec > ORPHAN_AGE_SECONDS)
            ::unlink(record_path.constData());
    }
    // The cache of folder sizes describes what was there.
    ::unlink(encode_path(root + QStringLiteral("/directorysizes")).constData());
}

}  // namespace corvel
