// The window's clipboard commands and drops: Cut, Copy, Copy as Path, Paste,
// files dropped on a folder view.
#include "app/mainwindow.h"
#include "jobkit.h"
#include "windowkit.h"
#include "pane/views.h"
#include "system/paths.h"

#include <QAction>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QStatusBar>
#include <QUrl>

using namespace corvel;
using namespace corvel::test;

namespace {

// Returns the file URLs on the system clipboard, or an empty list when the clipboard holds no MIME
// data at all.
QList<QUrl> clip_urls()
{
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    return data ? data->urls() : QList<QUrl>();
}

}  // namespace

class TestFileOpsCommands : public WindowTestCase {
    Q_OBJECT

private:
    // Polls until no file job is running, for at most 30 s; it returns false on a timeout, so the
    // QVERIFY around it fails instead of the test hanging.
    static bool wait_jobs() { return QTest::qWaitFor([] { return running_jobs() == 0; }, 30000); }

private Q_SLOTS:
    // Qt Test calls init before each test function, so each test starts from begin_test().
    void init() { begin_test(); }

    void cut_then_paste_moves_once()
    {
        MainWindow w(root);
        QVERIFY(select_in(w, at("src"), {"a.txt", "b.txt"}));
        w.act_cut->trigger();
        // Cut puts the selection on the clipboard twice: as file URLs in selection order, and as
        // plain text with one path per line.
        QCOMPARE(clip_urls(), (QList<QUrl>{QUrl::fromLocalFile(at("src/a.txt")), QUrl::fromLocalFile(at("src/b.txt"))}));
        QCOMPARE(QGuiApplication::clipboard()->text(), at("src/a.txt") + "\n" + at("src/b.txt"));
        QCOMPARE(w.statusBar()->currentMessage(), QStringLiteral("2 item(s) ready to move"));
        QCOMPARE(w._clip_op, Transfer::Move);

        w.navigate(at("dst"));
        w.act_paste->trigger();
        // Paste starts exactly one job, and its progress dialog is labelled "Moving..." because
        // the window recorded Transfer::Move at the cut.
        QCOMPARE(running_jobs(), 1);
        QVERIFY(job_dialog());
        QCOMPARE(job_dialog()->labelText(), QStringLiteral("Moving..."));
        // Once a cut is pasted, the window's own cut state falls back to Copy with no files, while
        // the clipboard data itself stays (checked below).
        QCOMPARE(w._clip_op, Transfer::Copy);
        QVERIFY(w._clip_files.isEmpty());
        QVERIFY(wait_jobs());
        QCOMPARE(names_in(at("dst")), (QStringList{"a.txt", "b.txt"}));
        QVERIFY(names_in(at("src")).isEmpty());
        // The moved items are selected, and the clipboard keeps its data.
        QTRY_COMPARE(w.selection(), (QStringList{at("dst/a.txt"), at("dst/b.txt")}));
        QCOMPARE(clip_urls().size(), 2);

        // A second Paste finds nothing at the old places.
        w.paste();
        // The clipboard still names src/a.txt and src/b.txt, which no longer exist, so no job
        // starts and no conflict question is asked.
        QCOMPARE(running_jobs(), 0);
        QCOMPARE(names_in(at("dst")), (QStringList{"a.txt", "b.txt"}));
        QVERIFY(answers.asked.isEmpty());
    }

    void copy_then_paste_into_the_same_folder_asks_and_keeps_both()
    {
        MainWindow w(root);
        QVERIFY(select_in(w, at("src"), {"a.txt"}));
        w.act_copy->trigger();
        QCOMPARE(w.statusBar()->currentMessage(), QStringLiteral("1 item(s) ready to copy"));
        w.act_paste->trigger();
        QVERIFY(wait_jobs());
        // Pasting a copy into its own folder raises exactly one conflict question; with the answer
        // the fake gives, the copy is named "a - Copy.txt" next to the original.
        QCOMPARE(answers.of("conflict").size(), 1);
        QCOMPARE(names_in(at("src")), (QStringList{"a - Copy.txt", "a.txt", "b.txt"}));
        QTRY_COMPARE(w.selection(), QStringList{at("src/a - Copy.txt")});
        QCOMPARE(w._clip_op, Transfer::Copy);
        // Unlike a pasted cut, a pasted copy keeps _clip_files, so it can be pasted again.
        QCOMPARE(w._clip_files, QStringList{at("src/a.txt")});
    }

    // The move flag belongs to the window that cut, so the second window pastes the same clipboard
    // URLs as a copy ("Copying..."), and src/a.txt stays.
    void cut_in_one_window_pastes_a_copy_in_another()
    {
        MainWindow first(root);
        MainWindow second(at("dst"));
        QVERIFY(select_in(first, at("src"), {"a.txt"}));
        first.cut();
        second.paste();
        QCOMPARE(running_jobs(), 1);
        QVERIFY(job_dialog());
        QCOMPARE(job_dialog()->labelText(), QStringLiteral("Copying..."));
        QVERIFY(wait_jobs());
        QCOMPARE(names_in(at("dst")), QStringList{"a.txt"});
        QCOMPARE(names_in(at("src")), (QStringList{"a.txt", "b.txt"}));
        QCOMPARE(first._clip_op, Transfer::Move);
    }

    void copy_as_path_puts_text_only()
    {
        MainWindow w(root);
        QVERIFY(select_in(w, at("src"), {"a.txt", "b.txt"}));
        w.act_copy_path->trigger();
        const QMimeData* data = QGuiApplication::clipboard()->mimeData();
        QVERIFY(data);
        // Copy as Path sets text only, with no URLs, and leaves the cut state at Copy with no
        // files.
        QVERIFY(!data->hasUrls());
        QCOMPARE(data->text(), at("src/a.txt") + "\n" + at("src/b.txt"));
        QCOMPARE(w.statusBar()->currentMessage(), QStringLiteral("Path copied"));
        QCOMPARE(w._clip_op, Transfer::Copy);
        QVERIFY(w._clip_files.isEmpty());
        // Text on the clipboard is no paste.
        w.navigate(at("dst"));
        w.paste();
        QCOMPARE(running_jobs(), 0);
    }

    void nothing_selected_changes_nothing()
    {
        MainWindow w(root);
        QVERIFY(select_in(w, at("src"), {}));
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        w.cut();
        w.copy_path();
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
        QCOMPARE(w._clip_op, Transfer::Copy);
        // With nothing selected, _targets() falls back to the open folder, while cut and copy_path
        // leave the clipboard text and the cut state unchanged.
        QCOMPARE(w._targets(), QStringList{at("src")});
    }

    void drops_neither_read_nor_change_the_clipboard()
    {
        MainWindow w(root);
        QVERIFY(select_in(w, at("src"), {"b.txt"}));
        w.cut();  // b is on the clipboard, cut
        const QList<QUrl> before = clip_urls();

        // A real drop of a.txt on the open folder's view (same disk: a move).
        w.navigate(at("dst"));
        // Waits until the empty dst view shows no rows, so that the viewport's centre hits no row
        // and the drop lands on the open folder.
        QVERIFY(QTest::qWaitFor([&] { return shown_rows(w.pane()) == 0; }, 10000));
        QWidget* viewport = w.pane()->details->viewport();
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(at("src/a.txt"))});
        const QPoint spot = viewport->rect().center();
        // Enter, move and drop are sent in the order of a real drag, each allowing both Copy and
        // Move, so the view chooses the action.
        QDragEnterEvent enter(spot, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &enter);
        QDragMoveEvent move(spot, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &move);
        QDropEvent drop(spot, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &drop);
        QVERIFY(wait_jobs());
        QTRY_COMPARE(names_in(at("dst")), QStringList{"a.txt"});

        // And a drop request straight from the sidebar.
        w._on_files_dropped({at("src/b.txt")}, at("dst"), Transfer::Copy);
        QVERIFY(wait_jobs());
        QCOMPARE(names_in(at("dst")), (QStringList{"a.txt", "b.txt"}));
        QCOMPARE(clip_urls(), before);
        QCOMPARE(w._clip_op, Transfer::Move);
        QCOMPARE(w._clip_files, QStringList{at("src/b.txt")});
        // The cut still pastes as a move afterwards.
        QVERIFY(QDir().mkpath(at("third")));
        // Paste with an explicit target folder; the earlier cut state still applies, so b.txt is
        // moved and leaves src.
        w.paste(at("third"));
        QVERIFY(wait_jobs());
        QCOMPARE(names_in(at("third")), QStringList{"b.txt"});
        QVERIFY(!lexists(at("src/b.txt")));
    }
};

CORVEL_TEST_MAIN(TestFileOpsCommands)
#include "test_fileops_commands.moc"
