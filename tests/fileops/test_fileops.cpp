// Copy and move jobs: planning and the conflict question, the into-itself
// guard, progress, Cancel, failures, links, and the cases where a careless
// copy would lose data.
#include "faults.h"
#include "jobkit.h"

#include "system/paths.h"

#include <QPushButton>
#include <QSemaphore>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace corvel;
using namespace corvel::test;

// QTest::addColumn and QFETCH need ConflictPolicy registered as a metatype before it can be a
// column type in the data tables below.
Q_DECLARE_METATYPE(corvel::ConflictPolicy)

namespace {

// lstat does not follow links, so this gives the inode of a link itself rather than its target.
// The result of lstat is not checked, so a missing path returns the zero of the value-initialized
// struct. The tests compare inodes to tell a rename, which keeps the inode, from a copy.
ino_t inode_of(const QString& path)
{
    struct stat st {};
    ::lstat(QFile::encodeName(path).constData(), &st);
    return st.st_ino;
}

// stat follows links, so this gives the device of what the path points to. The cross-disk tests
// compare it with the device of root to learn whether /dev/shm is a separate file system.
dev_t device_of(const QString& path)
{
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return st.st_dev;
}

}  // namespace

// Each test sets up its files under at(), runs a job against the shared window, then checks the
// resulting tree. Setting answers.conflict picks the reply to the conflict question, and
// answers.of(kind) lists the questions of that kind that were shown.
class TestFileOps : public JobTestCase {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // Ignoring SIGXFSZ makes a write past a FileSizeLimit fail with EFBIG instead of killing
        // the test process. The write-error tests compare against that error text.
        std::signal(SIGXFSZ, SIG_IGN);
    }
    void init()
    {
        begin_test();
        window->resize(400, 300);
    }
    void cleanup() { end_test(); }

    // ---- planning --------------------------------------------------------

    void paste_into_own_folder_data()
    {
        QTest::addColumn<ConflictPolicy>("policy");
        QTest::addColumn<QStringList>("after_first");
        QTest::addColumn<QStringList>("after_second");
        // In its own folder, keep both names the first copy " - Copy" and the next one " - Copy
        // (2)". Replace and skip both leave the single original file in place.
        QTest::newRow("keep both") << ConflictPolicy::keep_both
                                   << QStringList{"report - Copy.txt", "report.txt"}
                                   << QStringList{"report - Copy (2).txt", "report - Copy.txt", "report.txt"};
        QTest::newRow("replace") << ConflictPolicy::replace << QStringList{"report.txt"} << QStringList{"report.txt"};
        QTest::newRow("skip") << ConflictPolicy::skip << QStringList{"report.txt"} << QStringList{"report.txt"};
    }
    void paste_into_own_folder()
    {
        QFETCH(ConflictPolicy, policy);
        QFETCH(QStringList, after_first);
        QFETCH(QStringList, after_second);
        QVERIFY(write_file(at("docs/report.txt"), "quarterly"));
        answers.conflict = policy;

        const Outcome first = run_to_end(window, {at("docs/report.txt")}, at("docs"));
        // One run asks exactly one conflict question, and last_count records that one item
        // clashed.
        QCOMPARE(answers.of("conflict").size(), 1);
        QCOMPARE(answers.last_count, 1);
        QCOMPARE(answers.of("conflict").last().text, QStringLiteral("The destination already has 1 item(s) with the same name."));
        QCOMPARE(answers.of("conflict").last().details, QStringLiteral("report.txt"));
        // Only keep both starts a job. Replacing or skipping a file pasted onto itself leaves
        // nothing to do.
        QCOMPARE(first.started, policy == ConflictPolicy::keep_both);
        QCOMPARE(names_in(at("docs")), after_first);
        // After the first keep-both paste, "report - Copy.txt" is already taken, so the second
        // paste has to move on to "report - Copy (2).txt".
        run_to_end(window, {at("docs/report.txt")}, at("docs"));
        QCOMPARE(names_in(at("docs")), after_second);
        // Every name left in the folder, copy or original, holds the original bytes.
        for (const QString& name : after_second)
            QCOMPARE(read_all(at("docs/") + name), QByteArray("quarterly"));
        QVERIFY(answers.of("warn").isEmpty());
    }

    void keep_both_in_another_folder_numbers_the_name()
    {
        QVERIFY(write_file(at("a/report.txt"), "new"));
        QVERIFY(write_file(at("b/report.txt"), "old"));
        // No conflict answer is set here. Pasting into a different folder yields the numbered form
        // "report (2).txt", not the " - Copy" form used in the source's own folder.
        const Outcome out = run_to_end(window, {at("a/report.txt")}, at("b"));
        QCOMPARE(out.written, QStringList{at("b/report (2).txt")});
        // The plan passed to the callback holds one row, mapping the source to the numbered
        // target.
        QCOMPARE(out.plan, (QList<PlanRow>{{at("a/report.txt"), at("b/report (2).txt")}}));
        QCOMPARE(out.operation, Transfer::Copy);
        // The file already at the target name keeps its old content.
        QCOMPARE(read_all(at("b/report.txt")), QByteArray("old"));
        QCOMPARE(read_all(at("b/report (2).txt")), QByteArray("new"));
    }

    void five_conflicts_name_three_and_cancel_abandons()
    {
        QStringList sources;
        for (const char* n : {"a.txt", "b.txt", "c.txt", "d.txt", "e.txt"}) {
            QVERIFY(write_file(at("src/") + n, "new"));
            QVERIFY(write_file(at("dst/") + n, "old"));
            sources << at("src/") + n;
        }
        // With no policy chosen, the question gets no answer, and out.started shows that the whole
        // job is abandoned.
        answers.conflict = std::nullopt;
        const Outcome out = run_to_end(window, sources, at("dst"));
        QCOMPARE(answers.of("conflict").last().text, QStringLiteral("The destination already has 5 item(s) with the same name."));
        // The details list the first three clashing names and count the rest. Five names give
        // "a.txt, b.txt, c.txt, and 2 more".
        QCOMPARE(answers.of("conflict").last().details, QStringLiteral("a.txt, b.txt, c.txt, and 2 more"));
        QVERIFY(!out.started);
        // All five old files remain, e.txt still holding "old".
        QCOMPARE(names_in(at("dst")).size(), 5);
        QCOMPARE(read_all(at("dst/e.txt")), QByteArray("old"));
    }

    // ---- the into-itself guard ---------------------------------------------

    void into_itself_is_refused_data()
    {
        QTest::addColumn<QString>("dest");
        QTest::addColumn<Transfer>("op");
        QTest::newRow("sub-folder") << "box/inner" << Transfer::Copy;
        QTest::newRow("itself") << "box" << Transfer::Move;
        // box-link points at box, so box-link/inner reaches box/inner through a link outside the
        // source.
        QTest::newRow("through a link to it") << "box-link/inner" << Transfer::Copy;
        // box/back points back at box, so box/back/inner is box/inner reached through a link
        // inside the source itself.
        QTest::newRow("through a link inside it") << "box/back/inner" << Transfer::Move;
    }
    void into_itself_is_refused()
    {
        QFETCH(QString, dest);
        QFETCH(Transfer, op);
        QVERIFY(write_file(at("box/inner/f.txt"), "f"));
        QVERIFY(write_file(at("other.txt"), "o"));
        QVERIFY(QFile::link(at("box"), at("box-link")));
        QVERIFY(QFile::link(at("box"), at("box/back")));
        const QStringList before = names_in(at("box/inner"));
        // other.txt is sent along with box, so the checks below show that one bad row refuses the
        // whole job, not just that row.
        const Outcome out = run_to_end(window, {at("other.txt"), at("box")}, at(dest), op);
        QVERIFY(!out.started);
        QCOMPARE(answers.of("warn").size(), 1);
        QCOMPARE(answers.of("warn")[0].title, QStringLiteral("Corvel Explorer"));
        QCOMPARE(answers.of("warn")[0].text, QStringLiteral("You cannot move or copy a folder into itself."));
        // The refused job changes nothing inside the folder it would have copied into.
        QCOMPARE(names_in(at("box/inner")), before);
        QVERIFY(lexists(at("other.txt")));
    }

    void a_link_to_a_folder_is_copied_as_a_link_even_into_its_folder()
    {
        QVERIFY(write_file(at("box/f.txt"), "f"));
        QVERIFY(QDir().mkpath(at("links")));
        // The link is relative and its target is the destination folder. It must be copied as a
        // link, text unchanged, and must not trip the into-itself guard.
        QVERIFY(QFile::link(QStringLiteral("../box"), at("links/to-box")));
        // A dangling link next to the good one.
        QVERIFY(QFile::link(QStringLiteral("nowhere"), at("links/broken")));
        const Outcome out = run_to_end(window, {at("links/to-box"), at("links/broken")}, at("box"));
        QVERIFY(answers.of("warn").isEmpty());
        // Only the good link is written. The broken one is dropped from the job.
        QCOMPARE(out.written, QStringList{at("box/to-box")});
        char text[64] = {};
        // readlink returns 6, the length of "../box", and adds no terminating NUL. The buffer was
        // zeroed and one byte was held back, so QByteArray(text) ends at the link text.
        QCOMPARE(::readlink(QFile::encodeName(at("box/to-box")).constData(), text, sizeof text - 1), ssize_t(6));
        QCOMPARE(QByteArray(text), QByteArray("../box"));
        QVERIFY(!lexists(at("box/broken")));
        // A broken link alone is no job at all.
        QVERIFY(!run_to_end(window, {at("links/broken")}, at("box")).started);
    }

    void a_broken_link_in_the_destination_is_kept()
    {
        QVERIFY(write_file(at("src/x.txt"), "x"));
        QVERIFY(QDir().mkpath(at("dst")));
        // The target name is already taken by a dangling link.
        QVERIFY(QFile::link(QStringLiteral("gone"), at("dst/x.txt")));
        const Outcome out = run_to_end(window, {at("src/x.txt")}, at("dst"), Transfer::Move);
        // No conflict question is asked, yet the link is not replaced. The moved file arrives as
        // "x (2).txt", and the link stays where it was.
        QCOMPARE(answers.of("conflict").size(), 0);
        QCOMPARE(out.written, QStringList{at("dst/x (2).txt")});
        QVERIFY(QFileInfo(at("dst/x.txt")).isSymLink());
    }

    // ---- progress and Cancel -----------------------------------------------

    void empty_files_show_zero_of_one_byte()
    {
        // write_file with no content creates an empty file.
        QVERIFY(write_file(at("src/a.txt")));
        QVERIFY(write_file(at("src/b.txt")));
        QVERIFY(QDir().mkpath(at("dst")));
        QSemaphore gate;
        // The hook runs for each block with the worker, the current file's name and a byte count.
        // Here it parks the worker inside b.txt, so the dialog can be read mid-job.
        detail::set_block_hook([&](FileOpWorker*, const QString& name, qint64) {
            if (name == QLatin1String("b.txt"))
                gate.acquire();
        });
        bool done = false;
        QVERIFY(run_job(window, {at("src/a.txt"), at("src/b.txt")}, at("dst"), Transfer::Copy,
                        [&](const QStringList&, const QList<PlanRow>&, Transfer) { done = true; }));
        QProgressDialog* dialog = job_dialog();
        QVERIFY(dialog);
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Corvel Explorer"));
        QCOMPARE(dialog->maximum(), BAR_STEPS);
        // Both files are empty, yet the label reads "0 bytes of 1 bytes" while b.txt is held.
        QTRY_COMPARE(dialog->labelText(), QStringLiteral("Copying...\nb.txt\n0 bytes of 1 bytes"));
        QCOMPARE(dialog->value(), 0);
        gate.release();
        QTRY_VERIFY(done);
        QTRY_VERIFY(!job_dialog());
        // bar_value scales done over whole into the bar's steps. A zero whole with done 5 gives a
        // full bar, and 1 of 3 gives 333.
        QCOMPARE(bar_value(5, 0), BAR_STEPS);
        QCOMPARE(bar_value(1, 3), 333);
    }

    void cancel_mid_file_keeps_finished_rows()
    {
        // Each file takes three full blocks plus a fourth block of 5 bytes.
        const qint64 size = 3 * CHUNK + 5;
        for (const char* n : {"a.bin", "b.bin", "c.bin"})
            QVERIFY(write_file(at("src/") + n, pattern(size)));
        QVERIFY(QDir().mkpath(at("dst")));
        QSemaphore gate;
        std::atomic<bool> held{false};
        detail::set_block_hook([&](FileOpWorker*, const QString& name, qint64 done) {
            // done exceeds one file's size only if it counts bytes over the whole job, so this
            // holds the worker once, inside b.bin, after a.bin is complete. held makes sure it
            // blocks only the first time.
            if (name == QLatin1String("b.bin") && done > size && !held.exchange(true))
                gate.acquire();
        });
        Outcome out;
        QPointer<FileOpWorker> worker =
            run_job(window, {at("src/a.bin"), at("src/b.bin"), at("src/c.bin")}, at("dst"), Transfer::Copy,
                    [&](const QStringList& written, const QList<PlanRow>& plan, Transfer) {
                        out.done = true;
                        out.written = written;
                        out.plan = plan;
                    });
        QVERIFY(worker);
        QProgressDialog* dialog = job_dialog();
        QVERIFY(dialog);
        QTRY_VERIFY(dialog->labelText().contains(QLatin1String("b.bin")));
        // The dialog's one push button is its Cancel button.
        auto* button = dialog->findChild<QPushButton*>();
        QVERIFY(button);
        QCOMPARE(button->text(), QStringLiteral("Cancel"));
        // Cancel is clicked while the worker is parked in b.bin. Releasing the gate afterwards
        // lets the worker go on and meet the cancel.
        button->click();
        gate.release();
        QTRY_VERIFY(out.done);
        // Only a.bin finished, so the callback receives it alone and the plan is cut down to its
        // single row.
        QCOMPARE(out.written, QStringList{at("dst/a.bin")});
        QCOMPARE(out.plan.size(), 1);
        QCOMPARE(read_all(at("dst/a.bin")), pattern(size));
        // The row in progress leaves no half file, under any name.
        QCOMPARE(names_in(at("dst")), QStringList{"a.bin"});
        QVERIFY(answers.of("warn").isEmpty());
    }

    void eleven_failures_show_ten_lines()
    {
        QStringList sources;
        for (int i = 0; i < 11; ++i) {
            // Two-digit zero-padded names, f00 to f10, so that sorted order is creation order.
            const QString name = QStringLiteral("f%1.txt").arg(i, 2, 10, QLatin1Char('0'));
            QVERIFY(write_file(at("src/") + name, "x"));
            QVERIFY(QDir().mkpath(at("dst/") + name));  // a file cannot replace a folder
            sources << at("src/") + name;
        }
        // With replace chosen, every row is attempted, and every row fails on the folder in its
        // way.
        answers.conflict = ConflictPolicy::replace;
        const Outcome out = run_to_end(window, sources, at("dst"));
        QCOMPARE(out.errors.size(), 11);
        QVERIFY(out.written.isEmpty());
        // Either the callback never came, or it came with an empty plan.
        QVERIFY(!out.done || out.plan.isEmpty());
        QCOMPARE(answers.of("warn").size(), 1);
        QCOMPARE(answers.of("warn")[0].title, QStringLiteral("Some items failed"));
        const QStringList lines = answers.of("warn")[0].text.split(QLatin1Char('\n'));
        // Eleven rows failed, but the warning text stops at ten lines.
        QCOMPARE(lines.size(), 10);
        // Each line is the item name, ": " and the system error text. Replacing a folder with a
        // file gives EISDIR.
        QCOMPARE(lines[0], QStringLiteral("f00.txt: ") + qt_error_string(EISDIR));
    }

    // ---- moves -------------------------------------------------------------

    void a_move_on_one_disk_is_a_rename()
    {
        QVERIFY(write_file(at("src/tree/a.bin"), pattern(CHUNK * 2)));
        QVERIFY(write_file(at("src/b.txt"), "b"));
        QVERIFY(QDir().mkpath(at("dst")));
        // The inode taken before the move, to be compared with the one at the target.
        const ino_t inode = inode_of(at("src/tree/a.bin"));
        int blocks = 0;
        detail::set_block_hook([&](FileOpWorker*, const QString&, qint64) { ++blocks; });
        const Outcome out = run_to_end(window, {at("src/tree"), at("src/b.txt")}, at("dst"), Transfer::Move);
        QCOMPARE(out.written, (QStringList{at("dst/tree"), at("dst/b.txt")}));
        QCOMPARE(out.operation, Transfer::Move);
        // No block is ever copied, because a move within one device is a rename of each top item.
        QCOMPARE(blocks, 0);
        // The moved file keeps its inode, which a copy would not.
        QCOMPARE(inode_of(at("dst/tree/a.bin")), inode);
        QVERIFY(!lexists(at("src/tree")) && !lexists(at("src/b.txt")));
    }

    void a_move_across_disks_copies_block_by_block_then_deletes_each_source()
    {
        // The test needs /dev/shm to be a separate, writable file system, so that the move has to
        // copy.
        if (device_of(QStringLiteral("/dev/shm")) == device_of(root) || !QFileInfo(QStringLiteral("/dev/shm")).isWritable())
            QSKIP("/dev/shm is not another writable file system here");
        QTemporaryDir shm(QStringLiteral("/dev/shm/corvel-test-XXXXXX"));
        const qint64 size = 3 * CHUNK;
        QVERIFY(write_file(at("src/a.bin"), pattern(size, 'a')));
        QVERIFY(write_file(at("src/b.bin"), pattern(size, 'b')));
        bool a_gone_when_b_starts = false;
        QList<qint64> dones;  // the bytes counted before each block
        detail::set_block_hook([&](FileOpWorker*, const QString& name, qint64 done) {
            dones << done;
            // As b.bin starts, a.bin's source should already be gone while b.bin's still exists.
            // That shows each source is deleted right after its own copy, not all at the end.
            if (name == QLatin1String("b.bin") && !a_gone_when_b_starts)
                a_gone_when_b_starts = !lexists(at("src/a.bin")) && lexists(at("src/b.bin"));
        });
        // Every report as the job makes it (the window's connection may come
        // after the first ones on a busy machine).
        std::atomic<qint64> last_reported{-1};
        // last_reported keeps the latest byte count the job reports, read once the job is done.
        detail::set_report_hook([&last_reported](Job*, qint64 done, const QString&) { last_reported = done; });
        // The callback captures the shared_ptr by value, so the Outcome stays alive for as long as
        // the callback can run.
        auto out = std::make_shared<Outcome>();
        QPointer<FileOpWorker> worker = run_job(window, {at("src/a.bin"), at("src/b.bin")}, shm.path(), Transfer::Move,
                                                [out](const QStringList& w, const QList<PlanRow>&, Transfer) {
                                                    out->done = true;
                                                    out->written = w;
                                                });
        QVERIFY(worker);
        // Every progress signal gives the whole as both files together: 2 × 3 × CHUNK.
        connect(worker, &FileOpWorker::progress, this,
                [&](qint64, qint64 whole, const QString&) { QCOMPARE(whole, 2 * size); });
        QTRY_VERIFY(out->done);
        detail::set_report_hook({});
        QVERIFY(a_gone_when_b_starts);
        QCOMPARE(out->written, (QStringList{shm.path() + "/a.bin", shm.path() + "/b.bin"}));
        QCOMPARE(read_all(shm.path() + "/b.bin"), pattern(size, 'b'));
        QVERIFY(!lexists(at("src/a.bin")) && !lexists(at("src/b.bin")));
        // Bytes counted per block, never a jump of a whole file; the reports
        // are coalesced, and the last one is the whole.
        QVERIFY(dones.size() >= 6);
        for (int i = 1; i < dones.size(); ++i)
            QVERIFY(dones[i] - dones[i - 1] <= CHUNK);
        QCOMPARE(last_reported.load(), 2 * size);
    }

    void metadata_is_kept_data()
    {
        QTest::addColumn<Transfer>("op");
        QTest::newRow("copy") << Transfer::Copy;
        QTest::newRow("move to another disk") << Transfer::Move;
    }
    void metadata_is_kept()
    {
        QFETCH(Transfer, op);
        QString dest = at("dst");
        std::unique_ptr<QTemporaryDir> shm;
        if (op == Transfer::Move) {
            if (device_of(QStringLiteral("/dev/shm")) == device_of(root))
                QSKIP("/dev/shm is not another file system here");
            // A scratch folder on another file system, removed when shm is reset at the end of the
            // test.
            shm = std::make_unique<QTemporaryDir>(QStringLiteral("/dev/shm/corvel-test-XXXXXX"));
            dest = shm->path();
        }
        QVERIFY(write_file(at("src/folder/file.txt"), "content"));
        QVERIFY(QDir().mkpath(dest));
        ::chmod(QFile::encodeName(at("src/folder/file.txt")).constData(), 0640);
        ::chmod(QFile::encodeName(at("src/folder")).constData(), 0750);
        // For utimensat the first entry is the access time and the second the modification time.
        // Only the modification time is checked, down to the nanosecond.
        const timespec old_times[2] = {{1000000000, 123456789}, {1200000000, 987654321}};
        ::utimensat(AT_FDCWD, QFile::encodeName(at("src/folder/file.txt")).constData(), old_times, 0);
        ::utimensat(AT_FDCWD, QFile::encodeName(at("src/folder")).constData(), old_times, 0);
        const Outcome out = run_to_end(window, {at("src/folder")}, dest, op);
        QCOMPARE(out.written, QStringList{dest + "/folder"});
        for (const auto& [rel, mode] : {std::pair{QStringLiteral("/folder/file.txt"), 0640},
                                        std::pair{QStringLiteral("/folder"), 0750}}) {
            struct stat st {};
            QCOMPARE(::lstat(QFile::encodeName(dest + rel).constData(), &st), 0);
            // Only the permission bits are compared, including setuid, setgid and sticky. The
            // file-type bits are masked off.
            QCOMPARE(int(st.st_mode & 07777), mode);
            QCOMPARE(qint64(st.st_mtim.tv_sec), qint64(1200000000));
            QCOMPARE(qint64(st.st_mtim.tv_nsec), qint64(987654321));
        }
        // The source survives only a copy.
        QCOMPARE(lexists(at("src/folder")), op == Transfer::Copy);
    }

    // ---- cases where data could be lost ------------------------------------

    void two_sources_with_one_name_both_arrive_data()
    {
        QTest::addColumn<Transfer>("op");
        QTest::addColumn<bool>("taken_before");
        QTest::newRow("copy") << Transfer::Copy << false;
        QTest::newRow("move") << Transfer::Move << false;
        QTest::newRow("keep both, name taken") << Transfer::Copy << true;
    }
    void two_sources_with_one_name_both_arrive()
    {
        QFETCH(Transfer, op);
        QFETCH(bool, taken_before);
        QVERIFY(write_file(at("one/x.txt"), "first"));
        QVERIFY(write_file(at("two/x.txt"), "second"));
        QVERIFY(QDir().mkpath(at("dst")));
        if (taken_before)
            QVERIFY(write_file(at("dst/x.txt"), "there before"));
        // Both sources are named x.txt. Neither may overwrite the other, nor anything already at
        // the target.
        const Outcome out = run_to_end(window, {at("one/x.txt"), at("two/x.txt")}, at("dst"), op);
        QCOMPARE(out.written.size(), 2);
        QVERIFY(out.errors.isEmpty());
        // Contents are compared as a set, since the name given to the second arrival is not fixed
        // here.
        QSet<QByteArray> contents;
        for (const QString& name : names_in(at("dst")))
            contents.insert(read_all(at("dst/") + name));
        QSet<QByteArray> expected{"first", "second"};
        if (taken_before)
            expected.insert("there before");
        QCOMPARE(contents, expected);
    }

    void replace_never_takes_the_source_with_the_target_data()
    {
        QTest::addColumn<Transfer>("op");
        QTest::newRow("move") << Transfer::Move;
        QTest::newRow("copy") << Transfer::Copy;
    }
    void replace_never_takes_the_source_with_the_target()
    {
        QFETCH(Transfer, op);
        // Moving dst/x/x up onto its parent's name.
        QVERIFY(write_file(at("dst/x/x/keep.txt"), "precious"));
        answers.conflict = ConflictPolicy::replace;
        // dst/x/x goes onto dst/x, the folder that contains it, so replacing dst/x would delete
        // the source along with it.
        const Outcome out = run_to_end(window, {at("dst/x/x")}, at("dst"), op);
        QVERIFY(out.written.isEmpty());
        QCOMPARE(out.errors, QStringList{QStringLiteral("x: the item it would replace holds it")});
        // The refused row leaves the source's content intact.
        QCOMPARE(read_all(at("dst/x/x/keep.txt")), QByteArray("precious"));
    }

    void replace_in_a_move_loses_nothing_data()
    {
        QTest::addColumn<bool>("fails");
        QTest::addColumn<bool>("other_disk");
        QTest::newRow("same disk") << false << false;
        QTest::newRow("other disk") << false << true;
        QTest::newRow("other disk, write fails") << true << true;
    }
    void replace_in_a_move_loses_nothing()
    {
        QFETCH(bool, fails);
        QFETCH(bool, other_disk);
        std::unique_ptr<QTemporaryDir> shm;
        QString dest = at("dst");
        if (other_disk) {
            if (device_of(QStringLiteral("/dev/shm")) == device_of(root))
                QSKIP("/dev/shm is not another file system here");
            shm = std::make_unique<QTemporaryDir>(QStringLiteral("/dev/shm/corvel-test-XXXXXX"));
            dest = shm->path();
        }
        // A file longer than two blocks. Under the CHUNK limit its copy fails partway through.
        const QByteArray big = pattern(2 * CHUNK + 10);
        QVERIFY(write_file(at("src/data/big.bin"), big));
        // An existing target folder "data" that the move will replace.
        QVERIFY(write_file(dest + "/data/old.txt", "old target"));
        answers.conflict = ConflictPolicy::replace;
        Outcome out;
        {
            // The limit lives only for this block, so it is lifted before the checks below read
            // and list files.
            std::unique_ptr<FileSizeLimit> limit;
            if (fails)
                limit = std::make_unique<FileSizeLimit>(CHUNK);
            out = run_to_end(window, {at("src/data")}, dest, Transfer::Move);
        }
        // When the write fails, the old target is kept whole, nothing partial remains at the
        // target, and the source is untouched.
        if (fails) {
            QVERIFY(out.written.isEmpty());
            QCOMPARE(out.errors, QStringList{QStringLiteral("data/big.bin: ") + qt_error_string(EFBIG)});
            QCOMPARE(read_all(dest + "/data/old.txt"), QByteArray("old target"));
            QCOMPARE(names_in(dest + "/data"), QStringList{"old.txt"});
            QCOMPARE(read_all(at("src/data/big.bin")), big);
        } else {
            // Replacing a folder is not a merge. old.txt is gone, and only the source's content
            // remains.
            QCOMPARE(out.written, QStringList{dest + "/data"});
            QCOMPARE(names_in(dest + "/data"), QStringList{"big.bin"});
            QCOMPARE(read_all(dest + "/data/big.bin"), big);
            QVERIFY(!lexists(at("src/data")));
        }
        QCOMPARE(names_in(dest), QStringList{"data"});  // nothing left aside
    }

    void a_target_that_is_the_source_is_refused_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<Transfer>("op");
        QTest::newRow("hard link, copy") << "hard" << Transfer::Copy;
        QTest::newRow("hard link, move") << "hard" << Transfer::Move;
        QTest::newRow("link to it, copy") << "soft" << Transfer::Copy;
        QTest::newRow("link to it, move") << "soft" << Transfer::Move;
        QTest::newRow("folder through a link, copy") << "dirlink" << Transfer::Copy;
    }
    void a_target_that_is_the_source_is_refused()
    {
        QFETCH(QString, how);
        QFETCH(Transfer, op);
        QVERIFY(write_file(at("src/f.txt"), "the only copy"));
        QString dest = at("dst");
        QVERIFY(QDir().mkpath(dest));
        // A hard link makes dst/f.txt the same inode as the source.
        if (how == QLatin1String("hard"))
            QCOMPARE(::link(QFile::encodeName(at("src/f.txt")).constData(),
                            QFile::encodeName(at("dst/f.txt")).constData()), 0);
        else if (how == QLatin1String("soft"))
            QVERIFY(QFile::link(at("src/f.txt"), at("dst/f.txt")));
        else {
            // The destination is a link to src, so the target path resolves to src/f.txt itself.
            dest = at("src-link");
            QVERIFY(QFile::link(at("src"), dest));
        }
        answers.conflict = ConflictPolicy::replace;
        const Outcome out = run_to_end(window, {at("src/f.txt")}, dest, op);
        QVERIFY(out.written.isEmpty());
        // All three forms are reported with the same row error.
        QCOMPARE(out.errors, QStringList{QStringLiteral("f.txt: the target is the item itself")});
        QCOMPARE(read_all(at("src/f.txt")), QByteArray("the only copy"));
    }

    void an_existing_target_is_never_written_through_a_link_data()
    {
        QTest::addColumn<bool>("inside_folder");
        QTest::newRow("file") << false;
        QTest::newRow("file inside a folder") << true;
    }
    void an_existing_target_is_never_written_through_a_link()
    {
        QFETCH(bool, inside_folder);
        QVERIFY(write_file(at("victim.txt"), "untouched"));
        QVERIFY(write_file(at("src/pack/f.txt"), "new"));
        QVERIFY(QDir().mkpath(at("dst/pack")));
        const QString link = inside_folder ? at("dst/pack/f.txt") : at("dst/f.txt");
        // The existing target is a link to a file outside the job, so writing through it would
        // change victim.txt.
        QVERIFY(QFile::link(at("victim.txt"), link));
        answers.conflict = ConflictPolicy::replace;
        const QString source = inside_folder ? at("src/pack") : at("src/pack/f.txt");
        const Outcome out = run_to_end(window, {source}, at("dst"));
        QVERIFY(out.errors.isEmpty());
        QCOMPARE(read_all(at("victim.txt")), QByteArray("untouched"));
        // The link itself is replaced by a regular file holding the new content.
        QVERIFY(!QFileInfo(link).isSymLink());
        QCOMPARE(read_all(link), QByteArray("new"));
    }

    void write_errors_fail_their_row_data()
    {
        QTest::addColumn<bool>("other_disk");
        QTest::addColumn<Transfer>("op");
        QTest::newRow("copy, same disk") << false << Transfer::Copy;
        QTest::newRow("copy, other disk") << true << Transfer::Copy;
        QTest::newRow("move, other disk") << true << Transfer::Move;
    }
    void write_errors_fail_their_row()
    {
        QFETCH(bool, other_disk);
        QFETCH(Transfer, op);
        std::unique_ptr<QTemporaryDir> shm;
        QString dest = at("dst");
        QVERIFY(QDir().mkpath(dest));
        if (other_disk) {
            if (device_of(QStringLiteral("/dev/shm")) == device_of(root))
                QSKIP("/dev/shm is not another file system here");
            shm = std::make_unique<QTemporaryDir>(QStringLiteral("/dev/shm/corvel-test-XXXXXX"));
            dest = shm->path();
        }
        const QByteArray big = pattern(3 * CHUNK);
        QVERIFY(write_file(at("src/big.bin"), big));
        QVERIFY(write_file(at("src/small.txt"), "fits"));
        Outcome out;
        {
            // A limit of one and a half blocks: big.bin (three blocks) fails partway, while
            // small.txt fits.
            FileSizeLimit limit(CHUNK + CHUNK / 2);
            out = run_to_end(window, {at("src/big.bin"), at("src/small.txt")}, dest, op);
        }
        QCOMPARE(out.written, QStringList{dest + "/small.txt"});
        // Only big.bin fails, with EFBIG. The job goes on to the next row.
        QCOMPARE(out.errors, QStringList{QStringLiteral("big.bin: ") + qt_error_string(EFBIG)});
        QCOMPARE(read_all(at("src/big.bin")), big);
        // No half-written file stands anywhere, under any name.
        QCOMPARE(names_in(dest), QStringList{"small.txt"});
        // A single warning is shown for the failed row.
        QCOMPARE(answers.of("warn").size(), 1);
    }

    // ---- the window goes away ----------------------------------------------

    void a_job_outlives_its_window()
    {
        QVERIFY(write_file(at("src/a.bin"), pattern(3 * CHUNK)));
        QVERIFY(QDir().mkpath(at("dst")));
        QSemaphore gate;
        QSemaphore reached;
        detail::set_block_hook([&](FileOpWorker*, const QString&, qint64 done) {
            // The worker is held after exactly one block, while the window is still open.
            if (done == CHUNK) {
                reached.release();
                gate.acquire();
            }
        });
        bool called = false;
        QPointer<FileOpWorker> worker =
            run_job(window, {at("src/a.bin")}, at("dst"), Transfer::Copy,
                    [&](const QStringList&, const QList<PlanRow>&, Transfer) { called = true; });
        QVERIFY(worker);
        // The test waits up to ten seconds for the worker to reach the hold.
        QVERIFY(QTest::qWaitFor([&] { return reached.tryAcquire(); }, 10000));
        // Deleting on close destroys the window while the job is still running.
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->show();
        QPointer<QWidget> gone = window;
        window->close();
        // The member no longer refers to a window, since that window is about to be deleted.
        window = nullptr;
        // The window is destroyed while the worker is still parked.
        QTRY_VERIFY(!gone);
        gate.release();
        // Once released, the job runs to its end even without its window.
        QTRY_COMPARE(running_jobs(), 0);
        // The completion callback is not called once its window is gone.
        QVERIFY(!called);  // its window is gone
        // The file still arrives complete.
        QCOMPARE(read_all(at("dst/a.bin")), pattern(3 * CHUNK));
    }
};

CORVEL_TEST_MAIN(TestFileOps)
#include "test_fileops.moc"
