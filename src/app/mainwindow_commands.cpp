// Commands on the selection: the clipboard (Cut, Copy, Copy as Path, Paste)
// and dropped files.
#include "app/mainwindow.h"

#include "dialogs/file_jobs.h"
#include "fileops/trash.h"
#include "pane/views.h"
#include "previews/thumbs.h"
#include "system/services.h"

#include <QAction>
#include <QClipboard>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMimeData>
#include <QStatusBar>
#include <QUrl>

namespace corvel {

void MainWindow::_connect_commands()
{
    if (act_cut)
        connect(act_cut, &QAction::triggered, this, [this] { cut(); });
    if (act_copy)
        connect(act_copy, &QAction::triggered, this, [this] { copy(); });
    if (act_paste)
        connect(act_paste, &QAction::triggered, this, [this] { paste(); });
    if (act_copy_path)
        connect(act_copy_path, &QAction::triggered, this, [this] { copy_path(); });
}

QStringList MainWindow::selection() const
{
    FilePane* p = pane();
    // Nothing is acted on in a folder that is no longer there.
    if (!p || !p->ensure_folder())
        return {};
    return p->selected_paths();
}

QStringList MainWindow::_targets() const
{
    // Checked before the open folder stands in for an empty selection: after
    // a forced move that would be another folder than the one the user saw.
    if (FilePane* p = pane(); p && !p->ensure_folder())
        return {};
    const QStringList selected = selection();
    if (!selected.isEmpty())
        return selected;
    const QString folder = path();
    return folder.isEmpty() ? QStringList() : QStringList{folder};
}

void MainWindow::cut() { _do_cut(selection()); }

void MainWindow::copy() { _do_copy(selection()); }

void MainWindow::copy_path() { _do_copy_path(selection()); }

void MainWindow::_do_cut(const QStringList& targets) { _to_clipboard(Transfer::Move, targets); }

void MainWindow::_do_copy(const QStringList& targets) { _to_clipboard(Transfer::Copy, targets); }

QPixmap MainWindow::_preview_pixmap(const QString& path, int size) const
{
    const QPixmap preview = thumbs ? thumbs->pixmap(path) : QPixmap();
    if (!preview.isNull())
        return preview.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return QFileIconProvider().icon(QFileInfo(path)).pixmap(size, size);
}

void MainWindow::_to_clipboard(Transfer op, const QStringList& targets)
{
    if (targets.isEmpty())
        return;
    auto* data = new QMimeData;
    QList<QUrl> urls;
    for (const QString& target : targets)
        urls.append(QUrl::fromLocalFile(target));
    data->setUrls(urls);
    data->setText(targets.join(QLatin1Char('\n')));
    QGuiApplication::clipboard()->setMimeData(data);
    _clip_op = op;
    _clip_files = targets;
    const QString verb = op == Transfer::Move ? QStringLiteral("move") : QStringLiteral("copy");
    statusBar()->showMessage(QString::number(targets.size()) + QStringLiteral(" item(s) ready to ") + verb, 4000);
}

void MainWindow::_do_copy_path(const QStringList& targets)
{
    if (targets.isEmpty())
        return;
    QGuiApplication::clipboard()->setText(targets.join(QLatin1Char('\n')));
    statusBar()->showMessage(QStringLiteral("Path copied"), 3000);
}

void MainWindow::paste(const QString& dest_dir)
{
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    if (!data || !data->hasUrls())
        return;
    QStringList sources;
    for (const QUrl& url : data->urls()) {
        if (url.isLocalFile())
            sources.append(url.toLocalFile());
    }
    if (sources.isEmpty())
        return;
    const bool move = _clip_op == Transfer::Move && sources == _clip_files;
    const Transfer op = move ? Transfer::Move : Transfer::Copy;
    if (dest_dir.isEmpty()) {
        // Into the open folder: only while it is still the one shown.
        FilePane* p = pane();
        if (!p || !p->ensure_folder())
            return;
    }
    const QString dest = dest_dir.isEmpty() ? path() : dest_dir;
    if (dest.isEmpty())
        return;
    _active_worker = run_job(this, sources, dest, op,
                             [this](const QStringList& written, const QList<PlanRow>& plan, Transfer done_op) {
                                 _after_job(written, plan, done_op);
                             });
    if (move) {
        // The clipboard keeps its data; a second Paste finds nothing left
        // at the old places and does nothing.
        _clip_op = Transfer::Copy;
        _clip_files.clear();
    }
}

void MainWindow::_after_job(const QStringList& written, const QList<PlanRow>& plan, Transfer op)
{
    // Items moved out of the Trash left their records there; their Put Back
    // entries go too.
    if (op == Transfer::Move
        && std::any_of(plan.cbegin(), plan.cend(), [](const PlanRow& row) { return in_trash(row.source); }))
        prune_put_back();
    if (!plan.isEmpty()) {
        QList<PathPair> pairs;
        pairs.reserve(plan.size());
        for (const PlanRow& row : plan)
            pairs.append({row.source, row.target});
        if (op == Transfer::Move)
            undo_stack.push_move(pairs);
        else
            undo_stack.push_copy(pairs);
        _refresh_undo_action();
    }
    if (FilePane* p = pane())
        p->select_paths(written);
    _update_status();
}

void MainWindow::_on_files_dropped(const QStringList& sources, const QString& destination,
                                   Transfer action)
{
    _active_worker = run_job(this, sources, destination, action,
                             [this](const QStringList& written, const QList<PlanRow>& plan, Transfer op) {
                                 _after_job(written, plan, op);
                             });
}

}  // namespace corvel
