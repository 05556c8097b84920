// The base of every background job: a thread that does one piece of work,
// can be cancelled, reports its progress and ends with a result. A job never
// shows a widget and never asks the user anything; the window side
// (dialogs/job_runner.h) gives it a progress window, shows its failures and
// keeps it alive past its window.
//
// How a new kind of work plugs in:
//  1. Derive a class from Job. Give its constructor everything the work needs
//     (fixed before the thread starts) and the unit its progress counts in:
//     bytes (the label shows size text) or entries (plain counts).
//  2. Write run(). Test cancelled() (or pass `_cancel` down) before each item
//     and each block; call report(done, total, name) as often as is handy,
//     since reports are coalesced here; add each failure as a line to
//     `_errors` (failure_line() in system/texts.h) and each finished row to
//     `_rows_done`. A job that has more to say (batches of matches, a
//     message, counts) adds its own members or signals, read or received on
//     the user-interface thread.
//  3. Start it with start_job() from the user-interface thread. That is all:
//     the runner shows the progress window (or none), connects Cancel,
//     shows the failure lines at the end, runs the completion handler while
//     the owner exists, and waits for the job at quit.
// The runner never deletes a job that runs. A job made and run outside it
// (a test, a benchmark) must have ended before it is deleted; ~Job waits for
// the thread, but only after a subclass's own members are gone, so each kind
// waits in its own destructor as well.
#pragma once

#include <QMutex>
#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <chrono>
#include <functional>

namespace corvel {

inline constexpr int BAR_STEPS = 1000;  // the progress bar runs 0..BAR_STEPS
inline constexpr int REPORT_MS = 50;    // a job sends a progress report at most this often

// What a job's progress counts.
enum class ProgressUnit { bytes, entries };

// "{title}\n{name}\n{done} of {whole}": size text for bytes, plain numbers
// for entries.
QString progress_label(const QString& title, const QString& name, qint64 done, qint64 whole,
                       ProgressUnit unit = ProgressUnit::bytes);
// The smaller of BAR_STEPS and done * BAR_STEPS / max(whole, 1).
int bar_value(qint64 done, qint64 whole);

// The latest progress of a job; `serial` grows with every report.
struct JobProgress {
    qint64 done = 0;
    qint64 total = 0;
    QString name;
    quint64 serial = 0;
};

class Job : public QThread {
    Q_OBJECT
public:
    explicit Job(ProgressUnit unit = ProgressUnit::bytes, QObject* parent = nullptr);
    // Waits for the thread (see above).
    ~Job() override;

    // Any thread. The work stops at its next test.
    void cancel() { _cancel.store(true, std::memory_order_relaxed); }
    bool cancelled() const { return _cancel.load(std::memory_order_relaxed); }
    ProgressUnit unit() const { return _unit; }

    // Any thread: the latest report, sent or not.
    JobProgress latest_progress() const;

    // The result; complete once the thread has finished.
    const QStringList& rows_done() const { return _rows_done; }
    const QStringList& errors() const { return _errors; }

Q_SIGNALS:
    // The latest progress, at most every REPORT_MS milliseconds, and always
    // once more when the work sends its last report.
    void progress(qint64 done, qint64 total, const QString& name);

protected:
    // Worker thread: records the progress and sends it when REPORT_MS have
    // passed since the last report sent.
    void report(qint64 done, qint64 total, const QString& name);
    // Worker thread: records the progress and sends it now (the last report).
    void report_now(qint64 done, qint64 total, const QString& name);

    std::atomic<bool> _cancel{false};
    QStringList _rows_done;
    QStringList _errors;

private:
    void _record(qint64 done, qint64 total, const QString& name);

    const ProgressUnit _unit;
    mutable QMutex _latest_lock;
    JobProgress _latest;
    std::chrono::steady_clock::time_point _last_sent{};
    bool _sent_any = false;
};

namespace detail {
// Test hook: called on the worker thread with every report, before it is
// coalesced (a test may block here to hold any kind of job mid-way).
using ReportHook = std::function<void(Job* job, qint64 done, const QString& name)>;
void set_report_hook(ReportHook hook);
}  // namespace detail

}  // namespace corvel
