// Files and folders handed on: opening files in their applications, Open
// with and the default application, folders in new tabs and windows, Reveal,
// Terminal here, the Help menu's pages, and the Properties window. Nothing
// here waits for another program: the platform layer starts it and reports
// a failure later, which becomes a warning.
#include "app/mainwindow.h"

#include "dialogs/properties.h"
#include "dialogs/questions.h"
#include "pane/cloud.h"
#include "pane/views.h"
#include "pane/widgets.h"
#include "system/words.h"
#include "system/paths.h"
#include "system/services.h"

#include <QAction>
#include <QApplication>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QMenu>
#include <QPointer>
#include <QStatusBar>
#include <QTimer>

namespace corvel {

namespace {

// The kind named in "Always open with": the extension with its dot, or
// "this kind of" for a name without one.
QString kind_words(const QString& target)
{
    const QString ext = split_name(shown_name(target)).ext;
    return ext.isEmpty() ? QStringLiteral("this kind of") : ext;
}

}  // namespace

void MainWindow::_connect_open_actions()
{
    connect(act_reveal, &QAction::triggered, this, [this] { _do_reveal(_targets()); });
    connect(act_props, &QAction::triggered, this, [this] { _do_properties(_targets()); });
    // This program may be the desktop's file manager itself: a reveal then
    // shows the item here, in the window in front, rather than calling this
    // process over the bus.
    static const bool hooked = [] {
        set_show_here([](const QString& item) {
            MainWindow* front = qobject_cast<MainWindow*>(QApplication::activeWindow());
            for (QWidget* top : QApplication::topLevelWidgets()) {
                auto* window = qobject_cast<MainWindow*>(top);
                if (!front && window && window->isVisible())
                    front = window;
            }
            if (front)
                front->_show_here(item);
        });
        return true;
    }();
    Q_UNUSED(hooked);
}

void MainWindow::_show_here(const QString& item)
{
    const QString folder = QFileInfo(item).path();
    if (!QFileInfo(folder).isDir())
        return;
    FilePane* p = new_tab(folder, true);
    if (!p)
        return;
    p->select_paths({item});
    const QModelIndexList selected = p->focus_view()->selectionModel()->selectedIndexes();
    if (!selected.isEmpty())
        p->focus_view()->scrollTo(selected.first());
    raise();
    activateWindow();
}

HandOffFailed MainWindow::_tell_failure(const QString& title)
{
    QPointer<MainWindow> self(this);
    return [self, title](const QString& message) {
        // A window closed meanwhile is no parent for the box.
        QWidget* parent = self && self->isVisible() ? self.data() : nullptr;
        questions().warn(parent, title, message);
    };
}

void MainWindow::_open_file(const QString& path)
{
    if (path.isEmpty())
        return;
    open_with_default(path, _tell_failure(QStringLiteral("Open")));
    // A file kept online only is fetched now: ask for its mark again while
    // that runs, so the mark goes soon after.
    forget_cloud_mark(path);
    for (const int ms : CLOUD_RECHECK_MS) {
        auto* timer = new QTimer(this);
        timer->setObjectName(QStringLiteral("cloud_recheck"));
        timer->setSingleShot(true);
        timer->setInterval(ms);
        connect(timer, &QTimer::timeout, this, [this, timer, path] {
            timer->deleteLater();
            _recheck_cloud(path);
        });
        timer->start();
    }
}

void MainWindow::_recheck_cloud(const QString& path)
{
    forget_cloud_mark(path);
    // The pane of the moment, whichever tab the file was opened from.
    if (FilePane* p = pane()) {
        if (QAbstractItemView* view = p->focus_view(); view && view->isVisible())
            view->viewport()->update();
    }
}

void MainWindow::_open_targets(const QStringList& targets)
{
    for (const QString& target : targets) {
        if (QFileInfo(target).isDir()) {
            navigate(target);
            return;
        }
    }
    for (const QString& target : targets)
        _open_file(target);
}

void MainWindow::_do_new_tab(const QStringList& folders)
{
    for (const QString& folder : folders)
        new_tab(folder, false);
}

void MainWindow::_do_new_window(const QStringList& folders)
{
    for (const QString& folder : folders)
        open_new_window(folder);
}

void MainWindow::_do_reveal(const QStringList& targets)
{
    if (targets.isEmpty())
        return;
    reveal_in_finder(targets.first(), _tell_failure(words().reveal));
}

void MainWindow::_do_properties(const QStringList& targets)
{
    if (targets.isEmpty())
        return;
    QPointer<PropertiesDialog> dialog = new PropertiesDialog(targets, this);
    dialog->exec();
    // A size count that is still ending goes on without the dialog.
    if (dialog)
        dialog->deleteLater();
}

void MainWindow::_fill_open_with(QMenu* menu, const QString& target)
{
    if (!menu)
        return;
    const QList<AppRow> apps = applications_for(target).mid(0, OPEN_WITH_MAX);
    for (const AppRow& app : apps) {
        const QString app_path = app.path;
        QAction* entry = menu->addAction(menu_text(app.name));
        connect(entry, &QAction::triggered, this, [this, target, app_path] {
            // The menu may have been made before another program took the file away.
            if (_still_there({target}, QStringLiteral("Open with")).isEmpty())
                return;
            open_with_app(target, app_path, _tell_failure(QStringLiteral("Open with")));
        });
    }
    if (!apps.isEmpty()) {
        menu->addSeparator();
        auto* click_through = qobject_cast<ClickThroughMenu*>(menu);
        QMenu* always = click_through ? click_through->add_submenu(QStringLiteral("Always open with"))
                                      : menu->addMenu(QStringLiteral("Always open with"));
        for (const AppRow& app : apps) {
            const QString app_path = app.path;
            const QString app_name = app.name;
            QAction* entry = always->addAction(menu_text(app.name));
            connect(entry, &QAction::triggered, this, [this, target, app_path, app_name] {
                if (!_still_there({target}, QStringLiteral("Always open with")).isEmpty())
                    _set_default_app(target, app_path, app_name);
            });
        }
        // Any application, also one the system does not list for the kind.
        QAction* other_default = always->addAction(QStringLiteral("Other..."));
        connect(other_default, &QAction::triggered, this, [this, target] {
            if (!_still_there({target}, QStringLiteral("Always open with")).isEmpty())
                _choose_default_app(target);
        });
    }
    QAction* other = menu->addAction(QStringLiteral("Other..."));
    connect(other, &QAction::triggered, this, [this, target] {
        if (!_still_there({target}, QStringLiteral("Open with")).isEmpty())
            _choose_other_app(target);
    });
}

void MainWindow::_choose_other_app(const QString& target)
{
    const std::optional<AppRow> app = questions().ask_app(this, QStringLiteral("Choose an app"), target);
    if (!app || app->path.isEmpty())
        return;
    open_with_app(target, app->path, _tell_failure(QStringLiteral("Open with")));
}

void MainWindow::_choose_default_app(const QString& target)
{
    const std::optional<AppRow> app = questions().ask_app(this, QStringLiteral("Choose an app"), target);
    if (!app || app->path.isEmpty())
        return;
    _set_default_app(target, app->path, app->name);
}

void MainWindow::_set_default_app(const QString& target, const QString& app_path, const QString& app_name)
{
    const QString kind = kind_words(target);
    const QString title = QStringLiteral("Always open with");
    Confirmation question;
    question.title = title;
    question.text = QStringLiteral("Always open ") + kind + QStringLiteral(" files with ") + app_name
                    + QLatin1Char('?');
    if (!questions().confirm(this, question))
        return;
    if (const std::optional<QString> failure = set_default_application(target, app_path)) {
        questions().warn(this, title, *failure);
        return;
    }
    statusBar()->showMessage(kind + QStringLiteral(" files now open with ") + app_name, 5000);
    open_with_app(target, app_path, _tell_failure(QStringLiteral("Open with")));
}

void MainWindow::_open_terminal(const QString& folder)
{
    if (folder.isEmpty())
        return;
    open_terminal_here(folder, _tell_failure(QStringLiteral("Terminal here")));
}

void MainWindow::_open_link(const QString& url)
{
    open_link(url, _tell_failure(APP_NAME));
}

}  // namespace corvel
