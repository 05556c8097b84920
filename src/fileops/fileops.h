// Copy and move jobs: planning with one conflict question, a worker thread
// that moves bytes block by block with progress, and the permanent delete.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <functional>
#include <optional>

class QWidget;

namespace corvel {

inline constexpr qint64 CHUNK = 1048576;  // bytes per block copied
inline constexpr int BAR_STEPS = 1000;    // the progress bar runs 0..BAR_STEPS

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

// The questions a job asks the user. The default implementation shows
// message boxes; tests install their own answers with set_job_questions.
class JobQuestions {
public:
    virtual ~JobQuestions() = default;
    // The conflict question: `text` and `details` are the box's text and
    // informative text. No value means the user abandoned the job.
    virtual std::optional<ConflictPolicy> ask_conflict(QWidget* window, int count, const QString& text,
                                                       const QString& details);
    // A warning box (refused job, failures at the end).
    virtual void warn(QWidget* window, const QString& title, const QString& text);
};

// Installs `questions` for every later job (not owned); nullptr restores the boxes.
void set_job_questions(JobQuestions* questions);

// Called with the written targets, the plan rows whose target was written
// (in plan order) and the operation, on the user-interface thread.
using JobDone = std::function<void(const QStringList& written, const QList<PlanRow>& done_plan,
                                   const QString& operation)>;

class FileOpWorker;

// Starts a "copy" or "move" job of `sources` into the folder `dest` and returns
// at once with its worker, or nullptr when the job was refused or planned to
// nothing (then `on_done` is never called). `on_done` runs when the job has
// ended, as long as `window` still exists.
FileOpWorker* run_job(QWidget* window, const QStringList& sources, const QString& dest,
                      const QString& operation, JobDone on_done = {});

// The plan of a job, after asking once about names already taken in `dest`;
// no value when the user cancels the question.
std::optional<QList<PlanRow>> build_plan(QWidget* window, const QStringList& sources, const QString& dest);

// The bytes of one item; a folder counts every file and link below it,
// without entering links. 0 when the item cannot be examined.
qint64 _entry_size(const QString& path);

// Deletes an item for good: a folder that is not a symbolic link with
// everything in it (links inside are removed, never followed), anything else
// alone. No value on success, else the system's description of the error
// (a folder may then be partly deleted).
std::optional<QString> _remove(const QString& path);

// "{title}\n{name}\n{done} of {whole}" and the bar value of a job's progress.
QString progress_label(const QString& title, const QString& name, qint64 done, qint64 whole);
int bar_value(qint64 done, qint64 whole);

// Runs one planned job on its own thread. It is never parented to a window:
// a job outlives the window that started it, and the program waits for
// running jobs before it exits.
class FileOpWorker : public QThread {
    Q_OBJECT
public:
    FileOpWorker(QList<PlanRow> plan, QString operation, qint64 total, QObject* parent = nullptr);
    ~FileOpWorker() override;

    void cancel();
    bool cancelled() const { return _cancelled.load(std::memory_order_relaxed); }
    // The failure lines; read once `finished_job` has arrived.
    const QStringList& errors() const { return _errors; }
    // The plan; once the job has ended, each row's target is where its item
    // went (a name taken meanwhile gives "name (2)").
    const QList<PlanRow>& plan() const { return _plan; }
    const QString& operation() const { return _operation; }
    qint64 total() const { return _total; }

Q_SIGNALS:
    void progress(qint64 done, qint64 whole, const QString& name);
    void finished_job(const QStringList& written);

protected:
    void run() override;

private:
    void _emit();
    void _add(qint64 bytes);

    QList<PlanRow> _plan;
    const QString _operation;
    const qint64 _total;
    qint64 _done = 0;
    std::atomic<bool> _cancelled{false};
    QString _name;
    QStringList _errors;
};

namespace detail {
// Test hook: called on the worker thread before every block of a file.
using BlockHook = std::function<void(FileOpWorker* worker, const QString& name, qint64 done)>;
void set_block_hook(BlockHook hook);
// Number of jobs whose end handling has not run yet.
int running_jobs();
}  // namespace detail

}  // namespace corvel
