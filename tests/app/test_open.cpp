// Files and folders handed on from the window: opening files (and asking for
// their cloud marks again while the system fetches them), Open on a
// selection, folders in new tabs and windows, Reveal, Terminal here, the Open
// with menu, and the failures of hand-offs told to the user. The platform is
// a recording stand-in; the re-check timers are driven, never waited out.
#include "app/mainwindow.h"
#include "dialogs/properties.h"
#include "pane/cloud.h"
#include "pane/views.h"
#include "fake_platform.h"
#include "system/words.h"
#include "system/services.h"
#include "fake_questions.h"
#include "properties_watch.h"
#include "testkit.h"

#include <QAction>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QTabWidget>
#include <QTimer>

using namespace corvel;

namespace {

// Makes the folder with any missing parents and hands the path back, so callers can build and keep
// a path in one expression.
QString make_dir(const QString& path)
{
    QDir().mkpath(path);
    return path;
}

// Keeps only the active timers named "cloud_recheck"; a single-shot timer that has fired stops
// being active, so the count falls by one with each re-check that runs.
QList<QTimer*> rechecks(MainWindow& w)
{
    QList<QTimer*> out;
    for (QTimer* t : w.findChildren<QTimer*>(QStringLiteral("cloud_recheck")))
        if (t->isActive())
            out.append(t);
    return out;
}

// The menu's entries in order, each separator written as "----", so a whole menu can be compared
// as one list of strings.
QStringList texts(QMenu* menu)
{
    QStringList out;
    for (QAction* a : menu->actions())
        out.append(a->isSeparator() ? QStringLiteral("----") : a->text());
    return out;
}

}  // namespace

// Each test runs against the recording platform in fake; the window's hand-offs show up as lines
// in fake.log and never reach the system.
class TestOpen : public QObject {
    Q_OBJECT
private:
    FakePlatform fake;
    // The sandbox folder holding a.txt, b.txt and notes (files) and one, two and three (folders),
    // made once for all tests.
    QString root;

private Q_SLOTS:
    void initTestCase()
    {
        root = make_dir(test::sandbox_root() + "/open");
        for (const char* name : {"a.txt", "b.txt", "notes"})
            QVERIFY(test::write_file(root + "/" + name, "x"));
        for (const char* name : {"one", "two", "three"})
            make_dir(root + "/" + name);
        // Installed after the fixtures exist and removed in cleanupTestCase, so every window made
        // in this case hands off to the fake.
        set_platform(&fake);
    }
    void cleanupTestCase() { set_platform(nullptr); }
    void init()
    {
        // Each test starts with an empty log, no forced failures and no file types or
        // applications, so what one test sets up cannot leak into the next.
        fake.log.clear();
        fake.handoff_failure.reset();
        fake.types.clear();
        fake.apps.clear();
        fake.set_default_failure.reset();
    }

    void open_on_a_selection_data()
    {
        QTest::addColumn<QStringList>("targets");
        QTest::addColumn<QString>("folder");  // where the tab is afterwards
        // Log lines are written as "command relative-name" and widened to full paths in the test
        // body.
        QTest::addColumn<QStringList>("log");
        // The first folder among the targets wins: the tab moves to "two", "three" is ignored and
        // no file is opened, so the log stays empty.
        QTest::newRow("two files and a folder: only the folder, in this tab")
            << QStringList{"a.txt", "two", "b.txt", "three"} << "two" << QStringList{};
        QTest::newRow("two files: both")
            << QStringList{"b.txt", "a.txt"} << "" << QStringList{"open_with_default b.txt", "open_with_default a.txt"};
    }
    void open_on_a_selection()
    {
        QFETCH(QStringList, targets);
        QFETCH(QString, folder);
        QFETCH(QStringList, log);
        MainWindow w(root);
        QStringList full;
        for (const QString& t : targets)
            full.append(root + "/" + t);
        w._open_targets(full);
        QCOMPARE(w.tabs->count(), 1);
        // An empty folder column means the tab has stayed on root.
        QCOMPARE(w.path(), folder.isEmpty() ? root : root + "/" + folder);
        QStringList expected;
        // Splits at the first space: "open_with_default b.txt" becomes "open_with_default
        // <root>/b.txt", with the command kept and the name prefixed by root.
        for (const QString& line : log)
            expected.append(line.section(' ', 0, 0) + " " + root + "/" + line.section(' ', 1));
        QCOMPARE(fake.log, expected);
    }

    void return_on_a_file_opens_it()
    {
        MainWindow w(root);
        w.show();
        FilePane* p = w.pane();
        const QModelIndex source = w.model->index(root + "/a.txt");
        // Waits until the proxy maps the file's row, since the view cannot select a.txt before the
        // listing holds it.
        QTRY_VERIFY(p->proxy->mapFromSource(source).isValid());
        p->details->setCurrentIndex(p->proxy->mapFromSource(source));
        QTest::keyClick(p->details, Qt::Key_Return);
        // Return on a file hands it to the default application and leaves the tab where it was.
        QCOMPARE(fake.log, QStringList{"open_with_default " + root + "/a.txt"});
        QCOMPARE(w.path(), root);
    }

    void folders_open_in_tabs_behind_and_in_windows()
    {
        MainWindow w(root);
        w.new_tab(root + "/one");
        w.tabs->setCurrentIndex(0);
        // With tab 0 current and "one" already open as tab 1, three more paths give 2 + 3 = 5
        // tabs; they are appended in the given order, the current tab stays 0, and "one" is opened
        // a second time rather than merged.
        w._do_new_tab({root + "/three", root + "/one", root + "/two"});
        QCOMPARE(w.tabs->count(), 5);
        QCOMPARE(w.tabs->currentIndex(), 0);
        QStringList paths;
        for (int i = 0; i < w.tabs->count(); ++i)
            paths.append(qobject_cast<FilePane*>(w.tabs->widget(i))->current_path());
        QCOMPARE(paths, (QStringList{root, root + "/one", root + "/three", root + "/one", root + "/two"}));

        // One window per path, in order; close_all_windows then disposes of them so they do not
        // stay open for later tests.
        w._do_new_window({root + "/two", root + "/three"});
        const QList<MainWindow*> windows = MainWindow::open_windows();
        QCOMPARE(windows.size(), 2);
        QCOMPARE(windows[0]->path(), root + "/two");
        QCOMPARE(windows[1]->path(), root + "/three");
        MainWindow::close_all_windows();
    }

    void reveal_shows_the_first_item_only()
    {
        MainWindow w(root);
        w._do_reveal({root + "/b.txt", root + "/a.txt"});
        // An empty list reveals nothing, and of two items only the first, b.txt, reaches the log.
        w._do_reveal({});
        QCOMPARE(fake.log, QStringList{"reveal_in_finder " + root + "/b.txt"});
        // The File menu: the selection, or the open folder when none.
        w.act_reveal->trigger();
        QCOMPARE(fake.log.last(), "reveal_in_finder " + root);
        QCOMPARE(w.act_reveal->text(), words().reveal);
    }

    void opening_a_file_asks_for_its_cloud_mark_again()
    {
        // The file lives under the cloud storage root; marking it in dataless_paths makes the fake
        // report it as not yet downloaded, and the roots and remembered marks are refreshed so the
        // window sees it as such.
        const QString drive = CLOUD_STORAGE() + "/Drive";
        const QString file = drive + "/big.mov";
        QVERIFY(test::write_file(file, "x"));
        fake.dataless_paths.insert(file);
        refresh_network_roots();
        forget_cloud_marks();
        MainWindow w(drive);
        w.show();
        QVERIFY(_needs_cloud(file));
        // Reset after the window's first look, so only questions caused by opening the file are
        // counted.
        fake.dataless_asked = 0;
        w._open_file(file);
        QCOMPARE(fake.log, QStringList{"open_with_default " + file});
        QVERIFY(_needs_cloud(file));  // forgotten at once: asked again
        QCOMPARE(fake.dataless_asked, 1);

        // Opening the file starts three single-shot re-checks; findChildren gives no fixed order,
        // so the intervals are sorted before comparing with 1500, 4000 and 9000 ms.
        QList<QTimer*> timers = rechecks(w);
        QList<int> intervals;
        for (QTimer* t : timers) {
            QVERIFY(t->isSingleShot());
            intervals.append(t->interval());
        }
        std::sort(intervals.begin(), intervals.end());
        QCOMPARE(intervals, (QList<int>{1500, 4000, 9000}));

        // Downloaded by the system: each re-check forgets the answer, so the
        // next paint of the shown view asks anew and the mark goes.
        fake.dataless_paths.remove(file);
        QVERIFY(_needs_cloud(file));  // the answer remembered before the download
        // Fires the earliest remaining re-check at once (interval 0): after it runs, left timers
        // are still active (2, then 1, then 0), the remembered answer has been dropped, and the
        // next check asks the fake once more and now finds the file downloaded.
        for (int left = 2; left >= 0; --left) {
            const int asked = fake.dataless_asked;
            QTimer* next = rechecks(w).first();
            next->setInterval(0);
            next->start();
            QTRY_COMPARE(rechecks(w).size(), left);
            QVERIFY(!_needs_cloud(file));
            QCOMPARE(fake.dataless_asked, asked + 1);
        }
        // Fired re-checks do not linger as inactive children; all of them are gone in the end.
        QTRY_COMPARE(w.findChildren<QTimer*>(QStringLiteral("cloud_recheck")).size(), 0);
    }

    // Alt+Return and Ctrl+I: the selection, or the open folder with none.
    void properties_of_the_selection_or_the_open_folder()
    {
        MainWindow w(root);
        w.show();
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        QCOMPARE(w.act_props->shortcuts(),
                 (QList<QKeySequence>{QKeySequence("Alt+Return"), QKeySequence("Ctrl+I")}));
        QStringList seen;
        // Reads the modal window's title once it is up, then closes it.
        const auto look = [&seen] { test::close_next_properties(seen); };
        // Set up before the trigger, because the properties window is modal and the trigger does
        // not return until it has closed.
        look();
        w.act_props->trigger();
        // With nothing selected, the dialog is titled with the open folder's name.
        QCOMPARE(seen, QStringList{"open"});

        FilePane* p = w.pane();
        QTRY_VERIFY(p->proxy->mapFromSource(w.model->index(root + "/b.txt")).isValid());
        p->select_paths({root + "/a.txt", root + "/b.txt"});
        // Both files are selected, so the next dialogs cover two items.
        QCOMPARE(w._targets().size(), 2);
        // The shortcuts reach the window only once the closed dialog has
        // given the focus back.
        const auto back_to_the_window = [&] {
            w.activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(&w));
            QTRY_VERIFY(!QApplication::activeModalWidget());
            QTRY_COMPARE(QGuiApplication::focusWindow(), w.windowHandle());
            p->focus_view()->setFocus();
            QTRY_VERIFY(p->focus_view()->hasFocus());
        };
        back_to_the_window();
        look();
        QTest::keyClick(p->focus_view(), Qt::Key_I, Qt::ControlModifier);
        QCOMPARE(seen, (QStringList{"open", "2 items"}));
        back_to_the_window();
        look();
        QTest::keyClick(p->focus_view(), Qt::Key_Return, Qt::AltModifier);
        QCOMPARE(seen, (QStringList{"open", "2 items", "2 items"}));
        // Both shortcuts only showed properties; no hand-off was made.
        QVERIFY(fake.log.isEmpty());  // Alt+Return opens nothing
    }

    void open_with_lists_the_first_applications_the_default_first()
    {
        fake.types.insert("txt", "text/plain");
        QList<AppRow> apps;
        // Twenty applications named "App 00" to "App 19" (two digits, zero-padded), more than
        // OPEN_WITH_MAX, so the menu has to cut the list.
        for (int i = 0; i < 20; ++i)
            apps.append({QStringLiteral("App %1").arg(i, 2, 10, QLatin1Char('0')), QStringLiteral("/apps/%1.desktop").arg(i)});
        apps[0].name = "Zed & Co";  // the default, first whatever its name
        fake.apps.insert("text/plain", apps);
        MainWindow w(root);
        QMenu menu;
        w._fill_open_with(&menu, root + "/a.txt");
        QStringList want;
        // The default's ampersand is doubled so the menu shows it instead of reading it as a
        // mnemonic.
        want.append("Zed && Co");
        for (int i = 1; i < OPEN_WITH_MAX; ++i)
            want.append(apps[i].name);
        QCOMPARE(texts(&menu), want + QStringList({"----", "Always open with", "Other..."}));
        // The entries are OPEN_WITH_MAX applications, then the separator at OPEN_WITH_MAX, so the
        // "Always open with" submenu sits at OPEN_WITH_MAX + 1.
        QMenu* always = menu.actions().at(OPEN_WITH_MAX + 1)->menu();
        QVERIFY(always);
        QCOMPARE(texts(always), want);

        menu.actions().at(1)->trigger();
        // Entry 1 is "App 01"; the log joins the file and the chosen application with "|".
        QCOMPARE(fake.log, QStringList{"open_with_app " + root + "/a.txt|/apps/1.desktop"});
    }

    // "Always open with" asks first, No being the harmless default; a
    // refusal by the system is told and opens nothing. "Other..." asks for
    // an application in the applications folder.
    void always_open_with_and_other()
    {
        fake.types.insert("txt", "text/plain");
        fake.apps.insert("text/plain", {{"Viewer", "/apps/v.desktop"}});
        fake.bundle_ids.insert("/apps/v.desktop", "org.example.Viewer");
        MainWindow w(root);
        QMenu menu;
        w._fill_open_with(&menu, root + "/a.txt");
        // With one application the menu reads Viewer, separator, "Always open with", "Other...",
        // so index 2 is the submenu and the last entry is "Other...".
        QMenu* always = menu.actions().at(2)->menu();
        QVERIFY(always);
        test::FakeQuestions answers;

        // FakeQuestions answers No unless yes is set, so nothing is changed or opened.
        always->actions().at(0)->trigger();  // answered No
        QCOMPARE(answers.of("confirm").size(), 1);
        QCOMPARE(answers.of("confirm")[0].title, QString("Always open with"));
        QCOMPARE(answers.of("confirm")[0].text, QString("Always open .txt files with Viewer?"));
        QVERIFY(fake.log.isEmpty());

        answers.yes = true;
        fake.set_default_failure = QStringLiteral("mimeapps.list is read-only");
        always->actions().at(0)->trigger();
        // The default is attempted, the refusal is shown in a warning with the system's text, and
        // the file is not opened.
        QCOMPARE(fake.log, QStringList{"set_default_application " + root + "/a.txt|/apps/v.desktop"});
        QCOMPARE(answers.of("warn").size(), 1);
        QCOMPARE(answers.of("warn")[0].text, QString("mimeapps.list is read-only"));

        fake.log.clear();
        fake.set_default_failure.reset();
        always->actions().at(0)->trigger();
        // Once the default is set without error, the file is also opened with that application.
        QCOMPARE(fake.log, (QStringList{"set_default_application " + root + "/a.txt|/apps/v.desktop",
                                        "open_with_app " + root + "/a.txt|/apps/v.desktop"}));

        fake.log.clear();
        menu.actions().last()->trigger();  // Other..., cancelled
        // No file is set in answers, so the chooser counts as cancelled and nothing is handed off.
        QCOMPARE(answers.of("file").size(), 1);
        QCOMPARE(answers.of("file")[0].title, QString("Choose an app"));
        QVERIFY(fake.log.isEmpty());
        answers.file = QStringLiteral("/apps/other.desktop");
        menu.actions().last()->trigger();
        QCOMPARE(fake.log, QStringList{"open_with_app " + root + "/a.txt|/apps/other.desktop"});
    }

    // A hand-off the system refuses is told in a warning named for the
    // command, also when it arrives after its window has gone.
    void failures_are_told()
    {
        test::FakeQuestions answers;
        fake.handoff_failure = QStringLiteral("No application knows this file.");
        {
            MainWindow w(root);
            w._open_file(root + "/a.txt");
            w._do_reveal({root + "/b.txt"});
        }
        const QList<test::Asked> warned = answers.of("warn");
        QCOMPARE(warned.size(), 2);
        QCOMPARE(warned[0].title, QString("Open"));
        QCOMPARE(warned[0].text, QString("No application knows this file."));
        QCOMPARE(warned[1].title, words().reveal);
        HandOffFailed late;
        {
            MainWindow w(root);
            // The failure callback is kept beyond its window's life; calling it later still shows
            // a warning titled with the command it was made for.
            late = w._tell_failure(QStringLiteral("Terminal here"));
        }
        late(QStringLiteral("gone"));
        QCOMPARE(answers.of("warn").size(), 3);
        QCOMPARE(answers.of("warn")[2].title, QString("Terminal here"));
    }

    void open_with_of_an_unknown_kind_holds_only_other()
    {
        MainWindow w(root);
        QMenu menu;
        // "notes" has no extension and no types are registered, so no applications can be listed.
        w._fill_open_with(&menu, root + "/notes");
        QCOMPARE(texts(&menu), QStringList{"Other..."});
    }
};

CORVEL_TEST_MAIN(TestOpen)
#include "test_open.moc"
