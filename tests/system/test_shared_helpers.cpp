// The small helpers every unit shares: names, sizes, absolute paths, failure lines.
#include "system/paths.h"
#include "system/services.h"
#include "system/texts.h"
#include "testkit.h"

#include <QDir>

using namespace corvel;

// Data-driven Qt tests: each slot ending in _data fills a table of rows, and the slot of the same
// name without it runs once per row, fetching that row's columns by name and comparing the
// helper's result with the expected one.
class TestSharedHelpers : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The split is at the last dot, except that a name whose only dots lead it (".bashrc", "..x",
    // "..") has no extension; a trailing dot counts as the extension "." and "a..b" keeps the
    // earlier dot in the stem.
    void split_name_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("stem");
        QTest::addColumn<QString>("ext");
        QTest::newRow("report.txt") << "report.txt" << "report" << ".txt";
        QTest::newRow("a.tar.gz") << "a.tar.gz" << "a.tar" << ".gz";
        QTest::newRow("x.") << "x." << "x" << ".";
        QTest::newRow(".bashrc") << ".bashrc" << ".bashrc" << "";
        QTest::newRow("..x") << "..x" << "..x" << "";
        QTest::newRow("notes") << "notes" << "notes" << "";
        QTest::newRow("..") << ".." << ".." << "";
        QTest::newRow("a..b") << "a..b" << "a." << ".b";
        QTest::newRow("empty") << "" << "" << "";
    }
    void split_name()
    {
        QFETCH(QString, name);
        QFETCH(QString, stem);
        QFETCH(QString, ext);
        // The braces sit in extra parentheses because their comma would otherwise split the
        // macro's arguments.
        QCOMPARE(corvel::split_name(name), (NameParts{stem, ext}));
    }

    // Under 1024 the plain count is shown, with "bytes" even for 1; from 1024 up one decimal is
    // shown, and rounding is half to even, so 1280 (1.25 KB) gives 1.2 while 1792 (1.75 KB) gives
    // 1.8.
    void human_size_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        const qint64 kb = 1024;
        QTest::newRow("0") << qint64(0) << "0 bytes";
        QTest::newRow("1") << qint64(1) << "1 bytes";
        QTest::newRow("1023") << qint64(1023) << "1023 bytes";
        QTest::newRow("1024") << kb << "1.0 KB";
        QTest::newRow("1280 half to even") << qint64(1280) << "1.2 KB";
        QTest::newRow("1536") << qint64(1536) << "1.5 KB";
        QTest::newRow("1792 half to even") << qint64(1792) << "1.8 KB";
        // 1048575 / 1024 is 1023.999, so the unit is picked from the unscaled value and only the
        // shown number rounds up to 1024.0.
        QTest::newRow("1048575 unit before rounding") << qint64(1048575) << "1024.0 KB";
        QTest::newRow("1 MB") << kb * kb << "1.0 MB";
        QTest::newRow("1 GB") << kb * kb * kb << "1.0 GB";
        // TB is the largest unit, so 3 * 1024^5 bytes shows as 3072.0 TB; the qint64 maximum, just
        // under 2^63, is 8388608 TB.
        QTest::newRow("3 PB stays in TB") << 3 * kb * kb * kb * kb * kb << "3072.0 TB";
        QTest::newRow("max") << std::numeric_limits<qint64>::max() << "8388608.0 TB";
    }
    void human_size()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(corvel::human_size(bytes), text);
    }

    void absolute_path_data()
    {
        QTest::addColumn<QString>("in");
        QTest::addColumn<QString>("out");
        // Read when the table is built; the relative row stays right only while the working folder
        // does not change before the test slot runs.
        const QString cwd = QDir::currentPath();
        QTest::newRow("root") << "/" << "/";
        QTest::newRow("doubled") << "//a//b/" << "/a/b";
        QTest::newRow("dots") << "/a/./b/../c" << "/a/c";
        // ".." at the root stays at the root instead of failing.
        QTest::newRow("above root") << "/../x" << "/x";
        QTest::newRow("relative") << "x/y" << cwd + "/x/y";
        QTest::newRow("case kept") << "/Users/Me" << "/Users/Me";
    }
    void absolute_path()
    {
        QFETCH(QString, in);
        QFETCH(QString, out);
        QCOMPARE(corvel::absolute_path(in), out);
    }

    // The line names only the last path component, ignoring a trailing slash, except that the root
    // keeps "/".
    void failure_line_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("line");
        QTest::newRow("file") << "/a/b/report.pdf" << "report.pdf: No space left on device";
        QTest::newRow("trailing slash") << "/a/photos/" << "photos: No space left on device";
        QTest::newRow("root") << "/" << "/: No space left on device";
    }
    void failure_line()
    {
        QFETCH(QString, path);
        QFETCH(QString, line);
        QCOMPARE(corvel::failure_line(path, "No space left on device"), line);
    }

    void home_is_the_environment()
    {
        QCOMPARE(HOME(), corvel::test::home());
        // QUICK_ACCESS starts with the home, and its last row and its size differ per platform.
        QCOMPARE(QUICK_ACCESS().first(), (LocationRow{"Home", corvel::test::home()}));
#if defined(Q_OS_MACOS)
        QCOMPARE(QUICK_ACCESS().last(), (LocationRow{"Applications", "/Applications"}));
        QCOMPARE(QUICK_ACCESS().size(), 8);
#else
        // Desktop entries are no place to browse: no Applications on Linux.
        QCOMPARE(QUICK_ACCESS().last(), (LocationRow{"Videos", corvel::test::home() + "/Videos"}));
        QCOMPARE(QUICK_ACCESS().size(), 7);
#endif
    }
};

CORVEL_TEST_MAIN(TestSharedHelpers)
#include "test_shared_helpers.moc"
