// The search box: typing filters the open folder, Return lists every
// matching name in all folders below it. One search runs per window; a new
// search, a move to another folder, a change of the box's text and closing
// the window stop it.
#include "app/mainwindow.h"

#include "dialogs/job_runner.h"
#include "fileops/search.h"
#include "pane/views.h"

#include <QLabel>
#include <QLineEdit>

namespace corvel {

void MainWindow::_on_search_changed(const QString& text)
{
    FilePane* p = pane();
    if (!p)
        return;
    if (p->in_results) {
        stop_deep_search();
        p->end_results();
    }
    p->set_filter_text(text);
    _update_status();
}

void MainWindow::start_deep_search()
{
    FilePane* p = pane();
    if (!p || !search)
        return;
    const QString needle = search->text().trimmed();
    if (needle.isEmpty())
        return;
    stop_deep_search();
    p->begin_results(path());
    status_left->setText(QStringLiteral("Searching for \"") + needle + QStringLiteral("\"..."));

    auto* worker = new SearchWorker(path(), needle, _show_hidden);
    const QPointer<FilePane> shown(p);
    const QPointer<SearchWorker> self(worker);
    // Only the running search of this window reaches the pane: batches that
    // a stopped one sent before it saw its stop flag are dropped.
    connect(worker, &SearchWorker::found, this, [this, shown, self](const QList<SearchHit>& batch) {
        if (self && self == _search_worker)
            _on_search_found(shown, batch);
    });
    connect(worker, &SearchWorker::done, this, [this, shown, self](int total, bool truncated) {
        if (self && self == _search_worker)
            _on_search_done(shown, total, truncated);
    });
    // No progress window; it stops when the window closes or goes.
    _search_worker = start_job(worker, this, JobView{QString(), QString(), true});
}

void MainWindow::_on_search_found(FilePane* p, const QList<SearchHit>& batch)
{
    if (!p || p != pane() || !p->in_results)
        return;
    p->add_results(batch);
    status_left->setText(QStringLiteral("%1 result(s)...").arg(p->result_count()));
}

void MainWindow::_on_search_done(FilePane* p, int total, bool truncated)
{
    if (!p || p != pane() || !p->in_results)
        return;
    QString text = QStringLiteral("%1 result(s)").arg(total);
    if (truncated)
        text += QStringLiteral(" (stopped at the limit)");
    text += QStringLiteral("   |   press Esc to leave the results");
    status_left->setText(text);
}

void MainWindow::stop_deep_search()
{
    const QPointer<SearchWorker> worker = _search_worker;
    _search_worker = nullptr;
    if (!worker)
        return;
    // The walk tests the flag at every entry, so it ends at once.
    worker->cancel();
    // An ended search goes; one still running past the wait is let go, and
    // the job layer keeps it until it ends.
    if (worker->wait(SEARCH_STOP_WAIT_MS))
        worker->deleteLater();
}

}  // namespace corvel
