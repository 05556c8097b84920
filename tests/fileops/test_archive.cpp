// The zip core: member names, listing, the workers, hostile archives and
// faults met while packing and unpacking. What the format keeps, as other
// tools see it, is tested in test_archive_format.cpp.
#include "archive_support.h"
#include "faults.h"
#include "fileops/archive.h"
#include "fileops/archive_read.h"
#include "fileops/archive_write.h"
#include "fileops/remove.h"
#include "testkit.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <thread>

using namespace corvel;
using namespace corvel::test;

// Exercises the zip layer both through its small helpers and through whole pack and unpack runs.
// Data-driven pairs feed tables of names to _safe_member, _decode_member_name and is_archive, and
// two listing tests check _files_under on folders, files and links. The other tests build real
// trees or hand-made archives, using build_zip, the zip command or Python's zipfile. They run
// these through run_zip, run_unzip or the workers directly, then compare the error lines and the
// resulting tree. Faults are forced with a file size limit, another user's permissions,
// descriptor-made paths beyond PATH_MAX, FIFOs, sockets and a small tmpfs.
class TestArchive : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void safe_member_data();
    void safe_member();
    void member_name_decoding_data();
    void member_name_decoding();
    void is_archive_data();
    void is_archive();
    void listing_a_folder();
    void listing_a_single_item();
    void names_that_are_not_utf8_fail_clearly();
    void hostile_archives_data();
    void hostile_archives();
    void large_entries_failing_beside_the_reader_are_named_in_order();
    void encrypted_by_info_zip();
    void packing_item_errors();
    void archive_that_cannot_be_finished_is_removed();
    void unpacking_write_error_removes_the_partial_file();
    void cancel_before_start_leaves_nothing();
    void cancel_between_batches_of_one_file_ends_the_packing();
    void removal_never_follows_links_and_goes_deep();
    void folders_that_cannot_be_opened_are_named();
    void an_archive_that_cannot_be_created_names_its_path();
    void empty_archives_and_long_comments_unpack();
    void entries_sharing_their_data_are_refused();
    void an_archive_larger_than_the_disk_is_refused();
};

void TestArchive::safe_member_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");  // empty: refused
    QTest::newRow("parent") << "../x" << "";
    QTest::newRow("parent inside") << "a/../../x" << "";
    QTest::newRow("parent at end") << "a/.." << "";
    QTest::newRow("absolute") << "/etc/x" << "";
    QTest::newRow("double slash") << "//x" << "";
    // Drive-letter forms are refused only at the start of a name; a colon further in passes
    // unchanged.
    QTest::newRow("drive with slash") << "C:/x" << "";
    QTest::newRow("drive relative") << "C:x" << "";
    QTest::newRow("empty") << "" << "";
    QTest::newRow("dot slash") << "./" << "";
    QTest::newRow("dot") << "." << "";
    QTest::newRow("backslash parent") << "..\\x" << "";
    QTest::newRow("backslash absolute") << "\\x" << "";
    // A nul inside a name is refused rather than cut there.
    QTest::newRow("nul byte") << QStringLiteral("a") + QChar(u'\0') + QStringLiteral("b") << "";
    // Accepted names are normalised: doubled slashes and "." parts collapse, a trailing slash is
    // dropped and backslashes become slashes, while ".." counts only as a whole part, so "..b" and
    // "c.." stay.
    QTest::newRow("doubled and dot parts") << "docs//./a.txt" << "docs/a.txt";
    QTest::newRow("folder entry") << "pics/" << "pics";
    QTest::newRow("backslash") << "a\\b.txt" << "a/b.txt";
    QTest::newRow("dots in a name") << "a/..b/c.." << "a/..b/c..";
    QTest::newRow("colon further in") << "x/C:y" << "x/C:y";
    QTest::newRow("plain") << "report.txt" << "report.txt";
}

void TestArchive::safe_member()
{
    QFETCH(QString, name);
    QFETCH(QString, expected);
    // An empty optional means refused; the QVERIFY2 message prints the accepted form if a refused
    // row slips through, and "<refused>" makes a wrong refusal readable in the QCOMPARE output.
    const std::optional<QString> got = _safe_member(name);
    if (expected.isEmpty())
        QVERIFY2(!got, qPrintable(got.value_or(QString())));
    else
        QCOMPARE(got.value_or(QStringLiteral("<refused>")), expected);
}

void TestArchive::member_name_decoding_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<QString>("expected");
    // Rows with valid UTF-8 bytes decode as UTF-8 even without the flag; the others are read byte
    // by byte through code page 437, as the expected strings show.
    QTest::newRow("ascii") << QByteArray("ABC.txt") << "ABC.txt";
    QTest::newRow("utf-8 without flag") << QByteArray::fromHex("636166c3a9") << QStringLiteral("caf\u00e9");
    QTest::newRow("utf-8 euro") << QByteArray::fromHex("e282ac") << QStringLiteral("\u20ac");
    QTest::newRow("cp437 e acute") << QByteArray::fromHex("63616682") << QStringLiteral("caf\u00e9");
    QTest::newRow("cp437 umlaut") << QByteArray::fromHex("8e") << QStringLiteral("\u00c4");
    // A lone lead byte is not valid UTF-8, so the whole name falls back to code page 437.
    QTest::newRow("cp437 cut utf-8 lead") << QByteArray::fromHex("c3") << QStringLiteral("\u251c");
    QTest::newRow("cp437 last") << QByteArray::fromHex("ff") << QStringLiteral("\u00a0");
}

void TestArchive::member_name_decoding()
{
    QFETCH(QByteArray, raw);
    QFETCH(QString, expected);
    const QString got = _decode_member_name(raw);
    QCOMPARE(got, expected);
    // No row may yield a replacement character, so every byte must map to a real character.
    QVERIFY(!got.contains(QChar::ReplacementCharacter));
}

void TestArchive::is_archive_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("expected");
    QTest::newRow("zip") << "a.zip" << true;
    QTest::newRow("upper case") << "B.ZIP" << true;
    // link.zip points at a.zip and counts, while a folder with the extension does not.
    QTest::newRow("link to zip") << "link.zip" << true;
    QTest::newRow("folder named zip") << "folder.zip" << false;
    QTest::newRow("missing") << "missing.zip" << false;
    QTest::newRow("only the extension") << ".zip" << false;
    QTest::newRow("other") << "notes.txt" << false;
}

void TestArchive::is_archive()
{
    QFETCH(QString, name);
    QFETCH(bool, expected);
    const QString dir = sandbox_root() + QStringLiteral("/is_archive");
    // The fixture is built once and then reused by every later row, because the folder stays
    // between rows.
    if (!QDir(dir).exists()) {
        QDir().mkpath(dir + QStringLiteral("/folder.zip"));
        for (const char* f : {"a.zip", "B.ZIP", ".zip", "notes.txt"})
            write_file(dir + QLatin1Char('/') + QLatin1String(f), "PK");
        QFile::link(dir + QStringLiteral("/a.zip"), dir + QStringLiteral("/link.zip"));
    }
    QCOMPARE(corvel::is_archive(dir + QLatin1Char('/') + name), expected);
}

void TestArchive::listing_a_folder()
{
    const QString root = fresh_dir(QStringLiteral("listing"));
    const QString photos = root + QStringLiteral("/Photos");
    write_file(photos + QStringLiteral("/a.txt"), "a");
    write_file(photos + QStringLiteral("/.hidden"), "h");
    write_file(photos + QStringLiteral("/Trips/img.jpg"), "jpg");
    write_file(photos + QStringLiteral("/Trips/Deep/x.txt"), "x");
    QDir().mkpath(photos + QStringLiteral("/Empty"));
    QDir().mkpath(photos + QStringLiteral("/EmptyOuter/Inner"));
    write_file(root + QStringLiteral("/Other/o.txt"), "o");
    QFile::link(root + QStringLiteral("/Other"), photos + QStringLiteral("/linkdir"));
    QFile::link(photos + QStringLiteral("/a.txt"), photos + QStringLiteral("/linkfile"));

    // Names are relative to the listed folder's parent, so they start with "Photos/".
    const QList<ArchiveEntry> got = _files_under(photos);
    QStringList names;
    for (const ArchiveEntry& e : got) {
        names.append(e.name);
        // The path of each entry is the parent of the listed folder joined with the entry's name.
        QCOMPARE(e.path, root + QLatin1Char('/') + e.name);
    }
    QStringList sorted = names;
    sorted.sort();
    // Hidden files and the link to a file are kept, the link to a folder is left out, and
    // EmptyOuter appears only through its empty Inner.
    QCOMPARE(sorted, QStringList({"Photos/.hidden", "Photos/Empty", "Photos/EmptyOuter/Inner", "Photos/Trips/Deep/x.txt",
                                  "Photos/Trips/img.jpg", "Photos/a.txt", "Photos/linkfile"}));
    // Folders that hold nothing come as folder entries, the others by what
    // they hold.
    for (const ArchiveEntry& e : got)
        QCOMPARE(e.folder, e.name == QLatin1String("Photos/Empty") || e.name == QLatin1String("Photos/EmptyOuter/Inner"));
    // A folder's own files come before anything of its subfolders.
    QVERIFY(names.indexOf("Photos/a.txt") < names.indexOf("Photos/Trips/img.jpg"));
    QVERIFY(names.indexOf("Photos/.hidden") < names.indexOf("Photos/Trips/img.jpg"));
    QVERIFY(names.indexOf("Photos/Trips/img.jpg") < names.indexOf("Photos/Trips/Deep/x.txt"));
}

void TestArchive::listing_a_single_item()
{
    const QString root = fresh_dir(QStringLiteral("single"));
    write_file(root + QStringLiteral("/report.pdf"), "pdf");
    QDir().mkpath(root + QStringLiteral("/Folder"));
    QFile::link(root + QStringLiteral("/Folder"), root + QStringLiteral("/linkdir"));

    // A single file gives one entry named by its base name.
    QCOMPARE(_files_under(root + QStringLiteral("/report.pdf")),
             QList<ArchiveEntry>({{root + QStringLiteral("/report.pdf"), QStringLiteral("report.pdf")}}));
    // A trailing slash on a link to a folder still yields the link itself, named without the
    // slash, rather than the folder it points to.
    QCOMPARE(_files_under(root + QStringLiteral("/linkdir/")),
             QList<ArchiveEntry>({{root + QStringLiteral("/linkdir"), QStringLiteral("linkdir")}}));
    QDir::setCurrent(root);
    // A relative path is resolved against the working directory into an absolute entry path.
    QCOMPARE(_files_under(QStringLiteral("report.pdf")),
             QList<ArchiveEntry>({{root + QStringLiteral("/report.pdf"), QStringLiteral("report.pdf")}}));
    // Restores the working directory so that later tests see the sandbox as before.
    QDir::setCurrent(sandbox_root());
}

void TestArchive::names_that_are_not_utf8_fail_clearly()
{
    const QString root = fresh_dir(QStringLiteral("not-utf8"));
    const QString folder = root + QStringLiteral("/Mixed");
    write_file(folder + QStringLiteral("/good.txt"), "good");
    // The lossy reading of the bad name, as a file of its own.
    write_file(folder + QStringLiteral("/bad\ufffd.txt"), "look-alike");
    // QString paths cannot carry bytes that are not UTF-8, so the raw name is made with the POSIX
    // calls.
    const QByteArray bad = QFile::encodeName(folder) + "/bad\xff.txt";
    const int fd = ::open(bad.constData(), O_WRONLY | O_CREAT, 0600);
    QVERIFY(fd >= 0);
    QCOMPARE(::write(fd, "raw", 3), ssize_t(3));
    ::close(fd);
    // A folder with such a name, holding one file, adds a second bad path.
    QVERIFY(::mkdir((QFile::encodeName(folder) + "/dir\xfe").constData(), 0700) == 0);
    QVERIFY(::close(::open((QFile::encodeName(folder) + "/dir\xfe/inner.txt").constData(), O_WRONLY | O_CREAT, 0600)) == 0);

    const QString zip = root + QStringLiteral("/Mixed.zip");
    const JobResult r = run_zip(_files_under(folder), zip);
    // The archive is still made; only the items with bad names are reported and left out.
    QCOMPARE(r.made, zip);
    QCOMPARE(r.errors.size(), 2);
    for (const QString& line : r.errors)
        QVERIFY2(line.endsWith(QStringLiteral(": the name is not valid UTF-8")), qPrintable(line));
    const JobResult back = run_unzip(zip, root + QStringLiteral("/back"));
    QVERIFY(back.errors.isEmpty());
    // Only the good file and the look-alike come back, which shows the look-alike was not confused
    // with the raw name.
    QCOMPARE(tree_of(root + QStringLiteral("/back")),
             (QMap<QString, QByteArray>{{"Mixed/good.txt", "good"}, {QStringLiteral("Mixed/bad\ufffd.txt"), "look-alike"}}));
}

void TestArchive::hostile_archives_data()
{
    QTest::addColumn<QJsonArray>("members");
    QTest::addColumn<QStringList>("errors");  // each line must start with its text
    QTest::addColumn<QStringList>("files");   // "path=contents"
    QTest::addColumn<QStringList>("folders");

    // Absolute member names aim into this folder, which hostile_archives then expects to find
    // empty.
    const QString outside = sandbox_root() + QStringLiteral("/outside");
    const QJsonObject ok = entry(QStringLiteral("ok.txt"), QStringLiteral("fine"));

    // Each unsafe name is skipped with its own line in archive order, and ok.txt, which comes
    // after them all, still unpacks.
    QTest::newRow("names reaching out")
        << QJsonArray{entry("../up1.txt", "x"), entry("a/../../up2.txt", "x"), entry(outside + "/abs.txt", "x"),
                      entry("//x", "x"), entry("C:/x", "x"), entry("C:x", "x"), entry("", "x"), entry("./", ""), ok}
        << QStringList{"../up1.txt: unsafe name, skipped", "a/../../up2.txt: unsafe name, skipped",
                       outside + "/abs.txt: unsafe name, skipped", "//x: unsafe name, skipped",
                       "C:/x: unsafe name, skipped", "C:x: unsafe name, skipped", ": unsafe name, skipped",
                       "./: unsafe name, skipped"}
        << QStringList{"ok.txt=fine"} << QStringList{};
    // A link entry comes out as a plain file that holds the link's target text, so the later d/x
    // meets a file and fails with Not a directory instead of writing through a link.
    QTest::newRow("link then a file beneath it")
        << QJsonArray{with(entry("d", outside), "link", true), entry("d/x", "escape"), ok}
        << QStringList{"d/x: Not a directory"} << QStringList{"d=" + outside, "ok.txt=fine"} << QStringList{};
    // The first copy wins; "./dup.txt" normalises to the same name and so counts as a duplicate
    // too.
    QTest::newRow("duplicate names")
        << QJsonArray{entry("dup.txt", "first"), entry("dup.txt", "second"), entry("./dup.txt", "third"), ok}
        << QStringList{"dup.txt: stored twice in the archive; the first one is kept",
                       "./dup.txt: stored twice in the archive; the first one is kept"}
        << QStringList{"dup.txt=first", "ok.txt=fine"} << QStringList{};
    // "f" is a file, so the folder entry and the file beneath it both fail; the 300-character part
    // is longer than the usual 255-byte limit for one name; "g" and its file succeed.
    QTest::newRow("folder entries that cannot be made")
        << QJsonArray{entry("f", "a file"), entry("f/"), entry("f/x", "x"), entry(QString(300, QLatin1Char('n')) + "/"),
                      entry("g/"), entry("g/y", "y"), ok}
        << QStringList{"f/: Not a directory", "f/x: Not a directory", QString(300, QLatin1Char('n')) + "/: File name too long"}
        << QStringList{"f=a file", "g/y=y", "ok.txt=fine"} << QStringList{"g"};
    QTest::newRow("encrypted entry")
        << QJsonArray{with(entry("enc.txt", "secret"), "encrypt", true), ok}
        << QStringList{"enc.txt: the entry is encrypted"} << QStringList{"ok.txt=fine"} << QStringList{};
    // The error names the method by its numeric code.
    QTest::newRow("unsupported method")
        << QJsonArray{with(entry("bz.txt", "bzip2 data"), "method", "bzip2"), ok}
        << QStringList{"bz.txt: unsupported compression method 12"} << QStringList{"ok.txt=fine"} << QStringList{};
    QTest::newRow("bad crc")
        << QJsonArray{with(with(entry("crc.txt"), "size", 300000), "badcrc", true), ok}
        << QStringList{"crc.txt: CRC-32 mismatch"} << QStringList{"ok.txt=fine"} << QStringList{};
    QTest::newRow("bad deflate data")
        << QJsonArray{with(with(entry("bad.txt"), "size", 5000), "baddeflate", true), ok}
        << QStringList{"bad.txt: invalid compressed data"} << QStringList{"ok.txt=fine"} << QStringList{};
    QTest::newRow("data shorter than recorded")
        << QJsonArray{with(with(entry("short.txt"), "size", 5000), "short", true), ok}
        << QStringList{"short.txt: the data ends early"} << QStringList{"ok.txt=fine"} << QStringList{};
    // The cut entry comes last, so ok.txt is already out when the archive ends early.
    QTest::newRow("entry cut by the end of the file")
        << QJsonArray{ok, with(with(with(entry("cut.bin"), "size", 5000), "method", "stored"), "truncate", true)}
        << QStringList{"cut.bin: unexpected end of the archive"} << QStringList{"ok.txt=fine"} << QStringList{};
    QTest::newRow("backslash, dot parts and a folder entry")
        << QJsonArray{entry("a\\b.txt", "ab"), entry("docs//./a.txt", "da"), entry("pics/"), entry("pics/p.txt", "p"),
                      entry("void/"), ok}
        << QStringList{} << QStringList{"a/b.txt=ab", "docs/a.txt=da", "pics/p.txt=p", "ok.txt=fine"}
        << QStringList{"pics", "void"};
    // The raw bytes replace the empty name; the expected names show one decoded through code page
    // 437 and one through UTF-8.
    QTest::newRow("names without the UTF-8 flag")
        << QJsonArray{with(entry("", "437"), "raw", "63616682"), with(entry("", "utf"), "raw", "6e61c3af76652e747874"), ok}
        << QStringList{} << QStringList{QStringLiteral("caf\u00e9=437"), QStringLiteral("na\u00efve.txt=utf"), "ok.txt=fine"}
        << QStringList{};
    // The error line carries the name with its nul kept inside.
    QTest::newRow("nul byte in a name")
        << QJsonArray{with(entry("", "x"), "raw", "610062"), ok}
        << QStringList{QStringLiteral("a") + QChar(u'\0') + QStringLiteral("b: unsafe name, skipped")}
        << QStringList{"ok.txt=fine"} << QStringList{};
}

void TestArchive::hostile_archives()
{
    QFETCH(QJsonArray, members);
    QFETCH(QStringList, errors);
    QFETCH(QStringList, files);
    QFETCH(QStringList, folders);
    const QString outside = fresh_dir(QStringLiteral("outside"));
    const QString work = fresh_dir(QStringLiteral("work"));
    const QString zip = work + QStringLiteral("/h.zip");
    QVERIFY(build_zip(zip, members));

    const QString target = work + QStringLiteral("/t");
    const JobResult r = run_unzip(zip, target);
    // Failing entries do not stop the job: the target is still reported as made.
    QCOMPARE(r.made, target);
    QCOMPARE(r.errors.size(), errors.size());
    for (int i = 0; i < errors.size(); ++i)
        QVERIFY2(r.errors.at(i).startsWith(errors.at(i)), qPrintable(r.errors.at(i)));

    QMap<QString, QByteArray> expected;
    for (const QString& f : files)
        expected.insert(f.section(QLatin1Char('='), 0, 0), f.section(QLatin1Char('='), 1).toUtf8());
    QCOMPARE(tree_of(target), expected);
    for (const QString& f : folders)
        QVERIFY2(QFileInfo(target + QLatin1Char('/') + f).isDir(), qPrintable(f));
    // Nothing outside the target folder, and no link anywhere in it.
    QCOMPARE(QDir(outside).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
             QStringList());
    // Nothing may appear beside the archive and the target.
    QCOMPARE(QDir(work).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
             QStringList({"h.zip", "t"}));
    QDirIterator it(target, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        QVERIFY(!it.nextFileInfo().isSymLink());
}

// Large entries are poured on a thread beside the reader: the failures still
// come in the order of the entries, each failed file is removed, and every
// other entry arrives whole.
void TestArchive::large_entries_failing_beside_the_reader_are_named_in_order()
{
    const auto lines = [](int size) {
        QByteArray data;
        for (int k = 0; data.size() < size; ++k)
            data += "line " + QByteArray::number(k).rightJustified(8, '0') + " of the file\n";
        return data.left(size);
    };
    const QString work = fresh_dir(QStringLiteral("poured"));
    const QString zip = work + QStringLiteral("/p.zip");
    // Small and large entries alternate, and one small entry fails too, so the order of its error
    // against the poured ones is checked.
    QVERIFY(build_zip(zip, {with(entry("big1.txt"), "size", 600000), entry("a.txt", "a"),
                            with(with(entry("big2.txt"), "size", 700000), "badcrc", true),
                            with(with(entry("small.txt"), "size", 5000), "badcrc", true), entry("b.txt", "b"),
                            with(with(entry("big3.txt"), "size", 500000), "baddeflate", true),
                            with(entry("d/big4.txt"), "size", 2000000),
                            with(with(entry("big5.txt"), "size", 900000), "short", true), entry("d/c.txt", "c")}));
    const JobResult r = run_unzip(zip, work + QStringLiteral("/t"));
    // Expected in archive order, whatever order the threads finish in.
    const QStringList errors{"big2.txt: CRC-32 mismatch", "small.txt: CRC-32 mismatch",
                             "big3.txt: invalid compressed data", "big5.txt: the data ends early"};
    QCOMPARE(r.errors.size(), errors.size());
    for (int i = 0; i < errors.size(); ++i)
        QVERIFY2(r.errors.at(i).startsWith(errors.at(i)), qPrintable(r.errors.at(i)));
    // Failed files are gone, and the 600000- and 2000000-byte entries arrive whole.
    QCOMPARE(tree_of(work + QStringLiteral("/t")),
             (QMap<QString, QByteArray>{{"big1.txt", lines(600000)}, {"a.txt", "a"}, {"b.txt", "b"},
                                        {"d/big4.txt", lines(2000000)}, {"d/c.txt", "c"}}));
}

void TestArchive::encrypted_by_info_zip()
{
    const QString root = fresh_dir(QStringLiteral("encrypted"));
    write_file(root + QStringLiteral("/secret.txt"), "top secret");
    write_file(root + QStringLiteral("/open.txt"), "open");
    const QString zip = root + QStringLiteral("/enc.zip");
    // The zip command's -P option encrypts secret.txt; the second call adds open.txt to the same
    // archive without a password, and running in root keeps the names relative.
    QCOMPARE(run_tool(QStringLiteral("zip"), {"-q", "-P", "pass", zip, "secret.txt"}, root).code, 0);
    QCOMPARE(run_tool(QStringLiteral("zip"), {"-q", zip, "open.txt"}, root).code, 0);
    const JobResult r = run_unzip(zip, root + QStringLiteral("/out"));
    QCOMPARE(r.errors.size(), 1);
    // Only the encrypted entry is refused; open.txt is still unpacked.
    QVERIFY(r.errors.first().startsWith(QStringLiteral("secret.txt: the entry is encrypted")));
    QCOMPARE(tree_of(root + QStringLiteral("/out")), (QMap<QString, QByteArray>{{"open.txt", "open"}}));
}

void TestArchive::packing_item_errors()
{
    const QString root = fresh_dir(QStringLiteral("item-errors"));
    write_file(root + QStringLiteral("/ok.txt"), "fine");
    write_file(root + QStringLiteral("/long.txt"), "long");
    QDir().mkpath(root + QStringLiteral("/Folder"));
    QFile::link(root + QStringLiteral("/Folder"), root + QStringLiteral("/linkdir"));
    // A FIFO, which is not a regular file.
    QCOMPARE(::mkfifo(QFile::encodeName(root + QStringLiteral("/pipe")).constData(), 0600), 0);
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const QByteArray sock_path = QFile::encodeName(root + QStringLiteral("/sock"));
    // The zeroed address needs no terminator once the path is shorter than sun_path.
    QVERIFY(sock >= 0 && sock_path.size() < qsizetype(sizeof address.sun_path));
    std::memcpy(address.sun_path, sock_path.constData(), sock_path.size());
    // Binding creates the socket file on disk; closing the descriptor leaves that file in place.
    QCOMPARE(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(sock);
    // A missing file, a FIFO, a socket, a link to a folder, a name longer than a zip entry's
    // 16-bit name length allows, and one good file, in that order.
    const QList<ArchiveEntry> entries = {
        {root + QStringLiteral("/gone.txt"), QStringLiteral("gone.txt")},
        {root + QStringLiteral("/pipe"), QStringLiteral("pipe")},
        {root + QStringLiteral("/sock"), QStringLiteral("sock")},
        {root + QStringLiteral("/linkdir"), QStringLiteral("linkdir")},
        {root + QStringLiteral("/long.txt"), QString(70000, QLatin1Char('n'))},
        {root + QStringLiteral("/ok.txt"), QStringLiteral("ok.txt")},
    };
    const QString zip = root + QStringLiteral("/out.zip");
    const JobResult r = run_zip(entries, zip);
    QCOMPARE(r.made, zip);
    // Exact lines in entry order; the archive is still made and holds only ok.txt.
    QCOMPARE(r.errors, QStringList({"gone.txt: No such file or directory", "pipe: not a regular file",
                                    "sock: not a regular file",
                                    "linkdir: Is a directory", "long.txt: the name is too long for a zip entry"}));
    const JobResult back = run_unzip(zip, root + QStringLiteral("/back"));
    QVERIFY(back.errors.isEmpty());
    QCOMPARE(tree_of(root + QStringLiteral("/back")), (QMap<QString, QByteArray>{{"ok.txt", "fine"}}));
}

void TestArchive::archive_that_cannot_be_finished_is_removed()
{
    const QString root = fresh_dir(QStringLiteral("efbig-zip"));
    // 3 MiB of random bytes will not compress below the 1 MiB limit, so writing the archive runs
    // into it.
    write_file(root + QStringLiteral("/noise.bin"), random_bytes(3 * 1048576));
    write_file(root + QStringLiteral("/after.txt"), "after");
    const QString zip = root + QStringLiteral("/out.zip");
    JobResult r;
    {
        // The limit holds only inside this block and ends before the checks run.
        FileSizeLimit limit(1048576);
        r = run_zip({{root + QStringLiteral("/noise.bin"), QStringLiteral("noise.bin")},
                     {root + QStringLiteral("/after.txt"), QStringLiteral("after.txt")}},
                    zip);
    }
    QCOMPARE(r.made, QString());
    QVERIFY(!r.errors.isEmpty());
    QVERIFY2(r.errors.first().startsWith(QStringLiteral("noise.bin: File too large")), qPrintable(r.errors.first()));
    // A failed archive is removed, not left half written.
    QVERIFY(!QFile::exists(zip));
}

void TestArchive::unpacking_write_error_removes_the_partial_file()
{
    const QString root = fresh_dir(QStringLiteral("efbig-unzip"));
    const QString zip = root + QStringLiteral("/in.zip");
    // The sized entry compresses well enough for the archive to stay under the limit, so only
    // unpacking big.txt runs into it.
    QVERIFY(build_zip(zip, {with(entry("big.txt"), "size", 3 * 1048576), entry("ok.txt", "fine")}));
    QVERIFY(QFileInfo(zip).size() < 1048576);
    JobResult r;
    {
        FileSizeLimit limit(1048576);
        r = run_unzip(zip, root + QStringLiteral("/out"));
    }
    // The target is still made; big.txt's partial file is removed and ok.txt follows it.
    QCOMPARE(r.made, root + QStringLiteral("/out"));
    QCOMPARE(r.errors, QStringList({"big.txt: File too large"}));
    QCOMPARE(tree_of(root + QStringLiteral("/out")), (QMap<QString, QByteArray>{{"ok.txt", "fine"}}));
}

void TestArchive::cancel_before_start_leaves_nothing()
{
    const QString root = fresh_dir(QStringLiteral("cancel-early"));
    write_file(root + QStringLiteral("/a.txt"), "a");
    const QString zip = root + QStringLiteral("/a.zip");
    {
        ZipWorker worker({{root + QStringLiteral("/a.txt"), QStringLiteral("a.txt")}}, zip, 1);
        // Cancelled before it runs, so no archive may be created.
        worker.cancel();
        const JobResult r = run_worker(worker, &ZipWorker::finished_zip);
        QCOMPARE(r.made, QString());
        QVERIFY(!QFile::exists(zip));
    }
    // A real archive is made here for the unpacking half of the test.
    QCOMPARE(run_zip({{root + QStringLiteral("/a.txt"), QStringLiteral("a.txt")}}, zip).made, zip);
    UnzipWorker worker(zip, root + QStringLiteral("/out"), 1);
    worker.cancel();
    const JobResult r = run_worker(worker, &UnzipWorker::finished_unzip);
    QCOMPARE(r.made, QString());
    // A cancelled unpack must not create the target folder.
    QVERIFY(!QFileInfo::exists(root + QStringLiteral("/out")));
}

void TestArchive::removal_never_follows_links_and_goes_deep()
{
    const QString root = fresh_dir(QStringLiteral("remove"));
    write_file(root + QStringLiteral("/keep/precious.txt"), "keep");
    const QString tree = root + QStringLiteral("/tree");
    write_file(tree + QStringLiteral("/top.txt"), "t");
    QFile::link(root + QStringLiteral("/keep"), tree + QStringLiteral("/link-to-keep"));
    QFile::link(root + QStringLiteral("/keep/precious.txt"), tree + QStringLiteral("/link-to-file"));
    // A chain of folders longer than PATH_MAX, made relative to descriptors.
    int fd = ::open(QFile::encodeName(tree).constData(), O_RDONLY | O_DIRECTORY);
    QVERIFY(fd >= 0);
    const QByteArray part(60, 'd');
    // Each level adds 61 bytes (a slash and 60 'd's), so 120 levels add 7320 bytes, beyond the
    // usual PATH_MAX of 4096.
    for (int i = 0; i < 120; ++i) {
        QCOMPARE(::mkdirat(fd, part.constData(), 0700), 0);
        const int next = ::openat(fd, part.constData(), O_RDONLY | O_DIRECTORY);
        ::close(fd);
        fd = next;
        QVERIFY(fd >= 0);
    }
    const int file = ::openat(fd, "bottom.txt", O_WRONLY | O_CREAT, 0600);
    QVERIFY(file >= 0);
    ::close(file);
    // A link at the bottom points back at keep, so removal must unlink it rather than descend into
    // it.
    QCOMPARE(::symlinkat(QFile::encodeName(root + QStringLiteral("/keep")).constData(), fd, "deep-link"), 0);
    ::close(fd);

    // An empty optional means the removal succeeded.
    QVERIFY(!_remove(tree).has_value());
    QVERIFY(!QFileInfo::exists(tree));
    // Nothing reached through the links was touched.
    QCOMPARE(tree_of(root + QStringLiteral("/keep")), (QMap<QString, QByteArray>{{"precious.txt", "keep"}}));
}

void TestArchive::folders_that_cannot_be_opened_are_named()
{
    // The tree is made and packed as another user, so that mode 0 on Locked takes effect even when
    // the suite runs as root.
    const QString work = folder_for_other_user(sandbox_root(), QStringLiteral("closed-folders"));
    const QString photos = work + QStringLiteral("/Photos");
    const QString left_out = QStringLiteral(" (the folder and everything in it are left out)");
    JobResult r;
    QByteArray too_long;  // the first folder whose path is beyond PATH_MAX
    {
        AsOtherUser user;
        QVERIFY(write_file(photos + QStringLiteral("/a.txt"), "a"));
        QVERIFY(write_file(photos + QStringLiteral("/Locked/b.txt"), "b"));
        QVERIFY(write_file(photos + QStringLiteral("/Deep/near.txt"), "near"));
        ::chmod(QFile::encodeName(photos + QStringLiteral("/Locked")).constData(), 0);
        // A chain of folders longer than PATH_MAX, made relative to descriptors.
        int fd = ::open(QFile::encodeName(photos + QStringLiteral("/Deep")).constData(), O_RDONLY | O_DIRECTORY);
        QVERIFY(fd >= 0);
        const QByteArray part(60, 'd');
        // Tracks the path's byte length; after k levels it is the length of Deep plus 61 times k,
        // and the first level to reach PATH_MAX is kept.
        qsizetype length = QFile::encodeName(photos + QStringLiteral("/Deep")).size();
        for (int i = 0; i < 80; ++i) {
            QCOMPARE(::mkdirat(fd, part.constData(), 0700), 0);
            const int next = ::openat(fd, part.constData(), O_RDONLY | O_DIRECTORY);
            ::close(fd);
            fd = next;
            QVERIFY(fd >= 0);
            length += 1 + part.size();
            // Every level has the same name, so too_long ends up equal to part once the limit is
            // passed.
            if (too_long.isEmpty() && length >= PATH_MAX)
                too_long = part;
        }
        ::close(::openat(fd, "bottom.txt", O_WRONLY | O_CREAT, 0600));
        ::close(fd);
        // Packed while Locked is still closed; the mode is restored afterwards so the tree can be
        // cleaned up.
        r = run_zip(_files_under(photos), work + QStringLiteral("/Photos.zip"));
        ::chmod(QFile::encodeName(photos + QStringLiteral("/Locked")).constData(), 0700);
    }
    QCOMPARE(r.made, work + QStringLiteral("/Photos.zip"));
    QStringList errors = r.errors;
    // Sorted, so the comparison does not depend on which folder was met first.
    errors.sort();
    // Each unreadable folder is named by its own name plus the left-out note, with the text of its
    // errno.
    QCOMPARE(errors, (QStringList{"Locked: " + QString::fromLocal8Bit(std::strerror(EACCES)) + left_out,
                                  QString::fromLatin1(too_long) + ": " + QString::fromLocal8Bit(std::strerror(ENAMETOOLONG)) + left_out}));
    const JobResult back = run_unzip(work + QStringLiteral("/Photos.zip"), work + QStringLiteral("/back"));
    QVERIFY(back.errors.isEmpty());
    // Locked/b.txt and the deep bottom.txt are absent, while the files beside them still pack.
    QCOMPARE(tree_of(work + QStringLiteral("/back")),
             (QMap<QString, QByteArray>{{"Photos/a.txt", "a"}, {"Photos/Deep/near.txt", "near"}}));
}

void TestArchive::an_archive_that_cannot_be_created_names_its_path()
{
    const QString work = folder_for_other_user(sandbox_root(), QStringLiteral("read-only"));
    const QString zip = work + QStringLiteral("/shut/a.zip");
    JobResult r;
    {
        AsOtherUser user;
        QVERIFY(write_file(work + QStringLiteral("/shut/a.txt"), "a"));
        ::chmod(QFile::encodeName(work + QStringLiteral("/shut")).constData(), 0555);
        r = run_zip({{work + QStringLiteral("/shut/a.txt"), QStringLiteral("a.txt")}}, zip);
        ::chmod(QFile::encodeName(work + QStringLiteral("/shut")).constData(), 0755);
    }
    QCOMPARE(r.made, QString());
    // The single line names the full path of the archive that could not be created.
    QCOMPARE(r.errors, QStringList{QStringLiteral("Cannot create ") + zip + QStringLiteral(": ")
                                   + QString::fromLocal8Bit(std::strerror(EACCES))});
}

void TestArchive::empty_archives_and_long_comments_unpack()
{
    const QString root = fresh_dir(QStringLiteral("valid-odd"));
    const char* make = R"PY(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    pass
with zipfile.ZipFile(sys.argv[2], 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('inside.txt', 'behind the longest comment')
    # The longest comment, starting with what looks like an end record.
    z.comment = b'PK\x05\x06 is no end record here ' + b'c' * (65535 - 32)
)PY";
    const QString empty = root + QStringLiteral("/empty.zip");
    const QString commented = root + QStringLiteral("/commented.zip");
    QVERIFY(python(make, {empty, commented}));
    QString error;
    // The total of all entry sizes: 0 for the empty archive, and 26 for the one entry, which is
    // the length of "behind the longest comment".
    QCOMPARE(detail::ZipReader::total_size(empty, &error), std::optional<qint64>(0));
    QCOMPARE(detail::ZipReader::total_size(commented, &error), std::optional<qint64>(26));
    // The error output stays empty when both sizes are read.
    QCOMPARE(error, QString());

    const JobResult a = run_unzip(empty, root + QStringLiteral("/empty"));
    QCOMPARE(a.errors, QStringList());
    QCOMPARE(a.made, root + QStringLiteral("/empty"));
    // An empty archive still yields an empty target folder.
    QVERIFY(QFileInfo(a.made).isDir());
    QCOMPARE(QDir(a.made).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    const JobResult b = run_unzip(commented, root + QStringLiteral("/commented"));
    QCOMPARE(b.errors, QStringList());
    QCOMPARE(tree_of(b.made), (QMap<QString, QByteArray>{{"inside.txt", "behind the longest comment"}}));
}

void TestArchive::entries_sharing_their_data_are_refused()
{
    // One entry's data named three times in the directory: each name unpacks
    // the whole of it again (the shape of a non-recursive zip bomb).
    const QString root = fresh_dir(QStringLiteral("overlap"));
    const char* make = R"PY(
import io, struct, sys, zipfile
buf = io.BytesIO()
with zipfile.ZipFile(buf, 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('a.txt', b'\0' * (1 << 20))
b = bytearray(buf.getvalue())
eocd = b.rfind(b'PK\x05\x06')
size, offset = struct.unpack_from('<II', b, eocd + 12)
record = bytes(b[offset:offset + size])
directory = record
for name in (b'b.txt', b'c.txt'):
    r = bytearray(record)
    r[46:51] = name
    directory += bytes(r)
end = bytearray(b[eocd:])
struct.pack_into('<HHII', end, 8, 3, 3, len(directory), offset)
open(sys.argv[1], 'wb').write(bytes(b[:offset]) + directory + bytes(end))
)PY";
    const QString zip = root + QStringLiteral("/bomb.zip");
    QVERIFY(python(make, {zip}));
    // The overlap is found before anything is written: no target is reported and none exists.
    const JobResult r = run_unzip(zip, root + QStringLiteral("/bomb"));
    QCOMPARE(r.made, QString());
    QCOMPARE(r.errors, QStringList{QStringLiteral(
                           "The archive was not unpacked: the data of b.txt overlaps that of another entry, as in a zip bomb.")});
    QVERIFY(!QFileInfo::exists(root + QStringLiteral("/bomb")));
}

void TestArchive::an_archive_larger_than_the_disk_is_refused()
{
    // Mounting a tmpfs needs root; the test is skipped otherwise.
    if (!is_root())
        QSKIP("mounting a small disk needs root");
    const QString small = sandbox_root() + QStringLiteral("/small-disk");
    // A 4 MiB disk, while the archive holds 8 MiB once unpacked.
    SmallDisk disk(small, 4 * 1048576);
    if (!disk.mounted())
        QSKIP("cannot mount a tmpfs here");
    const QString zip = small + QStringLiteral("/zeros.zip");
    QVERIFY(python(R"PY(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('zeros.bin', b'\0' * (8 << 20))
)PY",
                   {zip}));
    // Eight MiB of zeros compresses to under 100000 bytes, so the archive itself fits on the small
    // disk.
    QVERIFY(QFileInfo(zip).size() < 100000);
    const JobResult r = run_unzip(zip, small + QStringLiteral("/zeros"));
    QCOMPARE(r.made, QString());
    QCOMPARE(r.errors.size(), 1);
    // 8 << 20 is 8388608 bytes, shown as "8.0 MB", so MB here means 1048576 bytes; the free space
    // follows and may vary.
    QVERIFY2(r.errors.first().startsWith(QStringLiteral(
                 "Not enough free space to unpack: the archive holds 8.0 MB and the disk has ")),
             qPrintable(r.errors.first()));
    // The refusal comes before unpacking, so no target is created.
    QVERIFY(!QFileInfo::exists(small + QStringLiteral("/zeros")));
}

// Cancel that arrives with the last block of a batch, while a large file is
// half read: the packer stops there instead of waiting for a next batch that
// never comes.
void TestArchive::cancel_between_batches_of_one_file_ends_the_packing()
{
    const QString dir = fresh_dir(QStringLiteral("cancel_batches"));
    const QString big = dir + QStringLiteral("/big.bin");
    QFile f(big);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // A file of exactly 12 chunks, so the packer reads it over several steps.
    QCOMPARE(f.write(random_bytes(12 * zip::CHUNK, 3)), 12 * zip::CHUNK);
    f.close();
    // Cancel on the first step and again partway through the file.
    for (const int stop_at : {1, 8}) {
        detail::ZipWriter writer;
        const QString zip_path = dir + QStringLiteral("/out%1.zip").arg(stop_at);
        QVERIFY(writer.create(zip_path));
        std::atomic<bool> cancel {false};
        int steps = 0;
        detail::PackHooks hooks;
        // The unused hooks are set to no-ops.
        hooks.file_started = [](const QString&) {};
        hooks.failed = [](const QString&) {};
        hooks.step = [&](qint64, const QString&) {
            // Sets cancel on exactly the stop_at-th step.
            if (++steps == stop_at)
                cancel = true;
        };
        std::atomic<bool> returned {false};
        // Packing runs on its own thread, so a packer that keeps waiting shows up as a timeout
        // rather than a hung test.
        std::thread packer([&] {
            writer.pack({ArchiveEntry(big, QStringLiteral("big.bin"))}, cancel, hooks);
            returned = true;
        });
        QTRY_VERIFY_WITH_TIMEOUT(returned.load(), 20000);
        packer.join();
        // No step may be reported after the one that set cancel.
        QCOMPARE(steps, stop_at);
        // finish is still called after a cancelled pack.
        writer.finish();
    }
}

CORVEL_TEST_MAIN(TestArchive)
#include "test_archive.moc"
