// The copy and move job: the worker thread that carries out a plan
// (transfer.h) row by row, moving bytes block by block with progress.
// Starting a job from a window (the checks, the question, the progress
// window) is in dialogs/file_jobs.h.
#pragma once

#include "fileops/job.h"
#include "fileops/transfer.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace corvel {

inline constexpr qint64 CHUNK = 1048576;  // bytes per block copied

// Runs one planned job on its own thread. The rows done are the targets
// written, in plan order.
//
// Progress: a move whose every row stays on its disk is a rename of each
// item, and counts items (no tree is walked, before or after). Any other job
// counts bytes, of a total given, or (0) added up by the worker before the
// first row, so that the window never waits for a large tree to be
// measured; only the rows that are copied are walked for it, and a row that
// is renamed counts its own size when it is done.
class FileOpWorker : public Job {
    Q_OBJECT
public:
    FileOpWorker(QList<PlanRow> plan, Transfer transfer, qint64 total, QObject* parent = nullptr);
    ~FileOpWorker() override { wait(); }

    // The plan; once the job has ended, each row's target is where its item
    // went (a name taken meanwhile gives "name (2)").
    const QList<PlanRow>& plan() const { return _plan; }
    Transfer transfer() const { return _transfer; }
    // At least 1; read once the job has ended.
    qint64 total() const { return _total; }

protected:
    void run() override;

private:
    struct Shape;
    static Shape _shape(QList<PlanRow> plan, Transfer transfer);
    FileOpWorker(Shape shape, Transfer transfer, qint64 total, QObject* parent);
    void _emit();
    void _add(qint64 bytes);

    QList<PlanRow> _plan;
    // What each row counts for in the progress: known before the job for a
    // row that a rename will carry out (1 item, or its own size in bytes),
    // -1 for a row whose tree the worker adds up.
    std::vector<qint64> _weights;
    const Transfer _transfer;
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
