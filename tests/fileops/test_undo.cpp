// The undo history on real files: its two lists and labels, and every kind
// of entry replayed backwards and forwards, with the faults a replay meets
// (names taken meanwhile, items gone, another disk, a full disk, Cancel).
#include "faults.h"
#include "fileops/trash.h"
#include "fileops/undo.h"
#include "jobkit.h"
#include "system/paths.h"
#include "system/services.h"

#include <QSignalSpy>

using namespace corvel;
using namespace corvel::test;

namespace {

// Puts each relative pair under `root` with a slash and keeps the list's order, so {"src/a",
// "dst/a"} under "/t" gives ("/t/src/a", "/t/dst/a").
QList<PathPair> pairs_of(std::initializer_list<std::pair<const char*, const char*>> list, const QString& root)
{
    QList<PathPair> out;
    for (const auto& [a, b] : list)
        out.append({root + QLatin1Char('/') + QLatin1String(a), root + QLatin1Char('/') + QLatin1String(b)});
    return out;
}

// Moves `path` to the Trash as another program would (nothing booked) and
// gives the item as the Trash took it.
TrashedItem trash_one(const QString& path)
{
    // When nothing was moved it gives a default item, so callers test `.trashed.isEmpty()` to see
    // that the Trash refused the path.
    const TrashResult result = move_to_trash({path});
    return result.moved.isEmpty() ? TrashedItem() : result.moved.first();
}

// Gives the path of the record the Trash keeps beside a trashed item; the tests check that it
// exists after a trash and is gone after a put-back.
QString info_of(const QString& trashed) { return trash_info_for(trashed); }

}  // namespace

class TestUndo : public QObject {
    Q_OBJECT

private:
    // Held by pointer so that `init()` can make a fresh folder for each test; replacing it
    // destroys the previous QTemporaryDir, which removes its folder by default.
    std::unique_ptr<QTemporaryDir> tmp;
    QString root;
    QString at(const QString& rel) const { return root + QLatin1Char('/') + rel; }

private Q_SLOTS:
    void init()
    {
        // The folder is made under `home()`, and QTemporaryDir swaps the XXXXXX for a unique
        // suffix.
        tmp = std::make_unique<QTemporaryDir>(home() + QStringLiteral("/u-XXXXXX"));
        root = tmp->path();
        // Each test starts with an empty Trash.
        const QString trash_root = QFileInfo(TRASH()).path();
        if (lexists(trash_root))
            QCOMPARE(_remove(trash_root), std::nullopt);
    }

    // ---- The lists -----------------------------------------------------------

    void lists_keep_the_newest_25_and_a_push_empties_redo()
    {
        UndoStack stack;
        // Twenty-six pushes against a limit of 25 drop the oldest entry, "n1", so the list runs
        // from n2 up to n26.
        for (int i = 1; i <= 26; ++i)
            stack.push_rename(at("a"), at(QStringLiteral("n%1").arg(i)));
        QCOMPARE(stack.undo_entries().size(), UndoStack::LIMIT);
        QCOMPARE(stack.undo_entries().first().label, QStringLiteral("Rename to n2"));
        QCOMPARE(stack.undo_label(), QStringLiteral("Undo Rename to n26"));

        // Nothing exists: each undo reports its item gone, and still moves it.
        for (int i = 0; i < 3; ++i) {
            // No path exists, so each rename undo reports one problem, yet the entry still passes
            // to the redo list.
            const HistoryResult r = stack.undo();
            QCOMPARE(r.problems.size(), 1);
        }
        QCOMPARE(stack.redo_entries().size(), 3);
        // The undos took n26, n25 and n24 in that order, so the redo label names the last one
        // undone, n24.
        QCOMPARE(stack.redo_label(), QStringLiteral("Redo Rename to n24"));
        stack.push_trash({});  // nothing pushed, redo list untouched
        QCOMPARE(stack.redo_entries().size(), 3);
        // 25 entries less the three undone leaves 22; the empty trash push added nothing.
        QCOMPARE(stack.undo_entries().size(), 22);
        stack.push_create(at("x"));
        QVERIFY(!stack.can_redo());
        QCOMPARE(stack.redo_label(), QStringLiteral("Redo"));
        QCOMPARE(stack.undo_entries().last().what, QStringLiteral("folder"));
    }

    void nothing_to_replay()
    {
        UndoStack stack;
        QCOMPARE(stack.undo_label(), QStringLiteral("Undo"));
        QCOMPARE(stack.undo().message, QStringLiteral("Nothing to undo"));
        QCOMPARE(stack.redo().message, QStringLiteral("Nothing to redo"));
        QVERIFY(!stack.can_undo() && !stack.can_redo());
    }

    // A single item is labelled with its own file name and several with a count; zero items still
    // take the counted form.
    void labels_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("label");
        QTest::newRow("one move") << "move" << 1 << "Undo Move of report.txt";
        QTest::newRow("three copies") << "copy" << 3 << "Undo Copy of 3 item(s)";
        QTest::newRow("no copies") << "copy" << 0 << "Undo Copy of 0 item(s)";
        QTest::newRow("one delete") << "trash" << 1 << "Undo Delete of report.txt";
        QTest::newRow("two deletes") << "trash" << 2 << "Undo Delete of 2 item(s)";
        QTest::newRow("rename") << "rename" << 1 << "Undo Rename to notes.txt";
        QTest::newRow("archive") << "create" << 1 << "Undo New Archive.zip";
    }
    void labels()
    {
        QFETCH(QString, kind);
        QFETCH(int, count);
        QFETCH(QString, label);
        QList<PathPair> pairs;
        for (int i = 0; i < count; ++i)
            pairs.append({at(i == 0 ? "report.txt" : QStringLiteral("r%1").arg(i)), at("dst/x")});
        UndoStack stack;
        if (kind == "move")
            stack.push_move(pairs);
        else if (kind == "copy")
            stack.push_copy(pairs);
        else if (kind == "trash") {
            QList<TrashedItem> items;
            for (const PathPair& pair : std::as_const(pairs))
                items.append({pair.first, pair.second});
            stack.push_trash(items);
        }
        else if (kind == "rename")
            stack.push_rename(at("old.txt"), at("notes.txt"));
        else
            stack.push_create(at("Archive.zip"), "file");
        QCOMPARE(stack.undo_label(), label);
    }

    // ---- Moves and renames -----------------------------------------------------

    void move_goes_back_and_forth_with_its_labels()
    {
        // Only the destination exists and the src folder is never made, so undo must create that
        // folder.
        QVERIFY(write_file(at("dst/report.txt"), "r"));
        UndoStack stack;
        stack.push_move(pairs_of({{"src/report.txt", "dst/report.txt"}}, root));
        QCOMPARE(stack.undo_label(), QStringLiteral("Undo Move of report.txt"));

        // The former folder was removed meanwhile: it is made again.
        HistoryResult r = stack.undo();
        QCOMPARE(r.message, QStringLiteral("Undone: Move of report.txt"));
        QVERIFY(r.problems.isEmpty());
        QCOMPARE(read_all(at("src/report.txt")), QByteArray("r"));
        QVERIFY(!lexists(at("dst/report.txt")));
        // After the single undo the undo list is empty and the same entry heads the redo list.
        QCOMPARE(stack.undo_label(), QStringLiteral("Undo"));
        QCOMPARE(stack.redo_label(), QStringLiteral("Redo Move of report.txt"));

        r = stack.redo();
        QCOMPARE(r.message, QStringLiteral("Redone: Move of report.txt"));
        QVERIFY(r.problems.isEmpty());
        QCOMPARE(read_all(at("dst/report.txt")), QByteArray("r"));
        QVERIFY(!lexists(at("src/report.txt")));
        QVERIFY(stack.can_undo());
        QVERIFY(!stack.can_redo());
    }

    void a_taken_former_name_gives_a_numbered_name_and_redo_moves_that_item()
    {
        // Another file already holds the former name, so undo cannot put the moved item back under
        // it.
        QVERIFY(write_file(at("dst/report.txt"), "moved"));
        QVERIFY(write_file(at("src/report.txt"), "other"));
        UndoStack stack;
        stack.push_move(pairs_of({{"src/report.txt", "dst/report.txt"}}, root));
        QVERIFY(stack.undo().problems.isEmpty());
        QCOMPARE(read_all(at("src/report.txt")), QByteArray("other"));
        // The moved item lands as "report (2).txt", and the redo entry's source is rewritten to
        // that numbered path so that redo picks up the right file.
        QCOMPARE(read_all(at("src/report (2).txt")), QByteArray("moved"));
        QCOMPARE(stack.redo_entries().last().pairs.first().first, at("src/report (2).txt"));

        // Redo takes the item that was moved back, not the one that holds
        // its old name.
        QVERIFY(stack.redo().problems.isEmpty());
        QCOMPARE(read_all(at("dst/report.txt")), QByteArray("moved"));
        // Afterwards src holds only the other file, which shows that redo moved the numbered item
        // away.
        QCOMPARE(names_in(at("src")), QStringList{"report.txt"});
        QCOMPARE(read_all(at("src/report.txt")), QByteArray("other"));
    }

    void rename_goes_back_and_forth()
    {
        QVERIFY(write_file(at("notes.txt"), "n"));
        UndoStack stack;
        stack.push_rename(at("old.txt"), at("notes.txt"));
        QVERIFY(stack.undo().problems.isEmpty());
        QCOMPARE(names_in(root), QStringList{"old.txt"});
        QVERIFY(stack.redo().problems.isEmpty());
        QCOMPARE(names_in(root), QStringList{"notes.txt"});

        // Gone meanwhile: one line, the entry still moves.
        QVERIFY(QFile::remove(at("notes.txt")));
        const HistoryResult r = stack.undo();
        QCOMPARE(r.message, QStringLiteral("Undone: Rename to notes.txt"));
        // The problem names only the file, not its full path.
        QCOMPARE(r.problems, QStringList{"notes.txt is gone"});
        QVERIFY(stack.can_redo());
    }

    void a_broken_link_counts_as_gone()
    {
        QVERIFY(QDir().mkpath(at("dst")));
        // The link points at a path that does not exist, so the item is present as a link while
        // its target is gone.
        QVERIFY(QFile::link(at("nowhere"), at("dst/link")));
        UndoStack stack;
        stack.push_move(pairs_of({{"src/link", "dst/link"}}, root));
        QCOMPARE(stack.undo().problems, QStringList{"link is gone"});
        // The gone item is left where it is, not moved.
        QVERIFY(lexists(at("dst/link")));
    }

    void moves_back_across_disks_whole()
    {
        // `other_disk` gives nothing when no second file system is mounted here, and the test is
        // skipped.
        auto disk = other_disk(root);
        if (!disk)
            QSKIP("no second file system here");
        QVERIFY(write_file(disk->path() + "/tree/a.txt", "a"));
        // 3*CHUNK makes the copy run over several chunks.
        QVERIFY(write_file(disk->path() + "/tree/sub/b.txt", pattern(3 * CHUNK)));
        UndoStack stack;
        stack.push_move({{at("tree"), disk->path() + "/tree"}});
        // Across file systems the undo copies the whole tree back and then removes it from the
        // other disk.
        const HistoryResult r = stack.undo();
        QVERIFY2(r.problems.isEmpty(), qPrintable(r.problems.join('\n')));
        QCOMPARE(read_all(at("tree/a.txt")), QByteArray("a"));
        QCOMPARE(read_all(at("tree/sub/b.txt")), pattern(3 * CHUNK));
        QVERIFY(!lexists(disk->path() + "/tree"));
    }

    void a_failed_copy_across_disks_is_taken_away_and_the_source_stays()
    {
        auto disk = other_disk(root);
        if (!disk)
            QSKIP("no second file system here");
        QVERIFY(write_file(disk->path() + "/tree/a.txt", "a"));
        QVERIFY(write_file(disk->path() + "/tree/b.bin", pattern(3 * CHUNK)));
        UndoStack stack;
        // The former place is under "back", which does not exist yet.
        stack.push_move({{at("back/tree"), disk->path() + "/tree"}});
        HistoryResult r;
        {
            // The limit holds only inside this block: a.txt (1 byte) fits, but b.bin at 3*CHUNK
            // exceeds CHUNK, so its write fails during the undo.
            FileSizeLimit limit(CHUNK);
            r = stack.undo();
        }
        QCOMPARE(r.problems.size(), 1);
        // The problem line starts with the path relative to the moved item, followed by ": ".
        QVERIFY2(r.problems.first().startsWith("tree/b.bin: "), qPrintable(r.problems.first()));
        // Whatever was copied before the failure has been removed, and the source tree on the
        // other disk is untouched.
        QVERIFY(names_in(at("back")).isEmpty());
        QCOMPARE(read_all(disk->path() + "/tree/b.bin"), pattern(3 * CHUNK));
        QCOMPARE(read_all(disk->path() + "/tree/a.txt"), QByteArray("a"));
    }

    void cancel_takes_away_the_copy_under_way()
    {
        auto disk = other_disk(root);
        if (!disk)
            QSKIP("no second file system here");
        QVERIFY(write_file(disk->path() + "/big.bin", pattern(4 * CHUNK)));
        QVERIFY(write_file(disk->path() + "/later.txt", "l"));
        ReplayStep first;
        first.source = disk->path() + "/big.bin";
        first.target = at("big.bin");
        // Copies the first step's fields and then sets only the source and target.
        ReplayStep second = first;
        second.source = disk->path() + "/later.txt";
        second.target = at("later.txt");
        ReplayJob job({first, second});
        // The hook receives the byte count done so far; cancelling once it reaches CHUNK stops
        // big.bin (4*CHUNK) partway, before later.txt is started.
        detail::set_report_hook([&job](Job*, qint64 done, const QString&) {
            if (done >= CHUNK)
                job.cancel();
        });
        job.run_here();
        // Clears the hook so that later tests run without it.
        detail::set_report_hook({});
        // Neither step is marked done, the partial big.bin is gone from root, and both sources
        // stay on the other disk.
        QVERIFY(!job.steps().at(0).done);
        QVERIFY(!job.steps().at(1).done);
        QVERIFY(names_in(root).isEmpty());
        QCOMPARE(read_all(disk->path() + "/big.bin"), pattern(4 * CHUNK));
        QVERIFY(lexists(disk->path() + "/later.txt"));
        QCOMPARE(job.errors(), QStringList{"Cancelled: 1 item(s) were left as they were"});
    }

    void runs_on_its_own_thread()
    {
        QVERIFY(write_file(at("dst/a.txt"), "a"));
        ReplayStep step;
        step.source = at("dst/a.txt");
        step.target = at("src/a.txt");
        ReplayJob job({step});
        // Listens to QThread's finished signal, since `start()` runs the job on its own thread
        // rather than in the caller.
        QSignalSpy ended(&job, &QThread::finished);
        job.start();
        QVERIFY(ended.wait(10000));
        QVERIFY(job.steps().first().done);
        // `landed` and `rows_done` record where the item ended up, here the requested target
        // because that name was free.
        QCOMPARE(job.steps().first().landed, at("src/a.txt"));
        QCOMPARE(job.rows_done(), QStringList{at("src/a.txt")});
        QCOMPARE(read_all(at("src/a.txt")), QByteArray("a"));
    }

    // ---- Copies ---------------------------------------------------------------

    void copies_go_to_the_trash_and_come_again()
    {
        QVERIFY(write_file(at("src/report.txt"), "r"));
        QVERIFY(write_file(at("src/tree/x.txt"), "x"));
        QVERIFY(write_file(at("dst/report.txt"), "r"));
        QVERIFY(write_file(at("dst/tree/x.txt"), "x"));
        UndoStack stack;
        // Undo trashes the copies in dst and leaves the sources; redo copies from src again.
        stack.push_copy(pairs_of({{"src/report.txt", "dst/report.txt"}, {"src/tree", "dst/tree"}}, root));
        QVERIFY(stack.undo().problems.isEmpty());
        QVERIFY(names_in(at("dst")).isEmpty());
        // In the Trash, each with its record.
        QCOMPARE(names_in(TRASH()), (QStringList{"report.txt", "tree"}));
        QVERIFY(lexists(info_of(TRASH() + "/tree")));

        QVERIFY(stack.redo().problems.isEmpty());
        QCOMPARE(read_all(at("dst/report.txt")), QByteArray("r"));
        QCOMPARE(read_all(at("dst/tree/x.txt")), QByteArray("x"));
        QCOMPARE(read_all(at("src/report.txt")), QByteArray("r"));
    }

    void redo_of_a_copy_never_writes_over_what_took_its_name()
    {
        QVERIFY(write_file(at("src/report.txt"), "mine"));
        UndoStack stack;
        stack.push_copy(pairs_of({{"src/report.txt", "dst/report.txt"}}, root));
        // dst/report.txt never existed, so the undo trashes nothing and reports no problem.
        QVERIFY(stack.undo().problems.isEmpty());  // nothing there to trash
        QVERIFY(write_file(at("dst/report.txt"), "another program's"));
        QVERIFY(stack.redo().problems.isEmpty());
        QCOMPARE(read_all(at("dst/report.txt")), QByteArray("another program's"));
        // Redo picks a numbered name rather than writing over the newcomer.
        QCOMPARE(read_all(at("dst/report (2).txt")), QByteArray("mine"));
        // ...and the next undo takes the copy it made, not the other item.
        QCOMPARE(stack.undo_entries().last().pairs.first().second, at("dst/report (2).txt"));
        QVERIFY(stack.undo().problems.isEmpty());
        QCOMPARE(names_in(at("dst")), QStringList{"report.txt"});
    }

    void a_copy_again_that_fails_midway_leaves_nothing()
    {
        QVERIFY(write_file(at("src/tree/a.txt"), "a"));
        QVERIFY(write_file(at("src/tree/sub/b.bin"), pattern(3 * CHUNK)));
        UndoStack stack;
        stack.push_copy(pairs_of({{"src/tree", "dst/tree"}}, root));
        QVERIFY(stack.undo().problems.isEmpty());
        HistoryResult r;
        {
            // With the limit at CHUNK, b.bin (3*CHUNK) fails midway through the copy again, while
            // a.txt would fit.
            FileSizeLimit limit(CHUNK);
            r = stack.redo();
        }
        QCOMPARE(r.problems.size(), 1);
        QVERIFY2(r.problems.first().startsWith("tree/sub/b.bin: "), qPrintable(r.problems.first()));
        // The partly copied tree is removed whole, a.txt included.
        QVERIFY(names_in(at("dst")).isEmpty());
        QCOMPARE(read_all(at("src/tree/sub/b.bin")), pattern(3 * CHUNK));
    }

    void redo_of_a_copy_whose_source_is_gone()
    {
        // No file exists at all: undo finds nothing to trash, and redo finds no source.
        UndoStack stack;
        stack.push_copy(pairs_of({{"src/report.txt", "dst/report.txt"}}, root));
        QVERIFY(stack.undo().problems.isEmpty());
        const HistoryResult r = stack.redo();
        QCOMPARE(r.message, QStringLiteral("Redone: Copy of report.txt"));
        QCOMPARE(r.problems, QStringList{"report.txt is gone"});
        // Even with the problem the entry passes back to the undo list and the redo list is
        // emptied.
        QCOMPARE(stack.undo_label(), QStringLiteral("Undo Copy of report.txt"));
        QVERIFY(!stack.can_redo());
    }

    // ---- Created items ----------------------------------------------------------

    void undo_of_a_new_folder_trashes_it_and_redo_brings_back_that_folder()
    {
        QVERIFY(write_file(at("New folder/inside.txt"), "kept"));
        UndoStack stack;
        stack.push_create(at("New folder"));
        QVERIFY(stack.undo().problems.isEmpty());
        QVERIFY(!lexists(at("New folder")));
        // The redo entry records where the Trash put the folder; redo reads that path to bring
        // back this same folder and not a new empty one.
        const QString trashed = stack.redo_entries().last().trashed;
        QCOMPARE(trashed, TRASH() + "/New folder");
        QVERIFY(lexists(info_of(trashed)));

        QVERIFY(stack.redo().problems.isEmpty());
        QCOMPARE(read_all(at("New folder/inside.txt")), QByteArray("kept"));
        QVERIFY(!lexists(trashed));
        QVERIFY(!lexists(info_of(trashed)));

        // Again: the Trash holds it under a name of its own each time.
        QVERIFY(write_file(at("elsewhere/New folder/other.txt"), "another item of that name"));
        QVERIFY(!trash_one(at("elsewhere/New folder")).trashed.isEmpty());
        QVERIFY(stack.undo().problems.isEmpty());
        const QString again = stack.redo_entries().last().trashed;
        QVERIFY(!again.isEmpty());
        // So the next undo gets a different Trash name, and the entry records it.
        QVERIFY(again != TRASH() + "/New folder");
        QVERIFY(stack.redo().problems.isEmpty());
        QCOMPARE(names_in(at("New folder")), QStringList{"inside.txt"});
    }

    void undo_of_a_delete_puts_all_back_and_redo_trashes_them_again()
    {
        QVERIFY(write_file(at("a.txt"), "a"));
        QVERIFY(write_file(at("folder/b.txt"), "b"));
        QVERIFY(write_file(at("c.txt"), "c"));
        // `trash_paths` gives both the items for the undo entry and the origin/Trash pairs.
        const TrashOutcome first = trash_paths({at("a.txt"), at("folder"), at("c.txt")});
        QVERIFY(!first.failure);
        QCOMPARE(first.pairs.size(), 3);
        UndoStack stack;
        stack.push_trash(first.items);
        QVERIFY(stack.undo().problems.isEmpty());
        QCOMPARE(names_in(root), (QStringList{"a.txt", "c.txt", "folder"}));
        QVERIFY(names_in(TRASH()).isEmpty());
        // The Trash records are removed along with the items.
        QVERIFY(names_in(QFileInfo(TRASH()).path() + "/info").isEmpty());
        QCOMPARE(read_all(at("folder/b.txt")), QByteArray("b"));

        // Something else takes a Trash name meanwhile: the new paths are
        // where the items are now, in the entry and in the book.
        QVERIFY(write_file(at("elsewhere/a.txt"), "not ours"));
        // The other a.txt now holds the Trash name our a.txt had before; its folder is then
        // removed so that it cannot be confused with root.
        QVERIFY(!trash_one(at("elsewhere/a.txt")).trashed.isEmpty());
        QVERIFY(QDir(at("elsewhere")).removeRecursively());
        QVERIFY(stack.redo().problems.isEmpty());
        QVERIFY(names_in(root).isEmpty());
        const QList<PathPair> again = stack.undo_entries().last().pairs;
        QCOMPARE(again.size(), 3);
        // Our a.txt got a new Trash name, and the entry's pairs follow it.
        QVERIFY(again.first().second != TRASH() + "/a.txt");
        for (const PathPair& pair : again) {
            QVERIFY2(lexists(pair.second), qPrintable(pair.second));
            QVERIFY(lexists(info_of(pair.second)));
            // The record of each new Trash item points back at its first place.
            QCOMPARE(put_back_path(pair.second), pair.first);
        }
        QCOMPARE(read_all(again.first().second), QByteArray("a"));
        // The other program's item keeps the old Trash name and its content.
        QCOMPARE(read_all(TRASH() + "/a.txt"), QByteArray("not ours"));
    }

    void undo_of_a_restore_trashes_again_with_a_record()
    {
        QVERIFY(write_file(at("docs/report.txt"), "r"));
        const TrashOutcome trashed = trash_paths({at("docs/report.txt")});
        QCOMPARE(trashed.pairs.size(), 1);
        // A restore gives pairs of (Trash path, place put back), pushed as an ordinary move.
        const RestoreResult restored = restore_from_trash({trashed.pairs.first().second});
        QCOMPARE(restored.pairs.size(), 1);
        QVERIFY(lexists(at("docs/report.txt")));
        UndoStack stack;
        stack.push_move(restored.pairs);
        QCOMPARE(stack.undo_label(), QStringLiteral("Undo Move of report.txt"));

        // Undoing that move trashes the file again with a new record rather than just moving it,
        // so the Trash can still put it back.
        QVERIFY(stack.undo().problems.isEmpty());
        QVERIFY(!lexists(at("docs/report.txt")));
        const QString in_trash = stack.redo_entries().last().pairs.first().first;
        QCOMPARE(read_all(in_trash), QByteArray("r"));
        QVERIFY(lexists(info_of(in_trash)));
        // The fresh record points back at docs/report.txt.
        QCOMPARE(put_back_path(in_trash), at("docs/report.txt"));

        QVERIFY(stack.redo().problems.isEmpty());
        QCOMPARE(read_all(at("docs/report.txt")), QByteArray("r"));
        QVERIFY(!lexists(in_trash));
        QVERIFY(!lexists(info_of(in_trash)));
    }

    void a_created_item_removed_meanwhile_is_made_new_and_empty()
    {
        UndoStack stack;
        stack.push_create(at("New folder"));
        stack.push_create(at("New text document.txt"), "file");
        // Neither item was ever made, so each undo has nothing to trash and the Trash stays empty.
        QVERIFY(stack.undo().problems.isEmpty());
        QVERIFY(stack.undo().problems.isEmpty());
        QVERIFY(names_in(TRASH()).isEmpty());
        // Each redo makes its item afresh by the entry's `what`: a folder for the first and an
        // empty file for the second.
        QVERIFY(stack.redo().problems.isEmpty());
        QVERIFY(stack.redo().problems.isEmpty());
        QVERIFY(QFileInfo(at("New folder")).isDir());
        QVERIFY(QFileInfo(at("New text document.txt")).isFile());
        QCOMPARE(QFileInfo(at("New text document.txt")).size(), 0);
    }

    void redo_of_a_create_whose_item_left_the_trash()
    {
        // The entry is built by hand with a Trash path under which nothing exists.
        UndoEntry entry;
        entry.kind = "create";
        entry.path = at("Archive.zip");
        entry.what = "file";
        entry.trashed = TRASH() + "/Archive.zip";
        entry.label = "New Archive.zip";
        UndoStack stack;
        stack.push(entry);
        QVERIFY(stack.undo().problems.isEmpty());
        // Redo reports the item missing from the Trash and makes no empty file in its place.
        QCOMPARE(stack.redo().problems, QStringList{"Archive.zip is no longer in the Trash"});
        QVERIFY(!lexists(at("Archive.zip")));
    }

    // ---- Deletes to the Trash ------------------------------------------------------

    void undo_of_a_delete_puts_back_and_drops_the_trash_records()
    {
        QVERIFY(write_file(at("a.txt"), "a"));
        QVERIFY(write_file(at("folder/b.txt"), "b"));
        QVERIFY(write_file(at("c.txt"), "c"));
        QList<TrashedItem> items;
        QList<PathPair> pairs;
        for (const char* name : {"a.txt", "folder", "c.txt"}) {
            // Trashed as another program would, so each item carries its own origin and Trash
            // path.
            items.append(trash_one(at(name)));
            pairs.append({items.last().origin, items.last().trashed});
        }
        QVERIFY(!pairs.last().second.isEmpty());
        QVERIFY(lexists(info_of(pairs.first().second)));
        // One item left the Trash meanwhile.
        QVERIFY(_remove(pairs.last().second) == std::nullopt);
        UndoStack stack;
        stack.push_trash(items);
        // The undo still puts back a.txt and folder, and the one problem names c.txt.
        const HistoryResult r = stack.undo();
        QCOMPARE(r.problems, QStringList{"c.txt is no longer in the Trash"});
        QCOMPARE(read_all(at("a.txt")), QByteArray("a"));
        QCOMPARE(read_all(at("folder/b.txt")), QByteArray("b"));
        // For the items put back, both the Trash item and its record are gone.
        QVERIFY(!lexists(pairs.at(0).second));
        QVERIFY(!lexists(info_of(pairs.at(0).second)));
        QVERIFY(!lexists(info_of(pairs.at(1).second)));
    }
};

CORVEL_TEST_MAIN(TestUndo)
#include "test_undo.moc"
