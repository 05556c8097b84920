// The worker thread of a copy or move job, and the carrying out of one row
// of its plan: a rename where the disk allows it, else a copy (the tree
// walked here, each item's metadata in copy_data.cpp and a file's bytes in
// copy_bytes.cpp, its name placed as copy_names.cpp places it) and then the
// removal of what was moved, entry by entry, only while it is what was
// copied.
#include "fileops/copy_parts.h"
#include "fileops/copy_worker.h"
#include "fileops/remove.h"
#include "fileops/trash.h"

#include "system/folder_listing.h"
#include "system/paths.h"
#include "system/texts.h"

#include <QDir>
#include <QFileInfo>

#include <dirent.h>

#include <algorithm>
#include <cerrno>

namespace corvel {
namespace {

detail::BlockHook g_block_hook;

using namespace detail;

const QString HOLDS_SOURCE = QStringLiteral("the item it would replace holds it");
const QString NOT_UTF8 = QStringLiteral("the name is not valid UTF-8");
const QString INTO_ITSELF = QStringLiteral("a folder cannot be copied into itself");
const QString KEPT_CHANGED =
    QStringLiteral("the copy is complete but the original was kept, since it changed during the move");

// True when the selected item's name, which came as text, may stand for a
// name whose bytes are not valid UTF-8: its folder holds such a name that
// reads as the same text, so the bytes cannot tell which item was meant.
bool lossy_name(const QString& path)
{
    const QString name = last_name(path);
    if (!name.contains(QChar::ReplacementCharacter))
        return false;
    DIR* dir = ::opendir(parent_of(encode_path(path)).constData());
    if (!dir)
        return false;
    bool lossy = false;
    while (const dirent* e = ::readdir(dir)) {
        const QByteArray raw(e->d_name);
        if (!valid_utf8(raw) && QFile::decodeName(raw) == name) {
            lossy = true;
            break;
        }
    }
    ::closedir(dir);
    return lossy;
}

// True when the existing folder `holder` contains `path` at any depth,
// judged by device and inode of the resolved parents of `path`.
bool lies_inside(const QString& path, const struct stat& holder)
{
    const QString parent = QFileInfo(path).absolutePath();
    QString at = QFileInfo(parent).canonicalFilePath();
    if (at.isEmpty())
        return false;
    for (;;) {
        struct stat st {};
        if (::stat(encode_path(at).constData(), &st) == 0 && same_file(st, holder))
            return true;
        if (at == QLatin1String("/"))
            return false;
        at = parent_of(at);
    }
}

}  // namespace

namespace detail {

// ---- One row ---------------------------------------------------------------

bool CopyEngine::_fail(const QByteArray& rel, int err) { return _fail(rel, errno_text(err)); }

bool CopyEngine::_fail(const QByteArray& rel, const QString& reason)
{
    const QString name = rel.isEmpty() ? _top : _top + QLatin1Char('/') + QFile::decodeName(rel);
    _errors->append(name + QStringLiteral(": ") + reason);
    return false;
}

void CopyEngine::_moved(const QByteArray& s, const QByteArray& t, const struct stat& st)
{
    if (_recording)
        _copied.push_back({s, t, st.st_dev, st.st_ino, st.st_size, mtime_of(st), st.st_mode});
}

bool CopyEngine::transfer(const QString& source, QString& target, bool replace, Transfer kind, QStringList& errors)
{
    if (lossy_name(source)) {
        _errors = &errors;
        _top = last_name(source);
        return _fail({}, NOT_UTF8);
    }
    QByteArray t = encode_path(target);
    const bool ok = transfer(encode_path(source), t, replace, kind, errors);
    target = QFile::decodeName(t);
    return ok;
}

bool CopyEngine::transfer(const QByteArray& s, QByteArray& t, bool replace, Transfer kind, QStringList& errors)
{
    _errors = &errors;
    _top = QFile::decodeName(last_name(s));
    _recording = false;
    _copied.clear();
    const QString source = QFile::decodeName(s);
    struct stat src {};
    if (::lstat(s.constData(), &src) != 0)
        return _fail({}, errno);
    // Rows of one job mostly share their destination: it is looked at once.
    if (const QByteArray dest_folder = parent_of(t); dest_folder != _last_dest) {
        struct stat dest {};
        if (::stat(dest_folder.constData(), &dest) == 0) {
            _guarded.insert(key_of(dest));
            _last_dest = dest_folder;
        }
    }
    if (replace) {
        struct stat tgt {};
        if (::lstat(t.constData(), &tgt) == 0) {
            // The target is the source, a hard link to it, a link to it, or
            // the item a source link points to: replacing would destroy it.
            struct stat followed {};
            if (same_file(src, tgt))
                return _fail({}, SAME_FILE);
            if (::stat(s.constData(), &followed) == 0 && same_file(followed, tgt))
                return _fail({}, SAME_FILE);
            if (::stat(t.constData(), &followed) == 0 && same_file(followed, src))
                return _fail({}, SAME_FILE);
            // Replacing a folder that holds the source would take the source with it.
            if (S_ISDIR(tgt.st_mode) && lies_inside(source, tgt))
                return _fail({}, HOLDS_SOURCE);
        } else if (errno != ENOENT) {
            return _fail({}, errno);
        }
    }
    bool ok = false;
    if (kind == Transfer::Move) {
        ok = _move(s, t, replace, src);
    } else {
        QByteArray placed;
        _recording = _ctx.whole_or_nothing;
        ok = _copy_any(s, t, {}, replace, &placed);
        _recording = false;
        if (!placed.isEmpty())
            t = placed;
        if (_ctx.whole_or_nothing && (!ok || _cancelled())) {
            // A copy that failed or was cancelled midway leaves nothing.
            _remove_copies();
            ok = false;
        }
    }
    _copied.clear();
    return ok;
}

// A move: a rename where the disk allows it, else a copy and then the
// source's removal, entry by entry, of what is still as it was copied.
bool CopyEngine::_move(const QByteArray& s, QByteArray& t, bool replace, const struct stat& src)
{
    struct stat old {};
    const bool taken = replace && ::lstat(t.constData(), &old) == 0;

    if (taken && !S_ISDIR(old.st_mode) && !S_ISDIR(src.st_mode)) {
        // One item over another: a rename swaps them in one step.
        if (::rename(s.constData(), t.constData()) == 0)
            return true;
        _recording = true;
        QByteArray placed;
        const bool ok = _copy_any(s, t, {}, true, &placed);
        _recording = false;
        if (!ok || _cancelled())
            return false;  // the old item is replaced only by a whole copy
        return _remove_sources(s);
    }

    // A folder replaced, or replacing: the old item steps aside under a
    // hidden name and goes only once the new one stands in its place.
    QByteArray aside;
    if (taken) {
        int e = EEXIST;
        for (int i = 0; i < TEMP_TRIES && e == EEXIST; ++i) {
            aside = temp_beside(t);
            e = rename_noreplace(t, aside);
        }
        if (e)
            return _fail({}, e);
    }
    const auto put_back = [&] {
        if (!taken)
            return;
        for (int n = 1; n <= MAX_NUMBER; ++n)
            if (rename_noreplace(aside, name_at(t, n)) != EEXIST)
                return;
    };
    // The old item, replaced: a failure to remove it leaves it under its
    // hidden name, and the user hears of it.
    const auto drop_aside = [&] {
        if (!taken)
            return;
        if (const std::optional<QString> err = _remove(decode_name(aside.constData(), aside.size())))
            _fail({}, QStringLiteral("the item it replaced stays as ") + shown_text(QFile::decodeName(last_name(aside)))
                          + QStringLiteral(": ") + *err);
    };

    int e = 0;
    for (int n = 1; n <= MAX_NUMBER; ++n) {
        const QByteArray candidate = name_at(t, n);
        e = rename_noreplace(s, candidate);
        if (e == 0) {
            t = candidate;
            drop_aside();
            return true;
        }
        if (e != EEXIST && e != ENOTEMPTY)
            break;
    }
    if (e == EEXIST || e == ENOTEMPTY) {
        put_back();
        return _fail({}, e);
    }

    // Another disk, or no right to rename: copy, then remove the source.
    _recording = true;
    QByteArray placed;
    const bool ok = _copy_any(s, t, {}, false, &placed);
    _recording = false;
    if (!placed.isEmpty())
        t = placed;
    if (!ok || (_cancelled() && (taken || _ctx.whole_or_nothing))) {
        // Not complete: only what this row made goes, and the old item comes
        // back. A plain move cancelled midway keeps what it copied.
        if (!_cancelled() || taken || _ctx.whole_or_nothing)
            _remove_copies();
        put_back();
        return false;
    }
    if (_cancelled())
        return false;  // the copy stays, as does the source
    const bool removed = _remove_sources(s);
    drop_aside();
    return removed;
}

// Removes the copied source entries, children before their folders, each
// only if it is still the entry that was copied (device, inode, size and
// modification time); a folder goes only once it is empty.
bool CopyEngine::_remove_sources(const QByteArray& top)
{
    bool all = true;
    QSet<QByteArray> holding;  // folders that keep something
    const auto rel_of = [&](const QByteArray& path) {
        return path.size() > top.size() ? path.mid(top.size() + 1) : QByteArray();
    };
    const auto keep = [&](const QByteArray& path) {
        all = false;
        holding.insert(parent_of(path));
    };
    // Folders on another mount than the one the source lies in (a disk, a
    // share or a bind mount inside it) stay with everything in them: their
    // copies were made, but the removal never reaches into another disk.
    QList<QByteArray> mounts;
    MountKey home;
    if (mount_key(AT_FDCWD, parent_of(top).constData(), home)) {
        for (const Moved& m : _copied) {
            if (!S_ISDIR(m.mode))
                continue;
            const bool inside = std::any_of(mounts.cbegin(), mounts.cend(), [&](const QByteArray& at) {
                return m.source.startsWith(at + '/');
            });
            MountKey key;
            if (!inside && mount_key(AT_FDCWD, m.source.constData(), key) && key.differs(home))
                mounts.append(m.source);
        }
    }
    const auto on_mount = [&](const QByteArray& path) {
        return std::any_of(mounts.cbegin(), mounts.cend(),
                           [&](const QByteArray& at) { return path == at || path.startsWith(at + '/'); });
    };
    for (auto it = _copied.crbegin(); it != _copied.crend(); ++it) {
        const Moved& m = *it;
        if (!mounts.isEmpty() && on_mount(m.source)) {
            if (mounts.contains(m.source)) {
                keep(m.source);
                _fail(rel_of(m.source), MOUNT_KEPT);
            }
            continue;
        }
        if (S_ISDIR(m.mode)) {
            if (::rmdir(m.source.constData()) == 0)
                continue;
            const int e = errno;
            keep(m.source);
            if (holding.contains(m.source))
                continue;  // what it keeps has its own line
            if (e != ENOTEMPTY && e != EEXIST) {
                _fail(rel_of(m.source), e);
                continue;
            }
            // Every entry that was copied has gone: what is left arrived
            // during the move.
            QStringList added;
            if (DIR* dir = ::opendir(m.source.constData())) {
                while (const dirent* d = ::readdir(dir)) {
                    const char* n = d->d_name;
                    if (!is_dot(n))
                        added.append(QFile::decodeName(QByteArray(n)));
                }
                ::closedir(dir);
            }
            added.sort();
            QString what = added.mid(0, 3).join(QStringLiteral(", "));
            if (added.size() > 3)
                what += QStringLiteral(" and %1 more").arg(added.size() - 3);
            _fail(rel_of(m.source), QStringLiteral("the copy is complete but the original was kept, since ") + what
                                        + QStringLiteral(" appeared in it during the move"));
            continue;
        }
        struct stat now {};
        if (::lstat(m.source.constData(), &now) != 0) {
            if (errno == ENOENT)
                continue;  // gone already
            keep(m.source);
            _fail(rel_of(m.source), errno);
            continue;
        }
        const timespec mt = mtime_of(now);
        if (now.st_dev != m.dev || now.st_ino != m.ino || now.st_size != m.size || mt.tv_sec != m.mtime.tv_sec
            || mt.tv_nsec != m.mtime.tv_nsec) {
            keep(m.source);
            _fail(rel_of(m.source), KEPT_CHANGED);
            continue;
        }
        if (::unlink(m.source.constData()) != 0) {
            keep(m.source);
            _fail(rel_of(m.source), errno);
        }
    }
    return all;
}

// Takes away what this row made, never anything else: its files, and its
// folders once they are empty.
void CopyEngine::_remove_copies()
{
    for (auto it = _copied.crbegin(); it != _copied.crend(); ++it) {
        if (S_ISDIR(it->mode))
            (void)::rmdir(it->target.constData());
        else
            (void)::unlink(it->target.constData());
    }
    _copied.clear();
}

bool CopyEngine::_copy_any(const QByteArray& s, const QByteArray& t, const QByteArray& rel, bool replace,
                           QByteArray* placed)
{
    struct stat st {};
    if (::lstat(s.constData(), &st) != 0)
        return _fail(rel, errno);
    if (S_ISDIR(st.st_mode)) {
        if (_guarded.contains(key_of(st)))
            return _fail(rel, INTO_ITSELF);
        return _copy_tree(s, t, rel, replace, st, placed);
    }
    if (S_ISLNK(st.st_mode))
        return _copy_link(s, t, rel, replace, st, placed);
    if (!S_ISREG(st.st_mode)) {
        if (!_copy_special(t, rel, replace, st, placed))
            return false;
        _moved(s, *placed, st);
        return true;
    }
    // The file is copied from what was opened, whatever the name holds
    // meanwhile; O_NONBLOCK, as a pipe may have taken its place.
    Fd in(::open(s.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (in.fd < 0)
        return _fail(rel, errno);
    if (::fstat(in.fd, &st) != 0)
        return _fail(rel, errno);
    if (!S_ISREG(st.st_mode))
        return _fail(rel, QStringLiteral("it changed while it was copied"));
    return _copy_file(s, t, rel, replace, in.fd, st, placed);
}

bool CopyEngine::_copy_tree(const QByteArray& s, const QByteArray& t, const QByteArray& rel, bool replace,
                            const struct stat& st, QByteArray* placed)
{
    // The names first. Files are then copied relative to the two open
    // folders; the subfolders come after, once both are closed, so that a
    // deep tree never holds more than a few folders open.
    struct Entry {
        QByteArray name;
        unsigned char type;
    };
    std::vector<Entry> entries;
    Xattrs attrs;
    DIR* dir = nullptr;
    {
        const int fd = ::open(s.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return _fail(rel, errno);
        if (const int e = read_xattrs(fd, attrs)) {
            ::close(fd);
            return _fail(rel, e);
        }
        dir = ::fdopendir(fd);
        if (!dir) {
            const int e = errno;
            ::close(fd);
            return _fail(rel, e);
        }
        for (;;) {
            errno = 0;
            const dirent* entry = ::readdir(dir);
            if (!entry)
                break;
            const char* n = entry->d_name;
            if (is_dot(n))
                continue;
            unsigned char type = entry->d_type;
            if (type == DT_UNKNOWN) {
                struct stat es {};
                if (::fstatat(::dirfd(dir), n, &es, AT_SYMLINK_NOFOLLOW) == 0)
                    type = S_ISDIR(es.st_mode) ? DT_DIR : S_ISREG(es.st_mode) ? DT_REG : DT_UNKNOWN;
            }
            entries.push_back({QByteArray(n), type});
        }
        const int e = errno;
        if (e) {
            ::closedir(dir);
            return _fail(rel, e);
        }
    }
    struct DirCloser {
        DIR*& d;
        ~DirCloser()
        {
            if (d)
                ::closedir(d);
        }
    } close_source{dir};

    QByteArray at = t;
    bool merge = false;
    struct stat old {};
    if (replace && ::lstat(t.constData(), &old) == 0) {
        if (S_ISDIR(old.st_mode)) {
            if (same_file(old, st))
                return _fail(rel, SAME_FILE);
            merge = true;  // "Replace" copies the entries into the folder there
        } else if (S_ISLNK(old.st_mode)) {
            // Never copy into a folder through a link: the link itself goes.
            if (::unlink(t.constData()) != 0)
                return _fail(rel, errno);
        } else {
            return _fail(rel, ENOTDIR);
        }
    }
    if (!merge) {
        const mode_t mode = (st.st_mode & 07777) | S_IRWXU;
        bool made = false;
        for (int n = 1; n <= MAX_NUMBER && !made; ++n) {
            at = name_at(t, n);
            if (::mkdir(at.constData(), mode) == 0) {
                made = true;
            } else if (errno == ENOENT && rel.isEmpty() && n == 1) {
                (void)make_folders(parent_of(t));
                made = ::mkdir(at.constData(), mode) == 0;
                if (!made && errno != EEXIST)
                    return _fail(rel, errno);
            } else if (errno != EEXIST) {
                return _fail(rel, errno);
            }
        }
        if (!made)
            return _fail(rel, EEXIST);
    }
    *placed = at;
    if (!merge) {
        struct stat made {};
        if (::lstat(at.constData(), &made) == 0)
            _guarded.insert(key_of(made));
        _moved(s, at, st);
    }

    bool ok = true;
    {
        Fd to(::open(at.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (to.fd < 0)
            return _fail(rel, errno);
        for (const Entry& entry : entries) {
            if (entry.type == DT_DIR)
                continue;
            if (_cancelled())
                return false;
            const QByteArray child_rel = rel.isEmpty() ? entry.name : rel + '/' + entry.name;
            const QByteArray from = join_path(s, entry.name);
            QByteArray child;
            if (entry.type == DT_REG) {
                Fd in(::openat(::dirfd(dir), entry.name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
                struct stat fs {};
                if (in.fd >= 0 && ::fstat(in.fd, &fs) == 0 && S_ISREG(fs.st_mode)) {
                    ok = _copy_file(from, join_path(at, entry.name), child_rel, merge, in.fd, fs, &child, to.fd) && ok;
                    continue;
                }
                // Not a file any more: looked at again below.
            }
            ok = _copy_any(from, join_path(at, entry.name), child_rel, merge, &child) && ok;
        }
    }
    ::closedir(dir);
    dir = nullptr;
    for (const Entry& entry : entries) {
        if (entry.type != DT_DIR)
            continue;
        if (_cancelled())
            return false;
        const QByteArray child_rel = rel.isEmpty() ? entry.name : rel + '/' + entry.name;
        QByteArray child;
        ok = _copy_any(join_path(s, entry.name), join_path(at, entry.name), child_rel, merge, &child) && ok;
    }
    if (_cancelled())
        return false;
    Fd fd(::open(at.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.fd < 0)
        return _fail(rel, errno);
    int e = copy_owner_and_mode(fd.fd, st);
    if (!e && !attrs.empty())
        e = write_xattrs(fd.fd, attrs);
    if (!e)
        e = copy_times(fd.fd, st);
    if (e)
        return _fail(rel, e);
    return ok;
}

}  // namespace detail

// ---- The worker ------------------------------------------------------------

namespace detail {
void set_block_hook(BlockHook hook) { g_block_hook = std::move(hook); }
}  // namespace detail

struct FileOpWorker::Shape {
    QList<PlanRow> plan;
    std::vector<qint64> weights;
    ProgressUnit unit = ProgressUnit::bytes;
};

// A row of a move whose item lies on the disk of its destination folder will
// be a rename: it is never walked, and counts as one item, or in a job that
// counts bytes, as its own size (a folder as nothing). A few stats per row,
// of which the destination's once per folder.
FileOpWorker::Shape FileOpWorker::_shape(QList<PlanRow> plan, Transfer transfer)
{
    Shape out;
    out.weights.assign(static_cast<size_t>(plan.size()), -1);
    bool all_renamed = transfer == Transfer::Move && !plan.isEmpty();
    if (transfer == Transfer::Move) {
        QByteArray folder;
        struct stat into {};
        bool into_known = false;
        for (qsizetype i = 0; i < plan.size(); ++i) {
            const QByteArray to = parent_of(encode_path(plan[i].target));
            if (to != folder) {
                folder = to;
                into_known = ::stat(folder.constData(), &into) == 0;
            }
            struct stat st {};
            if (into_known && ::lstat(encode_path(plan[i].source).constData(), &st) == 0 && st.st_dev == into.st_dev)
                out.weights[static_cast<size_t>(i)] = S_ISDIR(st.st_mode) ? 0 : st.st_size;
            else
                all_renamed = false;
        }
    }
    if (all_renamed) {
        out.unit = ProgressUnit::entries;
        std::fill(out.weights.begin(), out.weights.end(), 1);
    }
    out.plan = std::move(plan);
    return out;
}

FileOpWorker::FileOpWorker(QList<PlanRow> plan, Transfer transfer, qint64 total, QObject* parent)
    : FileOpWorker(_shape(std::move(plan), transfer), transfer, total, parent)
{
}

FileOpWorker::FileOpWorker(Shape shape, Transfer transfer, qint64 total, QObject* parent)
    : Job(shape.unit, parent),
      _plan(std::move(shape.plan)),
      _weights(std::move(shape.weights)),
      _transfer(transfer),
      _total(total)
{
    // Folders are copied level by level on the stack; give deep trees room
    // (secondary threads on macOS get only 512 KiB by default).
    setStackSize(8 * 1024 * 1024);
}

void FileOpWorker::_emit() { report(_done, _total, _name); }

void FileOpWorker::_add(qint64 bytes)
{
    _done += bytes;
    _emit();
}

void FileOpWorker::run()
{
    const bool items = unit() == ProgressUnit::entries;
    if (_total <= 0) {
        // Sizes are added up here rather than before the job: a large tree
        // takes a while, and the window does not wait for it. Only the rows
        // that are copied are walked.
        qint64 total = 0;
        for (size_t i = 0; i < _weights.size(); ++i) {
            if (cancelled())
                break;
            if (_weights[i] < 0)
                _weights[i] = _entry_size(_plan[static_cast<qsizetype>(i)].source);
            total += _weights[i];
        }
        _total = std::max<qint64>(total, 1);
    }
    detail::CopyEngine engine({
        [this] { return cancelled(); },
        [this, items](qint64 bytes) {
            if (!items)
                _add(bytes);
        },
        [this](const QString& name) { _name = name; },
        [this] {
            if (g_block_hook)
                g_block_hook(this, _name, _done);
        },
    });
    QStringList written;
    qint64 through = 0;  // what the rows up to this one count for
    for (qsizetype i = 0; i < _plan.size(); ++i) {
        if (cancelled())
            break;
        PlanRow& row = _plan[i];
        _name = last_name(row.source);
        _emit();
        const qsizetype lines = _errors.size();
        if (engine.transfer(row.source, row.target, row.replace, _transfer, _errors)) {
            if (!cancelled())
                written.append(row.target);
            if (_transfer == Transfer::Move)
                forget_trash_record(row.source);  // moved out of a Trash: its record goes too
        } else if (!cancelled() && _errors.size() == lines) {
            _errors.append(failure_line(row.source, EIO));  // never fail without a word
        }
        // A renamed row counts at once; a copied one has counted its blocks.
        through += std::max<qint64>(_weights[static_cast<size_t>(i)], 0);
        if (_done < through) {
            _done = through;
            _emit();
        }
    }
    _done = _total;
    report_now(_done, _total, _name);
    _rows_done = written;
}

}  // namespace corvel
