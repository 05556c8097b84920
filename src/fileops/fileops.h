// Copy and move jobs: the plan with its one conflict question, the worker
// thread that moves bytes block by block with progress, and the permanent
// delete. Starting a job from a window (the checks, the question, the
// progress window) is in dialogs/file_jobs.h.
#pragma once

#include "fileops/job.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace corvel {

inline constexpr qint64 CHUNK = 1048576;  // bytes per block copied

// One row of a job: the item and the full path it will have in the destination.
struct PlanRow {
    QString source;
    QString target;
    // The user chose "Replace" for this row: what stood at the target before
    // the job may be replaced. Without it a taken name gives "name (2)".
    bool replace = false;
    friend bool operator==(const PlanRow&, const PlanRow&) = default;
};

enum class ConflictPolicy { replace, keep_both, skip };

// Asks how to treat names already taken in the destination: `text` and
// `details` are the question's text and informative text. No value means
// the user abandoned the job.
using ConflictAsk =
    std::function<std::optional<ConflictPolicy>(int count, const QString& text, const QString& details)>;

// The plan of a job, after asking once (through `ask`) about names already
// taken in `dest`; no value when the user cancels the question.
std::optional<QList<PlanRow>> build_plan(const QStringList& sources, const QString& dest, const ConflictAsk& ask);

// The sources that exist (links followed), made absolute, each once.
QStringList _existing_sources(const QStringList& sources);

// True when the folder `source` (not a link) is `dest`, or holds it at any
// depth, links on the way to `dest` resolved: a copy or move of it into
// `dest` would never end.
bool _into_itself(const QString& source, const QString& dest);

// The bytes of one item; a folder counts every file and link below it,
// without entering links. 0 when the item cannot be examined.
qint64 _entry_size(const QString& path);

// Deletes an item for good: a folder that is not a symbolic link with
// everything in it (links inside are removed, never followed), anything else
// alone. No value on success, else the system's description of the error
// (a folder may then be partly deleted).
std::optional<QString> _remove(const QString& path);

namespace detail {
// What a removal reports as it goes, and when it stops.
struct RemoveWatch {
    std::function<bool()> stop;     // tested before each entry; true stops the removal
    std::function<void()> removed;  // after each entry removed, folders included
};
// Deletes the entry `name` (bytes, one path component) of the open folder
// `dir_fd` as _remove does. Returns 0 or an errno value; ECANCELED when
// `watch` stopped it (what was removed by then is gone).
int remove_at(int dir_fd, const QByteArray& name, const RemoveWatch& watch = {});
}  // namespace detail

// Runs one planned job on its own thread. Progress counts bytes, of a total
// given, or (0) added up by the worker before the first row, so that the
// window never waits for a large tree to be measured. The rows done are the
// targets written, in plan order.
class FileOpWorker : public Job {
    Q_OBJECT
public:
    FileOpWorker(QList<PlanRow> plan, QString operation, qint64 total, QObject* parent = nullptr);
    ~FileOpWorker() override { wait(); }

    // The plan; once the job has ended, each row's target is where its item
    // went (a name taken meanwhile gives "name (2)").
    const QList<PlanRow>& plan() const { return _plan; }
    const QString& operation() const { return _operation; }
    // At least 1; read once the job has ended.
    qint64 total() const { return _total; }

Q_SIGNALS:
    void finished_job(const QStringList& written);

protected:
    void run() override;

private:
    void _emit();
    void _add(qint64 bytes);

    QList<PlanRow> _plan;
    const QString _operation;
    qint64 _total;
    qint64 _done = 0;
    QString _name;
};

namespace detail {
// Test hook: called on the worker thread before every block of a file.
using BlockHook = std::function<void(FileOpWorker* worker, const QString& name, qint64 done)>;
void set_block_hook(BlockHook hook);
}  // namespace detail

}  // namespace corvel
