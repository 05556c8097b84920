/*
 * Records each job's progress under a lock, for latest_progress, and sends the progress signal at
 * most every REPORT_MS, except on the last report. It also formats the label and bar value and
 * runs an optional test hook. The worker's run() calls report or report_now; both go through
 * _record first.
 */
#include "fileops/job.h"

#include "system/texts.h"

#include <algorithm>

namespace corvel {
namespace {

// Set and cleared by tests on their thread while jobs may report.
QMutex g_hook_lock;
detail::ReportHook g_report_hook;
// Lets _record skip g_hook_lock entirely when no hook is set.
std::atomic<bool> g_hooked{false};

}  // namespace

namespace detail {
void set_report_hook(ReportHook hook)
{
    QMutexLocker lock(&g_hook_lock);
    g_hooked = static_cast<bool>(hook);
    g_report_hook = std::move(hook);
}
}  // namespace detail

QString progress_label(const QString& title, const QString& name, qint64 done, qint64 whole, ProgressUnit unit)
{
    const auto amount = [unit](qint64 n) {
        return unit == ProgressUnit::bytes ? human_size(n) : QString::number(n);
    };
    return title + QLatin1Char('\n') + name + QLatin1Char('\n') + amount(done) + QStringLiteral(" of ")
        + amount(whole);
}

int bar_value(qint64 done, qint64 whole)
{
    // E.g. done 250, whole 4000 gives 62; whole 0 divides by 1; done above whole clamps to
    // BAR_STEPS.
    const qint64 value = done * BAR_STEPS / std::max<qint64>(whole, 1);
    return static_cast<int>(std::clamp<qint64>(value, 0, BAR_STEPS));
}

Job::Job(ProgressUnit unit, QObject* parent) : QThread(parent), _unit(unit) {}

Job::~Job()
{
    wait();
}

JobProgress Job::latest_progress() const
{
    QMutexLocker lock(&_latest_lock);
    return _latest;
}

void Job::_record(qint64 done, qint64 total, const QString& name)
{
    {
        QMutexLocker lock(&_latest_lock);
        _latest.done = done;
        _latest.total = total;
        _latest.name = name;
        ++_latest.serial;
    }
    if (g_hooked.load(std::memory_order_relaxed)) {
        detail::ReportHook hook;
        {
            QMutexLocker lock(&g_hook_lock);
            // The hook is copied under the lock and called outside it, so a test blocking inside
            // the hook does not block set_report_hook.
            hook = g_report_hook;
        }
        if (hook)
            hook(this, done, name);
    }
}

void Job::report(qint64 done, qint64 total, const QString& name)
{
    _record(done, total, name);
    const auto now = std::chrono::steady_clock::now();
    // The first report always goes out because _sent_any starts false.
    if (_sent_any && now - _last_sent < std::chrono::milliseconds(REPORT_MS))
        return;
    _sent_any = true;
    _last_sent = now;
    Q_EMIT progress(done, total, name);
}

void Job::report_now(qint64 done, qint64 total, const QString& name)
{
    _record(done, total, name);
    _sent_any = true;
    _last_sent = std::chrono::steady_clock::now();
    Q_EMIT progress(done, total, name);
}

}  // namespace corvel
