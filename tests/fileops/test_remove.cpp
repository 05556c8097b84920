// The permanent delete: never through a link, and trees deeper than PATH_MAX.
#include "fileops/remove.h"
#include "system/paths.h"
#include "testkit.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>

using namespace corvel;
using namespace corvel::test;

namespace {

// Builds `depth` nested folders named "d" below `top` (so the full path is
// far longer than PATH_MAX) with a file at the bottom, one level at a time.
bool make_deep_tree(const QString& top, int depth)
{
    if (!QDir().mkpath(top))
        return false;
    // Each level is made and opened relative to the previous descriptor, so no call ever passes
    // more than "d" as a path. The full path, which exceeds PATH_MAX, is never handed to the
    // kernel.
    int fd = ::open(QFile::encodeName(top).constData(), O_RDONLY | O_DIRECTORY);
    // The loop also ends when openat fails (fd < 0); the check after the loop then returns false.
    for (int i = 0; i < depth && fd >= 0; ++i) {
        if (::mkdirat(fd, "d", 0755) != 0)
            return false;
        // The next level is opened before the parent's descriptor is closed, so at most two
        // descriptors are open at any time.
        const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
        ::close(fd);
        fd = next;
    }
    if (fd < 0)
        return false;
    const int file = ::openat(fd, "bottom.txt", O_WRONLY | O_CREAT, 0644);
    const bool ok = file >= 0 && ::write(file, "deep", 4) == 4;
    if (file >= 0)
        ::close(file);
    ::close(fd);
    return ok;
}

}  // namespace

class TestRemove : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> tmp;
    QString root;
    QString at(const QString& rel) const { return root + QLatin1Char('/') + rel; }

private Q_SLOTS:
    void init()
    {
        // A fresh temporary folder under home for each test; it is deleted when tmp is replaced or
        // destroyed.
        tmp = std::make_unique<QTemporaryDir>(home() + QStringLiteral("/r-XXXXXX"));
        root = tmp->path();
        // Something outside the item that a followed link would reach.
        QVERIFY(write_file(at("outside/keep.txt"), "keep"));
        QVERIFY(write_file(at("outside/sub/keep2.txt"), "keep"));
    }

    void removes_without_following_links_data()
    {
        QTest::addColumn<QString>("item");
        QTest::addColumn<QString>("left");  // what must still exist afterwards
        QTest::newRow("file") << "tree/a.txt" << "tree";
        // Links inside tree point at outside; removing tree must delete the links themselves,
        // never what they lead to.
        QTest::newRow("tree with links inside") << "tree" << "outside/sub/keep2.txt";
        QTest::newRow("link to a folder") << "dir-link" << "outside/sub/keep2.txt";
        QTest::newRow("broken link") << "broken" << "outside/keep.txt";
    }
    void removes_without_following_links()
    {
        QFETCH(QString, item);
        QFETCH(QString, left);
        QVERIFY(write_file(at("tree/a.txt"), "a"));
        QVERIFY(write_file(at("tree/.hidden/b.txt"), "b"));
        QVERIFY(write_file(at("tree/deeper/c/d.txt"), "d"));
        QVERIFY(QFile::link(at("outside"), at("tree/to-outside")));
        QVERIFY(QFile::link(at("outside"), at("tree/deeper/c/to-outside")));
        QVERIFY(QFile::link(at("outside/keep.txt"), at("tree/deeper/file-link")));
        QVERIFY(QFile::link(at("outside"), at("dir-link")));
        QVERIFY(QFile::link(at("nowhere"), at("broken")));
        // _remove returns nullopt on success, and an error message otherwise.
        QCOMPARE(_remove(at(item)), std::nullopt);
        QVERIFY(!lexists(at(item)));
        QVERIFY(lexists(at(left)));
        QVERIFY(lexists(at("outside/keep.txt")));
        QVERIFY(lexists(at("outside/sub/keep2.txt")));
    }

    void reports_the_error()
    {
        const auto err = _remove(at("missing"));
        QVERIFY(err.has_value());
        // For a missing path, the message is the system text for ENOENT.
        QCOMPARE(*err, qt_error_string(ENOENT));
    }

    void removes_a_tree_deeper_than_path_max()
    {
        // With PATH_MAX 4096: depth = 2048 + 200 = 2248 levels, and at two characters per level
        // that is 4496 characters below top, longer than PATH_MAX.
        const int depth = PATH_MAX / 2 + 200;  // "d/" per level
        QVERIFY(make_deep_tree(at("deep"), depth));
        // Only the 4-byte bottom.txt is counted, and folders add nothing.
        QCOMPARE(_entry_size(at("deep")), qint64(4));
        QCOMPARE(_remove(at("deep")), std::nullopt);
        QVERIFY(!lexists(at("deep")));
    }

    void entry_size_counts_files_and_links_not_their_targets()
    {
        QVERIFY(write_file(at("tree/a.bin"), QByteArray(1000, 'a')));
        QVERIFY(write_file(at("tree/sub/b.bin"), QByteArray(24, 'b')));
        // A link's own size is the length of its target text: "../outside" has 10 characters.
        QVERIFY(QFile::link(QStringLiteral("../outside"), at("tree/sub/l")));  // own size: 10
        QCOMPARE(_entry_size(at("tree")), qint64(1000 + 24 + 10));
        QCOMPARE(_entry_size(at("tree/sub/l")), qint64(10));
        // A missing path counts as 0 rather than an error.
        QCOMPARE(_entry_size(at("missing")), qint64(0));
    }
};

CORVEL_TEST_MAIN(TestRemove)
#include "test_remove.moc"
