#include "dialogs/job_runner.h"

#include "dialogs/questions.h"
#include "system/appinfo.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QSet>
#include <QProgressDialog>
#include <QTimer>
#include <QWidget>

#include <algorithm>

namespace corvel {
namespace {

const QString NO_THREAD = QStringLiteral("Cannot start the job:\nthe system would not start another thread.");

class JobRun;

// Holds every running job until its end has been handled, watches the
// owners of running jobs, and keeps the application from leaving before the
// jobs have ended.
class JobKeeper : public QObject {
public:
    static JobKeeper& instance()
    {
        static QPointer<JobKeeper> keeper;
        if (!keeper) {
            keeper = new JobKeeper(QCoreApplication::instance());
            connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, keeper.data(),
                    [] { wait_for_jobs(); });
        }
        return *keeper;
    }

    void add(JobRun* run) { _runs.append(run); }
    void cancel_all();
    void remove(JobRun* run)
    {
        _runs.removeAll(run);
        if (_quit_when_idle && _runs.isEmpty()) {
            _quit_when_idle = false;
            QTimer::singleShot(0, this, &JobKeeper::_quit_if_no_window);
        }
    }
    void quit_when_idle()
    {
        if (_runs.isEmpty())
            _quit_if_no_window();
        else
            _quit_when_idle = true;
    }
    QList<QThread*> jobs_of(const QObject* owner) const;
    int running() const { return static_cast<int>(_runs.size()); }
    int outliving_their_window() const;
    void watch(QWidget* owner)
    {
        if (!owner || _watched.contains(owner))
            return;
        _watched.insert(owner);
        owner->installEventFilter(this);
        connect(owner, &QObject::destroyed, this, [this, owner] { _owner_gone(owner); });
    }

    void wait_all()
    {
        // processEvents rather than a nested QEventLoop: a loop started after
        // the application was told to quit would return at once.
        while (!_runs.isEmpty())
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    using QObject::QObject;
    void _owner_gone(QObject* owner);
    static void _quit_if_no_window();

    QList<JobRun*> _runs;
    bool _quit_when_idle = false;
    QSet<QObject*> _watched;
};

// One job on its way: its progress window, its end and its handler.
class JobRun : public QObject {
public:
    JobRun(Job* job, QWidget* owner, JobView view, std::function<void(Job&)> on_done)
        : QObject(&JobKeeper::instance()),
          _job(job),
          _owner(owner),
          _owner_key(owner),
          _had_owner(owner != nullptr),
          _view(std::move(view)),
          _on_done(std::move(on_done))
    {
    }

    bool start();
    Job* job() const { return _job; }
    // The owner it was started for, compared only; null once that is gone.
    const QObject* owner_key() const { return _owner_key; }
    void forget_owner() { _owner_key = nullptr; }
    const JobView& view() const { return _view; }
    bool running() const { return !_ended && _job; }

private:
    void _make_window();
    void _show();
    void _on_finished();
    void _on_gone();
    void _close_window();
    void _leave();

    QPointer<Job> _job;
    QPointer<QWidget> _owner;
    const QObject* _owner_key;
    const bool _had_owner;
    const JobView _view;
    std::function<void(Job&)> _on_done;
    QPointer<QProgressDialog> _dialog;
    QTimer _poll;
    quint64 _shown = 0;
    bool _ended = false;
};

bool JobKeeper::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type == QEvent::DeferredDelete || (type == QEvent::Hide && !event->spontaneous())) {
        for (JobRun* run : std::as_const(_runs))
            if (run->owner_key() == watched && run->running() && run->view().stop_with_owner)
                run->job()->cancel();
    }
    return false;
}

QList<QThread*> JobKeeper::jobs_of(const QObject* owner) const
{
    QList<QThread*> out;
    for (JobRun* run : _runs)
        if (run->owner_key() == owner && run->running())
            out.append(run->job());
    return out;
}

void JobKeeper::_quit_if_no_window()
{
    // A window opened meanwhile (another start handed over its folder) keeps
    // the program; its closing asks again.
    const QWidgetList tops = QApplication::topLevelWidgets();
    const bool shown = std::any_of(tops.cbegin(), tops.cend(), [](const QWidget* top) {
        return top->isVisible() && top->testAttribute(Qt::WA_QuitOnClose) && !top->parentWidget();
    });
    if (!shown)
        QCoreApplication::quit();
}

void JobKeeper::cancel_all()
{
    for (JobRun* run : std::as_const(_runs))
        if (run->running())
            run->job()->cancel();
}

void JobKeeper::_owner_gone(QObject* owner)
{
    _watched.remove(owner);
    for (JobRun* run : std::as_const(_runs)) {
        if (run->owner_key() != owner)
            continue;
        if (run->running() && run->view().stop_with_owner)
            run->job()->cancel();
        run->forget_owner();
    }
}

bool JobRun::start()
{
    Job* job = _job;
    JobKeeper::instance().add(this);
    JobKeeper::instance().watch(_owner);
    connect(job, &QThread::finished, this, &JobRun::_on_finished, Qt::QueuedConnection);
    connect(job, &QObject::destroyed, this, &JobRun::_on_gone);
    job->start();
    if (job->isRunning() || job->isFinished()) {
        // Made while the job already runs on its thread: a short job is
        // done by the time its window would be (its end is handled from
        // the event loop, after this). A report sent meanwhile is shown by
        // the window's first look.
        if (!_view.title.isEmpty())
            _make_window();
        return true;
    }

    // The system gave no thread: nothing ran, nothing waits for it.
    _ended = true;
    _close_window();
    JobKeeper::instance().remove(this);
    job->disconnect(this);
    delete job;
    questions().warn(_owner, _view.failure_title.isEmpty() ? APP_NAME : _view.failure_title, NO_THREAD);
    deleteLater();
    return false;
}

void JobRun::_make_window()
{
    // A window of its own, so that it stays with its job when the owner goes;
    // it does not keep the application running by itself.
    auto* dialog = new QProgressDialog(_view.title, QStringLiteral("Cancel"), 0, BAR_STEPS);
    dialog->setAttribute(Qt::WA_QuitOnClose, false);
    dialog->setWindowTitle(APP_NAME);
    dialog->setMinimumDuration(400);
    dialog->setAutoClose(true);
    dialog->setValue(0);  // starts the show timer (a new dialog's value is -1)
    if (_owner) {
        dialog->adjustSize();
        const QRect frame = _owner->window()->frameGeometry();
        dialog->move(frame.center() - QPoint(dialog->width() / 2, dialog->height() / 2));
    }
    _dialog = dialog;
    connect(dialog, &QProgressDialog::canceled, _job.data(), &Job::cancel);
    // The job sends a report at most every REPORT_MS; the window also looks
    // that often, so a job that waits (a slow disk) still shows where it is.
    connect(_job.data(), &Job::progress, this, &JobRun::_show, Qt::QueuedConnection);
    _poll.setInterval(REPORT_MS);
    connect(&_poll, &QTimer::timeout, this, &JobRun::_show);
    _poll.start();
}

void JobRun::_show()
{
    if (!_dialog || _ended || !_job)
        return;
    const JobProgress now = _job->latest_progress();
    if (now.serial == _shown)
        return;
    _shown = now.serial;
    _dialog->setLabelText(progress_label(_view.title, now.name, now.done, now.total, _job->unit()));
    _dialog->setValue(bar_value(now.done, now.total));
}

void JobRun::_close_window()
{
    _poll.stop();
    if (_dialog) {
        _dialog->setValue(BAR_STEPS);
        _dialog->hide();
        _dialog->deleteLater();
    }
}

void JobRun::_on_finished()
{
    if (_ended)
        return;
    _show();
    _ended = true;
    QPointer<Job> job = _job;
    if (!job) {
        _leave();
        return;
    }
    job->wait();  // it is leaving run(): let it end before anything else
    _close_window();
    const QStringList errors = job->errors();
    if (!errors.isEmpty() && !_view.failure_title.isEmpty())
        questions().warn(_owner, _view.failure_title, errors.mid(0, 10).join(QLatin1Char('\n')));
    // The box may have run a while: the owner (and the job with it) may be gone.
    if (job && _on_done && (_owner || !_had_owner))
        _on_done(*job);
    // The ended job stays with its owner, or goes.
    if (job && _owner)
        job->setParent(_owner);
    else if (job)
        job->deleteLater();
    _leave();
}

void JobRun::_on_gone()
{
    // Deleted by someone else once it had ended: nobody is left to tell.
    if (_ended)
        return;
    _ended = true;
    _close_window();
    _leave();
}

void JobRun::_leave()
{
    JobKeeper::instance().remove(this);
    deleteLater();
}

}  // namespace

namespace detail {

Job* start_job(Job* job, QWidget* owner, const JobView& view, std::function<void(Job&)> on_done)
{
    auto* run = new JobRun(job, owner, view, std::move(on_done));
    return run->start() ? job : nullptr;
}

}  // namespace detail

int running_jobs()
{
    return JobKeeper::instance().running();
}

int JobKeeper::outliving_their_window() const
{
    return static_cast<int>(std::count_if(_runs.cbegin(), _runs.cend(), [](const JobRun* run) {
        return run->running() && !run->view().stop_with_owner;
    }));
}

int jobs_to_ask_about()
{
    return JobKeeper::instance().outliving_their_window();
}

void cancel_jobs()
{
    JobKeeper::instance().cancel_all();
}

void wait_for_jobs()
{
    JobKeeper::instance().wait_all();
}

void quit_when_jobs_end()
{
    JobKeeper::instance().quit_when_idle();
}

void release_when_idle(QObject* owner)
{
    QList<QThread*> threads = owner->findChildren<QThread*>(Qt::FindDirectChildrenOnly);
    threads += JobKeeper::instance().jobs_of(owner);
    for (QThread* worker : std::as_const(threads)) {
        if (!worker->isRunning())
            continue;
        // Look again when this one is over.
        if (!worker->property("corvel_release_hooked").toBool()) {
            worker->setProperty("corvel_release_hooked", true);
            QObject::connect(worker, &QThread::finished, owner, [owner, guard = QPointer<QThread>(worker)] {
                if (guard)
                    guard->wait();  // it has sent its last signal and is ending
                release_when_idle(owner);
            });
        }
        return;
    }
    owner->deleteLater();
}

void wait_for_child_threads(QObject* owner)
{
    for (QThread* worker : owner->findChildren<QThread*>(Qt::FindDirectChildrenOnly))
        worker->wait();
}

}  // namespace corvel
