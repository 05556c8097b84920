// Zip archives: packing files and folders into one .zip beside them, and
// unpacking a .zip into a new folder beside it. Both jobs run on a worker
// thread of their own with a byte-counting progress dialog; Cancel removes
// whatever the job made. Member names read from an archive are vetted so that
// no entry can land outside the new folder, and nothing is ever written
// through a symbolic link.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <functional>
#include <optional>
#include <utility>

class QWidget;

namespace corvel {

namespace zip {
inline constexpr qint64 CHUNK = 1048576;  // bytes read and written per step
inline constexpr int BAR_STEPS = 1000;    // the progress bar runs from 0 to 1000
inline constexpr char ZIP_EXT[] = ".zip"; // the only archive kind handled
}  // namespace zip

// One file to pack: its full path on disk and its name inside the archive
// ("/" between parts, relative, the first part being the selected item).
struct ArchiveEntry {
    ArchiveEntry() = default;
    ArchiveEntry(QString path_, QString name_, QString problem_ = {})
        : path(std::move(path_)), name(std::move(name_)), problem(std::move(problem_))
    {
    }
    QString path;
    QString name;
    QString problem;  // why the file cannot be packed, found while listing
    friend bool operator==(const ArchiveEntry&, const ArchiveEntry&) = default;
};

// Called on the user-interface thread with the archive or folder made.
using ArchiveDone = std::function<void(const QString& made)>;

class ZipWorker;
class UnzipWorker;

// Packs `sources` into one new archive beside the first of them. Returns the
// running worker (a child of `parent`), or nullptr when no job was started.
ZipWorker* compress(QWidget* parent, const QStringList& sources, ArchiveDone on_done = {});

// Unpacks `zip_path` into a new folder beside it. Returns the running worker
// (a child of `parent`), or nullptr when no job was started.
UnzipWorker* extract(QWidget* parent, const QString& zip_path, ArchiveDone on_done = {});

// True when the extension is ".zip" (any case) and the path is an existing
// regular file, or a link to one.
bool is_archive(const QString& path);

// The files below one selected path, named relative to its parent folder.
QList<ArchiveEntry> _files_under(const QString& source);

// The safe relative path for a member name as stored, or no value when the
// name could reach outside the target folder.
std::optional<QString> _safe_member(const QString& name);

// A stored member name as text: UTF-8 when the bytes are valid UTF-8 (flagged
// or not, as common tools write them unflagged), else code page 437.
QString _decode_member_name(const QByteArray& raw);

class ZipWorker : public QThread {
    Q_OBJECT
public:
    ZipWorker(QList<ArchiveEntry> entries, QString zip_path, qint64 total, QObject* parent = nullptr);
    ~ZipWorker() override;

    void cancel() { _cancel.store(true); }
    const QString& zip_path() const { return _zip_path; }

Q_SIGNALS:
    void progress(qint64 done, qint64 total, const QString& name);
    void finished_zip(const QString& made, const QStringList& errors);

protected:
    void run() override;

private:
    const QList<ArchiveEntry> _entries;
    const QString _zip_path;
    const qint64 _total;
    qint64 _done = 0;
    std::atomic<bool> _cancel{false};
};

class UnzipWorker : public QThread {
    Q_OBJECT
public:
    UnzipWorker(QString zip_path, QString target, qint64 total, QObject* parent = nullptr);
    ~UnzipWorker() override;

    void cancel() { _cancel.store(true); }
    const QString& target() const { return _target; }

Q_SIGNALS:
    void progress(qint64 done, qint64 total, const QString& name);
    void finished_unzip(const QString& made, const QStringList& errors);

protected:
    void run() override;

private:
    const QString _zip_path;
    const QString _target;
    const qint64 _total;
    qint64 _done = 0;
    std::atomic<bool> _cancel{false};
};

}  // namespace corvel
