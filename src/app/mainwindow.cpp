// The window frame: the shared model, the tabs, further windows and closing.
#include "app/mainwindow.h"

#include "dialogs/job_runner.h"
#include "dialogs/questions.h"
#include "pane/breadcrumb.h"
#include "pane/folder_model.h"
#include "pane/views.h"
#include "pane/widgets.h"
#include "previews/thumbs.h"
#include "sidebar/sidebar.h"
#include "system/paths.h"
#include "system/services.h"
#include "system/words.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QSplitter>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QUrl>

#include <algorithm>

#if defined(Q_OS_MACOS)
#include <CoreFoundation/CoreFoundation.h>
#endif

namespace corvel {

namespace {

// The windows opened by open_new_window; being listed keeps a window alive.
QList<MainWindow*>& _open_windows()
{
    static QList<MainWindow*> windows;
    return windows;
}

// While Quit closes the windows, having asked about the jobs already.
bool g_quitting = false;

// Before the program goes while jobs run: asks what becomes of them ("Wait"
// lets them end, "Stop jobs and quit" cancels them; either way the program
// leaves once they have ended, see wait_for_jobs).
void settle_quit(QWidget* parent)
{
    if (const int running = jobs_to_ask_about(); running > 0) {
        if (questions().ask_quit(parent, running) == QuitChoice::stop_jobs)
            cancel_jobs();
    }
}

// Whether `window` is the last main window on the screen.
bool last_window_shown(const QWidget* window)
{
    const QList<QWidget*> tops = QApplication::topLevelWidgets();
    return std::none_of(tops.cbegin(), tops.cend(), [window](QWidget* top) {
        return top != window && qobject_cast<MainWindow*>(top) && top->isVisible();
    });
}

}  // namespace

// ---- Start-up services -----------------------------------------------------

void set_app_name(const QString& name)
{
#if defined(Q_OS_MACOS)
    CFBundleRef bundle = CFBundleGetMainBundle();
    if (!bundle)
        return;
    CFDictionaryRef info = CFBundleGetLocalInfoDictionary(bundle);
    if (!info || CFDictionaryGetCount(info) == 0)
        info = CFBundleGetInfoDictionary(bundle);
    if (!info)
        return;
    CFStringRef value = name.toCFString();
    // The bundle's dictionary is mutable in practice; the menu bar reads it.
    CFDictionarySetValue(const_cast<CFMutableDictionaryRef>(info), CFSTR("CFBundleName"), value);
    CFRelease(value);
#else
    Q_UNUSED(name);
#endif
}

bool arm_screenshot_hook(QWidget* window)
{
    const QString target = qEnvironmentVariable("PELLO_SHOT");
    if (target.isEmpty() || !window)
        return false;
    bool ok = false;
    int ms = qEnvironmentVariable("PELLO_SHOT_MS").trimmed().toInt(&ok);
    if (!ok || ms < 0)
        ms = 2500;
    QTimer::singleShot(ms, window, [window, target] {
        // A file that cannot be written is not reported; the program ends anyway.
        window->grab().save(target, "PNG");
        QCoreApplication::quit();
    });
    return true;
}

// ---- MainWindow ------------------------------------------------------------

MainWindow::MainWindow(const QString& start_path, QWidget* parent) : QMainWindow(parent)
{
    setWindowTitle(APP_NAME);
    resize(1180, 720);

    thumbs = new ThumbnailCache(this);
    // Preview jobs stop when the program is about to quit (the window may
    // outlive the event loop).
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] { _stop_previews(); });

    model = make_folder_model(this);
    connect(model, &FolderModel::directoryLoaded, this, [this] { _update_status(); });
    _apply_filter();

    // The navigation tree; the window answers its clicks and drops.
    sidebar = new Sidebar(this);
    connect(sidebar, &Sidebar::navigate, this, [this](const QString& folder) { navigate(folder); });
    connect(sidebar, &Sidebar::files_dropped, this, &MainWindow::_on_files_dropped);
    connect(sidebar, &Sidebar::context_menu, this, &MainWindow::_show_sidebar_menu);

    tabs = new QTabWidget(this);
    tabs->setDocumentMode(true);
    tabs->setTabsClosable(true);
    tabs->setMovable(true);
    connect(tabs, &QTabWidget::tabCloseRequested, this, &MainWindow::close_tab);
    connect(tabs, &QTabWidget::currentChanged, this, &MainWindow::_on_tab_changed);

    _new_tab_button = new QToolButton(this);
    _new_tab_button->setText(QStringLiteral("+"));
    _new_tab_button->setAutoRaise(true);
    _new_tab_button->setToolTip(words().new_tab_tip);
    connect(_new_tab_button, &QToolButton::clicked, this, [this] { new_tab(); });
    tabs->setCornerWidget(_new_tab_button, Qt::TopRightCorner);

    auto* splitter = new QSplitter(this);
    splitter->addWidget(sidebar);
    splitter->addWidget(tabs);
    splitter->setStretchFactor(splitter->indexOf(tabs), 1);
    splitter->setSizes({250, 930});
    setCentralWidget(splitter);

    // The menus reuse the toolbar's navigation actions, address bar and search box.
    _build_toolbar();
    _build_menus();
    _connect_commands();
    _connect_archive_actions();
    _connect_open_actions();
    _connect_edit_commands();
    _connect_trash_actions();
    _build_status_bar();

    const bool usable = !start_path.isEmpty() && QFileInfo(start_path).isDir();
    new_tab(usable ? start_path : HOME());
}

MainWindow::~MainWindow()
{
    _open_windows().removeAll(this);
    // Nothing that is being torn down below reports back to the window.
    tabs->disconnect(this);
    for (FilePane* p : findChildren<FilePane*>())
        p->disconnect(this);
    stop_deep_search();
    _stop_previews();
    // A thread destroyed while it runs ends the program: the window's jobs
    // finish first.
    wait_for_child_threads(this);
    // The model's information thread uses the icon provider: end it first.
    delete model;
    model = nullptr;
}

MainWindow* MainWindow::open_new_window(const QString& folder)
{
    auto* window = new MainWindow(folder);
    _open_windows().append(window);
    connect(window, &QObject::destroyed, qApp, [window] { _open_windows().removeAll(window); });
    window->show();
    window->raise();
    return window;
}

void MainWindow::quit_program()
{
    QWidget* front = QApplication::activeWindow();
    settle_quit(qobject_cast<MainWindow*>(front) ? front : nullptr);
    g_quitting = true;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (auto* window = qobject_cast<MainWindow*>(top); window && window->isVisible())
            window->close();
    }
    g_quitting = false;
}

QList<MainWindow*> MainWindow::open_windows()
{
    return _open_windows();
}

void MainWindow::close_all_windows()
{
    const QList<MainWindow*> windows = _open_windows();
    _open_windows().clear();
    qDeleteAll(windows);
}

FilePane* MainWindow::new_tab(const QString& path_, bool focus)
{
    FilePane* current = pane();
    QString folder = path_;
    if (folder.isEmpty())
        folder = current ? path() : HOME();
    // The mode the window shows now: the current tab's, which the view box shows.
    const QString mode = current ? current->view_mode : QStringLiteral("details");

    auto* p = new FilePane(model, this, thumbs);
    connect(p, &FilePane::path_changed, this, [this, p](const QString& changed) { _on_path_changed(changed, p); });
    connect(p, &FilePane::selection_changed, this, &MainWindow::_update_status);
    connect(p, &FilePane::files_dropped, this, &MainWindow::_on_files_dropped);
    connect(p, &FilePane::open_requested, this, &MainWindow::_open_file);
    connect(p, &FilePane::open_url_requested, this, [this](const QUrl& url) {
        open_link(url.toString(QUrl::FullyEncoded), _tell_failure(QStringLiteral("Open")));
    });
    // A right-click in a tab behind (a replayed click may land there) opens nothing.
    connect(p, &FilePane::context_menu_requested, this, [this, p](const QPoint& global_pos) {
        if (p == pane())
            _show_pane_menu(global_pos);
    });
    connect(p, &FilePane::folder_vanished, this, [this, p] {
        if (p == pane())
            _show_notice(p);
    });
    for (QWidget* view : {static_cast<QWidget*>(p->details), static_cast<QWidget*>(p->icons),
                          static_cast<QWidget*>(p->results), static_cast<QWidget*>(p->results_icons)})
        view->installEventFilter(this);

    const int index = tabs->addTab(p, QString(QChar(0x2026)));
    if (focus)
        tabs->setCurrentIndex(index);
    p->set_path(folder);
    if (p->current_path().isEmpty())
        p->set_path(HOME());
    p->set_view_mode(mode);
    if (p == pane())
        _sync_view_box();
    _refresh_tab_bar();
    return p;
}

void MainWindow::close_tab(int index)
{
    if (tabs->count() <= 1 || index < 0 || index >= tabs->count())
        return;
    QWidget* page = tabs->widget(index);
    tabs->removeTab(index);
    page->deleteLater();
    _refresh_tab_bar();
}

void MainWindow::close_current_tab()
{
    close_tab(tabs->currentIndex());
}

void MainWindow::next_tab(int step)
{
    const int count = tabs->count();
    if (count <= 1)
        return;
    const int next = ((tabs->currentIndex() + step) % count + count) % count;
    tabs->setCurrentIndex(next);
}

FilePane* MainWindow::pane() const
{
    return tabs ? qobject_cast<FilePane*>(tabs->currentWidget()) : nullptr;
}

QString MainWindow::path() const
{
    const FilePane* p = pane();
    return p ? p->current_path() : QString();
}

void MainWindow::_refresh_tab_bar()
{
    tabs->tabBar()->setVisible(tabs->count() > 1);
}

void MainWindow::_on_tab_changed(int)
{
    FilePane* p = pane();
    if (!p)
        return;
    if (search) {
        const QSignalBlocker quiet(search);
        search->clear();
    }
    if (!p->filter_text().isEmpty())
        p->set_filter_text(QString());
    _sync_view_box();
    // A folder that vanished while its tab was behind: the pane moves up now
    // (its path_changed brings the window in step) and the notice shows.
    p->ensure_folder();
    _show_notice(p);
    // A pane that is being set up has no folder yet; its path_changed follows.
    if (!p->current_path().isEmpty())
        _on_path_changed(path(), p);
}

void MainWindow::_show_notice(FilePane* p)
{
    if (!p || p->vanished_notice.isEmpty())
        return;
    statusBar()->showMessage(p->vanished_notice, 8000);
    p->vanished_notice.clear();
}

void MainWindow::_on_path_changed(const QString& folder, FilePane* p)
{
    // The Trash is called what it is, not by the folder that holds it.
    QString name = folder == TRASH() ? QStringLiteral("Trash") : last_name(folder);
    if (name.isEmpty())
        name = folder;
    const int index = tabs->indexOf(p);
    if (index >= 0) {
        // The first 22 characters, a character made of two halves kept whole.
        qsizetype cut = qMin<qsizetype>(22, name.size());
        if (cut < name.size() && name.at(cut).isLowSurrogate())
            --cut;
        tabs->setTabText(index, menu_text(name.left(cut)));
        tabs->setTabToolTip(index, plain_tip(folder));
    }
    if (p != pane())
        return;
    if (crumbs)
        crumbs->set_path(folder);
    sidebar->show_path(folder);
    setWindowTitle(title_text(isolated(name) + QStringLiteral(" - ") + APP_NAME));
    if (search)
        search->setPlaceholderText(QStringLiteral("Search ") + isolated(name));
    _update_nav_buttons();
    _update_status();
}

void MainWindow::_apply_filter()
{
    model->setFilter(folder_filters(_show_hidden));
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // The program leaves with its last window: the running jobs are asked
    // about first.
    if (!g_quitting && isVisible() && last_window_shown(this))
        settle_quit(this);
    stop_deep_search();
    _stop_previews();
    QMainWindow::closeEvent(event);
    // A further window goes once its jobs have ended; it stays hidden meanwhile.
    if (event->isAccepted() && _open_windows().contains(this))
        release_when_idle(this);
}

void MainWindow::_stop_previews()
{
    // Waits at most a few seconds for running preview jobs; later calls return at once.
    if (thumbs)
        thumbs->shutdown();
}

}  // namespace corvel
