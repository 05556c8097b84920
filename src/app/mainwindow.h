// The main window: one shared file-system model, tabs of file panes, and the
// commands that act on them. The implementation is split by group of methods
// (mainwindow.cpp: frame and tabs; mainwindow_navigation.cpp; mainwindow_status.cpp;
// mainwindow_archive.cpp).
#pragma once

#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class QFileSystemModel;
class QLabel;
class QTabWidget;
class QThread;
class QToolButton;

namespace corvel {

class FilePane;
class ExtensionIconProvider;
class UnzipWorker;
class ZipWorker;

inline const QString APP_NAME = QStringLiteral("Corvel Explorer");
inline const QString APP_VERSION = QStringLiteral("1.1.0");

struct ViewMode {
    QString label;
    QString key;
};

// The pane's view modes, in the order the view box and the View menu list them.
inline const QList<ViewMode> VIEW_MODES = {
    {QStringLiteral("Details"), QStringLiteral("details")},
    {QStringLiteral("Extra large icons"), QStringLiteral("xlarge")},
    {QStringLiteral("Large icons"), QStringLiteral("large")},
    {QStringLiteral("Medium icons"), QStringLiteral("medium")},
    {QStringLiteral("List"), QStringLiteral("list")},
};

// Names the application menu (macOS); does nothing elsewhere. Call before the
// application object exists.
void set_app_name(const QString& name);

// The application's icon file, or no value when none is found.
std::optional<QString> app_icon_file();

// With PELLO_SHOT set and not empty, saves a PNG of `window` to that path after
// PELLO_SHOT_MS milliseconds (2500 when unset or not a whole number) and quits
// the application. Returns whether the hook was armed.
bool arm_screenshot_hook(QWidget* window);

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(const QString& start_path = QString(), QWidget* parent = nullptr);
    ~MainWindow() override;

    // ---- Frame and tabs (mainwindow.cpp)
    static MainWindow* open_new_window(const QString& folder);
    // The windows opened by open_new_window that still exist.
    static QList<MainWindow*> open_windows();
    // Destroys every window of open_windows (at the end of the program).
    static void close_all_windows();

    FilePane* new_tab(const QString& path = QString(), bool focus = true);
    void close_tab(int index);
    void close_current_tab();
    void next_tab(int step = 1);
    FilePane* pane() const;
    QString path() const;
    void _refresh_tab_bar();
    void _on_tab_changed(int index);
    void _on_path_changed(const QString& path, FilePane* pane);
    void _apply_filter();

    // ---- Navigation (mainwindow_navigation.cpp)
    void navigate(const QString& path, bool record = true);
    void go_back();
    void go_forward();
    void go_up();
    void refresh();
    void toggle_hidden(bool on);
    void _on_search_changed(const QString& text);
    void stop_deep_search();

    // ---- Status bar (mainwindow_status.cpp)
    void _build_status_bar();
    void _update_status();

    // ---- Zip archives (mainwindow_archive.cpp)
    void _do_compress(const QStringList& targets);
    void _do_extract(const QStringList& targets);
    void _after_zip(const QString& made);
    void _after_extract(const QString& made);

    QFileSystemModel* model = nullptr;
    QTabWidget* tabs = nullptr;
    QToolButton* _new_tab_button = nullptr;
    QString _clip_op = QStringLiteral("copy");
    QStringList _clip_files;
    bool _show_hidden = false;
    // The running deep search of this window, at most one.
    QPointer<QThread> _search_worker;
    QLabel* status_left = nullptr;
    QLabel* status_right = nullptr;
    // The latest zip and unzip jobs of this window.
    QPointer<ZipWorker> _active_zip;
    QPointer<UnzipWorker> _active_unzip;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // Deletes a closed further window once none of its jobs runs any more.
    void _release_when_idle();
    // Waits for every worker thread of the window to end.
    void _wait_for_workers();

    std::unique_ptr<ExtensionIconProvider> _icons;
};

}  // namespace corvel
