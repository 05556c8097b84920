// The deep search: every name below a folder that contains a text, found
// by a job that walks the tree on its own thread and sends what it finds in
// batches. Paths travel as the bytes the file system gave, so a name that
// is not valid UTF-8 still names its file.
//
// The walk lists each folder once, in the order the file system gives,
// takes the entry types from the listing (a status is read only for an
// entry of unknown type, and for a link whose name matches, to tell whether
// it leads to a folder), and never enters a link. A match's own size and
// time are read by the walk, relative to its open folder. Nothing in the tree stops
// it: a folder that cannot be listed, one removed meanwhile, or one that is
// its own ancestor (a bind mount) is passed over without a report.
#pragma once

#include "fileops/job.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace corvel {

// Matches collected before a batch is sent.
inline constexpr int BATCH = 150;
// Matches after which the walk stops.
inline constexpr int DEFAULT_LIMIT = 5000;

// Folders never searched, nor anything below them: the system's indexes,
// caches and its second view of the start disk; on Linux also the kernel's
// own file systems (/proc, /sys, /dev).
const QStringList& SKIP_DIRS();

// Whether `folder` is one of `prefixes` or lies inside one. A prefix names a
// whole folder: "/dev" holds "/dev/shm", not "/devel".
bool skipped_folder(const QByteArray& folder, const QList<QByteArray>& prefixes);

// A match, and what the walk read of it when it found it: the entry's own
// size and modification time (a link's own), and whether it is a folder
// with links followed. A list shows it without asking the disk again.
struct SearchHit {
    QByteArray path;
    qint64 size = 0;       // 0 when the entry could not be read
    double modified = 0;   // seconds since the epoch, with the fraction; 0 likewise
    bool folder = false;
};

// The same read afresh from the entry at `path`.
SearchHit search_hit(const QByteArray& path);

// Whether the lower-cased `needle` occurs in the lower-cased name.
class NameMatch {
public:
    explicit NameMatch(const QString& needle);
    bool operator()(const char* name, qsizetype size) const;

private:
    QString _needle;
    QByteArray _ascii;  // the needle's bytes when it is plain ASCII
    bool _is_ascii = true;
};

class SearchWorker : public Job {
    Q_OBJECT
public:
    // The needle is lower-cased here.
    SearchWorker(const QString& root, const QString& needle, bool show_hidden = false,
                 int limit = DEFAULT_LIMIT, QObject* parent = nullptr);
    ~SearchWorker() override;

    // cancel() (any thread) ends the walk at its next entry; `done` still
    // comes.

    // Before start: these prefixes instead of SKIP_DIRS.
    void set_skip_dirs(const QStringList& prefixes);

    const QString& root() const { return _root; }
    const QString& needle() const { return _needle; }

Q_SIGNALS:
    // A batch of matches (absolute paths), in the order found.
    void found(const QList<SearchHit>& batch);
    // Sent exactly once, last; also after a stop.
    void done(int total, bool truncated);

protected:
    void run() override;

private:
    const QString _root;
    const QString _needle;
    const bool _show_hidden;
    const int _limit;
    QList<QByteArray> _skip;
};

}  // namespace corvel
