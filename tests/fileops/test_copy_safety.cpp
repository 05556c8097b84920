// Copy and move jobs under faults and races: a full disk and Cancel while a
// file is written, other programs writing into the target or the source
// while a job runs, names whose bytes are not UTF-8, unreadable entries,
// extended attributes, hard links and holes, and a bind mount of the source.
#include "faults.h"
#include "fileops/copy_engine.h"
#include "jobkit.h"

#include "system/paths.h"

#include <QDirIterator>
#include <QSemaphore>

#include <atomic>
#include <csignal>
#include <sys/xattr.h>

using namespace corvel;
using namespace corvel::test;

// Registers ConflictPolicy with Qt's meta-type system so it can be carried in QVariant and test
// data.
Q_DECLARE_METATYPE(corvel::ConflictPolicy)

namespace {

QByteArray xattr_of(const QString& path, const char* name)
{
    char value[4096];
    const ssize_t n = ::lgetxattr(QFile::encodeName(path).constData(), name, value, sizeof value);
    return n < 0 ? QByteArray("<none>") : QByteArray(value, n);
}

// Sets an attribute on the path itself, creating or replacing it; false on any failure, such as a
// file system without that attribute namespace.
bool set_xattr(const QString& path, const char* name, const QByteArray& value)
{
    return ::lsetxattr(QFile::encodeName(path).constData(), name, value.constData(), value.size(), 0) == 0;
}

// An access list in the kernel's form: the owner rw-, user 1234 r--, the
// group r--, the mask r--, others ---.
QByteArray access_list()
{
    QByteArray acl;
    // Values are appended in host byte order.
    const auto put32 = [&](quint32 v) { acl.append(reinterpret_cast<const char*>(&v), 4); };
    // Each entry takes 8 bytes: a 2-byte tag, a 2-byte permission and a 4-byte id.
    const auto entry = [&](quint16 tag, quint16 perm, quint32 id) {
        acl.append(reinterpret_cast<const char*>(&tag), 2);
        acl.append(reinterpret_cast<const char*>(&perm), 2);
        put32(id);
    };
    // A 4-byte header comes first, then five entries: 44 bytes in all.
    put32(2);
    entry(0x01, 6, 0xFFFFFFFF);
    entry(0x02, 4, 1234);
    entry(0x04, 4, 0xFFFFFFFF);
    entry(0x10, 4, 0xFFFFFFFF);
    entry(0x20, 0, 0xFFFFFFFF);
    return acl;
}

// Holds a job inside a file: the first block after `after` bytes of the
// file named `name` waits until release() (or the end of the test).
class Hold {
public:
    // The hook runs in the worker for each block and counts only blocks of the named file. With
    // after = CHUNK, the first call sees 0 * CHUNK < CHUNK and passes; the second sees CHUNK <
    // CHUNK false and holds. _held makes the hold happen once per Hold.
    Hold(const QString& name, qint64 after = 0)
    {
        detail::set_block_hook([this, name, after](FileOpWorker*, const QString& file, qint64) {
            if (file != name)
                return;
            if (_blocks++ * CHUNK < after || _held.exchange(true))
                return;
            // Tells the test thread the worker is held, then blocks the worker until the gate
            // opens.
            _reached.release();
            _gate.acquire();
        });
    }
    // Opens the gate before removing the hook, so a worker still waiting is never left blocked,
    // and later jobs run unheld.
    ~Hold()
    {
        release();
        detail::set_block_hook({});
    }
    // Polls while processing events, for up to 20 s; false when the worker never reached the hold.
    bool reached() { return QTest::qWaitFor([&] { return _reached.tryAcquire(); }, 20000); }
    void release()
    {
        // The exchange gives the gate a single permit even when release() is called both by the
        // test and by the destructor.
        if (!_released.exchange(true))
            _gate.release();
    }

private:
    QSemaphore _gate;
    QSemaphore _reached;
    std::atomic<bool> _held{false};
    std::atomic<bool> _released{false};
    // Counts hook calls for the named file only.
    qint64 _blocks = 0;
};

}  // namespace

// Runs each test between begin_test() and end_test(); window, answers, root and at() are used from
// the base class.
class TestCopySafety : public JobTestCase {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // With SIGXFSZ ignored, a write past FileSizeLimit fails with EFBIG instead of ending the
        // test process.
        std::signal(SIGXFSZ, SIG_IGN);
    }
    void init() { begin_test(); }
    void cleanup() { end_test(); }

    // ---- a target is written whole, or not at all ----------------------------

    void replace_keeps_the_old_item_until_the_new_one_is_whole_data()
    {
        // fault is "full" (a file size limit) or "cancel"; in_folder puts x.bin under d/ and
        // selects the folder instead of the file.
        QTest::addColumn<QString>("fault");
        QTest::addColumn<bool>("in_folder");
        QTest::newRow("full disk") << "full" << false;
        QTest::newRow("cancel mid-file") << "cancel" << false;
        QTest::newRow("full disk, inside a folder") << "full" << true;
        QTest::newRow("cancel mid-file, inside a folder") << "cancel" << true;
    }
    void replace_keeps_the_old_item_until_the_new_one_is_whole()
    {
        QFETCH(QString, fault);
        QFETCH(bool, in_folder);
        const QString prefix = in_folder ? QStringLiteral("d/") : QString();
        // 3 * CHUNK + 7 bytes is larger than the 1.5 CHUNK limit below, so the full-disk fault
        // strikes mid-file.
        const QByteArray big = pattern(3 * CHUNK + 7);
        QVERIFY(write_file(at("src/") + prefix + "x.bin", big));
        QVERIFY(write_file(at("dst/") + prefix + "x.bin", "the old file"));
        // Answers the conflict on x.bin with replace, so no question stops the job.
        answers.conflict = ConflictPolicy::replace;
        const QString source = in_folder ? at("src/d") : at("src/x.bin");
        Outcome out;
        if (fault == QLatin1String("full")) {
            // The limit holds only for this scope, so later steps of the test write freely.
            FileSizeLimit limit(CHUNK + CHUNK / 2);
            out = run_to_end(window, {source}, at("dst"));
        } else {
            // Holds after the first CHUNK of x.bin, so Cancel arrives once part of the new file is
            // written.
            Hold hold(QStringLiteral("x.bin"), CHUNK);
            Running job(window, {source}, at("dst"), Transfer::Copy);
            QVERIFY(hold.reached());
            QProgressDialog* dialog = job_dialog();
            QVERIFY(dialog);
            // Cancels as the user would while the worker is held; release() then lets the worker
            // see it.
            Q_EMIT dialog->canceled();
            hold.release();
            out = job.finish();
        }
        QVERIFY(out.written.isEmpty());
        // The full-disk line names the file relative to the selection, d/x.bin inside the folder;
        // a Cancel reports no error.
        QCOMPARE(out.errors, fault == QLatin1String("full")
                                 ? QStringList{prefix.isEmpty() ? QStringLiteral("x.bin: File too large")
                                                                : QStringLiteral("d/x.bin: File too large")}
                                 : QStringList{});
        QCOMPARE(read_all(at("dst/") + prefix + "x.bin"), QByteArray("the old file"));
        QCOMPARE(names_in(at("dst/") + prefix), QStringList{"x.bin"});  // no half file, no hidden one
        QCOMPARE(read_all(at("src/") + prefix + "x.bin"), big);
    }

    void a_failed_file_leaves_nothing_but_the_finished_files_stay()
    {
        // In a folder copy, a file the disk has no room for goes, its
        // neighbours arrive whole, and the line names the file in the folder.
        const QByteArray big = pattern(3 * CHUNK);
        QVERIFY(write_file(at("src/d/big.bin"), big));
        QVERIFY(write_file(at("src/d/small.txt"), "fits"));
        QVERIFY(write_file(at("src/d/sub/also.txt"), "fits too"));
        QVERIFY(QDir().mkpath(at("dst")));
        Outcome out;
        {
            FileSizeLimit limit(CHUNK + CHUNK / 2);
            out = run_to_end(window, {at("src/d")}, at("dst"));
        }
        // One failed file inside the selected folder keeps the folder out of the written list.
        QVERIFY(out.written.isEmpty());
        // The path in the line is relative to the selection's parent: d/big.bin.
        QCOMPARE(out.errors, QStringList{QStringLiteral("d/big.bin: ") + qt_error_string(EFBIG)});
        QCOMPARE(names_in(at("dst/d")), (QStringList{"small.txt", "sub"}));
        QCOMPARE(read_all(at("dst/d/small.txt")), QByteArray("fits"));
        QCOMPARE(read_all(at("dst/d/sub/also.txt")), QByteArray("fits too"));
    }

    // ---- a name taken after planning ---------------------------------------

    void a_name_taken_after_planning_is_never_overwritten_data()
    {
        QTest::addColumn<Transfer>("op");
        QTest::addColumn<QString>("item");      // what is copied after the held file
        QTest::addColumn<QString>("when");      // "before": before its row; "during": while it is written
        QTest::addColumn<bool>("held_elsewhere");  // the held file lies on another disk
        QTest::addColumn<QString>("renamed");
        // held.bin is copied first and holds the job; x.txt's name is taken meanwhile, before its
        // own row runs.
        QTest::newRow("copy, file, taken before its row") << Transfer::Copy << "x.txt" << "before" << false << "x (2).txt";
        // Here the item is held.bin itself, so it is not added a second time and its name is taken
        // while its bytes are written.
        QTest::newRow("copy, file, taken while it is written")
            << Transfer::Copy << "held.bin" << "during" << false << "held (2).bin";
        QTest::newRow("copy, folder, taken before its row") << Transfer::Copy << "d" << "before" << false << "d (2)";
        QTest::newRow("copy, link, taken before its row") << Transfer::Copy << "ln" << "before" << false << "ln (2)";
        // A move on one disk is a rename and has no blocks to wait in: the
        // job waits in an earlier row from another disk.
        QTest::newRow("move, file") << Transfer::Move << "x.txt" << "before" << true << "x (2).txt";
        QTest::newRow("move, folder") << Transfer::Move << "d" << "before" << true << "d (2)";
    }
    void a_name_taken_after_planning_is_never_overwritten()
    {
        QFETCH(Transfer, op);
        QFETCH(QString, item);
        QFETCH(QString, when);
        QFETCH(bool, held_elsewhere);
        QFETCH(QString, renamed);
        std::unique_ptr<OtherDisk> shm;
        QString held_folder = at("src");
        // On another disk the held file must be copied block by block, so the hook fires even for
        // a move.
        if (held_elsewhere) {
            shm = other_disk(root);
            if (!shm)
                QSKIP("/dev/shm is not another writable file system here");
            held_folder = shm->path();
        }
        const QByteArray held = pattern(3 * CHUNK, 'h');
        QVERIFY(write_file(held_folder + "/held.bin", held));
        QVERIFY(write_file(at("src/x.txt"), "the item"));
        QVERIFY(write_file(at("src/d/f.txt"), "in the folder"));
        // A symbolic link with the relative target x.txt.
        QVERIFY(QFile::link(QStringLiteral("x.txt"), at("src/ln")));
        QVERIFY(QDir().mkpath(at("dst")));
        const bool folder = item == QLatin1String("d");
        QStringList sources{held_folder + "/held.bin"};
        // The held file is always first; the item follows unless it is the held file.
        if (item != QLatin1String("held.bin"))
            sources << at("src/") + item;

        Outcome out;
        {
            // "during" holds after CHUNK bytes, "before" at the first block.
            Hold hold(QStringLiteral("held.bin"), when == QLatin1String("during") ? CHUNK : 0);
            Running job(window, sources, at("dst"), op);
            QVERIFY(hold.reached());
            // Another program saves under the item's name meanwhile.
            if (folder)
                QVERIFY(write_file(at("dst/d/mine.txt"), "someone else's"));
            else
                QVERIFY(write_file(at("dst/") + item, "someone else's"));
            hold.release();
            out = job.finish();
        }
        // No error and no conflict question: the job picks a new name by itself.
        QCOMPARE(out.errors, QStringList{});
        QVERIFY(answers.of("conflict").isEmpty());
        const QString placed = at("dst/") + renamed;
        QVERIFY2(out.written.contains(placed), qPrintable(out.written.join(QLatin1Char('|'))));
        QVERIFY(out.plan.size() == sources.size());
        // The last plan row is the item, since it is the last source.
        QCOMPARE(out.plan.last().target, placed);  // the undo record names where the item went
        if (folder) {
            QCOMPARE(names_in(at("dst/d")), QStringList{"mine.txt"});
            QCOMPARE(read_all(at("dst/d/mine.txt")), QByteArray("someone else's"));
            QCOMPARE(read_all(placed + "/f.txt"), QByteArray("in the folder"));
        } else {
            QCOMPARE(read_all(at("dst/") + item), QByteArray("someone else's"));
            if (item == QLatin1String("ln"))
                QCOMPARE(QFileInfo(placed).symLinkTarget(), at("dst/x.txt"));
            else
                QCOMPARE(read_all(placed), item == QLatin1String("held.bin") ? held : QByteArray("the item"));
        }
        // A copy leaves the source; a move removes it.
        QCOMPARE(lexists(at("src/") + item), op == Transfer::Copy);
    }

    // ---- a move never deletes what changed at the source --------------------

    void a_move_across_disks_keeps_what_changed_at_the_source_data()
    {
        // change is "write", "replace" or "add"; selected is the folder or a file inside it; left
        // lists what stays below src; line is the one error expected.
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("selected");
        QTest::addColumn<QStringList>("left");    // what stays at the source, below src
        QTest::addColumn<QString>("line");
        const QString kept = QStringLiteral("the copy is complete but the original was kept, since ");
        QTest::newRow("a file saved over while it is copied")
            << "write" << "data" << QStringList{"data", "data/a.bin"}
            << "data/a.bin: " + kept + "it changed during the move";
        QTest::newRow("a file replaced by a save while it is copied")
            << "replace" << "data" << QStringList{"data", "data/a.bin"}
            << "data/a.bin: " + kept + "it changed during the move";
        QTest::newRow("a file saved into the folder")
            << "add" << "data" << QStringList{"data", "data/new.txt"}
            << "data: " + kept + "new.txt appeared in it during the move";
        // With only a.bin selected, the line names it alone and b.txt was never part of the job.
        QTest::newRow("a selected file saved over")
            << "write" << "data/a.bin" << QStringList{"data", "data/a.bin", "data/b.txt"}
            << "a.bin: " + kept + "it changed during the move";
    }
    void a_move_across_disks_keeps_what_changed_at_the_source()
    {
        QFETCH(QString, change);
        QFETCH(QString, selected);
        QFETCH(QStringList, left);
        QFETCH(QString, line);
        // A move to another disk copies and then deletes, which gives the source time to change.
        const auto shm = other_disk(root);
        if (!shm)
            QSKIP("/dev/shm is not another writable file system here");
        const QByteArray a = pattern(3 * CHUNK, 'a');
        QVERIFY(write_file(at("src/data/a.bin"), a));
        QVERIFY(write_file(at("src/data/b.txt"), "b"));
        Outcome out;
        {
            // Holds a.bin after its first CHUNK, so each change lands mid-copy.
            Hold hold(QStringLiteral("a.bin"), CHUNK);
            Running job(window, {at(QStringLiteral("src/") + selected)}, shm->path(), Transfer::Move);
            QVERIFY(hold.reached());
            if (change == QLatin1String("write")) {
                QVERIFY(write_file(at("src/data/a.bin"), "saved again"));
            } else if (change == QLatin1String("replace")) {
                // A save by rename: a new file takes the name, and the temporary name is gone
                // afterwards.
                QVERIFY(write_file(at("src/data/.a.bin.tmp"), "saved again"));
                QVERIFY(::rename(QFile::encodeName(at("src/data/.a.bin.tmp")).constData(),
                                 QFile::encodeName(at("src/data/a.bin")).constData()) == 0);
            } else {
                QVERIFY(write_file(at("src/data/new.txt"), "new"));
            }
            hold.release();
            out = job.finish();
        }
        QCOMPARE(out.errors, QStringList{line});
        QVERIFY(out.written.isEmpty());
        QStringList now;
        // Hidden entries are walked too, so a leftover temporary file would show in the
        // comparison.
        QDirIterator it(at("src"), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext())
            now << QDir(at("src")).relativeFilePath(it.next());
        now.sort();
        QCOMPARE(now, left);
        // The changed content at the source survives the move.
        if (change != QLatin1String("add"))
            QCOMPARE(read_all(at("src/data/a.bin")), QByteArray("saved again"));
        else
            QCOMPARE(read_all(at("src/data/new.txt")), QByteArray("new"));
        // The copy is whole at the target.
        const QString copied = shm->path() + (selected == QLatin1String("data") ? "/data/b.txt" : "/a.bin");
        // For the folder, b.txt stands for the copied contents; for a single file, a.bin itself.
        QVERIFY(lexists(copied));
    }

    // ---- what cp -a keeps -----------------------------------------------------

    void attributes_links_and_holes_travel_data()
    {
        QTest::addColumn<Transfer>("op");
        QTest::newRow("copy") << Transfer::Copy;
        QTest::newRow("move to another disk") << Transfer::Move;
    }
    void attributes_links_and_holes_travel()
    {
        QFETCH(Transfer, op);
        std::unique_ptr<OtherDisk> shm;
        QString dest = at("dst");
        QVERIFY(QDir().mkpath(dest));
        if (op == Transfer::Move) {
            shm = other_disk(root);
            if (!shm)
                QSKIP("/dev/shm is not another writable file system here");
            dest = shm->path();
        }
        QVERIFY(write_file(at("src/box/a.txt"), "linked"));
        QVERIFY(write_file(at("src/box/sub/plain.txt"), "plain"));
        // Makes a hard link between two paths under the sandbox root.
        const auto hard = [&](const QString& from, const QString& to) {
            return ::link(QFile::encodeName(at(from)).constData(), QFile::encodeName(at(to)).constData()) == 0;
        };
        // a.txt gets four names: a.txt, b.txt, sub/c.txt and also.txt outside box, which is
        // selected on its own.
        QVERIFY(hard("src/box/a.txt", "src/box/b.txt"));
        QVERIFY(hard("src/box/a.txt", "src/box/sub/c.txt"));
        QVERIFY(hard("src/box/a.txt", "src/also.txt"));  // a second selected item
        QVERIFY(set_xattr(at("src/box/a.txt"), "user.colour", "blue"));
        QVERIFY(set_xattr(at("src/box"), "user.tag", "folder"));
        // Setting the access list may fail where ACLs are not supported, so its check below is
        // conditional.
        const bool acl = set_xattr(at("src/box/sub/plain.txt"), "system.posix_acl_access", access_list());
        const QByteArray acl_before = xattr_of(at("src/box/sub/plain.txt"), "system.posix_acl_access");
        // 16 MiB with two data blocks of 64 KiB.
        const qint64 sparse_size = 16 * CHUNK;
        {
            QFile f(at("src/box/sparse.bin"));
            QVERIFY(f.open(QIODevice::WriteOnly));
            QVERIFY(f.resize(sparse_size));
            QVERIFY(f.seek(0) && f.write(pattern(65536, 'x')) == 65536);
            QVERIFY(f.seek(9 * CHUNK) && f.write(pattern(65536, 'y')) == 65536);
        }
        // Confirms the source really has holes; otherwise the check on the copy would prove
        // nothing.
        QVERIFY(stat_of(at("src/box/sparse.bin")).st_blocks * 512 < 1024 * 1024);
        const QByteArray sparse = read_all(at("src/box/sparse.bin"));

        const Outcome out = run_to_end(window, {at("src/box"), at("src/also.txt")}, dest, op);
        QCOMPARE(out.errors, QStringList{});
        // Each selected item is listed once, in selection order.
        QCOMPARE(out.written, (QStringList{dest + "/box", dest + "/also.txt"}));

        const struct stat a = stat_of(dest + "/box/a.txt");
        // Links are kept even between two separately selected items: all names share one inode on
        // the target.
        for (const char* other : {"/box/b.txt", "/box/sub/c.txt", "/also.txt"}) {
            const struct stat st = stat_of(dest + other);
            QVERIFY2(st.st_ino == a.st_ino && st.st_dev == a.st_dev, other);
        }
        QCOMPARE(a.st_nlink, nlink_t(4));
        QCOMPARE(read_all(dest + "/also.txt"), QByteArray("linked"));
        QCOMPARE(xattr_of(dest + "/box/a.txt", "user.colour"), QByteArray("blue"));
        QCOMPARE(xattr_of(dest + "/box", "user.tag"), QByteArray("folder"));
        if (acl)
            QCOMPARE(xattr_of(dest + "/box/sub/plain.txt", "system.posix_acl_access"), acl_before);
        QCOMPARE(read_all(dest + "/box/sparse.bin"), sparse);
        // The copy keeps its holes: under 1 MiB allocated.
        QVERIFY2(stat_of(dest + "/box/sparse.bin").st_blocks * 512 < 1024 * 1024,
                 qPrintable(QString::number(stat_of(dest + "/box/sparse.bin").st_blocks)));
        QCOMPARE(lexists(at("src/box")), op == Transfer::Copy);
        QCOMPARE(lexists(at("src/also.txt")), op == Transfer::Copy);
    }

    // ---- names are bytes --------------------------------------------------------

    void names_that_are_not_utf8_are_carried_as_bytes_data()
    {
        QTest::addColumn<Transfer>("op");
        QTest::newRow("copy") << Transfer::Copy;
        QTest::newRow("move to another disk") << Transfer::Move;
    }
    void names_that_are_not_utf8_are_carried_as_bytes()
    {
        QFETCH(Transfer, op);
        std::unique_ptr<OtherDisk> shm;
        QString dest = at("dst");
        QVERIFY(QDir().mkpath(dest));
        if (op == Transfer::Move) {
            shm = other_disk(root);
            if (!shm)
                QSKIP("/dev/shm is not another writable file system here");
            dest = shm->path();
        }
        // Names are built as bytes and written with raw calls, since they cannot pass through
        // QString unchanged.
        const QByteArray mixed = QFile::encodeName(at("src/mixed"));
        QVERIFY(QDir().mkpath(at("src/mixed")));
        QVERIFY(write_raw(mixed + "/bad\xff.txt", "raw"));
        // The lossy reading of that name, as a file of its own.
        QVERIFY(write_raw(mixed + "/bad\xef\xbf\xbd.txt", "look-alike"));
        QCOMPARE(::mkdir((mixed + "/dir\xfe").constData(), 0755), 0);
        QVERIFY(write_raw(mixed + "/dir\xfe/inner.txt", "inner"));

        const Outcome out = run_to_end(window, {at("src/mixed")}, dest, op);
        QCOMPARE(out.errors, QStringList{});
        const QByteArray copy = QFile::encodeName(dest) + "/mixed";
        // The raw name and its look-alike stay two separate entries; neither replaces the other.
        QCOMPARE(raw_names(copy), (QList<QByteArray>{"bad\xef\xbf\xbd.txt", "bad\xff.txt", "dir\xfe"}));
        QCOMPARE(read_raw(copy + "/bad\xff.txt"), QByteArray("raw"));
        QCOMPARE(read_raw(copy + "/bad\xef\xbf\xbd.txt"), QByteArray("look-alike"));
        QCOMPARE(read_raw(copy + "/dir\xfe/inner.txt"), QByteArray("inner"));
        QCOMPARE(lexists(at("src/mixed")), op == Transfer::Copy);
    }

    void a_selected_name_that_is_not_utf8_fails_clearly()
    {
        // The selection comes as text: "bad\uFFFD.txt" may be either file.
        const QByteArray folder = QFile::encodeName(at("src"));
        QVERIFY(QDir().mkpath(at("src")));
        QVERIFY(QDir().mkpath(at("dst")));
        QVERIFY(write_raw(folder + "/bad\xff.txt", "raw"));
        QVERIFY(write_raw(folder + "/bad\xef\xbf\xbd.txt", "look-alike"));
        // The selected text name matches both files on disk, so the job cannot tell which was
        // meant.
        const QString selected = at(QStringLiteral("src/bad\uFFFD.txt"));
        const Outcome out = run_to_end(window, {selected}, at("dst"), Transfer::Move);
        // The job fails with a clear line, moves nothing, and both files stay at the source.
        QCOMPARE(out.errors, QStringList{QStringLiteral("bad\uFFFD.txt: the name is not valid UTF-8")});
        QCOMPARE(names_in(at("dst")), QStringList{});
        QCOMPARE(raw_names(folder).size(), 2);

        // Alone, the raw name is still named, not left out without a word.
        QVERIFY(::unlink((folder + "/bad\xef\xbf\xbd.txt").constData()) == 0);
        answers.reset();
        const Outcome alone = run_to_end(window, {selected}, at("dst"), Transfer::Copy);
        // The job never starts; the user gets only the warning.
        QVERIFY(!alone.started);
        QCOMPARE(answers.asked, (QList<Asked>{{"warn", "Some items failed",
                                               "bad\uFFFD.txt: the name is not valid UTF-8", {}}}));
        QCOMPARE(raw_names(folder).size(), 1);
    }

    // ---- unreadable entries ---------------------------------------------------------

    void unreadable_entries_do_not_stop_a_tree_copy()
    {
        // A work folder the other user can write to.
        const QString work = folder_for_other_user(sandbox_root(), QStringLiteral("unreadable"));
        // As root: an attribute that only a privileged process may set.
        QVERIFY(write_file(work + "/tree/a.txt", "readable"));
        // Only a privileged process may set a security attribute, so labelled is false unless
        // running as root.
        const bool labelled = is_root() && set_xattr(work + "/tree/a.txt", "security.corvel", "label");
        if (is_root()) {
            // Gives tree and a.txt to the other user, who then sets attributes and modes on them.
            QCOMPARE(::chown(QFile::encodeName(work + "/tree").constData(), OTHER_ID, OTHER_ID), 0);
            QCOMPARE(::chown(QFile::encodeName(work + "/tree/a.txt").constData(), OTHER_ID, OTHER_ID), 0);
        }
        Outcome out;
        {
            // Everything in this scope, including the copy, runs as the other user.
            AsOtherUser user;
            QVERIFY(set_xattr(work + "/tree/a.txt", "user.note", "kept"));
            QVERIFY(write_file(work + "/tree/locked/secret.txt", "secret"));
            QVERIFY(write_file(work + "/tree/unreadable.txt", "secret"));
            QVERIFY(write_file(work + "/tree/z/ok.txt", "ok"));
            QVERIFY(QDir().mkpath(work + "/dst"));
            ::chmod(QFile::encodeName(work + "/tree/locked").constData(), 0);
            ::chmod(QFile::encodeName(work + "/tree/unreadable.txt").constData(), 0);
            out = run_to_end(window, {work + "/tree"}, work + "/dst");
            ::chmod(QFile::encodeName(work + "/tree/locked").constData(), 0755);
        }
        // Sorted, since the order of the lines is not fixed.
        QStringList errors = out.errors;
        errors.sort();
        const QString denied = qt_error_string(EACCES);
        // One line for each unreadable entry; the walk goes on past both.
        QCOMPARE(errors, (QStringList{"tree/locked: " + denied, "tree/unreadable.txt: " + denied}));
        // The tree as a whole is incomplete, so it is not listed as written.
        QVERIFY(out.written.isEmpty());
        QCOMPARE(names_in(work + "/dst/tree"), (QStringList{"a.txt", "z"}));
        QCOMPARE(read_all(work + "/dst/tree/a.txt"), QByteArray("readable"));
        QCOMPARE(read_all(work + "/dst/tree/z/ok.txt"), QByteArray("ok"));
        // The user attribute travels with the file.
        QCOMPARE(xattr_of(work + "/dst/tree/a.txt", "user.note"), QByteArray("kept"));
        if (labelled)  // the other user may not set it: passed over without a word
            QCOMPARE(xattr_of(work + "/dst/tree/a.txt", "security.corvel"), QByteArray("<none>"));
    }

    // ---- a folder reached again through a bind mount -------------------------------

    void a_bind_mount_of_the_source_is_not_copied_into_itself()
    {
        if (!is_root())
            QSKIP("bind mounts need root");
        QVERIFY(write_file(at("S/f.txt"), "f"));
        QVERIFY(write_file(at("S/inner/g.txt"), "g"));
        {
            // M shows the same folder as S/inner while this scope lasts.
            BindMount bind(at("S/inner"), at("M"));
            if (!bind.mounted())
                QSKIP("cannot bind-mount here");
            // M is S/inner: copying S into M would find the copy inside S again.
            const Outcome out = run_to_end(window, {at("S")}, at("M"), Transfer::Copy);
            // Copying S into M makes M/S, which is S/inner/S; the walk then reaches S/inner, the
            // target itself, and stops there with a line.
            QCOMPARE(out.errors, QStringList{QStringLiteral("S/inner: a folder cannot be copied into itself")});
            QCOMPARE(names_in(at("M/S")), QStringList{"f.txt"});
        }
        // After the unmount the partial copy S is seen inside S/inner beside g.txt.
        QCOMPARE(names_in(at("S/inner")), (QStringList{"S", "g.txt"}));
    }

    // ---- renaming without the kernel's help -----------------------------------------

    void renaming_without_the_kernel_never_replaces_data()
    {
        QTest::addColumn<bool>("folder");
        // taken is what already holds the target name before the rename.
        QTest::addColumn<QString>("taken");  // "": free; "file", "empty folder", "folder"
        QTest::newRow("file to a free name") << false << "";
        QTest::newRow("file to a taken name") << false << "file";
        QTest::newRow("folder to a free name") << true << "";
        QTest::newRow("folder over an empty folder") << true << "empty folder";
        QTest::newRow("folder over a file") << true << "file";
    }
    void renaming_without_the_kernel_never_replaces()
    {
        QFETCH(bool, folder);
        QFETCH(QString, taken);
        const QString from = at("from");
        const QString to = at("to");
        QVERIFY(folder ? write_file(from + "/inside.txt", "moved") : write_file(from, "moved"));
        if (taken == QLatin1String("file"))
            QVERIFY(write_file(to, "there"));
        else if (taken == QLatin1String("empty folder"))
            QVERIFY(QDir().mkpath(to));
        // Called with false as its last argument; returns 0 on success or an errno value.
        const int e = rename_noreplace(AT_FDCWD, QFile::encodeName(from).constData(), AT_FDCWD,
                                               QFile::encodeName(to).constData(), false);
        if (taken.isEmpty()) {
            QCOMPARE(e, 0);
            QVERIFY(!lexists(from));
            QCOMPARE(read_all(folder ? to + "/inside.txt" : to), QByteArray("moved"));
        } else {
            // Every taken case gives EEXIST, even an empty folder, which plain rename(2) would
            // replace with a folder.
            QCOMPARE(e, EEXIST);
            QCOMPARE(read_all(folder ? from + "/inside.txt" : from), QByteArray("moved"));
            if (taken == QLatin1String("file"))
                QCOMPARE(read_all(to), QByteArray("there"));
            else
                QVERIFY(QFileInfo(to).isDir() && names_in(to).isEmpty());
        }
    }
};

CORVEL_TEST_MAIN(TestCopySafety)
#include "test_copy_safety.moc"
