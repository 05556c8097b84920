// Move to Trash, Delete permanently, Restore, Restore to... and Empty Trash
// as the window runs them: it decides the targets, hands them to the Trash
// unit (fileops/trash.h, dialogs/trash_commands.h) and reports the result.
#include "app/mainwindow.h"

#include "dialogs/job_runner.h"
#include "dialogs/questions.h"
#include "dialogs/trash_commands.h"
#include "pane/views.h"
#include "pane/widgets.h"
#include "system/appinfo.h"
#include "system/paths.h"
#include "system/services.h"
#include "system/texts.h"

#include <QAction>
#include <QStatusBar>
#include <QTabWidget>

#include <cerrno>

namespace corvel {

namespace {

// Inside the home Trash, the Trash folder itself not counted.
bool trashed_item(const QString& path) { return in_trash(path) && absolute_path(path) != TRASH(); }

}  // namespace

void MainWindow::_connect_trash_actions()
{
    connect(act_delete, &QAction::triggered, this, [this] { delete_selection(false); });
    connect(act_empty_trash, &QAction::triggered, this, [this] { empty_trash(); });
    connect(act_restore, &QAction::triggered, this, [this] { _do_restore(selection(), false); });
    connect(act_restore_to, &QAction::triggered, this, [this] { _do_restore(selection(), true); });
    _update_trash_actions();
}

void MainWindow::_update_trash_actions()
{
    bool any = false;
    bool all = false;
    if (const FilePane* p = pane()) {
        const QStringList selected = p->selected_paths();
        any = std::any_of(selected.cbegin(), selected.cend(), trashed_item);
        all = !selected.isEmpty() && std::all_of(selected.cbegin(), selected.cend(), [](const QString& s) {
            return in_trash(s);
        });
    }
    act_restore->setEnabled(any);
    act_restore_to->setEnabled(any);
    // Items in the Trash keep their names.
    act_rename->setEnabled(!all);
}

void MainWindow::delete_selection(bool permanent) { _do_delete(selection(), permanent); }

void MainWindow::_do_delete(const QStringList& targets, bool permanent)
{
    if (targets.isEmpty())
        return;
    // A move to the Trash of what is already there would only give it a new
    // name and lose its record: inside the Trash, deleting is erasing.
    if (std::any_of(targets.cbegin(), targets.cend(), [](const QString& t) { return in_trash(t); }))
        permanent = true;
    const QPixmap preview = permanent ? _preview_pixmap(targets.first(), 64) : QPixmap();
    const std::optional<QList<TrashedItem>> items =
        delete_paths(this, targets, permanent, preview, [this](RemoveJob&) { _after_erase(); });
    // A move to the Trash can be undone; a permanent delete cannot.
    if (items && !items->isEmpty()) {
        undo_stack.push_trash(*items);
        _refresh_undo_action();
    }
}

void MainWindow::_after_erase()
{
    for (int i = 0; i < tabs->count(); ++i) {
        if (auto* p = qobject_cast<FilePane*>(tabs->widget(i)))
            p->ensure_folder();
    }
    _update_status();
}

void MainWindow::_do_restore(const QStringList& targets, bool ask)
{
    QStringList inside;
    for (const QString& target : targets) {
        if (trashed_item(target))
            inside.append(target);
    }
    if (inside.isEmpty())
        return;
    QString folder;
    if (ask) {
        const std::optional<QString> picked = questions().ask_folder(this, QStringLiteral("Restore to"), HOME());
        if (!picked || picked->isEmpty())
            return;
        folder = *picked;
    }
    const RestoreResult result = restore_from_trash(inside, folder);
    if (!result.failures.isEmpty())
        questions().warn(this, QStringLiteral("Restore"), result.failures.mid(0, 10).join(QLatin1Char('\n')));
    if (!result.without_record.isEmpty()) {
        QStringList names;
        for (const QString& item : result.without_record.mid(0, 3))
            names.append(isolated(last_name(item)));
        questions().inform(this, QStringLiteral("Restore"),
                           APP_ID + QStringLiteral(" did not put ") + names.join(QStringLiteral(", "))
                               + QStringLiteral(" in the Trash, so it does not know where it belongs.\n\n")
                               + QStringLiteral("Use \"Restore to...\" and pick a folder."));
    }
    if (!result.pairs.isEmpty()) {
        // Undo sends them back into the Trash.
        undo_stack.push_move(result.pairs);
        _refresh_undo_action();
        statusBar()->showMessage(QStringLiteral("Restored ") + QString::number(result.pairs.size())
                                     + QStringLiteral(" item(s)"),
                                 5000);
        if (FilePane* p = pane())
            p->refresh();
    }
}

void MainWindow::empty_trash()
{
    int err = 0;
    std::optional<QList<QByteArray>> names = _list_names(TRASH(), &err);
    // No Trash folder yet (a new account) is an empty Trash.
    if (!names && err != ENOENT) {
        questions().warn(this, QStringLiteral("Empty Trash"), errno_text(err));
        return;
    }
    if (!names || names->isEmpty()) {
        statusBar()->showMessage(QStringLiteral("The Trash is already empty"), 4000);
        return;
    }
    Confirmation question;
    question.title = QStringLiteral("Empty Trash");
    question.text = QStringLiteral("Delete ") + QString::number(names->size())
        + QStringLiteral(" item(s) in the Trash for good?");
    if (!questions().confirm(this, question))
        return;
    auto* job = new RemoveJob(TRASH(), *names);
    start_job(job, this, {QStringLiteral("Deleting..."), QStringLiteral("Empty Trash")}, [this](RemoveJob&) {
        // The book's entries of the erased items go with them.
        prune_put_back();
        refresh();
    });
}

}  // namespace corvel
