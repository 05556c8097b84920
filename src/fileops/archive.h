// Zip archives: packing files and folders into one .zip, and unpacking a
// .zip into a new folder. Both jobs run on a worker thread of their own and
// count their progress in bytes; a cancelled job removes whatever it made.
// Member names read from an archive are vetted so that no entry can land
// outside the new folder, and nothing is ever written through a symbolic
// link. Starting them from a window (names of what they make, the progress
// window, the boxes) is in dialogs/file_jobs.h.
#pragma once

#include "fileops/archive_entry.h"
#include "fileops/job.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace corvel {

namespace zip {
inline constexpr int BAR_STEPS = corvel::BAR_STEPS;  // the progress bar runs from 0 to 1000
}  // namespace zip

// True when the extension is ".zip" (any case) and the path is an existing
// regular file, or a link to one.
bool is_archive(const QString& path);

// The files below one selected path, named relative to its parent folder.
QList<ArchiveEntry> _files_under(const QString& source);

// The safe relative path for a member name as stored, or no value when the
// name could reach outside the target folder.
std::optional<QString> _safe_member(const QString& name);

// The paths that exist (links not followed), made absolute.
QStringList _existing_items(const QStringList& sources);

// The archive a compression of `kept` (existing, absolute, at least one)
// makes: beside the first, named after it when it is alone ("report.pdf"
// gives "report.zip", the folder "Photos" gives "Photos.zip"), else
// "Archive.zip"; never a name that is taken.
QString _archive_path_for(const QStringList& kept);

// The sum of the entries' own sizes (links not followed), at least 1.
qint64 _entries_size(const QList<ArchiveEntry>& entries);

// The new folder an archive unpacks into: beside it, named after it without
// its last extension; never a name that is taken.
QString _folder_for_archive(const QString& zip_path);

// Packs the entries into a new archive. The rows done are the archive when
// one was made.
class ZipWorker : public Job {
    Q_OBJECT
public:
    ZipWorker(QList<ArchiveEntry> entries, QString zip_path, qint64 total, QObject* parent = nullptr);
    ~ZipWorker() override { wait(); }

    const QString& zip_path() const { return _zip_path; }

Q_SIGNALS:
    void finished_zip(const QString& made, const QStringList& errors);

protected:
    void run() override;

private:
    const QList<ArchiveEntry> _entries;
    const QString _zip_path;
    const qint64 _total;
    qint64 _done = 0;
};

// Unpacks an archive into a new folder. With a total of 0 the worker first
// reads the archive's directory and adds up the sizes itself (a directory of
// many entries takes a while); an archive that cannot be read fails with
// "Cannot read the zip:\n{reason}". The rows done are the folder when one
// was made.
class UnzipWorker : public Job {
    Q_OBJECT
public:
    UnzipWorker(QString zip_path, QString target, qint64 total = 0, QObject* parent = nullptr);
    ~UnzipWorker() override { wait(); }

    const QString& target() const { return _target; }

Q_SIGNALS:
    void finished_unzip(const QString& made, const QStringList& errors);

protected:
    void run() override;

private:
    void _end(const QString& made, const QStringList& errors);

    const QString _zip_path;
    const QString _target;
    qint64 _total;
    qint64 _done = 0;
};

}  // namespace corvel
