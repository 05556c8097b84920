// Moving the current tab from folder to folder: history, Up, Refresh and
// the hidden-files switch.
#include "app/mainwindow.h"

#include "dialogs/questions.h"
#include "fileops/trash.h"
#include "pane/views.h"
#include "pane/widgets.h"
#include "previews/thumbs.h"
#include "sidebar/sidebar.h"
#include "system/paths.h"
#include "system/services.h"

#include <QAction>
#include <QFileInfo>
#include <QLineEdit>
#include <QSignalBlocker>

namespace corvel {

namespace {

// "~" and "~/x" name the home folder; the result is absolute and clean.
QString expand_path(const QString& path)
{
    QString p = path;
    if (p == QLatin1String("~") || p.startsWith(QLatin1String("~/")))
        p = HOME() + p.mid(1);
    return absolute_path(p);
}

}  // namespace

void MainWindow::navigate(const QString& target, bool record)
{
    FilePane* p = pane();
    if (!p)
        return;
    const QString clean = expand_path(target);
    // A new account has no Trash yet: it opens as an empty one.
    if (clean == TRASH() && !QFileInfo(clean).isDir())
        (void)make_home_trash();
    if (!QFileInfo(clean).isDir()) {
        questions().warn(this, APP_NAME, QStringLiteral("Cannot open:\n") + clean);
        return;
    }
    const QString current = p->current_path();
    if (record && !current.isEmpty() && current != clean) {
        p->history.append(current);
        p->future.clear();
    }
    stop_deep_search();
    if (search && !search->text().isEmpty()) {
        const QSignalBlocker quiet(search);
        search->clear();
    }
    if (!p->filter_text().isEmpty())
        p->set_filter_text(QString());
    p->set_path(clean);
}

void MainWindow::go_back()
{
    FilePane* p = pane();
    if (!p || p->history.isEmpty())
        return;
    p->future.append(p->current_path());
    navigate(p->history.takeLast(), false);
}

void MainWindow::go_forward()
{
    FilePane* p = pane();
    if (!p || p->future.isEmpty())
        return;
    p->history.append(p->current_path());
    navigate(p->future.takeLast(), false);
}

void MainWindow::go_up()
{
    const QString current = path();
    if (!current.contains(QLatin1Char('/')))
        return;
    const QString parent = parent_of(current);
    if (parent != current)
        navigate(parent);
}

void MainWindow::refresh()
{
    // Previews are made again for files that changed or failed before.
    thumbs->clear();
    if (FilePane* p = pane())
        p->refresh();  // a folder that is gone makes the pane move up
    sidebar->refresh();
}

void MainWindow::_update_nav_buttons()
{
    const FilePane* p = pane();
    if (act_back)
        act_back->setEnabled(p && !p->history.isEmpty());
    if (act_forward)
        act_forward->setEnabled(p && !p->future.isEmpty());
}

void MainWindow::toggle_hidden(bool on)
{
    _show_hidden = on;
    _apply_filter();
    sidebar->set_show_hidden(on);
}

void MainWindow::toggle_previews(bool on)
{
    thumbs->enabled = on;
    if (!on)
        thumbs->clear();
    // The current tab last: re-reading a folder makes it the model's watched root.
    QList<FilePane*> panes;
    for (int i = 0; i < tabs->count(); ++i) {
        if (auto* p = qobject_cast<FilePane*>(tabs->widget(i)); p && p != pane())
            panes.append(p);
    }
    if (pane())
        panes.append(pane());
    for (FilePane* p : panes) {
        p->refresh();
        // The views ask for every shown icon again, with or without previews.
        p->details->viewport()->update();
        p->icons->viewport()->update();
    }
}

}  // namespace corvel
