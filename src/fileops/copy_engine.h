// The copy and move engine under FileOpWorker: one plan row at a time, on
// byte paths, writing every file under a temporary name and renaming it into
// place, never replacing a name it was not told to replace, and removing a
// moved source only once it is known to be what was copied.
#pragma once

#include "fileops/transfer.h"

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <fcntl.h>
#include <sys/stat.h>

#include <functional>
#include <vector>

namespace corvel::detail {

// What the engine needs from the job that runs it.
struct CopyContext {
    std::function<bool()> cancelled;                 // the job's Cancel flag
    std::function<void(qint64 bytes)> add;           // bytes done (one call per block)
    std::function<void(const QString& name)> named;  // the file now being copied
    std::function<void()> before_block;              // before every block of a file
    // An item is carried out whole or not at all: a copy or a move to
    // another disk that is cancelled midway takes away what it made, and
    // the source stays as it was (an undo or redo leaves nothing half done).
    bool whole_or_nothing = false;
};

// Test hook: stands in for the kernel's copy_file_range (the same arguments
// and answer, errno on failure) for every piece of every file, so that a
// test can watch the pieces or have the kernel refuse. Set only while no
// job runs.
using CopyRangeHook = std::function<ssize_t(int in, off_t* from, int out, off_t* to, size_t len)>;
void set_copy_range_hook(CopyRangeHook hook);

// A file's identity as the engine remembers it.
struct FileKey {
    dev_t dev = 0;
    ino_t ino = 0;
    friend bool operator==(const FileKey&, const FileKey&) = default;
};
inline size_t qHash(const FileKey& k, size_t seed = 0) noexcept
{
    return ::qHash(static_cast<quint64>(k.dev), seed) ^ ::qHash(static_cast<quint64>(k.ino), seed);
}

class CopyEngine {
public:
    explicit CopyEngine(CopyContext context) : _ctx(std::move(context)) {}

    // Carries out one row: `source` to `target`, as a move or a copy,
    // replacing what is at `target` only when `replace` is set (the user's
    // answer for this row); a taken name otherwise gives "name (2)" and so
    // on. `target` becomes the path the item has now. Each failure adds one
    // line to `errors`, naming the entry by its path below the row's item.
    // True when the whole item arrived (and, for a move, left its place).
    bool transfer(const QString& source, QString& target, bool replace, Transfer kind, QStringList& errors);
    // The same on byte paths, for a name that text cannot carry.
    bool transfer(const QByteArray& source, QByteArray& target, bool replace, Transfer kind, QStringList& errors);

private:
    struct Moved {
        QByteArray source;  // the entry that was copied
        QByteArray target;  // where its copy is
        dev_t dev;
        ino_t ino;
        off_t size;
        timespec mtime;
        mode_t mode;
    };

    bool _move(const QByteArray& s, QByteArray& t, bool replace, const struct stat& src);
    bool _copy_any(const QByteArray& s, const QByteArray& t, const QByteArray& rel, bool replace,
                   QByteArray* placed);
    bool _copy_tree(const QByteArray& s, const QByteArray& t, const QByteArray& rel, bool replace,
                    const struct stat& st, QByteArray* placed);
    // `dir`, when given, is the open folder that holds `t`.
    bool _copy_file(const QByteArray& s, const QByteArray& t, const QByteArray& rel, bool replace,
                    int in, const struct stat& st, QByteArray* placed, int dir = AT_FDCWD);
    bool _copy_link(const QByteArray& s, const QByteArray& t, const QByteArray& rel, bool replace,
                    const struct stat& st, QByteArray* placed);
    bool _copy_special(const QByteArray& t, const QByteArray& rel, bool replace, const struct stat& st,
                       QByteArray* placed);
    bool _link_again(const QByteArray& t, const QByteArray& rel, bool replace, const struct stat& st,
                     QByteArray* placed, bool* linked, int dir);
    bool _place(const QByteArray& made, const QByteArray& t, const QByteArray& rel, bool replace, QByteArray* placed,
                int dir = AT_FDCWD);
    bool _data(int in, int out, const struct stat& st, const QByteArray& rel);
    bool _remove_sources(const QByteArray& s);
    void _remove_copies();
    void _moved(const QByteArray& s, const QByteArray& t, const struct stat& st);
    bool _fail(const QByteArray& rel, int err);
    bool _fail(const QByteArray& rel, const QString& reason);
    bool _cancelled() const { return _ctx.cancelled && _ctx.cancelled(); }

    CopyContext _ctx;
    QStringList* _errors = nullptr;
    QString _top;        // the row item's name: the first part of every failure line
    bool _recording = false;  // a move that fell back to copying
    std::vector<Moved> _copied;
    // The first copy of every source file with more than one link, so that
    // further links of it become links again; within one job.
    struct Linked {
        QByteArray copy;   // where the first copy is
        FileKey copy_key;  // ...and what it is
        off_t size;        // the source as it was copied
        timespec mtime;
    };
    QHash<FileKey, Linked> _links;
    // The destination folders and every folder this job made: a source folder
    // that is one of them (reached through a bind mount, say) is never copied
    // into itself.
    QSet<FileKey> _guarded;
    QByteArray _last_dest;  // the destination folder last added to _guarded
};

}  // namespace corvel::detail
