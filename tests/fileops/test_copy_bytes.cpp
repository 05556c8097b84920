// The bytes of a copied file: handed to the kernel in pieces, or read and
// written where the kernel does not copy between the two files; either way
// whole (holes kept) or not at all, under Cancel and on a full disk.
#include "faults.h"
#include "fileops/copy_engine.h"
#include "jobkit.h"

#include "system/paths.h"

#include <QProcess>
#include <QSemaphore>
#include <QStandardPaths>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/statvfs.h>

using namespace corvel;
using namespace corvel::test;

namespace {

// What the engine asked of the kernel's copy, and what it answered; a
// refusal (an errno value) may stand in for the kernel's answer.
class KernelWatch {
public:
    explicit KernelWatch(int refuse = 0) : _refuse(refuse)
    {
        detail::set_copy_range_hook([this](int in, off_t* from, int out, off_t* to, size_t len) -> ssize_t {
            _asked.fetch_add(1);
            if (_refuse) {
                errno = _refuse;
                return -1;
            }
            const ssize_t n = ::copy_file_range(in, from, out, to, len, 0);
            if (n > 0)
                _copied.fetch_add(n);
            if (_after_cancel.load())
                _pieces_after_cancel.fetch_add(1);
            return n;
        });
    }
    ~KernelWatch() { detail::set_copy_range_hook({}); }
    KernelWatch(const KernelWatch&) = delete;
    KernelWatch& operator=(const KernelWatch&) = delete;

    int asked() const { return _asked.load(); }
    qint64 copied() const { return _copied.load(); }
    void cancelled() { _after_cancel = true; }
    int pieces_after_cancel() const { return _pieces_after_cancel.load(); }

private:
    const int _refuse;
    std::atomic<int> _asked{0};
    std::atomic<qint64> _copied{0};
    std::atomic<bool> _after_cancel{false};
    std::atomic<int> _pieces_after_cancel{0};
};

// A file of `size` bytes with data at `at` (each block of 64 KiB) and holes
// around; false when it cannot be made.
bool make_sparse(const QString& path, qint64 size, const QList<qint64>& at)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || !f.resize(size))
        return false;
    char seed = 'p';
    for (qint64 offset : at)
        if (!f.seek(offset) || f.write(pattern(65536, seed++)) != 65536)
            return false;
    return true;
}

qint64 allocated(const QString& path) { return static_cast<qint64>(stat_of(path).st_blocks) * 512; }

// The bytes of `path` that are data, not holes, as the file system tells.
qint64 data_bytes(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
    const off_t end = stat_of(path).st_size;
    qint64 data = 0;
    for (off_t pos = 0; fd >= 0 && pos < end;) {
        const off_t start = ::lseek(fd, pos, SEEK_DATA);
        if (start < 0)
            break;
        const off_t stop = ::lseek(fd, start, SEEK_HOLE);
        data += stop - start;
        pos = stop;
    }
    if (fd >= 0)
        ::close(fd);
    return data;
}

// A small XFS of its own, with shared blocks (reflinks), mounted on `dir`
// while it lives: root only, and only where mkfs.xfs and loop devices are.
class ReflinkDisk {
public:
    explicit ReflinkDisk(const QString& dir) : _dir(dir)
    {
        if (!is_root() || QStandardPaths::findExecutable(QStringLiteral("mkfs.xfs")).isEmpty())
            return;
        QDir().mkpath(dir);
        const QString image = dir + QStringLiteral(".img");
        QFile file(image);
        // The smallest XFS that mkfs makes; a sparse file, so it takes little room.
        if (!file.open(QIODevice::WriteOnly) || !file.resize(320 * CHUNK))
            return;
        file.close();
        _mounted = run({"mkfs.xfs", "-q", "-m", "reflink=1", image}) && run({"mount", "-o", "loop", image, dir});
        QFile::remove(image);  // the loop device holds it while it is mounted
    }
    ~ReflinkDisk()
    {
        if (_mounted)
            run({"umount", _dir});
    }
    bool mounted() const { return _mounted; }

private:
    static bool run(QStringList command)
    {
        QProcess p;
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.start(command.takeFirst(), command);
        return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }

    QString _dir;
    bool _mounted = false;
};

// Whether every extent of `path` shares its blocks with another file.
bool all_shared(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
    if (fd < 0)
        return false;
    constexpr int MOST = 32;
    QByteArray buffer(sizeof(fiemap) + MOST * sizeof(fiemap_extent), 0);
    auto* map = reinterpret_cast<fiemap*>(buffer.data());
    map->fm_length = FIEMAP_MAX_OFFSET;
    map->fm_flags = FIEMAP_FLAG_SYNC;
    map->fm_extent_count = MOST;
    const bool ok = ::ioctl(fd, FS_IOC_FIEMAP, map) == 0 && map->fm_mapped_extents > 0;
    ::close(fd);
    if (!ok)
        return false;
    for (quint32 i = 0; i < map->fm_mapped_extents; ++i)
        if (!(map->fm_extents[i].fe_flags & FIEMAP_EXTENT_SHARED))
            return false;
    return true;
}

}  // namespace

class TestCopyBytes : public JobTestCase {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { std::signal(SIGXFSZ, SIG_IGN); }
    void init() { begin_test(); }
    void cleanup()
    {
        detail::set_copy_range_hook({});
        end_test();
    }

    // ---- whichever way the bytes go, they arrive whole ---------------------------

    void data_and_holes_arrive_whole_data()
    {
        QTest::addColumn<QString>("way");
        QTest::addColumn<int>("refuse");  // the errno the kernel's copy answers, or 0
        QTest::newRow("by the kernel") << "same disk" << 0;
        QTest::newRow("another disk: the kernel says EXDEV") << "other disk" << 0;
        QTest::newRow("kernel without the call (ENOSYS)") << "same disk" << ENOSYS;
        QTest::newRow("file system without it (EOPNOTSUPP)") << "same disk" << EOPNOTSUPP;
        QTest::newRow("files it cannot copy between (EINVAL)") << "same disk" << EINVAL;
    }
    void data_and_holes_arrive_whole()
    {
        QFETCH(QString, way);
        QFETCH(int, refuse);
        QString from = at("src");
        std::unique_ptr<OtherDisk> shm;
        if (way == QLatin1String("other disk")) {
            shm = other_disk(root);
            if (!shm)
                QSKIP("/dev/shm is not another writable file system here");
            from = shm->path();
        }
        // A plain file of several pieces, and a sparse one: data, a hole,
        // data, and a hole up to its end.
        const QByteArray plain = pattern(9 * CHUNK + 123, 'q');
        QVERIFY(write_file(from + "/plain.bin", plain));
        const qint64 sparse_size = 40 * CHUNK;
        QVERIFY(make_sparse(from + "/sparse.bin", sparse_size, {0, 17 * CHUNK}));
        if (allocated(from + "/sparse.bin") >= 4 * CHUNK)
            QSKIP("this file system keeps no holes");
        const QByteArray sparse = read_all(from + "/sparse.bin");
        QVERIFY(QDir().mkpath(at("dst")));

        KernelWatch kernel(refuse);
        const Outcome out = run_to_end(window, {from + "/plain.bin", from + "/sparse.bin"}, at("dst"));
        QCOMPARE(out.errors, QStringList{});
        QCOMPARE(out.written, (QStringList{at("dst/plain.bin"), at("dst/sparse.bin")}));
        QCOMPARE(read_all(at("dst/plain.bin")), plain);
        QCOMPARE(read_all(at("dst/sparse.bin")), sparse);
        QCOMPARE(stat_of(at("dst/sparse.bin")).st_size, off_t(sparse_size));
        QVERIFY2(allocated(at("dst/sparse.bin")) < 4 * CHUNK, qPrintable(QString::number(allocated(at("dst/sparse.bin")))));
        QCOMPARE(names_in(at("dst")), (QStringList{"plain.bin", "sparse.bin"}));
        if (refuse) {
            // Refused once for each file, which is then read and written.
            QCOMPARE(kernel.asked(), 2);
            QCOMPARE(kernel.copied(), qint64(0));
        } else if (way == QLatin1String("same disk")) {
            // The kernel copied every byte of data, in several pieces.
            QCOMPARE(kernel.copied(), plain.size() + data_bytes(from + "/sparse.bin"));
            QVERIFY(kernel.asked() >= 4);
        }
    }

    void a_disk_that_shares_blocks_clones_the_file()
    {
        ReflinkDisk disk(at("xfs"));
        if (!disk.mounted())
            QSKIP("no XFS with shared blocks here (needs root, mkfs.xfs and a loop device)");
        const QByteArray plain = pattern(6 * CHUNK + 5, 'r');
        QVERIFY(write_file(at("xfs/src/plain.bin"), plain));
        const qint64 sparse_size = 24 * CHUNK;
        QVERIFY(make_sparse(at("xfs/src/sparse.bin"), sparse_size, {2 * CHUNK, 20 * CHUNK}));
        const QByteArray sparse = read_all(at("xfs/src/sparse.bin"));
        QVERIFY(::chmod(QFile::encodeName(at("xfs/src/plain.bin")).constData(), 0640) == 0);
        QVERIFY(QDir().mkpath(at("xfs/dst")));
        KernelWatch kernel;
        const Outcome out = run_to_end(window, {at("xfs/src/plain.bin"), at("xfs/src/sparse.bin")}, at("xfs/dst"));
        QCOMPARE(out.errors, QStringList{});
        QCOMPARE(read_all(at("xfs/dst/plain.bin")), plain);
        QCOMPARE(read_all(at("xfs/dst/sparse.bin")), sparse);
        QCOMPARE(int(stat_of(at("xfs/dst/plain.bin")).st_mode & 07777), 0640);
        QCOMPARE(stat_of(at("xfs/dst/plain.bin")).st_mtim.tv_nsec, stat_of(at("xfs/src/plain.bin")).st_mtim.tv_nsec);
        // No byte was copied: the copies share the blocks of their sources,
        // and the holes stay holes.
        QCOMPARE(kernel.asked(), 0);
        QVERIFY(all_shared(at("xfs/dst/plain.bin")));
        QVERIFY(all_shared(at("xfs/dst/sparse.bin")));
        QVERIFY(allocated(at("xfs/dst/sparse.bin")) < 4 * CHUNK);
        QCOMPARE(names_in(at("xfs/dst")), (QStringList{"plain.bin", "sparse.bin"}));
    }

    void a_file_that_says_it_is_empty_is_read()
    {
        // Files of /proc say they hold nothing and give bytes when read.
        const QByteArray expected = read_all(QStringLiteral("/proc/version"));
        if (expected.isEmpty() || stat_of(QStringLiteral("/proc/version")).st_size != 0)
            QSKIP("no /proc/version that says it is empty");
        QVERIFY(QDir().mkpath(at("dst")));
        const Outcome out = run_to_end(window, {QStringLiteral("/proc/version")}, at("dst"));
        QCOMPARE(out.errors, QStringList{});
        QCOMPARE(read_all(at("dst/version")), expected);
    }

    // ---- Cancel between pieces ---------------------------------------------------

    void cancel_stops_the_kernel_between_pieces()
    {
        const QByteArray big = pattern(24 * CHUNK, 'c');
        QVERIFY(write_file(at("src/big.bin"), big));
        QVERIFY(write_file(at("dst/big.bin"), "the old file"));
        answers.conflict = ConflictPolicy::replace;
        KernelWatch kernel;
        QSemaphore gate;
        QSemaphore reached;
        std::atomic<bool> held{false};
        std::atomic<qint64> held_at{0};
        detail::set_block_hook([&](FileOpWorker*, const QString&, qint64 done) {
            if (done > 0 && !held.exchange(true)) {
                held_at = done;
                reached.release();
                gate.acquire();
            }
        });
        auto out = std::make_shared<Outcome>();
        QPointer<FileOpWorker> worker = run_job(window, {at("src/big.bin")}, at("dst"), Transfer::Copy,
                                                [out](const QStringList& written, const QList<PlanRow>&, Transfer) {
                                                    out->done = true;
                                                    out->written = written;
                                                });
        QVERIFY(worker);
        QVERIFY(QTest::qWaitFor([&] { return reached.tryAcquire(); }, 20000));
        QVERIFY(held_at.load() < big.size());  // mid-file
        QVERIFY(kernel.copied() > 0);
        QProgressDialog* dialog = job_dialog();
        QVERIFY(dialog);
        Q_EMIT dialog->canceled();
        kernel.cancelled();
        gate.release();
        QTRY_VERIFY(out->done);
        QCOMPARE(kernel.pieces_after_cancel(), 0);
        QVERIFY(out->written.isEmpty());
        QCOMPARE(read_all(at("dst/big.bin")), QByteArray("the old file"));
        QCOMPARE(names_in(at("dst")), QStringList{"big.bin"});  // no half file under a hidden name
        QCOMPARE(read_all(at("src/big.bin")), big);
    }

    // ---- a full disk -------------------------------------------------------------

    void a_full_disk_fails_the_row_and_leaves_nothing_data()
    {
        QTest::addColumn<QString>("from");  // "small": on the full disk itself; "disk": from another disk
        QTest::addColumn<Transfer>("op");
        QTest::newRow("copy within the full disk (by the kernel)") << "small" << Transfer::Copy;
        QTest::newRow("copy from another disk") << "disk" << Transfer::Copy;
        QTest::newRow("move from another disk") << "disk" << Transfer::Move;
    }
    void a_full_disk_fails_the_row_and_leaves_nothing()
    {
        QFETCH(QString, from);
        QFETCH(Transfer, op);
        if (!is_root())
            QSKIP("mounting a small tmpfs needs root");
        SmallDisk small(at("small"), 8 * CHUNK);
        if (!small.mounted())
            QSKIP("cannot mount a tmpfs here");
        const QString source_folder = from == QLatin1String("small") ? at("small/src") : at("src");
        const QByteArray big = pattern(5 * CHUNK + 3, 'f');
        QVERIFY(write_file(source_folder + "/big.bin", big));
        if (from != QLatin1String("small"))  // the disk as full as when the source is on it
            QVERIFY(write_file(at("small/filler.bin"), pattern(5 * CHUNK)));
        QVERIFY(write_file(source_folder + "/small.txt", "fits"));
        QVERIFY(QDir().mkpath(at("small/dst")));
        struct statvfs before {};
        QCOMPARE(::statvfs(QFile::encodeName(at("small")).constData(), &before), 0);

        const Outcome out =
            run_to_end(window, {source_folder + "/big.bin", source_folder + "/small.txt"}, at("small/dst"), op);
        QCOMPARE(out.errors, QStringList{QStringLiteral("big.bin: ") + qt_error_string(ENOSPC)});
        QCOMPARE(out.written, QStringList{at("small/dst/small.txt")});
        QCOMPARE(names_in(at("small/dst")), QStringList{"small.txt"});
        QCOMPARE(read_all(source_folder + "/big.bin"), big);
        // Nothing of the half-written file takes room on the disk.
        struct statvfs after {};
        QCOMPARE(::statvfs(QFile::encodeName(at("small")).constData(), &after), 0);
        QVERIFY2(before.f_bfree - after.f_bfree <= 2,
                 qPrintable(QStringLiteral("%1 blocks taken").arg(qint64(before.f_bfree - after.f_bfree))));
    }
};

CORVEL_TEST_MAIN(TestCopyBytes)
#include "test_copy_bytes.moc"
