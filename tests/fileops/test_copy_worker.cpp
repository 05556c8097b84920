// What a copy or move job walks and counts: a move on one disk renames each
// item without listing a single folder of it, and counts items; its undo and
// redo rename back unwalked too, weighing only the files among the items; a
// job that copies adds up the bytes of what it copies, and of nothing it
// renames.
#include "faults.h"
#include "fileops/undo.h"
#include "jobkit.h"

#include "system/paths.h"

#include <QDirIterator>
#include <QMutex>
#include <QSignalSpy>

#include <fcntl.h>
#include <sys/stat.h>

using namespace corvel;
using namespace corvel::test;

namespace {

// An old access time, before any folder of a test was made: a folder that
// is listed gets a new one (relatime updates an access time older than the
// modification time).
constexpr time_t LONG_AGO = 946684800;  // 1 January 2000

bool set_atime(const QString& path, time_t when)
{
    const timespec times[2] = {{when, 0}, {0, UTIME_OMIT}};
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

time_t atime_of(const QString& path) { return stat_of(path).st_atim.tv_sec; }

// Whether listing a folder here shows in its access time (not on a disk
// mounted noatime).
bool listing_shows(const QString& probe)
{
    if (!QDir().mkpath(probe) || !write_file(probe + "/f") || !set_atime(probe, LONG_AGO))
        return false;
    (void)names_in(probe);
    return atime_of(probe) != LONG_AGO;
}

// Every entry below `root`, relative to it, with its contents for files.
QStringList tree_of(const QString& root)
{
    QStringList out;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        QString line = QDir(root).relativeFilePath(path);
        if (info.isFile() && !info.isSymLink())
            line += QLatin1Char('=') + QString::fromLatin1(read_all(path).toHex().left(16));
        out << line;
    }
    out.sort();
    return out;
}

struct Watched {
    Outcome out;
    ProgressUnit unit = ProgressUnit::bytes;
    qint64 total = 0;
    QList<qint64> dones;  // every report the job made, in order
};

// Runs a job to its end as run_to_end does, keeping its unit, its total and
// every progress report it made.
Watched run_watched(QWidget* window, const QStringList& sources, const QString& dest, Transfer op)
{
    Watched w;
    QMutex lock;
    QList<qint64> dones;
    detail::set_report_hook([&](Job*, qint64 done, const QString&) {
        QMutexLocker hold(&lock);
        dones << done;
    });
    Running job(window, sources, dest, op);
    w.out = job.finish();
    if (const FileOpWorker* worker = job.worker()) {
        w.unit = worker->unit();
        w.total = worker->total();
    }
    detail::set_report_hook({});
    QMutexLocker hold(&lock);
    w.dones = dones;
    return w;
}

}  // namespace

class TestCopyWorker : public JobTestCase {
    Q_OBJECT

private Q_SLOTS:
    void init() { begin_test(); }
    void cleanup() { end_test(); }

    void a_move_on_one_disk_lists_no_folder_and_counts_items()
    {
        // The tree belongs to another user, and one deep folder of it is
        // closed to everyone: a walk could not even look inside.
        const QString work = folder_for_other_user(sandbox_root(), QStringLiteral("rename-") + QFileInfo(root).fileName());
        const bool seen = listing_shows(work + "/probe");
        Watched job;
        QStringList before;
        QStringList folders;
        {
            AsOtherUser user;
            for (int i = 0; i < 30; ++i)
                QVERIFY(write_file(work + QStringLiteral("/src/tree/d%1/e/f/file%2.txt").arg(i % 5).arg(i),
                                   pattern(100 + i)));
            QVERIFY(write_file(work + "/src/tree/deep/er/still/locked/secret.txt", "secret"));
            QVERIFY(write_file(work + "/src/note.txt", "note"));
            QVERIFY(QDir().mkpath(work + "/dst"));
            before = tree_of(work + "/src/tree");
            QDirIterator it(work + "/src/tree", QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
            while (it.hasNext())
                folders << QDir(work + "/src/tree").relativeFilePath(it.next());
            folders << QString();
            QCOMPARE(::chmod(QFile::encodeName(work + "/src/tree/deep/er/still/locked").constData(), 0), 0);
            for (const QString& folder : folders)
                QVERIFY(set_atime(work + "/src/tree/" + folder, LONG_AGO));

            job = run_watched(window, {work + "/src/tree", work + "/src/note.txt"}, work + "/dst", Transfer::Move);
        }
        QCOMPARE(job.out.errors, QStringList{});
        QCOMPARE(job.out.written, (QStringList{work + "/dst/tree", work + "/dst/note.txt"}));
        // Counted in items: two rows, the last report the whole.
        QCOMPARE(job.unit, ProgressUnit::entries);
        QCOMPARE(job.total, qint64(2));
        QVERIFY(!job.dones.isEmpty());
        QCOMPARE(job.dones.last(), qint64(2));
        if (seen) {
            for (const QString& folder : folders)
                QVERIFY2(atime_of(work + "/dst/tree/" + folder) == LONG_AGO, qPrintable(folder + " was listed"));
        }
        QVERIFY(!lexists(work + "/src/tree") && !lexists(work + "/src/note.txt"));
        ::chmod(QFile::encodeName(work + "/dst/tree/deep/er/still/locked").constData(), 0755);
        QCOMPARE(tree_of(work + "/dst/tree"), before);

        // Undo puts the whole tree back where it was.
        UndoStack stack;
        QList<PathPair> pairs;
        for (const PlanRow& row : job.out.plan)
            pairs.append({row.source, row.target});
        stack.push_move(pairs);
        const HistoryResult undone = stack.undo();
        QCOMPARE(undone.problems, QStringList{});
        QCOMPARE(tree_of(work + "/src/tree"), before);
        QCOMPARE(read_all(work + "/src/note.txt"), QByteArray("note"));
        QVERIFY(names_in(work + "/dst").isEmpty());
        (void)_remove(work);
    }

    // Undo and redo of a move on one disk rename back as the move did: no
    // folder of the tree is listed (a deep one is closed to everyone), only
    // the files among the items count, and the tree comes back whole.
    void undo_and_redo_of_a_move_on_one_disk_list_no_folder_data()
    {
        QTest::addColumn<bool>("with_file");
        QTest::addColumn<bool>("redo");
        QTest::newRow("undo of a folder") << false << false;
        QTest::newRow("undo of a folder and a file") << true << false;
        QTest::newRow("redo of a folder and a file") << true << true;
    }
    void undo_and_redo_of_a_move_on_one_disk_list_no_folder()
    {
        QFETCH(bool, with_file);
        QFETCH(bool, redo);
        const QString work = folder_for_other_user(sandbox_root(), QStringLiteral("undo-") + QFileInfo(root).fileName());
        const bool seen = listing_shows(work + "/probe");
        const QString locked = "/deep/er/locked";
        QStringList before;
        QStringList folders;
        JobProgress counted;
        QStringList problems;
        {
            AsOtherUser user;
            for (int i = 0; i < 20; ++i)
                QVERIFY(write_file(work + QStringLiteral("/dst/tree/d%1/e/file%2.txt").arg(i % 4).arg(i), pattern(50 + i)));
            QVERIFY(write_file(work + "/dst/tree" + locked + "/secret.txt", "secret"));
            if (with_file)
                QVERIFY(write_file(work + "/dst/note.txt", pattern(700)));
            QVERIFY(QDir().mkpath(work + "/src"));
            before = tree_of(work + "/dst/tree");
            QDirIterator it(work + "/dst/tree", QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
            while (it.hasNext())
                folders << QDir(work + "/dst/tree").relativeFilePath(it.next());
            folders << QString();
            QCOMPARE(::chmod(QFile::encodeName(work + "/dst/tree" + locked).constData(), 0), 0);

            QList<PathPair> pairs{{work + "/src/tree", work + "/dst/tree"}};
            if (with_file)
                pairs.append({work + "/src/note.txt", work + "/dst/note.txt"});
            UndoStack stack;
            stack.push_move(pairs);
            if (redo)
                QCOMPARE(stack.undo().problems, QStringList{});
            const QString from = redo ? work + "/src/tree/" : work + "/dst/tree/";
            for (const QString& folder : folders)
                QVERIFY(set_atime(from + folder, LONG_AGO));

            std::optional<Replay> replay = redo ? stack.begin_redo() : stack.begin_undo();
            QVERIFY(replay);
            ReplayJob job(replay->steps);
            QSignalSpy ended(&job, &QThread::finished);
            job.start();
            QVERIFY(ended.wait(20000));
            counted = job.latest_progress();
            problems = stack.finish(std::move(*replay), &job).problems;
        }
        QCOMPARE(problems, QStringList{});
        const QString to = redo ? work + "/dst" : work + "/src";
        const QString away = redo ? work + "/src" : work + "/dst";
        // Nothing was weighed but the file: a folder renamed counts nothing.
        QCOMPARE(counted.total, with_file ? qint64(700) : qint64(1));
        if (seen) {
            for (const QString& folder : folders)
                QVERIFY2(atime_of(to + "/tree/" + folder) == LONG_AGO, qPrintable(folder + " was listed"));
        }
        QVERIFY(names_in(away).isEmpty());
        QCOMPARE(::chmod(QFile::encodeName(to + "/tree" + locked).constData(), 0755), 0);
        QCOMPARE(tree_of(to + "/tree"), before);
        if (with_file)
            QCOMPARE(read_all(to + "/note.txt"), pattern(700));
        (void)_remove(work);
    }

    void a_job_that_copies_counts_the_bytes_it_copies_only()
    {
        // Into /dev/shm: the folder from the disk is copied (its bytes are
        // added up and counted), the folder already on /dev/shm is renamed
        // (never walked: it adds nothing to the total).
        const auto shm = other_disk(root);
        if (!shm)
            QSKIP("/dev/shm is not another writable file system here");
        QVERIFY(write_file(at("disk/a.bin"), pattern(3 * CHUNK + 11)));
        QVERIFY(write_file(at("disk/sub/b.txt"), "bytes"));
        QVERIFY(write_file(shm->path() + "/there/big.bin", pattern(5 * CHUNK)));
        QVERIFY(write_file(shm->path() + "/there/c.txt", "c"));
        QVERIFY(QDir().mkpath(shm->path() + "/dst"));
        const Watched job = run_watched(window, {at("disk"), shm->path() + "/there"}, shm->path() + "/dst",
                                        Transfer::Move);
        QCOMPARE(job.out.errors, QStringList{});
        QCOMPARE(job.out.written.size(), 2);
        QCOMPARE(job.unit, ProgressUnit::bytes);
        QCOMPARE(job.total, 3 * CHUNK + 11 + 5);
        for (int i = 1; i < job.dones.size(); ++i)
            QVERIFY(job.dones[i] >= job.dones[i - 1]);
        QCOMPARE(job.dones.last(), job.total);
        QCOMPARE(read_all(shm->path() + "/dst/disk/a.bin"), pattern(3 * CHUNK + 11));
        QCOMPARE(read_all(shm->path() + "/dst/there/big.bin"), pattern(5 * CHUNK));
    }

    // Adding up the sizes before the copy lists every folder; the copy
    // still gives each folder the access time it had before the job.
    void a_copied_folder_keeps_its_access_time_data()
    {
        QTest::addColumn<bool>("move");
        QTest::newRow("copy on one disk") << false;
        QTest::newRow("move across disks") << true;
    }
    void a_copied_folder_keeps_its_access_time()
    {
        QFETCH(bool, move);
        if (!listing_shows(at("probe")))
            QSKIP("listing a folder leaves no access time on this disk");
        const auto shm = other_disk(root);
        if (move && !shm)
            QSKIP("/dev/shm is not another writable file system here");
        const QString dest = move ? shm->path() + "/dst" : at("dst");
        QVERIFY(write_file(at("src/tree/a/b/f.txt"), "f"));
        QVERIFY(write_file(at("src/tree/c/g.txt"), "g"));
        QVERIFY(QDir().mkpath(dest));
        const QStringList folders{"", "/a", "/a/b", "/c"};
        for (const QString& folder : folders)
            QVERIFY(set_atime(at("src/tree") + folder, LONG_AGO));
        const Watched job = run_watched(window, {at("src/tree")}, dest, move ? Transfer::Move : Transfer::Copy);
        QCOMPARE(job.out.errors, QStringList{});
        QCOMPARE(job.unit, ProgressUnit::bytes);
        QCOMPARE(read_all(dest + "/tree/a/b/f.txt"), QByteArray("f"));
        for (const QString& folder : folders)
            QVERIFY2(atime_of(dest + "/tree" + folder) == LONG_AGO, qPrintable(folder + " has the time of the walk"));
    }

    void a_copy_on_one_disk_still_counts_bytes()
    {
        QVERIFY(write_file(at("src/a.bin"), pattern(2 * CHUNK)));
        QVERIFY(write_file(at("src/d/b.txt"), "12345"));
        QVERIFY(QDir().mkpath(at("dst")));
        const Watched job = run_watched(window, {at("src/a.bin"), at("src/d")}, at("dst"), Transfer::Copy);
        QCOMPARE(job.out.errors, QStringList{});
        QCOMPARE(job.unit, ProgressUnit::bytes);
        QCOMPARE(job.total, 2 * CHUNK + 5);
        QCOMPARE(job.dones.last(), job.total);
        QCOMPARE(read_all(at("dst/d/b.txt")), QByteArray("12345"));
    }
};

CORVEL_TEST_MAIN(TestCopyWorker)
#include "test_copy_worker.moc"
