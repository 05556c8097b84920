// The window's Rename, New Folder, New Text Document, and Undo and Redo of
// its file jobs from the Edit menu, with F2 in the lists.
#include "app/mainwindow.h"
#include "fileops/items.h"
#include "fileops/remove.h"
#include "jobkit.h"
#include "windowkit.h"
#include "pane/folder_model.h"
#include "pane/views.h"
#include "system/paths.h"
#include "system/services.h"

#include <QAction>
#include <QClipboard>
#include <QLineEdit>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QStatusBar>

using namespace corvel;
using namespace corvel::test;

namespace {

// Scans the top-level widgets and returns the first visible QProgressDialog, or nullptr when none
// is shown; the replay test polls it to see the shared progress window appear.
QProgressDialog* shown_dialog()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<QProgressDialog*>(w); d && d->isVisible())
            return d;
    return nullptr;
}

}  // namespace

// Each test builds a MainWindow over root, drives a command, then checks the files on disk, the
// labels and enabled state of the Undo and Redo actions, the status bar, and the prompts recorded
// in answers.
class TestEditCommands : public WindowTestCase {
    Q_OBJECT

private:
    // Waits for an undo or redo (and any job) to end.
    static bool settled(MainWindow& w)
    {
        // qWaitFor keeps processing events while it polls, so queued job results can arrive; it
        // gives up after 30 seconds and returns false, which makes the caller's QVERIFY fail
        // instead of hanging.
        return QTest::qWaitFor([&] { return !w.replaying() && running_jobs() == 0; }, 30000);
    }

private Q_SLOTS:
    // Runs before every test function and row.
    void init()
    {
        begin_test();
        // The trash root is the folder holding TRASH(); it is removed when present so items
        // trashed by an earlier test cannot show up in this test's names_in(TRASH()) checks.
        // _remove reports success as std::nullopt.
        const QString trash_root = QFileInfo(TRASH()).path();
        if (lexists(trash_root))
            QCOMPARE(_remove(trash_root), std::nullopt);
    }

    void undo_and_redo_start_disabled()
    {
        MainWindow w(root);
        QVERIFY(!w.act_undo->isEnabled());
        QVERIFY(!w.act_redo->isEnabled());
        QCOMPARE(w.act_undo->text(), QStringLiteral("Undo"));
        QCOMPARE(w.act_redo->text(), QStringLiteral("Redo"));
        // With an empty stack, undo_last only reports in the status bar and replays nothing.
        w.undo_last();
        QCOMPARE(w.statusBar()->currentMessage(), QStringLiteral("Nothing to undo"));
    }

    // As the checks after the undo show, the fixture's src holds a.txt and b.txt and dst starts
    // empty.
    void cut_paste_then_undo_moves_back_and_redo_again()
    {
        MainWindow w(root);
        QVERIFY(select_in(w, at("src"), {"a.txt"}));
        w.cut();
        w.navigate(at("dst"));
        w.paste();
        QVERIFY(settled(w));
        QCOMPARE(names_in(at("dst")), QStringList{"a.txt"});
        QVERIFY(w.act_undo->isEnabled());
        // With a single item, the label names the kind of job and the item itself.
        QCOMPARE(w.act_undo->text(), QStringLiteral("Undo Move of a.txt"));

        w.act_undo->trigger();
        QVERIFY(settled(w));
        QCOMPARE(names_in(at("src")), (QStringList{"a.txt", "b.txt"}));
        QVERIFY(names_in(at("dst")).isEmpty());
        QCOMPARE(w.statusBar()->currentMessage(), QStringLiteral("Undone: Move of a.txt"));
        // The stack held one entry, so after undoing it only Redo is left enabled.
        QVERIFY(!w.act_undo->isEnabled());
        QVERIFY(w.act_redo->isEnabled());
        QCOMPARE(w.act_redo->text(), QStringLiteral("Redo Move of a.txt"));

        w.act_redo->trigger();
        QVERIFY(settled(w));
        QCOMPARE(names_in(at("dst")), QStringList{"a.txt"});
        QCOMPARE(w.statusBar()->currentMessage(), QStringLiteral("Redone: Move of a.txt"));
        QCOMPARE(w.act_undo->text(), QStringLiteral("Undo Move of a.txt"));
        // The whole round trip runs without any prompt.
        QVERIFY(answers.asked.isEmpty());
    }

    void copy_paste_into_the_same_folder_then_undo_removes_the_copies()
    {
        MainWindow w(root);
        QVERIFY(select_in(w, at("src"), {"a.txt", "b.txt"}));
        w.copy();
        // Pasting into the folder the items came from gives each copy a " - Copy" name, so src
        // ends up with four entries.
        w.paste();
        QVERIFY(settled(w));
        QCOMPARE(names_in(at("src")).size(), 4);
        // With more than one item, the label gives a count instead of names.
        QCOMPARE(w.act_undo->text(), QStringLiteral("Undo Copy of 2 item(s)"));
        w.undo_last();
        QVERIFY(settled(w));
        QCOMPARE(names_in(at("src")), (QStringList{"a.txt", "b.txt"}));
        // Undoing a copy moves the copies into the Trash rather than removing them outright.
        QCOMPARE(names_in(TRASH()), (QStringList{"a - Copy.txt", "b - Copy.txt"}));
    }

    void a_drop_is_undone_too()
    {
        MainWindow w(root);
        // A drop with Transfer::Copy is recorded on the stack just as a paste is.
        w._on_files_dropped({at("src/b.txt")}, at("dst"), Transfer::Copy);
        QVERIFY(settled(w));
        QCOMPARE(w.act_undo->text(), QStringLiteral("Undo Copy of b.txt"));
    }

    void replay_problems_are_shown_in_one_box()
    {
        MainWindow w(root);
        // Pushed straight onto the stack: undo moves each pair's second path back to its first.
        // dst/gone.txt does not exist, so the first pair fails, while the fixture's src/a.txt is
        // moved to dst/a.txt.
        w.undo_stack.push_move({{at("src/gone.txt"), at("dst/gone.txt")}, {at("dst/a.txt"), at("src/a.txt")}});
        // Called because the entry bypassed the window's own commands, so the actions are brought
        // up to date by hand.
        w._refresh_undo_action();
        w.undo_last();
        QVERIFY(settled(w));
        QCOMPARE(answers.of("warn").size(), 1);
        QCOMPARE(answers.of("warn").first().title, QStringLiteral("Undo had trouble"));
        QCOMPARE(answers.of("warn").first().text, QStringLiteral("gone.txt is gone"));
        // The replay still counts as done even though one pair failed.
        QCOMPARE(w.statusBar()->currentMessage(), QStringLiteral("Undone: Move of 2 item(s)"));
        QVERIFY(lexists(at("dst/a.txt")));  // the other pair was still replayed
        // Redo runs the same pairs forward; gone.txt fails again, and its box carries the Redo
        // title.
        w.redo_last();
        QVERIFY(settled(w));
        QCOMPARE(answers.of("warn").last().title, QStringLiteral("Redo had trouble"));
    }

    void a_replay_shows_the_shared_progress_window()
    {
        MainWindow w(root);
        // The file is two CHUNKs long, so the copy has data to report on rather than finishing at
        // once.
        QVERIFY(write_file(at("src/big.bin"), pattern(2 * CHUNK)));
        w.undo_stack.push_copy({{at("src/big.bin"), at("dst/big.bin")}});
        w.undo_last();  // nothing to trash
        QVERIFY(settled(w));
        // Held on its first report, the redo runs as a job with its window
        // while the window's event loop goes on.
        std::atomic<bool> hold{true};
        // The hook spins until hold is cleared, which keeps the redo from finishing so the test
        // can inspect the window while it runs.
        detail::set_report_hook([&hold](Job*, qint64, const QString&) {
            while (hold.load())
                QThread::msleep(5);
        });
        w.redo_last();
        // While a replay runs, both actions are disabled.
        QVERIFY(w.replaying());
        QVERIFY(!w.act_undo->isEnabled() && !w.act_redo->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(shown_dialog(), 5000);
        // Only the first line of the label is checked; the lines after it can change as progress
        // is reported.
        QCOMPARE(shown_dialog()->labelText().section('\n', 0, 0), QStringLiteral("Redoing..."));
        w.undo_last();  // ignored while the redo runs
        // Releasing the hook lets the job run to completion.
        hold = false;
        QVERIFY(settled(w));
        // Cleared so that later tests' jobs are not held.
        detail::set_report_hook({});
        // The redone copy matches the source byte for byte.
        QCOMPARE(read_all(at("dst/big.bin")), pattern(2 * CHUNK));
        QCOMPARE(w.statusBar()->currentMessage(), QStringLiteral("Redone: Copy of big.bin"));
        QCOMPARE(w.act_undo->text(), QStringLiteral("Undo Copy of big.bin"));
    }

    void move_to_trash_and_restore_are_undone()
    {
        MainWindow w(root);
        QVERIFY(select_in(w, at("src"), {"a.txt", "b.txt"}));
        // Delete moves the selection to the Trash at once (src is already empty on the next line)
        // and is labelled as a Delete.
        w.act_delete->trigger();
        QVERIFY(names_in(at("src")).isEmpty());
        QCOMPARE(w.act_undo->text(), QStringLiteral("Undo Delete of 2 item(s)"));
        w.undo_last();
        QVERIFY(settled(w));
        QCOMPARE(names_in(at("src")), (QStringList{"a.txt", "b.txt"}));
        QVERIFY(names_in(TRASH()).isEmpty());

        // Restore: Undo sends the item back into the Trash.
        QVERIFY(select_in(w, at("src"), {"a.txt"}));
        w.delete_selection();
        QVERIFY(select_in(w, TRASH(), {"a.txt"}));
        // Restoring out of the Trash is recorded as a Move, so undoing it sends the item back.
        w._do_restore(w.selection());
        QCOMPARE(names_in(at("src")), (QStringList{"a.txt", "b.txt"}));
        QCOMPARE(w.act_undo->text(), QStringLiteral("Undo Move of a.txt"));
        w.undo_last();
        QVERIFY(settled(w));
        QCOMPARE(names_in(at("src")), QStringList{"b.txt"});
        QCOMPARE(names_in(TRASH()), QStringList{"a.txt"});
        // None of these steps raised a warning.
        QVERIFY(answers.of("warn").isEmpty());
    }

    // ---- New Folder, New Text Document ---------------------------------------

    void new_folder_twice_gives_numbered_names_each_selected()
    {
        MainWindow w(root);
        w.navigate(at("dst"));
        // answers.text is the reply every text prompt gets.
        answers.text = QStringLiteral("New folder");
        w.act_new_folder->trigger();
        // Asked holds kind, title, label and the proposed text; the prompt proposes "New folder".
        QCOMPARE(answers.of("text").first(),
                 (Asked{"text", "New Folder", "Folder name:", "New folder"}));
        QVERIFY(QFileInfo(at("dst/New folder")).isDir());
        QTRY_COMPARE(w.selection(), QStringList{at("dst/New folder")});
        // The second call gets the same reply; that name is now taken, so " (2)" is added.
        w.new_folder();
        QVERIFY(QFileInfo(at("dst/New folder (2)")).isDir());
        QTRY_COMPARE(w.selection(), QStringList{at("dst/New folder (2)")});
        // The label is "Undo New " followed by the item name, which is why "New" appears twice.
        QCOMPARE(w.act_undo->text(), QStringLiteral("Undo New New folder (2)"));
        QCOMPARE(w.act_new_folder->shortcut(), QKeySequence("Ctrl+Shift+N"));

        // Into another folder than the open one.
        answers.text = QStringLiteral("  inner  ");
        w.new_folder(at("src"));
        QVERIFY(QFileInfo(at("src/inner")).isDir());
        QCOMPARE(w.act_undo->text(), QStringLiteral("Undo New inner"));
    }

    void new_text_document_is_empty_and_selected()
    {
        MainWindow w(root);
        w.navigate(at("dst"));
        answers.text = QStringLiteral("New text document.txt");
        w.act_new_file->trigger();
        QCOMPARE(answers.of("text").first(),
                 (Asked{"text", "New Text Document", "File name:", "New text document.txt"}));
        QVERIFY(QFileInfo(at("dst/New text document.txt")).isFile());
        // A new text document is created with no content.
        QCOMPARE(QFileInfo(at("dst/New text document.txt")).size(), 0);
        w.new_text_file();
        // For a file, the number goes before the extension.
        QCOMPARE(QFileInfo(at("dst/New text document (2).txt")).size(), 0);
        QTRY_COMPARE(w.selection(), QStringList{at("dst/New text document (2).txt")});
        QCOMPARE(w.act_undo->text(), QStringLiteral("Undo New New text document (2).txt"));
    }

    // Each row gives a name and whether it is tried as a folder (true) or as a text file (false).
    void unusable_new_names_are_refused_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("folder");
        QTest::newRow("slash, folder") << "a/b" << true;
        QTest::newRow("dot dot, folder") << ".." << true;
        QTest::newRow("dot, file") << "." << false;
        // Built with QChar(0) so that the NUL lands inside the name; a plain literal would end at
        // it.
        QTest::newRow("NUL, file") << QStringLiteral("a") + QChar(0) + QStringLiteral("b") << false;
    }
    void unusable_new_names_are_refused()
    {
        QFETCH(QString, name);
        QFETCH(bool, folder);
        MainWindow w(root);
        w.navigate(at("dst"));
        answers.text = name;
        if (folder)
            w.new_folder();
        else
            w.new_text_file();
        QCOMPARE(answers.of("warn").size(), 1);
        QCOMPARE(answers.of("warn").first().title, folder ? QStringLiteral("New Folder") : QStringLiteral("New Text Document"));
        // The warning text equals name_problem's message; dereferencing it assumes name_problem
        // gives a message for every row.
        QCOMPARE(answers.of("warn").first().text, *name_problem(name));
        QVERIFY(names_in(at("dst")).isEmpty());
        // Nothing was made anywhere else under root either.
        QVERIFY(names_in(root).size() == 2);
        QVERIFY(!w.undo_stack.can_undo());
    }

    void a_cancelled_or_blank_name_makes_nothing()
    {
        MainWindow w(root);
        w.navigate(at("dst"));
        // answers.text is unset here, which is treated as a cancel.
        w.new_folder();  // cancelled
        // Spaces alone trim to a blank name, which is dropped without a warning.
        answers.text = QStringLiteral("   ");
        w.new_text_file();
        QVERIFY(names_in(at("dst")).isEmpty());
        QVERIFY(answers.of("warn").isEmpty());
        QVERIFY(!w.undo_stack.can_undo());
    }

    // ---- Rename ------------------------------------------------------------------

    void rename_by_dialog_never_replaces_and_is_undone()
    {
        MainWindow w(root);
        // Onto another item's name: that item stays as it is.
        answers.text = QStringLiteral("b.txt");
        w._do_rename(at("src/a.txt"), false);
        // The rename prompt proposes the item's current name.
        QCOMPARE(answers.of("text").first(), (Asked{"text", "Rename", "New name:", "a.txt"}));
        QCOMPARE(answers.of("warn").size(), 1);
        QCOMPARE(answers.of("warn").first().title, QStringLiteral("Rename"));
        QCOMPARE(answers.of("warn").first().text, name_taken_text("b.txt"));
        // Each file keeps its own contents, so b.txt was not overwritten.
        QCOMPARE(read_all(at("src/a.txt")), QByteArray("a"));
        QCOMPARE(read_all(at("src/b.txt")), QByteArray("b"));
        QVERIFY(!w.undo_stack.can_undo());

        // Surrounding spaces are trimmed before the rename.
        answers.text = QStringLiteral(" notes.txt ");
        w._do_rename(at("src/a.txt"), false);
        QCOMPARE(names_in(at("src")), (QStringList{"b.txt", "notes.txt"}));
        QCOMPARE(w.act_undo->text(), QStringLiteral("Undo Rename to notes.txt"));
        w.undo_last();
        QVERIFY(settled(w));
        QCOMPARE(names_in(at("src")), (QStringList{"a.txt", "b.txt"}));
        QCOMPARE(w.act_redo->text(), QStringLiteral("Redo Rename to notes.txt"));
    }

    // Two links of one file whose names differ only in letter case: the
    // disk heeds case, so renaming one onto the other would do nothing.
    void rename_onto_another_link_of_the_file_is_refused()
    {
        MainWindow w(root);
        // ::link returns 0 on success; it leaves A.txt and a.txt as two names of one file.
        QCOMPARE(::link(encode_path(at("src/a.txt")).constData(), encode_path(at("src/A.txt")).constData()), 0);
        answers.text = QStringLiteral("A.txt");
        w._do_rename(at("src/a.txt"), false);
        QCOMPARE(answers.of("warn").size(), 1);
        QCOMPARE(answers.of("warn").first().text, name_taken_text("A.txt"));
        // Both links are still present after the refusal.
        QCOMPARE(names_in(at("src")), (QStringList{"A.txt", "a.txt", "b.txt"}));
        QVERIFY(!w.undo_stack.can_undo());
    }

    void rename_by_dialog_refuses_unusable_names_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("slash") << "x/y";
        QTest::newRow("dot") << ".";
        QTest::newRow("dot dot") << "..";
        QTest::newRow("NUL") << QStringLiteral("x") + QChar(0);
    }
    void rename_by_dialog_refuses_unusable_names()
    {
        QFETCH(QString, name);
        MainWindow w(root);
        answers.text = name;
        w._do_rename(at("src/a.txt"), false);
        QCOMPARE(answers.of("warn").size(), 1);
        QCOMPARE(answers.of("warn").first().text, *name_problem(name));
        QCOMPARE(names_in(at("src")), (QStringList{"a.txt", "b.txt"}));
    }

    void f2_opens_the_editor_in_the_list()
    {
        MainWindow w(root);
        w.show();
        QVERIFY(select_in(w, at("src"), {"a.txt"}));
        FilePane* p = w.pane();
        p->details->setFocus();
        p->details->setCurrentIndex(row_of(w, at("src/a.txt")));
        // F2 held together with Shift still starts the inline editor.
        QTest::keyClick(p->details, Qt::Key_F2, Qt::ShiftModifier);
        QLineEdit* editor = nullptr;
        // The editor is looked up as the visible QLineEdit inside the view's viewport; the last
        // one found is used.
        for (QLineEdit* e : p->details->viewport()->findChildren<QLineEdit*>())
            if (e->isVisible())
                editor = e;
        QVERIFY(editor);
        QCOMPARE(editor->text(), QStringLiteral("a.txt"));
        // No dialog was shown; the name is edited inside the list.
        QVERIFY(answers.asked.isEmpty());

        // Typed and committed with Return: renamed and recorded, and the
        // window goes without a word about the editor.
        // The Return that ends the edit is the editor's: it opens nothing.
        QTest::failOnWarning(QRegularExpression("editor"));
        // Counts open requests, to prove that the Return ending the edit did not open the item.
        QSignalSpy opened(p, &FilePane::open_requested);
        editor->selectAll();
        QTest::keyClicks(editor, "typed.txt");
        QTest::keyClick(editor, Qt::Key_Return);
        QTRY_COMPARE(names_in(at("src")), (QStringList{"b.txt", "typed.txt"}));
        QCOMPARE(opened.count(), 0);
        // The window stayed on src.
        QCOMPARE(w.path(), at("src"));
        QCOMPARE(w.act_undo->text(), QStringLiteral("Undo Rename to typed.txt"));
    }

    void f2_in_search_results_asks_in_the_dialog()
    {
        MainWindow w(root);
        w.show();
        w.navigate(root);
        FilePane* p = w.pane();
        // The results list stores each item's full path under Qt::UserRole and shows only its
        // name.
        p->begin_results(root);
        auto* cell = new QStandardItem(QStringLiteral("a.txt"));
        cell->setData(at("src/a.txt"), Qt::UserRole);
        p->results_model->appendRow(cell);
        p->select_paths({at("src/a.txt")});
        QCOMPARE(w.selection(), QStringList{at("src/a.txt")});
        answers.text = QStringLiteral("c.txt");
        // In the results list, F2 asks through the dialog (one text prompt) rather than opening an
        // inline editor.
        QTest::keyClick(p->results, Qt::Key_F2);
        QCOMPARE(answers.of("text").size(), 1);
        QCOMPARE(names_in(at("src")), (QStringList{"b.txt", "c.txt"}));
    }

    void rename_in_place_is_recorded_and_never_replaces()
    {
        MainWindow w(root);
        QVERIFY(select_in(w, at("src"), {"a.txt"}));
        QAbstractItemModel* shown = w.pane()->proxy;
        // setData on the proxy is the in-place rename route; it is recorded with the old path, so
        // undo knows where to move the file back to.
        QVERIFY(shown->setData(row_of(w, at("src/a.txt")), QStringLiteral("notes.txt")));
        QCOMPARE(names_in(at("src")), (QStringList{"b.txt", "notes.txt"}));
        QCOMPARE(w.act_undo->text(), QStringLiteral("Undo Rename to notes.txt"));
        QCOMPARE(w.undo_stack.undo_entries().last().old_path, at("src/a.txt"));

        // Onto a taken name, and onto names that cannot be: refused, with a
        // warning once the editor has closed.
        const QStringList refused{"b.txt", "..", "."};
        // Each refused name makes setData return false.
        for (const QString& name : refused)
            QVERIFY(!shown->setData(row_of(w, at("src/notes.txt")), name));
        // The warnings arrive later, one for each refused name, so they are polled for.
        QTRY_COMPARE(answers.of("warn").size(), refused.size());
        // A warning carries no proposed text, so the fourth field is empty.
        QCOMPARE(answers.of("warn").first(), (Asked{"warn", "Rename", name_taken_text("b.txt"), {}}));
        QCOMPARE(answers.of("warn").at(1).text, *name_problem(".."));
        QCOMPARE(read_all(at("src/b.txt")), QByteArray("b"));
        QCOMPARE(read_all(at("src/notes.txt")), QByteArray("a"));
        // The refused attempts added nothing to the stack.
        QCOMPARE(w.undo_stack.undo_entries().size(), 1);

        w.undo_last();
        QVERIFY(settled(w));
        QCOMPARE(names_in(at("src")), (QStringList{"a.txt", "b.txt"}));
    }

    // What the model underneath does by itself when a name is taken: it
    // refuses too (the window checks first all the same).
    void the_plain_model_does_not_replace_a_taken_name()
    {
        // The model is used on its own, without a window, to see its own rule on taken names.
        FolderModel plain;
        // The model has to be writable, or setData would refuse for that reason alone.
        plain.setReadOnly(false);
        plain.setRootPath(at("src"));
        const QModelIndex a = plain.index(at("src/a.txt"));
        QVERIFY(a.isValid());
        QVERIFY(!plain.setData(a, QStringLiteral("b.txt")));
        QCOMPARE(read_all(at("src/a.txt")), QByteArray("a"));
        QCOMPARE(read_all(at("src/b.txt")), QByteArray("b"));
    }

    // ---- Archives ------------------------------------------------------------------

    void a_made_archive_is_undone_into_the_trash()
    {
        MainWindow w(root);
        bool made = false;
        // The callback receives the path of the finished archive and passes it to _after_zip,
        // which records it as a New entry, as the label check below shows. The QPointer becomes
        // null if the worker is deleted.
        QPointer<ZipWorker> worker = compress(&w, {at("src/a.txt")}, [&](const QString& zip) {
            made = true;
            w._after_zip(zip);
        });
        QVERIFY(worker);
        QTRY_VERIFY_WITH_TIMEOUT(made, 30000);
        QVERIFY(settled(w));
        QCOMPARE(w.act_undo->text(), QStringLiteral("Undo New a.zip"));
        w.undo_last();
        QVERIFY(settled(w));
        // Undoing the New entry moves the archive into the Trash.
        QVERIFY(!lexists(at("src/a.zip")));
        QCOMPARE(names_in(TRASH()), QStringList{"a.zip"});
        QCOMPARE(w.act_redo->text(), QStringLiteral("Redo New a.zip"));
        // Redo brings back that very archive, not a new empty file.
        const QByteArray zip = read_all(TRASH() + "/a.zip");
        // The archive sitting in the Trash has real content, so the comparison below can tell it
        // apart from a freshly made empty file.
        QVERIFY(zip.size() > 0);
        w.redo_last();
        QVERIFY(settled(w));
        // Redo brings back the same bytes, and the Trash is left empty.
        QCOMPARE(read_all(at("src/a.zip")), zip);
        QVERIFY(names_in(TRASH()).isEmpty());
    }
};

CORVEL_TEST_MAIN(TestEditCommands)
#include "test_edit_commands.moc"
