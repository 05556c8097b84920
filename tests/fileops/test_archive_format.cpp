// What the archive format keeps: what Compress writes as other tools see
// it, what a round trip through Compress and Extract gives back (times,
// permission bits, empty folders), and archives of other tools and of our
// earlier versions.
#include "archive_support.h"
#include "testkit.h"

#include <QDateTime>
#include <QRegularExpression>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

using namespace corvel;
using namespace corvel::test;

namespace {

// Gives an entry its modification time (seconds since the epoch) and mode.
void stamp(const QString& path, qint64 mtime, mode_t mode)
{
    const QByteArray p = QFile::encodeName(path);
    struct timespec times[2] {};
    times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(mtime);
    QVERIFY(::utimensat(AT_FDCWD, p.constData(), times, AT_SYMLINK_NOFOLLOW) == 0);
    QVERIFY(::chmod(p.constData(), mode) == 0);
}

struct Stat {
    qint64 mtime = -1;
    mode_t mode = 0;  // permission bits, set-id and sticky bits included
    bool folder = false;
};

Stat stat_of(const QString& path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    return {static_cast<qint64>(st.st_mtime), static_cast<mode_t>(st.st_mode & 07777), S_ISDIR(st.st_mode)};
}

// Seconds since the epoch of a local date and time.
qint64 local_time(int year, int month, int day, int hour, int minute, int second)
{
    std::tm t {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    t.tm_isdst = -1;
    return static_cast<qint64>(std::mktime(&t));
}

// The process's default permissions as a fixed mask for the time it lives.
struct Umask {
    explicit Umask(mode_t mask) : old(::umask(mask)) {}
    ~Umask() { ::umask(old); }
    mode_t old;
};

}  // namespace

class TestArchiveFormat : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void our_format_seen_from_outside();
    void round_trip_keeps_times_modes_and_empty_folders();
    void archives_of_earlier_versions_still_unpack();
    void archives_of_other_tools_data();
    void archives_of_other_tools();
    void unpacked_bits_data();
    void unpacked_bits();
};

void TestArchiveFormat::our_format_seen_from_outside()
{
    const QString root = fresh_dir(QStringLiteral("format"));
    const QString docs = root + QStringLiteral("/docs");
    write_file(docs + QStringLiteral("/R\u00e9sum\u00e9.txt"), "caf\xc3\xa9 au lait\n");
    write_file(docs + QStringLiteral("/empty.txt"), "");
    write_file(docs + QStringLiteral("/sub/big.bin"), random_bytes(3 * 1048576 + 17));
    QDir().mkpath(docs + QStringLiteral("/keep"));
    // Text over several blocks: each block is deflated with the one before
    // it as its dictionary, and the pieces must read back as one stream.
    QByteArray text;
    for (int i = 0; text.size() < 3 * 1048576 + 5000; ++i)
        text += "line " + QByteArray::number(i % 7919) + " of a text that repeats itself, hello\n";
    write_file(docs + QStringLiteral("/text.txt"), text);
    // Every entry keeps its file's time and permission bits; set-id bits
    // are never stored.
    const qint64 when = local_time(2001, 2, 3, 4, 5, 6);
    stamp(docs + QStringLiteral("/R\u00e9sum\u00e9.txt"), when, 0644);
    stamp(docs + QStringLiteral("/empty.txt"), when, 0600);
    stamp(docs + QStringLiteral("/sub/big.bin"), when, 04755);
    stamp(docs + QStringLiteral("/text.txt"), when, 0640);
    stamp(docs + QStringLiteral("/keep"), when, 0750);
    const QString zip = root + QStringLiteral("/docs.zip");
    const JobResult r = run_zip(_files_under(docs), zip);
    QVERIFY(r.errors.isEmpty());
    QCOMPARE(r.made, zip);

    const ToolRun test = run_tool(QStringLiteral("unzip"), {QStringLiteral("-t"), zip});
    QVERIFY2(test.code == 0 && test.out.contains(QStringLiteral("No errors detected")), qPrintable(test.out));

    const ToolRun verbose = run_tool(QStringLiteral("zipinfo"), {QStringLiteral("-v"), zip});
    QCOMPARE(verbose.code, 0);
    const auto count = [&](const char* pattern) {
        return verbose.out.count(QRegularExpression(QLatin1String(pattern)));
    };
    QCOMPARE(count(R"(operating system of origin:\s+Unix)"), 5);
    QCOMPARE(count(R"(extended local header:\s+no)"), 5);
    QCOMPARE(count(R"(Unix file attributes \(100644 octal\))"), 1);
    QCOMPARE(count(R"(Unix file attributes \(100600 octal\))"), 1);
    QCOMPARE(count(R"(Unix file attributes \(100755 octal\))"), 1);
    QCOMPARE(count(R"(Unix file attributes \(100640 octal\))"), 1);
    QCOMPARE(count(R"(Unix file attributes \(040750 octal\))"), 1);
    QCOMPARE(count(R"(file last modified on \(DOS date/time\):\s+2001 Feb 3 04:05:06)"), 5);
    QCOMPARE(count(R"(file last modified on \(UT extra field modtime\):\s+2001 Feb 3 04:05:06 local)"), 5);
    QCOMPARE(count(R"(compression method:\s+deflated)"), 4);
    QCOMPARE(count(R"(compression method:\s+none \(stored\))"), 1);

    // Short form: "-rw-r--r--  2.0 unx  size bx defN 01-Feb-03 04:05 name";
    // the "x" after the b/t says: an extra field, no data descriptor.
    const ToolRun brief = run_tool(QStringLiteral("zipinfo"), {zip});
    int lines = 0;
    for (const QString& line : brief.out.split(QLatin1Char('\n'))) {
        if (!line.startsWith(QLatin1Char('-')) && !line.startsWith(QLatin1Char('d')))
            continue;
        const QStringList f = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        QCOMPARE(f.value(2), QStringLiteral("unx"));
        QVERIFY2(QRegularExpression(QStringLiteral("^[bt]x$")).match(f.value(4)).hasMatch(), qPrintable(line));
        QCOMPARE(f.value(5), line.startsWith(QLatin1Char('d')) ? QStringLiteral("stor") : QStringLiteral("defN"));
        ++lines;
    }
    QCOMPARE(lines, 5);

    const char* check = R"PY(
import struct, sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
when = int(sys.argv[2])
raw = open(sys.argv[1], 'rb').read()
assert z.testzip() is None
modes = {'docs/R\u00e9sum\u00e9.txt': 0o100644, 'docs/empty.txt': 0o100600, 'docs/sub/big.bin': 0o100755,
         'docs/text.txt': 0o100640, 'docs/keep/': 0o40750}
assert sorted(i.filename for i in z.infolist()) == sorted(modes), [i.filename for i in z.infolist()]
ut = b'UT\x05\x00\x01' + struct.pack('<I', when)
for i in z.infolist():
    assert i.create_system == 3, i
    assert i.external_attr >> 16 == modes[i.filename], oct(i.external_attr)
    assert i.date_time == (2001, 2, 3, 4, 5, 6), i.date_time
    assert i.compress_type == (zipfile.ZIP_STORED if i.is_dir() else zipfile.ZIP_DEFLATED)
    assert i.flag_bits & 0x8 == 0, 'data descriptor'
    assert bool(i.flag_bits & 0x800) == (not i.filename.isascii()), i.filename
    assert i.extra == ut, i.extra
    h = i.header_offset
    assert raw[h:h + 4] == b'PK\x03\x04'
    flag, crc, csize, usize, nlen, elen = struct.unpack_from('<H6xIIIHH', raw, h + 6)
    assert (crc, csize, usize) == (i.CRC, i.compress_size, i.file_size), i.filename
    assert raw[h + 30 + nlen:h + 30 + nlen + elen] == ut and flag & 0x8 == 0
print('OK')
)PY";
    const ToolRun py = run_tool(QStringLiteral("python3"),
                                {QStringLiteral("-c"), QString::fromUtf8(check), zip, QString::number(when)});
    QVERIFY2(py.out.trimmed() == QStringLiteral("OK"), qPrintable(py.out));

    // bsdtar reads back the same files, times and bits.
    const QString out = fresh_dir(QStringLiteral("format-bsdtar"));
    const ToolRun tar = run_tool(QStringLiteral("bsdtar"), {QStringLiteral("-xpf"), zip, QStringLiteral("-C"), out});
    QVERIFY2(tar.code == 0, qPrintable(tar.out));
    QCOMPARE(tree_of(out + QStringLiteral("/docs")), tree_of(docs));
    QCOMPARE(stat_of(out + QStringLiteral("/docs/sub/big.bin")).mode, mode_t(0755));
    QCOMPARE(stat_of(out + QStringLiteral("/docs/sub/big.bin")).mtime, when);
    QVERIFY(stat_of(out + QStringLiteral("/docs/keep")).folder);
}

// What Compress keeps, Extract gives back: each file's time (within the
// format's two seconds when nothing finer is kept; here to the second) and
// permission bits, narrowed by the user's defaults, never a set-id bit; and
// folders that hold nothing, with their own time and bits.
void TestArchiveFormat::round_trip_keeps_times_modes_and_empty_folders()
{
    const Umask mask(022);
    const QString root = fresh_dir(QStringLiteral("round"));
    const QString top = root + QStringLiteral("/top");
    write_file(top + QStringLiteral("/run.sh"), "#!/bin/sh\necho hi\n");
    write_file(top + QStringLiteral("/notes.txt"), "notes\n");
    write_file(top + QStringLiteral("/shared.txt"), "open to all\n");
    write_file(top + QStringLiteral("/setuid"), "x");
    QDir().mkpath(top + QStringLiteral("/empty"));
    QDir().mkpath(top + QStringLiteral("/outer/inner"));
    QDir().mkpath(top + QStringLiteral("/only-a-link"));
    QVERIFY(QFile::link(root, top + QStringLiteral("/only-a-link/up")));
    struct Want {
        const char* name;
        qint64 mtime;
        mode_t set;
        mode_t back;  // after the user's defaults (022)
    };
    const Want wants[] = {
        {"run.sh", local_time(2011, 6, 7, 8, 9, 11), 0755, 0755},
        {"notes.txt", local_time(1999, 12, 31, 23, 59, 59), 0640, 0640},
        {"shared.txt", local_time(2020, 2, 29, 12, 0, 1), 0666, 0644},
        {"setuid", local_time(2015, 1, 1, 0, 0, 0), 06755, 0755},
        {"empty", local_time(2010, 10, 10, 10, 10, 10), 0750, 0750},
        {"outer/inner", local_time(2012, 1, 2, 3, 4, 5), 0700, 0700},
    };
    for (const Want& w : wants)
        stamp(top + QLatin1Char('/') + QLatin1String(w.name), w.mtime, w.set);

    const QString zip = root + QStringLiteral("/top.zip");
    const JobResult packed = run_zip(_files_under(top), zip);
    QVERIFY2(packed.errors.isEmpty(), qPrintable(packed.errors.join(QLatin1Char('\n'))));
    const QString target = root + QStringLiteral("/back");
    const JobResult back = run_unzip(zip, target);
    QVERIFY2(back.errors.isEmpty(), qPrintable(back.errors.join(QLatin1Char('\n'))));
    QCOMPARE(tree_of(target + QStringLiteral("/top")), tree_of(top));
    for (const Want& w : wants) {
        const Stat got = stat_of(target + QStringLiteral("/top/") + QLatin1String(w.name));
        QVERIFY2(qAbs(got.mtime - w.mtime) <= 2, w.name);
        QCOMPARE(got.mode, w.back);
    }
    QVERIFY(stat_of(target + QStringLiteral("/top/empty")).folder);
    QVERIFY(stat_of(target + QStringLiteral("/top/only-a-link")).folder);
    QVERIFY(QDir(target + QStringLiteral("/top/only-a-link")).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System));
}

// Archives of earlier versions dated every entry 1 January 1980 and gave it
// mode 0600, whatever the file: they unpack as they did, with the user's
// default permissions and the time of unpacking.
void TestArchiveFormat::archives_of_earlier_versions_still_unpack()
{
    const Umask mask(022);
    const QString root = fresh_dir(QStringLiteral("earlier"));
    const QString zip = root + QStringLiteral("/old.zip");
    const char* make = R"PY(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:
    for name, data in (('docs/a.txt', b'alpha\n'), ('docs/sub/b.txt', b'beta\n')):
        i = zipfile.ZipInfo(name, date_time=(1980, 1, 1, 0, 0, 0))
        i.create_system = 3
        i.external_attr = 0o100600 << 16
        i.compress_type = zipfile.ZIP_DEFLATED
        z.writestr(i, data)
)PY";
    QVERIFY(python(make, {zip}));
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    const QString target = root + QStringLiteral("/old");
    const JobResult r = run_unzip(zip, target);
    QVERIFY2(r.errors.isEmpty(), qPrintable(r.errors.join(QLatin1Char('\n'))));
    QCOMPARE(r.made, target);
    QCOMPARE(tree_of(target), (QMap<QString, QByteArray>{{"docs/a.txt", "alpha\n"}, {"docs/sub/b.txt", "beta\n"}}));
    for (const char* name : {"docs/a.txt", "docs/sub/b.txt"}) {
        const Stat got = stat_of(target + QLatin1Char('/') + QLatin1String(name));
        QCOMPARE(got.mode, mode_t(0644));
        QVERIFY2(got.mtime >= before - 1, name);
    }
}

void TestArchiveFormat::archives_of_other_tools_data()
{
    QTest::addColumn<QString>("tool");
    QTest::newRow("Info-ZIP zip") << "zip";
    QTest::newRow("Python zipfile") << "python";
    QTest::newRow("bsdtar") << "bsdtar";
}

void TestArchiveFormat::archives_of_other_tools()
{
    QFETCH(QString, tool);
    const QString root = fresh_dir(QStringLiteral("tools"));
    const QString docs = root + QStringLiteral("/docs");
    write_file(docs + QStringLiteral("/na\u00efve \u65e5\u672c.txt"), "unicode name\n");
    write_file(docs + QStringLiteral("/empty.txt"), "");
    write_file(docs + QStringLiteral("/a/b/deep.bin"), random_bytes(1500000, 3));
    write_file(docs + QStringLiteral("/text.txt"), QByteArray("some text ").repeated(10000));
    QDir().mkpath(docs + QStringLiteral("/void"));
    // Their times and Unix bits come back too.
    const Umask mask(022);
    const qint64 when = local_time(2005, 5, 5, 5, 5, 6);
    stamp(docs + QStringLiteral("/a/b/deep.bin"), when, 0750);
    const QString zip = root + QStringLiteral("/made.zip");
    ToolRun made;
    if (tool == QLatin1String("zip")) {
        made = run_tool(QStringLiteral("zip"), {QStringLiteral("-q"), QStringLiteral("-r"), zip, QStringLiteral("docs")}, root);
    } else if (tool == QLatin1String("bsdtar")) {
        made = run_tool(QStringLiteral("bsdtar"), {QStringLiteral("--format"), QStringLiteral("zip"), QStringLiteral("-cf"), zip,
                                                   QStringLiteral("docs")}, root);
    } else {
        const char* script = R"PY(
import os, sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:
    for folder, dirs, files in os.walk('docs'):
        z.write(folder)
        for f in files:
            z.write(os.path.join(folder, f))
)PY";
        made = run_tool(QStringLiteral("python3"), {QStringLiteral("-c"), QString::fromUtf8(script), zip}, root);
    }
    QVERIFY2(made.code == 0, qPrintable(made.out));

    const QString target = root + QStringLiteral("/out");
    const JobResult r = run_unzip(zip, target);
    QVERIFY2(r.errors.isEmpty(), qPrintable(r.errors.join(QLatin1Char('\n'))));
    QCOMPARE(r.made, target);
    QCOMPARE(tree_of(target + QStringLiteral("/docs")), tree_of(docs));
    QVERIFY(QFileInfo(target + QStringLiteral("/docs/void")).isDir());
    const Stat deep = stat_of(target + QStringLiteral("/docs/a/b/deep.bin"));
    QCOMPARE(deep.mode, mode_t(0750));
    QVERIFY2(qAbs(deep.mtime - when) <= 2, qPrintable(QString::number(deep.mtime - when)));
}

// The bits an entry stores, as Extract gives them back under the user's
// defaults (022): a link entry becomes a plain file holding the link's text,
// never an executable one; set-id and sticky bits never come back, on a file
// or a folder; an entry that stores no bits takes the defaults.
void TestArchiveFormat::unpacked_bits_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("stored");  // the Unix mode, type bits included
    QTest::addColumn<int>("expected");
    QTest::newRow("link") << "l" << 0120777 << 0644;
    QTest::newRow("set-user-id file") << "suid" << 0104755 << 0755;
    QTest::newRow("set-group-id file") << "sgid" << 0102775 << 0755;
    QTest::newRow("set-id and sticky folder") << "d/" << 047777 << 0755;
    QTest::newRow("group-writable file") << "shared" << 0100664 << 0644;
    QTest::newRow("no bits") << "plain" << 0100000 << 0644;
}

void TestArchiveFormat::unpacked_bits()
{
    QFETCH(QString, name);
    QFETCH(int, stored);
    QFETCH(int, expected);
    const Umask mask(022);
    const QString root = fresh_dir(QStringLiteral("bits"));
    const QString zip = root + QStringLiteral("/bits.zip");
    QVERIFY(build_zip(zip, {with(entry(name, name.endsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/bin/sh")),
                                 QStringLiteral("mode"), stored)}));
    const JobResult r = run_unzip(zip, root + QStringLiteral("/out"));
    QVERIFY2(r.errors.isEmpty(), qPrintable(r.errors.join(QLatin1Char('\n'))));
    const Stat got = stat_of(root + QStringLiteral("/out/") + name);
    QCOMPARE(got.folder, name.endsWith(QLatin1Char('/')));
    QCOMPARE(got.mode, mode_t(expected));
}

CORVEL_TEST_MAIN(TestArchiveFormat)
#include "test_archive_format.moc"
