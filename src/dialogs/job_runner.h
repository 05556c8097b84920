// The user-interface side of every background job (fileops/job.h): its
// progress window, Cancel, the failure lines at the end, the completion
// handler, and the keeper that holds running jobs past their window and
// makes the program wait for them at quit.
//
// A new kind of work is a new Job subclass started here; for example the
// window's Empty Trash, a job that counts entries:
//
//     auto* job = new RemoveJob(TRASH(), names);         // a Job, not started
//     start_job(job, this, {QStringLiteral("Deleting..."), QStringLiteral("Empty Trash")},
//               [this](RemoveJob&) { refresh(); });
//
// What the runner promises:
// - While it runs, the job belongs to the keeper, never to a window, so
//   that nothing can delete it mid-way: its owner may close or be deleted at
//   any time, and the job goes on. Once ended it becomes a child of its
//   owner (the window's latest job), or is deleted when the owner is gone.
// - The progress window (when the view has a title) is a window of its own,
//   so it stays with its job when the owner goes: the program's name as title,
//   the view's title as label, 0..BAR_STEPS, shown once the job has run for
//   400 ms, "{title}\n{name}\n{done} of {total}" as label (size text for
//   bytes, plain numbers for entries), the latest report shown, Cancel (or
//   closing it) cancelling the job.
// - At the end, on the user-interface thread: the bar goes to BAR_STEPS and
//   the window away; the first 10 failure lines in a warning box titled
//   with the view's failure title (also when the owner is gone); then the
//   completion handler, only while the owner exists (or always, for a job
//   started without owner).
// - The application does not leave while a job runs: at quit (and in
//   wait_for_jobs) the program waits with its event loop running, so the
//   progress windows paint and Cancel works.
// - A job whose thread cannot start is reported in a warning box and never
//   counted as running.
#pragma once

#include "fileops/job.h"

#include <QString>

#include <functional>
#include <type_traits>

class QObject;
class QWidget;

namespace corvel {

// How the runner shows a job.
struct JobView {
    // The label's first line ("Copying..."); empty: no progress window.
    QString title;
    // The warning box listing the failure lines at the end ("Some items
    // failed"); empty: failures are not shown.
    QString failure_title;
    // Cancel the job when its owner is closed or hidden by the program, or
    // goes away (a size count of a dialog, a search of a window).
    bool stop_with_owner = false;
};

namespace detail {
Job* start_job(Job* job, QWidget* owner, const JobView& view, std::function<void(Job&)> on_done);
}  // namespace detail

// Starts `job` (made, not started, without parent) for `owner` (a window or
// a dialog; may be null) and returns it running, or nullptr when its thread
// could not start (then it is reported and deleted, and `on_done` is never
// called). `on_done` runs on the user-interface thread when the job has
// ended, as long as the owner still exists.
template <typename Kind>
Kind* start_job(Kind* job, QWidget* owner, const JobView& view,
                std::type_identity_t<std::function<void(Kind&)>> on_done = {})
{
    static_assert(std::is_base_of_v<Job, Kind>);
    std::function<void(Job&)> handler;
    if (on_done)
        handler = [on_done = std::move(on_done)](Job& ended) { on_done(static_cast<Kind&>(ended)); };
    return static_cast<Kind*>(detail::start_job(job, owner, view, std::move(handler)));
}

// The jobs started here whose end has not been handled yet.
int running_jobs();

// The running jobs that go on without their window (file work; not a search
// or a size count, which stop with their window): what Quit asks about.
int jobs_to_ask_about();

// Cancels every job started here that still runs; each stops at its next
// test and cleans up as its Cancel does.
void cancel_jobs();

// Returns once every job has ended, the event loop running meanwhile
// (progress windows paint, Cancel works). File > Quit calls it before the
// windows go; the application calls it by itself when it is about to quit.
void wait_for_jobs();

// The program leaves (QCoreApplication::quit) once every job has ended and
// no window but progress windows is shown: at once when none runs. The
// application calls it when its last window closes, in place of Qt's own
// quit on the last window, which would close the progress windows first,
// and closing one cancels its job.
void quit_when_jobs_end();

// Deletes `owner` later, once none of its jobs and no worker thread among
// its children runs; it stays as it is (a closed window stays hidden) until
// then, so that its completion handlers still run.
void release_when_idle(QObject* owner);

// Blocks until every worker thread among `owner`'s children has ended, for
// destructors, where no event loop may run.
void wait_for_child_threads(QObject* owner);

}  // namespace corvel
