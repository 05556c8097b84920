// Compress and Extract: the window hands the targets to the zip jobs and, when
// a job made something, selects it and names it in the status bar.
#include "app/mainwindow.h"

#include "dialogs/file_jobs.h"
#include "dialogs/questions.h"
#include "pane/views.h"
#include "pane/widgets.h"
#include "system/paths.h"

#include <QAction>
#include <QFileInfo>
#include <QStatusBar>

namespace corvel {

void MainWindow::_connect_archive_actions()
{
    // Both act on the selection; with nothing selected Compress does nothing
    // and Extract says what to pick.
    connect(act_compress, &QAction::triggered, this, [this] { _do_compress(selection()); });
    connect(act_extract, &QAction::triggered, this, [this] { _do_extract(selection()); });
}

void MainWindow::_do_compress(const QStringList& targets)
{
    ZipWorker* worker = compress(this, targets, [this](const QString& made) { _after_zip(made); });
    if (worker)
        _active_zip = worker;
}

void MainWindow::_do_extract(const QStringList& targets)
{
    QStringList archives;
    for (const QString& target : targets) {
        if (is_archive(target))
            archives.append(target);
    }
    if (archives.isEmpty()) {
        questions().warn(this, QStringLiteral("Extract"), QStringLiteral("Pick a .zip file to extract."));
        return;
    }
    if (archives.size() > 1) {
        questions().inform(this, QStringLiteral("Extract"),
                           QStringLiteral("One zip at a time. Extracting ") + isolated(QFileInfo(archives.first()).fileName())
                               + QLatin1Char('.'));
    }
    UnzipWorker* worker = extract(this, archives.first(), [this](const QString& made) { _after_extract(made); });
    if (worker)
        _active_unzip = worker;
}

void MainWindow::_after_zip(const QString& made)
{
    undo_stack.push_create(made, QStringLiteral("file"));
    _refresh_undo_action();
    if (FilePane* p = pane())
        p->select_paths({made});
    statusBar()->showMessage(QStringLiteral("Made ") + isolated(last_name(made)), 5000);
}

void MainWindow::_after_extract(const QString& made)
{
    undo_stack.push_create(made, QStringLiteral("folder"));
    _refresh_undo_action();
    if (FilePane* p = pane())
        p->select_paths({made});
    statusBar()->showMessage(QStringLiteral("Extracted to ") + isolated(last_name(made)), 5000);
}

}  // namespace corvel
