// The main window: start folder, tabs, titles, navigation history, hidden
// files, the status bar, closing with work in progress, the screenshot hook.
#include "app/mainwindow.h"
#include "fileops/search.h"
#include "pane/views.h"
#include "system/services.h"
#include "system/texts.h"
#include "system/words.h"
#include "shown.h"
#include "fake_questions.h"
#include "testkit.h"
#include "windowkit.h"

#include <QAbstractButton>
#include <QAction>
#include <QClipboard>
#include <QMimeData>
#include <QUrl>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QIcon>
#include <QtEndian>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QThread>
#include <QTimer>
#include <QToolButton>

#include <atomic>
#include <memory>

using namespace corvel;
using test::shown_rows;

namespace {

// Ignores mkpath's result and returns the path, so a call can be used inline in a declaration.
QString make_dir(const QString& path)
{
    QDir().mkpath(path);
    return path;
}

// A job thread that runs until it is told to end, or for `limit_ms` at most.
class HeldJob : public QThread {
public:
    // The window passed as parent owns the thread; the default limit of 60000 ms ends the run even
    // if a test never sets release.
    explicit HeldJob(QObject* parent, int limit_ms = 60000) : QThread(parent), _limit_ms(limit_ms) {}
    // Written by the test thread and read by run(), hence atomic.
    std::atomic<bool> release{false};

protected:
    void run() override
    {
        QElapsedTimer clock;
        clock.start();
        // Polls every 5 ms and ends on whichever comes first: release, an interruption request, or
        // the time limit.
        while (!release.load() && !isInterruptionRequested() && clock.elapsed() < _limit_ms)
            QThread::msleep(5);
    }

private:
    int _limit_ms;
};

}  // namespace

class TestMainWindow : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void start_folder_data();
    void start_folder();
    void last_tab_cannot_be_closed();
    void plus_button_and_next_tab_wrap();
    void new_tab_takes_the_current_view_mode();
    void tab_text_title_and_tooltip_data();
    void tab_text_title_and_tooltip();
    void tab_change_clears_the_filter();
    void back_and_forward();
    void opening_from_the_list_records_history_data();
    void opening_from_the_list_records_history();
    void vanished_folder_data();
    void vanished_folder();
    void vanished_folder_of_a_tab_behind();
    void background_tab_leaves_the_focus();
    void quit_waits_for_running_jobs();
    void navigate_to_missing_folder_warns();
    void back_to_a_vanished_folder();
    void up_at_root_does_nothing();
    void hidden_files_per_window();
    void status_counts_and_selection();
    void one_size_text_in_list_and_status_data();
    void one_size_text_in_list_and_status();
    void status_keeps_search_texts();
    void closing_a_window_with_a_running_job();
    void close_stops_the_deep_search();
    void screenshot_hook_in_process();
    void screenshot_of_the_program();
    void icon_file_is_found();
};

// Covers four rows: no start path, a folder given with a trailing slash (which is dropped), a
// file, and a missing path; the last two fall back to HOME() just as no path does.
void TestMainWindow::start_folder_data()
{
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("expected");
    const QString root = test::sandbox_root();
    make_dir(root + "/start/here");
    test::write_file(root + "/start/file.txt", "x");
    QTest::newRow("none") << QString() << HOME();
    QTest::newRow("a folder") << root + "/start/here/" << root + "/start/here";
    QTest::newRow("a file") << root + "/start/file.txt" << HOME();
    QTest::newRow("missing") << root + "/start/missing" << HOME();
}

void TestMainWindow::start_folder()
{
    QFETCH(QString, start);
    QFETCH(QString, expected);
    MainWindow w(start);
    QCOMPARE(w.tabs->count(), 1);
    QCOMPARE(w.path(), expected);
    // A window with a single tab hides the tab bar.
    QVERIFY(w.tabs->tabBar()->isHidden());
    QCOMPARE(w.pane()->view_mode, QStringLiteral("details"));
    // The default window size, which the screenshot of the real program checks as well.
    QCOMPARE(w.size(), QSize(1180, 720));
    QCOMPARE(w.model->rootPath(), expected);
    QVERIFY(!w.model->isReadOnly());
}

// With a single tab, both close_tab(0) and close_current_tab are refused.
void TestMainWindow::last_tab_cannot_be_closed()
{
    MainWindow w(test::home());
    w.close_tab(0);
    w.close_current_tab();
    QCOMPARE(w.tabs->count(), 1);
    QPointer<FilePane> second = w.new_tab();
    QCOMPARE(w.tabs->count(), 2);
    QVERIFY(!w.tabs->tabBar()->isHidden());
    w.close_tab(w.tabs->indexOf(second));
    QCOMPARE(w.tabs->count(), 1);
    QVERIFY(w.tabs->tabBar()->isHidden());
    // QPointer becomes null once the pane is deleted; QTRY is used because the deletion may be
    // deferred.
    QTRY_VERIFY(second.isNull());  // released, not leaked
}

// Two clicks give three tabs; the newest, at index 2, is current, opens on the same folder and
// starts with an empty history.
void TestMainWindow::plus_button_and_next_tab_wrap()
{
    const QString dir = make_dir(test::sandbox_root() + "/plus");
    MainWindow w(dir);
    auto* plus = qobject_cast<QToolButton*>(w.tabs->cornerWidget(Qt::TopRightCorner));
    QVERIFY(plus);
    QCOMPARE(plus->text(), QStringLiteral("+"));
    QCOMPARE(plus->toolTip(), words().new_tab_tip);
    plus->click();
    plus->click();
    QCOMPARE(w.tabs->count(), 3);
    QCOMPARE(w.tabs->currentIndex(), 2);
    QCOMPARE(w.path(), dir);
    QVERIFY(w.pane()->history.isEmpty());
    // Going forward from the last tab wraps to 0, and -1 from 0 wraps back to 2.
    w.next_tab();
    QCOMPARE(w.tabs->currentIndex(), 0);
    w.next_tab(-1);
    QCOMPARE(w.tabs->currentIndex(), 2);
    w.next_tab(-1);
    QCOMPARE(w.tabs->currentIndex(), 1);
}

void TestMainWindow::new_tab_takes_the_current_view_mode()
{
    MainWindow w(test::home());
    // Index 2 of the view box carries the mode "large".
    w.view_box->setCurrentIndex(2);  // "Large icons", as the user picks it
    QCOMPARE(w.pane()->view_mode, QStringLiteral("large"));
    FilePane* front = w.new_tab();
    QCOMPARE(front->view_mode, QStringLiteral("large"));
    QCOMPARE(w.pane(), front);
    const QString sub = make_dir(test::home() + "/behind");
    // false opens the tab behind the current one, so w.pane() stays front.
    FilePane* behind = w.new_tab(sub, false);
    QCOMPARE(behind->view_mode, QStringLiteral("large"));
    QCOMPARE(behind->current_path(), sub);
    QCOMPARE(w.pane(), front);
    QCOMPARE(w.tabs->tabText(w.tabs->indexOf(behind)), QStringLiteral("behind"));
    // Switching tabs does not change a tab's own mode.
    w.pane()->set_view_mode(QStringLiteral("list"));
    w.tabs->setCurrentIndex(0);
    QCOMPARE(w.pane()->view_mode, QStringLiteral("large"));
    QCOMPARE(w.view_box->currentData().toString(), QStringLiteral("large"));
    QCOMPARE(front->view_mode, QStringLiteral("list"));
}

// The long name has 35 characters and the tab text keeps only the first 22, while the title keeps
// all of it; "/" has no last name, so it is shown whole.
void TestMainWindow::tab_text_title_and_tooltip_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("tab");
    QTest::addColumn<QString>("title");
    const QString longname = QStringLiteral("a_folder_name_that_is_much_too_long");
    const QString dir = make_dir(test::sandbox_root() + "/" + longname);
    QTest::newRow("long") << dir << longname.left(22) << longname + " - Corvel Explorer";
    QTest::newRow("root") << QStringLiteral("/") << QStringLiteral("/") << QStringLiteral("/ - Corvel Explorer");
}

void TestMainWindow::tab_text_title_and_tooltip()
{
    QFETCH(QString, folder);
    QFETCH(QString, tab);
    QFETCH(QString, title);
    MainWindow w(folder);
    QCOMPARE(w.tabs->tabText(0), tab);
    QCOMPARE(test::as_tip(w.tabs->tabToolTip(0)), folder);
    QCOMPARE(w.windowTitle(), title);
    QCOMPARE(test::shown_title(&w), title);
}

// The filter is set while tab 1 is in front and again while it is behind; either way, once tab 1
// comes to the front its filter reads empty.
void TestMainWindow::tab_change_clears_the_filter()
{
    const QString a = make_dir(test::sandbox_root() + "/tabs/alpha");
    const QString b = make_dir(test::sandbox_root() + "/tabs/beta");
    MainWindow w(a);
    FilePane* second = w.new_tab(b);
    second->set_filter_text(QStringLiteral("x"));
    w.tabs->setCurrentIndex(0);
    QCOMPARE(w.windowTitle(), QStringLiteral("alpha - Corvel Explorer"));
    second->set_filter_text(QStringLiteral("x"));
    w.tabs->setCurrentIndex(1);
    QCOMPARE(second->filter_text(), QString());
    QCOMPARE(w.windowTitle(), QStringLiteral("beta - Corvel Explorer"));
}

// Trace: home, then docs, then downloads; Back twice returns to home with an empty history; a
// third Back does nothing; Forward gives docs with downloads left in future; a new navigate clears
// future and leaves history as home, docs.
void TestMainWindow::back_and_forward()
{
    const QString home = test::home();
    const QString docs = make_dir(home + "/Documents");
    const QString downloads = make_dir(home + "/Downloads");
    const QString pictures = make_dir(home + "/Pictures");
    MainWindow w;
    FilePane* p = w.pane();
    QCOMPARE(w.path(), home);
    w.navigate(docs);
    w.navigate(downloads);
    w.go_back();
    QCOMPARE(w.path(), docs);
    w.go_back();
    QCOMPARE(w.path(), home);
    QVERIFY(p->history.isEmpty());
    w.go_back();  // nothing left
    QCOMPARE(w.path(), home);
    w.go_forward();
    QCOMPARE(w.path(), docs);
    QCOMPARE(p->future, QStringList({downloads}));
    w.navigate(pictures);
    QVERIFY(p->future.isEmpty());
    QCOMPARE(p->history, QStringList({home, docs}));
    // Back and Forward belong to the tab.
    FilePane* other = w.new_tab();
    QVERIFY(other->history.isEmpty());
    QCOMPARE(other->current_path(), pictures);
}

void TestMainWindow::opening_from_the_list_records_history_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("double-click") << "double-click";
    QTest::newRow("Return") << "return";
    QTest::newRow("File > Open") << "open";
}

// Home, open Documents from the list, Back: Home again (not the folder before
// Home); Forward: Documents. Every way of leaving a folder is recorded.
void TestMainWindow::opening_from_the_list_records_history()
{
    QFETCH(QString, how);
    const QString top = make_dir(test::sandbox_root() + "/hist-" + how);
    const QString home = make_dir(top + "/home");
    const QString docs = make_dir(home + "/Documents");
    make_dir(docs + "/inner");
    MainWindow w(top);
    w.show();
    FilePane* p = w.pane();
    w.navigate(home);
    QCOMPARE(p->history, QStringList{top});
    QTRY_COMPARE(shown_rows(p), 1);
    // Documents is the only entry under the proxy's root, so it is row 0.
    const QModelIndex row = p->proxy->index(0, 0, p->proxy->mapFromSource(p->proxy->root_source()));
    if (how == QLatin1String("double-click")) {
        // The signal is emitted directly, so no mouse click has to be placed on the row.
        Q_EMIT p->details->doubleClicked(row);
    } else {
        p->details->setCurrentIndex(row);
        if (how == QLatin1String("return"))
            QTest::keyClick(p->details, Qt::Key_Return);
        else
            w.act_open->trigger();
    }
    QCOMPARE(w.path(), docs);
    QCOMPARE(w.tabs->tabText(0), QStringLiteral("Documents"));
    QVERIFY(w.act_back->isEnabled());
    w.go_back();
    QCOMPARE(w.path(), home);
    QCOMPARE(p->history, QStringList{top});
    QVERIFY(w.act_forward->isEnabled());
    w.go_forward();
    QCOMPARE(w.path(), docs);
    // After Forward, home is pushed back onto history and future is used up.
    QCOMPARE(p->history, (QStringList{top, home}));
    QVERIFY(p->future.isEmpty());
}

void TestMainWindow::navigate_to_missing_folder_warns()
{
    const QString dir = make_dir(test::sandbox_root() + "/warn");
    MainWindow w(dir);
    // A known history, so the test can show that the failed navigate leaves it untouched.
    w.pane()->history = {QStringLiteral("/")};
    test::FakeQuestions answers;
    // The path is cleaned before use: "gone/.." and the trailing slashes drop out, so the warning
    // names dir/nothing; answers records the warning instead of showing a dialog.
    w.navigate(dir + "/gone/../nothing//");
    QCOMPARE(answers.asked, (QList<test::Asked>{{"warn", "Corvel Explorer", "Cannot open:\n" + dir + "/nothing", {}}}));
    QCOMPARE(w.path(), dir);
    QCOMPARE(w.pane()->history, QStringList({QStringLiteral("/")}));
}

// history holds gone, which is then removed; Back warns, stays on top, empties history and still
// puts top into future.
void TestMainWindow::back_to_a_vanished_folder()
{
    const QString top = make_dir(test::sandbox_root() + "/vanish");
    const QString gone = make_dir(top + "/gone");
    MainWindow w(gone);
    w.navigate(top);
    QVERIFY(QDir(gone).removeRecursively());
    test::FakeQuestions answers;
    w.go_back();
    QCOMPARE(answers.of("warn").size(), 1);
    QVERIFY(answers.asked.first().text.startsWith(QStringLiteral("Cannot open:")));
    QCOMPARE(w.path(), top);
    QVERIFY(w.pane()->history.isEmpty());
    QCOMPARE(w.pane()->future, QStringList({top}));
}

void TestMainWindow::vanished_folder_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("removed") << "removed";
    QTest::newRow("renamed") << "renamed";
    QTest::newRow("replaced by a file") << "file";
    QTest::newRow("a folder above it renamed") << "above";
}

// Another program removes, renames or replaces the open folder: the pane
// moves to the nearest folder above it that exists and says so, Back and
// Forward stay, and no command acts on "/" or on any other folder.
void TestMainWindow::vanished_folder()
{
    QFETCH(QString, how);
    const QString top = make_dir(test::sandbox_root() + "/vanished-" + how);
    const QString mid = make_dir(top + "/mid");
    const QString open = make_dir(mid + "/open");
    test::write_file(open + "/inside.txt", "x");
    test::write_file(mid + "/kept.txt", "k");
    test::write_file(top + "/outside.txt", "y");
    // The file to paste lives outside the tree that vanishes, so the paste cannot pick it up from
    // there.
    const QString source = make_dir(test::sandbox_root() + "/paste-from-" + how) + "/pasted.txt";
    test::write_file(source, "z");
    MainWindow w(top);
    w.show();
    w.navigate(mid);
    w.navigate(open);
    FilePane* p = w.pane();
    QTRY_COMPARE(shown_rows(p), 1);
    const QStringList history = p->history;
    // Selects before the folder vanishes, so a stale selection would point into the old folder.
    p->select_all();
    QCOMPARE(p->selected_paths(), QStringList{open + "/inside.txt"});

    if (how == QLatin1String("removed")) {
        QVERIFY(QDir(open).removeRecursively());
    } else if (how == QLatin1String("renamed")) {
        QVERIFY(QDir().rename(open, mid + "/renamed"));
    } else if (how == QLatin1String("file")) {
        QVERIFY(QDir(open).removeRecursively());
        QVERIFY(test::write_file(open, "now a file"));
    } else {
        QVERIFY(QDir().rename(mid, top + "/elsewhere"));
    }
    // In the "above" case mid itself is gone, so the nearest folder that still exists is top.
    const QString expected = how == QLatin1String("above") ? top : mid;
    if (how == QLatin1String("above")) {
        // Nothing watched tells of a folder above; the next command finds out.
        QGuiApplication::clipboard()->clear();
        // The clipboard is cleared first, so this checks that Copy put no URLs from the vanished
        // folder onto it.
        w.act_copy->trigger();
        const QMimeData* copied = QGuiApplication::clipboard()->mimeData();
        QVERIFY(!copied || !copied->hasUrls());
    }
    // QTRY waits while the pane notices the loss and moves up.
    QTRY_COMPARE(w.path(), expected);
    QCOMPARE(p->history, history);
    // The status message names both the lost folder and the one now shown.
    QVERIFY(w.statusBar()->currentMessage().contains(open));
    QVERIFY(w.statusBar()->currentMessage().contains(expected));
    QCOMPARE(w.windowTitle(), QFileInfo(expected).fileName() + " - Corvel Explorer");

    // Select All selects what the folder now shown holds, never "/".
    QTRY_VERIFY(shown_rows(p) >= 1);
    p->select_all();
    const QStringList selected = p->selected_paths();
    QVERIFY(!selected.isEmpty());
    // Every selected item must sit directly in the expected folder.
    for (const QString& item : selected)
        QCOMPARE(QFileInfo(item).absolutePath(), expected);

    // A paste goes to the folder shown, which is the one the user sees.
    QGuiApplication::clipboard()->clear();
    auto* data = new QMimeData;
    data->setUrls({QUrl::fromLocalFile(source)});
    QGuiApplication::clipboard()->setMimeData(data);
    w.paste();
    QTRY_VERIFY(QFileInfo::exists(expected + "/pasted.txt"));
    // Nothing may land in "/".
    QVERIFY(!QFileInfo::exists(QStringLiteral("/pasted.txt")));
}

// The folder of a tab behind the current one vanishes: the tab moves up when
// it is shown again, says so then, and no other tab is disturbed.
void TestMainWindow::vanished_folder_of_a_tab_behind()
{
    const QString top = make_dir(test::sandbox_root() + "/vanished-behind");
    const QString open = make_dir(top + "/open");
    const QString front = make_dir(top + "/front");
    MainWindow w(open);
    w.show();
    FilePane* behind = w.pane();
    w.new_tab(front);
    QCOMPARE(w.path(), front);
    QVERIFY(QDir(open).removeRecursively());
    // The model has taken the folder's removal in (and the tabs with it);
    // the tab in front keeps its folder, its title and its status.
    QVERIFY(w.model->index(open).isValid());
    QTRY_VERIFY(!w.model->index(open).isValid());
    QCOMPARE(w.path(), front);
    QCOMPARE(w.windowTitle(), QStringLiteral("front - Corvel Explorer"));
    // The tab in front shows no status message about the other tab's loss.
    QVERIFY(w.statusBar()->currentMessage().isEmpty());
    w.tabs->setCurrentIndex(0);
    QCOMPARE(w.pane(), behind);
    // The tab moves to top only once it is brought to the front.
    QTRY_COMPARE(w.path(), top);
    QCOMPARE(w.windowTitle(), QStringLiteral("vanished-behind - Corvel Explorer"));
    QVERIFY(w.statusBar()->currentMessage().contains(open));
    QVERIFY(behind->history.isEmpty());
}

// A folder opened in a tab behind the current one leaves the keyboard with
// the current tab's list.
void TestMainWindow::background_tab_leaves_the_focus()
{
    const QString dir = make_dir(test::sandbox_root() + "/focus");
    const QString sub = make_dir(dir + "/sub");
    MainWindow w(dir);
    w.show();
    w.activateWindow();
    // Focus checks need an active window, so the test waits for it first.
    QVERIFY(QTest::qWaitForWindowActive(&w));
    QAbstractItemView* view = w.pane()->focus_view();
    view->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), view);
    FilePane* behind = w.new_tab(sub, false);
    // Opening a tab behind leaves both the current pane and the focused list as they were.
    QCOMPARE(w.pane()->focus_view(), view);
    QCOMPARE(QApplication::focusWidget(), view);
    // Also when that tab is in another view mode, or changes it.
    behind->set_view_mode(QStringLiteral("large"));
    QCOMPARE(QApplication::focusWidget(), view);
    // A tab opened in front takes the keys.
    FilePane* front = w.new_tab(sub);
    QTRY_COMPARE(QApplication::focusWidget(), front->focus_view());
}

// Quit with a job running in a further window: the window goes off the
// screen and stays alive until its job has ended, as a closed window does.
void TestMainWindow::quit_waits_for_running_jobs()
{
    MainWindow first(test::home());
    first.show();
    QPointer<MainWindow> other = MainWindow::open_new_window(test::home());
    auto* job = new HeldJob(other.data());
    job->start();
    MainWindow::quit_program();
    QVERIFY(!first.isVisible());
    QVERIFY(!other->isVisible());
    QCoreApplication::processEvents();
    // Flushing deleteLater here means that the window still being alive proves it is waiting for
    // its job.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!other.isNull());
    QVERIFY(job->isRunning());
    job->release = true;
    QTRY_VERIFY(other.isNull());
}

// Up from "/" neither moves nor records history; from /tmp it goes to "/".
void TestMainWindow::up_at_root_does_nothing()
{
    MainWindow w(QStringLiteral("/"));
    w.go_up();
    QCOMPARE(w.path(), QStringLiteral("/"));
    QVERIFY(w.pane()->history.isEmpty());
    w.navigate(QStringLiteral("/tmp"));
    w.go_up();
    QCOMPARE(w.path(), QStringLiteral("/"));
}

// The hidden-files toggle applies to every tab of first, behind or current, but not to the other
// window.
void TestMainWindow::hidden_files_per_window()
{
    const QString dir = make_dir(test::sandbox_root() + "/hidden");
    test::write_file(dir + "/.secret", "x");
    test::write_file(dir + "/plain", "x");
    MainWindow first(dir);
    FilePane* second_tab = first.new_tab(dir);
    MainWindow other(dir);
    QTRY_COMPARE(shown_rows(first.pane()), 1);
    QTRY_COMPARE(shown_rows(other.pane()), 1);
    first.toggle_hidden(true);
    // second_tab is current, so it is checked first, then tab 0 after the switch.
    QTRY_COMPARE(shown_rows(second_tab), 2);
    first.tabs->setCurrentIndex(0);
    QTRY_COMPARE(shown_rows(first.pane()), 2);
    QCOMPARE(shown_rows(other.pane()), 1);
    first.toggle_hidden(false);
    QTRY_COMPARE(shown_rows(first.pane()), 1);
}

// 10 text files, 2 .bin files and the folder make 13 items; big is inside the folder and is not
// counted.
void TestMainWindow::status_counts_and_selection()
{
    const QString dir = make_dir(test::sandbox_root() + "/status");
    for (int i = 0; i < 10; ++i)
        test::write_file(QStringLiteral("%1/n%2.txt").arg(dir).arg(i), "x");
    test::write_file(dir + "/one.bin", QByteArray(1024, 'a'));
    test::write_file(dir + "/two.bin", QByteArray(512, 'b'));
    make_dir(dir + "/folder");
    test::write_file(dir + "/folder/big", QByteArray(100000, 'c'));
    MainWindow w(dir);
    QTRY_COMPARE(w.status_left->text(), QStringLiteral("13 item(s)"));
    QVERIFY(w.status_right->text().endsWith(QStringLiteral(" free")));
    // ".BIN" matches one.bin and two.bin, so the filter is not case-sensitive.
    w._on_search_changed(QStringLiteral(".BIN"));
    QCOMPARE(w.status_left->text(), QStringLiteral("2 item(s)"));
    w._on_search_changed(QString());
    QCOMPARE(w.status_left->text(), QStringLiteral("13 item(s)"));
    w.pane()->select_paths({dir + "/one.bin", dir + "/two.bin"});
    QCOMPARE(w.status_left->text(), QStringLiteral("13 item(s)   |   2 selected (1.5 KB)"));
    // A folder counts its own entry, not what it holds.
    const qint64 own = QFileInfo(dir + "/folder").size();
    w.pane()->select_paths({dir + "/folder"});
    QCOMPARE(w.status_left->text(), QStringLiteral("13 item(s)   |   1 selected (%1)").arg(human_size(own)));
    // A short message covers the count for a while; the free space stays.
    w.show();
    // While the message is shown, status_right stays visible.
    w.statusBar()->showMessage(QStringLiteral("Path copied"), 3000);
    QCOMPARE(w.statusBar()->currentMessage(), QStringLiteral("Path copied"));
    QVERIFY(w.status_right->isVisible());
}

// The list's Size column and the status bar write a size the same way.
void TestMainWindow::one_size_text_in_list_and_status_data()
{
    // Sizes divide by 1024 with one decimal: 5600/1024 = 5.47 gives 5.5 KB, 1111490/1048576 = 1.06
    // gives 1.1 MB, and 3 TB / 2 gives 1.5 TB.
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << qint64(0) << "0 bytes";
    QTest::newRow("no singular") << qint64(1) << "1 bytes";
    QTest::newRow("no digit groups") << qint64(1001) << "1001 bytes";
    QTest::newRow("just below a KB") << qint64(1023) << "1023 bytes";
    QTest::newRow("one KB") << qint64(1024) << "1.0 KB";
    QTest::newRow("half to even") << qint64(1280) << "1.2 KB";
    QTest::newRow("one decimal") << qint64(5600) << "5.5 KB";
    QTest::newRow("unit before rounding") << qint64(1024 * 1024 - 1) << "1024.0 KB";
    QTest::newRow("MB") << qint64(1111490) << "1.1 MB";
    QTest::newRow("GB") << qint64(3) * 1024 * 1024 * 1024 << "3.0 GB";
    QTest::newRow("TB") << qint64(3) * 1024 * 1024 * 1024 * 1024 / 2 << "1.5 TB";
}

void TestMainWindow::one_size_text_in_list_and_status()
{
    QFETCH(qint64, bytes);
    QFETCH(QString, text);
    // The data tag gives each row its own folder, so the rows never share a file.
    const QString dir = make_dir(test::sandbox_root() + "/sizes/" + QTest::currentDataTag());
    const QString file = dir + "/data.bin";
    {
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        if (!f.resize(bytes))  // holes: no disk space is used
            QSKIP("the file system cannot hold a file this large");
    }
    MainWindow w(dir);
    FilePane* p = w.pane();
    QTRY_COMPARE(w.status_left->text(), QStringLiteral("1 item(s)"));
    // Reads the Size column as the list shows it, through the proxy.
    const QModelIndex cell = p->proxy->mapFromSource(w.model->index(file, COL_SIZE));
    QVERIFY(cell.isValid());
    QTRY_COMPARE(cell.data().toString(), text);
    p->select_paths({file});
    QCOMPARE(w.status_left->text(), "1 item(s)   |   1 selected (" + text + ")");
    // Removes the file so a large sparse file does not stay behind.
    QFile::remove(file);
}

void TestMainWindow::status_keeps_search_texts()
{
    const QString dir = make_dir(test::sandbox_root() + "/searching");
    test::write_file(dir + "/a", "x");
    MainWindow w(dir);
    QTRY_COMPARE(w.status_left->text(), QStringLiteral("1 item(s)"));
    // Puts the pane into results mode; _update_status must then leave the search text alone.
    w.pane()->begin_results(QString());
    w.status_left->setText(QStringLiteral("Searching for \"a\"..."));
    w._update_status();
    QCOMPARE(w.status_left->text(), QStringLiteral("Searching for \"a\"..."));
    // Typing leaves the results and counts the folder again.
    w._on_search_changed(QStringLiteral("a"));
    QVERIFY(!w.pane()->in_results);
    QCOMPARE(w.status_left->text(), QStringLiteral("1 item(s)"));
}

// open_new_window registers the window in open_windows; it leaves that list only once it is
// destroyed after its job ends.
void TestMainWindow::closing_a_window_with_a_running_job()
{
    QPointer<MainWindow> w = MainWindow::open_new_window(test::home());
    QVERIFY(MainWindow::open_windows().contains(w.data()));
    auto* job = new HeldJob(w.data());
    job->start();
    QVERIFY(w->close());
    // Hidden, but alive while its job runs.
    QVERIFY(!w->isVisible());
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!w.isNull());
    job->release = true;
    QTRY_VERIFY(w.isNull());
    QVERIFY(MainWindow::open_windows().isEmpty());

    // Destroying a window outright waits for its job instead of aborting.
    auto other = std::make_unique<MainWindow>(test::home());
    auto* held = new HeldJob(other.get(), 200);
    held->start();
    // The job runs for 200 ms, so destroying the window must take at least 150 ms, which leaves a
    // margin for timing.
    QElapsedTimer clock;
    clock.start();
    other.reset();
    QVERIFY(clock.elapsed() >= 150);
}

// While the hook is set, the walk stays in the hook until its job is cancelled, so the search can
// end only because close cancels it.
void TestMainWindow::close_stops_the_deep_search()
{
    MainWindow w(test::home());
    // The walk is held at its first folder until it is told to stop.
    detail::set_report_hook([](Job* job, qint64, const QString&) {
        while (!job->cancelled())
            QThread::msleep(1);
    });
    const QPointer<SearchWorker> search = new SearchWorker(test::home(), QStringLiteral("x"));
    w._search_worker = search;
    search->start();
    QVERIFY(search->isRunning());
    w.close();
    // Clears the hook so later tests' jobs are not held.
    detail::set_report_hook({});
    QVERIFY(!search || search->isFinished());
    // close also clears the window's pointer to the worker, and the worker itself is then deleted.
    QVERIFY(w._search_worker.isNull());
    QTRY_VERIFY(search.isNull());
}

// PELLO_SHOT gives the file and PELLO_SHOT_MS the delay; arming succeeds while PELLO_SHOT is set
// and fails once it is unset.
void TestMainWindow::screenshot_hook_in_process()
{
    MainWindow w(test::home());
    w.show();
    const QString shot = test::sandbox_root() + "/inproc.png";
    qputenv("PELLO_SHOT", shot.toUtf8());
    qputenv("PELLO_SHOT_MS", "20");
    QVERIFY(arm_screenshot_hook(&w));
    QTRY_VERIFY(QFileInfo::exists(shot));
    QImage image(shot);
    // The saved image has the size of the window's own grab.
    QCOMPARE(image.size(), w.grab().size());
    qunsetenv("PELLO_SHOT");
    qunsetenv("PELLO_SHOT_MS");
    QVERIFY(!arm_screenshot_hook(&w));
}

// Runs the built program offscreen; it must save the shot and end with exit code 0 by itself, at
// the default window size.
void TestMainWindow::screenshot_of_the_program()
{
    const QString program = QCoreApplication::applicationDirPath() + "/../corvel-explorer";
    if (!QFileInfo(program).isExecutable())
        QSKIP("the program is not built next to the tests");
    const QString dir = make_dir(test::sandbox_root() + "/shown");
    test::write_file(dir + "/visible.txt", "x");
    const QString shot = test::sandbox_root() + "/program.png";
    QProcess proc;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("PELLO_SHOT", shot);
    env.insert("PELLO_SHOT_MS", "not a number");  // falls back to 2500 ms
    env.insert("QT_QPA_PLATFORM", "offscreen");
    proc.setProcessEnvironment(env);
    proc.start(program, {dir});
    QVERIFY(proc.waitForFinished(30000));
    QCOMPARE(proc.exitStatus(), QProcess::NormalExit);
    QCOMPARE(proc.exitCode(), 0);
    const QImage image(shot);
    QCOMPARE(image.size(), QSize(1180, 720));
}

void TestMainWindow::icon_file_is_found()
{
    // app_icon_file returns an optional path, which must be set and point to a file Qt can load as
    // an icon.
    const auto icon = app_icon_file();
    QVERIFY(icon.has_value());
    QVERIFY(QFileInfo(*icon).isFile());
    QVERIFY(!QIcon(*icon).isNull());

    // The macOS icon: "icns", its length, then PNG chunks of the right sizes.
    QFile icns(QStringLiteral(CORVEL_SOURCE_DIR "/packaging/corvel-explorer.icns"));
    QVERIFY(icns.open(QIODevice::ReadOnly));
    const QByteArray data = icns.readAll();
    QCOMPARE(data.left(4), QByteArray("icns"));
    // Bytes 4 to 7 hold the file's total length, big-endian.
    QCOMPARE(qFromBigEndian<quint32>(data.constData() + 4), quint32(data.size()));
    const QHash<QByteArray, int> expected = {{"ic07", 128}, {"ic08", 256}, {"ic09", 512}, {"ic10", 1024}};
    QSet<QByteArray> seen;
    // Each entry has a 4-byte type and a 4-byte big-endian length that counts the 8-byte header,
    // followed by PNG data; adding the length steps to the next entry.
    for (qsizetype at = 8; at < data.size();) {
        QVERIFY(at + 8 <= data.size());
        const QByteArray type = data.mid(at, 4);
        const quint32 length = qFromBigEndian<quint32>(data.constData() + at + 4);
        // A length over 8 ensures the loop moves on and the entry has data; the second check keeps
        // the entry inside the file.
        QVERIFY(length > 8 && at + length <= quint64(data.size()));
        const QImage image = QImage::fromData(data.mid(at + 8, length - 8), "PNG");
        QVERIFY(!image.isNull());
        // Known types must have their set width; any other type only has to decode as PNG.
        if (expected.contains(type))
            QCOMPARE(image.width(), expected.value(type));
        seen.insert(type);
        at += length;
    }
    // Each of the four expected types must appear at least once.
    for (auto it = expected.begin(); it != expected.end(); ++it)
        QVERIFY2(seen.contains(it.key()), it.key().constData());
}

CORVEL_TEST_MAIN(TestMainWindow)
#include "test_mainwindow.moc"
