// Rename, New Folder and New Text Document, and Undo and Redo of the
// window's file jobs.
#include "app/mainwindow.h"

#include "dialogs/job_runner.h"
#include "dialogs/questions.h"
#include "fileops/items.h"
#include "pane/views.h"
#include "system/paths.h"
#include "system/services.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QStatusBar>

#include <memory>

namespace corvel {

namespace {

// The first lines of a failure list, as the boxes show them.
QString first_lines(const QStringList& lines)
{
    return lines.mid(0, 10).join(QLatin1Char('\n'));
}

}  // namespace

void MainWindow::_connect_edit_commands()
{
    connect(act_rename, &QAction::triggered, this, [this] { rename_selection(); });
    connect(act_new_folder, &QAction::triggered, this, [this] { new_folder(); });
    connect(act_new_file, &QAction::triggered, this, [this] { new_text_file(); });
    connect(act_undo, &QAction::triggered, this, [this] { undo_last(); });
    connect(act_redo, &QAction::triggered, this, [this] { redo_last(); });
    connect(model, &FolderModel::fileRenamed, this, &MainWindow::_on_file_renamed);
    // Told after the list's editor has closed, not from inside it.
    connect(
        model, &FolderModel::rename_refused, this,
        [this](const QString& text) { questions().warn(this, QStringLiteral("Rename"), text); },
        Qt::QueuedConnection);
    _refresh_undo_action();
}

// ---- Rename ----------------------------------------------------------------

void MainWindow::rename_selection()
{
    const QStringList selected = selection();
    _do_rename(selected.isEmpty() ? QString() : selected.first(), true);
}

void MainWindow::_do_rename(const QString& target, bool in_pane)
{
    // What lies in the Trash keeps the name its record goes by: a new name
    // would cut it off from where it belongs.
    const QString named = target.isEmpty() && in_pane ? path() : target;
    if (!named.isEmpty() && in_trash(named))
        return;
    if (in_pane) {
        FilePane* p = pane();
        if (p && p->rename_current())
            return;  // the model renames the item; _on_file_renamed records it
    }
    if (target.isEmpty())
        return;
    const QString old_name = last_name(target);
    const std::optional<QString> answer =
        questions().ask_text(this, QStringLiteral("Rename"), QStringLiteral("New name:"), old_name);
    if (!answer)
        return;
    const QString new_name = answer->trimmed();
    if (new_name.isEmpty() || new_name == old_name)
        return;
    const ItemResult renamed = rename_item(target, new_name);
    if (!renamed.ok()) {
        questions().warn(this, QStringLiteral("Rename"), renamed.error);
        return;
    }
    undo_stack.push_rename(absolute_path(target), renamed.path);
    _refresh_undo_action();
    if (FilePane* p = pane())
        p->select_paths({renamed.path});
}

void MainWindow::_on_file_renamed(const QString& folder, const QString& old_name, const QString& new_name)
{
    const QDir dir(folder);
    undo_stack.push_rename(absolute_path(dir.filePath(old_name)), absolute_path(dir.filePath(new_name)));
    _refresh_undo_action();
}

// ---- New Folder, New Text Document ------------------------------------------

void MainWindow::new_folder(const QString& in_folder)
{
    QString parent = in_folder;
    if (parent.isEmpty()) {
        // Into the open folder: only while it is still the one shown.
        FilePane* p = pane();
        if (!p || !p->ensure_folder())
            return;
        parent = path();
    }
    if (parent.isEmpty())
        return;
    const std::optional<QString> answer = questions().ask_text(this, QStringLiteral("New Folder"),
                                                              QStringLiteral("Folder name:"), QStringLiteral("New folder"));
    if (!answer || answer->trimmed().isEmpty())
        return;
    const ItemResult made = make_folder(parent, answer->trimmed());
    if (!made.ok()) {
        questions().warn(this, QStringLiteral("New Folder"), made.error);
        return;
    }
    undo_stack.push_create(made.path, QStringLiteral("folder"));
    _refresh_undo_action();
    if (FilePane* p = pane())
        p->select_paths({made.path});
}

void MainWindow::new_text_file()
{
    FilePane* p = pane();
    if (!p || !p->ensure_folder())
        return;
    const QString parent = path();
    if (parent.isEmpty())
        return;
    const std::optional<QString> answer =
        questions().ask_text(this, QStringLiteral("New Text Document"), QStringLiteral("File name:"),
                             QStringLiteral("New text document.txt"));
    if (!answer || answer->trimmed().isEmpty())
        return;
    const ItemResult made = make_file(parent, answer->trimmed());
    if (!made.ok()) {
        questions().warn(this, QStringLiteral("New Text Document"), made.error);
        return;
    }
    undo_stack.push_create(made.path, QStringLiteral("file"));
    _refresh_undo_action();
    if (FilePane* current = pane())
        current->select_paths({made.path});
}

// ---- Undo and Redo ------------------------------------------------------------

void MainWindow::_refresh_undo_action()
{
    if (act_undo) {
        act_undo->setEnabled(undo_stack.can_undo() && !_replaying);
        act_undo->setText(undo_stack.undo_label());
    }
    if (act_redo) {
        act_redo->setEnabled(undo_stack.can_redo() && !_replaying);
        act_redo->setText(undo_stack.redo_label());
    }
}

void MainWindow::undo_last()
{
    // One replay at a time: the next waits until this one has ended.
    if (_replaying)
        return;
    std::optional<Replay> replay = undo_stack.begin_undo();
    if (!replay) {
        _apply_history({UndoStack::NOTHING_TO_UNDO, {}}, QStringLiteral("Undo"));
        return;
    }
    _run_replay(std::move(*replay), QStringLiteral("Undo"));
}

void MainWindow::redo_last()
{
    if (_replaying)
        return;
    std::optional<Replay> replay = undo_stack.begin_redo();
    if (!replay) {
        _apply_history({UndoStack::NOTHING_TO_REDO, {}}, QStringLiteral("Redo"));
        return;
    }
    _run_replay(std::move(*replay), QStringLiteral("Redo"));
}

void MainWindow::_run_replay(Replay replay, const QString& what)
{
    if (replay.steps.isEmpty()) {
        _apply_history(undo_stack.finish(std::move(replay), nullptr), what);
        return;
    }
    // The items are moved, copied or made on the job's thread, with the
    // shared progress window when it takes a while, so the window keeps
    // painting; the result is shown once it has ended.
    auto held = std::make_shared<Replay>(std::move(replay));
    auto* job = new ReplayJob(held->steps);
    const QString title = what == QLatin1String("Undo") ? QStringLiteral("Undoing...") : QStringLiteral("Redoing...");
    _replaying = true;
    _refresh_undo_action();
    ReplayJob* started = start_job(job, this, JobView{title, {}, false}, [this, held, what](ReplayJob& ended) {
        _replaying = false;
        _apply_history(undo_stack.finish(std::move(*held), &ended), what);
    });
    if (!started) {
        // The job never ran: the entry goes back where it was.
        _replaying = false;
        undo_stack.abandon(std::move(*held));
        _refresh_undo_action();
        return;
    }
    _active_replay = started;
}

void MainWindow::_apply_history(const HistoryResult& result, const QString& what)
{
    _refresh_undo_action();
    if (!result.problems.isEmpty())
        questions().warn(this, what + QStringLiteral(" had trouble"), first_lines(result.problems));
    statusBar()->showMessage(result.message, 4000);
    if (FilePane* p = pane())
        p->refresh();
}

}  // namespace corvel
