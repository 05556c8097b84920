// The freedesktop.org Trash of the Linux platform, on the home's disk and on
// another one: where items land, their names and their .trashinfo files.
#include "system/services.h"
#include "system/platform.h"
#include "system/xdg.h"
#include "testkit.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <QUuid>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace corvel;

namespace {

// The sandbox all items are made in; the Trash itself lives under the test home.
QString root() { return test::sandbox_root(); }
// The Trash root used while XDG_DATA_HOME is unset.
QString home_trash() { return test::home() + "/.local/share/Trash"; }
QString files_folder() { return home_trash() + "/files"; }

// lstat does not follow links, so a link counts as present even when its target is gone.
bool exists_no_follow(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// Keeps the sticky, setuid and setgid bits along with the permissions, and gives 0 for a missing
// path so a 0700 check fails instead of passing by accident.
mode_t mode_of(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Parsed content of one .trashinfo file; the fields are only filled when well_formed is true.
struct TrashInfo {
    QString path;  // Path= decoded
    QDateTime deleted;
    bool well_formed = false;
};

// A file that cannot be opened or is malformed yields well_formed false with an empty path and
// date.
TrashInfo read_info(const QString& file)
{
    QFile f(file);
    TrashInfo info;
    if (!f.open(QIODevice::ReadOnly))
        return info;
    // Splitting on '\n' gives exactly four pieces only when there are three lines and the file
    // ends in one newline, so an extra line, a missing final newline or a raw newline inside the
    // path all fail the check.
    const QList<QByteArray> lines = f.readAll().split('\n');
    info.well_formed = lines.size() == 4 && lines.at(0) == "[Trash Info]" && lines.at(1).startsWith("Path=")
        && lines.at(2).startsWith("DeletionDate=") && lines.at(3).isEmpty();
    if (info.well_formed) {
        // mid(5) skips "Path="; the percent-decoded bytes are turned into text the way file names
        // are.
        info.path = QFile::decodeName(QByteArray::fromPercentEncoding(lines.at(1).mid(5)));
        // mid(13) skips "DeletionDate="; the stamp carries no zone, so it is read as local time.
        info.deleted = QDateTime::fromString(QString::fromLatin1(lines.at(2).mid(13)), "yyyy-MM-dd'T'HH:mm:ss");
    }
    return info;
}

// Moves the items to the Trash: the failure line, if any, and where each
// item that went landed.
std::optional<QString> trash(const QStringList& items, QStringList* landed = nullptr)
{
    const TrashResult result = move_to_trash(items);
    if (landed) {
        // Cleared first, so it lists only the items moved by this call.
        landed->clear();
        for (const TrashedItem& item : result.moved)
            landed->append(item.trashed);
    }
    return result.failure;
}

}  // namespace

// The slots share one test home, so each picks item names no earlier slot has used.
class TestTrash : public QObject {
    Q_OBJECT
    LinuxPlatform _linux;
private Q_SLOTS:
    // Runs once before the first test slot.
    void initTestCase()
    {
        // Our own freedesktop.org Trash, on whatever system the tests run.
        set_platform(&_linux);
        // The home starts without .local/share.
        QVERIFY(!QFileInfo::exists(test::home() + "/.local"));
    }

    void first_item_makes_the_trash()
    {
        const QString item = root() + "/work/report.txt";
        QVERIFY(test::write_file(item, "data"));
        // Taken before the move because the original path is gone afterwards; the recorded device
        // and inode are then checked against what the move reports, along with the 4 bytes of
        // "data".
        struct stat was {};
        QCOMPARE(::lstat(QFile::encodeName(item).constData(), &was), 0);
        // One second back because the deletion date is stored without fractions of a second.
        const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
        const TrashResult result = move_to_trash({item});
        QCOMPARE(result.failure, std::nullopt);

        QVERIFY(!exists_no_follow(item));
        const QString landed = home_trash() + "/files/report.txt";
        // The call says where the item went and what it was.
        QCOMPARE(result.moved.size(), 1);
        QCOMPARE(result.moved.first(), (TrashedItem{item, landed, quint64(was.st_dev), quint64(was.st_ino), 4}));
        QVERIFY(QFileInfo(landed).isFile());
        // The platform's home_trash is the files folder, not the Trash root.
        QCOMPARE(_linux.home_trash(), files_folder());
        // The Trash root and both of its folders are made with mode 0700.
        for (const QString& made : {home_trash(), home_trash() + "/files", home_trash() + "/info"})
            QCOMPARE(mode_of(made), mode_t(0700));

        const TrashInfo info = read_info(home_trash() + "/info/report.txt.trashinfo");
        QVERIFY(info.well_formed);
        QCOMPARE(info.path, item);
        QVERIFY(info.deleted >= before && info.deleted <= QDateTime::currentDateTime());
        QCOMPARE(trash_info_for(landed), home_trash() + "/info/report.txt.trashinfo");
        QCOMPARE(trash_folder_for(item), files_folder());
    }

    // An info file is found only for an item sitting directly in the files folder of a recognized
    // Trash: the home one, .Trash-UID or .Trash/UID; it is files replaced by info, with the name
    // plus ".trashinfo" and any trailing slash dropped.
    void info_files_data()
    {
        QTest::addColumn<QString>("trashed");
        QTest::addColumn<QString>("info");
        const QString h = test::home() + "/.local/share/Trash";
        QTest::newRow("home Trash item") << h + "/files/a b.txt" << h + "/info/a b.txt.trashinfo";
        QTest::newRow("trailing slash") << h + "/files/dir/" << h + "/info/dir.trashinfo";
        QTest::newRow("inside a trashed folder") << h + "/files/dir/x" << "";
        QTest::newRow("the files folder") << h + "/files" << "";
        QTest::newRow("other disk") << "/mnt/usb/.Trash-1000/files/x" << "/mnt/usb/.Trash-1000/info/x.trashinfo";
        QTest::newRow("shared Trash") << "/mnt/usb/.Trash/1000/files/x" << "/mnt/usb/.Trash/1000/info/x.trashinfo";
        // A folder that happens to be called files is not a Trash, so nothing is found.
        QTest::newRow("any files folder") << "/home/me/project/files/x" << "";
        QTest::newRow("empty") << "" << "";
    }
    void info_files()
    {
        QFETCH(QString, trashed);
        QFETCH(QString, info);
        QCOMPARE(trash_info_for(trashed), info);
        // The Mac platform finds no info file for any path.
        QCOMPARE(MacPlatform().trash_info_for(trashed), QString());
    }

    // A taken name gets " N" from 2 upwards before its extension, split at the last dot; a dot
    // file has no extension, so the number goes at the end.
    void taken_names_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("landed");
        QTest::newRow("file") << "notes.txt" << QStringList{"notes.txt", "notes 2.txt", "notes 3.txt"};
        QTest::newRow("two dots") << "a.tar.gz" << QStringList{"a.tar.gz", "a.tar 2.gz", "a.tar 3.gz"};
        QTest::newRow("folder") << "photos" << QStringList{"photos", "photos 2", "photos 3"};
        QTest::newRow("dot file") << ".bashrc" << QStringList{".bashrc", ".bashrc 2", ".bashrc 3"};
    }
    void taken_names()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, landed);
        for (int i = 0; i < landed.size(); ++i) {
            // Each item is in its own folder (taken0, taken1, ...) so several items of the same
            // name can exist at once.
            const QString item = root() + "/taken" + QString::number(i) + "/" + name;
            // The folder row holds content, showing folders are numbered the same way.
            if (name == "photos")
                QVERIFY(QDir().mkpath(item + "/inside"));
            else
                QVERIFY(test::write_file(item, QByteArray::number(i)));
            QStringList went;
            QCOMPARE(trash({item}, &went), std::nullopt);
            const QString target = files_folder() + "/" + landed.at(i);
            QCOMPARE(went, QStringList{target});
            QVERIFY2(exists_no_follow(target), qPrintable(target));
            QCOMPARE(read_info(home_trash() + "/info/" + landed.at(i) + ".trashinfo").path, item);
        }
        if (name != "photos") {
            QFile first(files_folder() + "/" + landed.first());
            QVERIFY(first.open(QIODevice::ReadOnly));
            // The first item was written as "0", so a later item never replaced it.
            QCOMPARE(first.readAll(), QByteArray("0"));  // never overwritten
        }
    }

    // A name already in files/ counts as taken even when no info file goes with it.
    void name_held_without_info_is_skipped()
    {
        // A leftover in files/ without its info file keeps its name.
        QVERIFY(test::write_file(files_folder() + "/orphan.txt", "old"));
        const QString item = root() + "/o/orphan.txt";
        QVERIFY(test::write_file(item, "new"));
        QCOMPARE(trash({item}), std::nullopt);
        QVERIFY(QFileInfo::exists(files_folder() + "/orphan 2.txt"));
        // No record is made for the orphan's name either.
        QVERIFY(!QFileInfo::exists(home_trash() + "/info/orphan.txt.trashinfo"));
        QFile old(files_folder() + "/orphan.txt");
        QVERIFY(old.open(QIODevice::ReadOnly));
        QCOMPARE(old.readAll(), QByteArray("old"));
    }

    // Names land in the Trash unchanged; only the Path= line encodes them.
    void odd_names_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("blanks and brackets") << "My File (2) [x].txt";
        QTest::newRow("newline") << "two\nlines";
        QTest::newRow("non-ASCII") << QString::fromUtf8("Ünïcødé ファイル.txt");
        QTest::newRow("percent and hash") << "100% #1?.txt";
        QTest::newRow("leading dash") << "-rf";
        // 245 bytes plus ".trashinfo" is 255 bytes, the longest record name allowed.
        QTest::newRow("245 bytes") << QString(245, 'n');
    }
    void odd_names()
    {
        QFETCH(QString, name);
        const QString item = root() + "/odd dir/" + name;
        QVERIFY(test::write_file(item, "x"));
        QCOMPARE(trash({item}), std::nullopt);
        QVERIFY(exists_no_follow(files_folder() + "/" + name));
        const QString info_file = home_trash() + "/info/" + name + ".trashinfo";
        QCOMPARE(read_info(info_file).path, item);
        QFile raw(info_file);
        QVERIFY(raw.open(QIODevice::ReadOnly));
        const QByteArray text = raw.readAll();
        // Three lines, each ending in '\n'; a raw newline from the name would make four.
        QCOMPARE(text.count('\n'), 3);  // the newline of the name is encoded
        QVERIFY(!text.split('\n').at(1).contains(' '));
    }

    // A name that is not UTF-8 reaches the trash call as text, with U+FFFD
    // where its bytes were: the item is found by its bytes, its record keeps
    // them, and its Trash name is text that names it.
    void name_that_is_not_utf8()
    {
        const QByteArray folder = QFile::encodeName(root() + "/raw");
        QVERIFY(QDir().mkpath(QFile::decodeName(folder)));
        const QByteArray bytes = folder + "/bad\xff name.txt";
        // O_EXCL makes the test fail on a leftover file; the name is made from raw bytes, not from
        // text.
        const int fd = ::open(bytes.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        QVERIFY(fd >= 0);
        ::close(fd);
        const QString as_text = QFile::decodeName(bytes);
        QVERIFY(as_text.contains(QChar::ReplacementCharacter));

        QStringList landed;
        QCOMPARE(trash({as_text}, &landed), std::nullopt);
        struct stat st {};
        // The original byte path no longer exists, so the item was found by its bytes.
        QVERIFY(::lstat(bytes.constData(), &st) != 0);
        QCOMPARE(landed, QStringList{files_folder() + "/bad\uFFFD name.txt"});
        QVERIFY(exists_no_follow(landed.first()));
        QFile info(home_trash() + "/info/bad\uFFFD name.txt.trashinfo");
        QVERIFY(info.open(QIODevice::ReadOnly));
        // Path= holds the original bytes percent-encoded, with "/" left unescaped.
        QVERIFY(info.readAll().contains("Path=" + bytes.toPercentEncoding("/") + "\n"));
    }

    // Two names that read as the same text: which one was meant cannot be
    // told, so neither goes.
    void names_that_read_alike_are_left()
    {
        const QByteArray folder = QFile::encodeName(root() + "/alike");
        QVERIFY(QDir().mkpath(QFile::decodeName(folder)));
        // Both names carry a byte that is not valid UTF-8 in the same place, so both decode to the
        // same text.
        for (const QByteArray& name : {QByteArray("x\xfe.txt"), QByteArray("x\xff.txt")}) {
            const int fd = ::open((folder + '/' + name).constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
            QVERIFY(fd >= 0);
            ::close(fd);
        }
        const auto failure = trash({QFile::decodeName(folder) + "/x\uFFFD.txt"});
        QVERIFY(failure.has_value());
        // The failure line names the item by its decoded text.
        QVERIFY2(failure->startsWith("x\uFFFD.txt: "), qPrintable(*failure));
        struct stat st {};
        QCOMPARE(::lstat((folder + "/x\xfe.txt").constData(), &st), 0);
        QCOMPARE(::lstat((folder + "/x\xff.txt").constData(), &st), 0);
    }

    // A name too long for its record ("NAME.trashinfo" over 255 bytes) gets
    // a shorter name in the Trash; its record keeps the whole path.
    void long_names_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("first");   // its Trash name
        QTest::addColumn<QString>("second");  // another item of that name after it
        const QString stem245 = QString(245, 'm');
        QTest::newRow("250 bytes") << QString(246, 'a') + ".txt" << QString(241, 'a') + ".txt"
                                   << QString(239, 'a') + " 2.txt";
        QTest::newRow("255 bytes, no extension") << QString(255, 'b') << QString(245, 'b')
                                                 << QString(243, 'b') + " 2";
        QTest::newRow("fits as it is") << stem245 << stem245 << QString(243, 'm') + " 2";
        // Two-byte letters are cut whole.
        QTest::newRow("two-byte letters") << QString(125, QChar(0x00E9)) + ".md"
                                          << QString(121, QChar(0x00E9)) + ".md"
                                          << QString(120, QChar(0x00E9)) + " 2.md";
        // When the stem is too short to cut, the extension is cut: "x." + 250 e is 252 bytes,
        // becoming "x." + 243 e; "x 2." takes four bytes, leaving 241 e.
        QTest::newRow("long extension") << "x." + QString(250, 'e') << "x." + QString(243, 'e')
                                        << "x 2." + QString(241, 'e');
    }
    void long_names()
    {
        QFETCH(QString, name);
        QFETCH(QString, first);
        QFETCH(QString, second);
        QCOMPARE(xdg::trash_name(name, 1), first);
        QCOMPARE(xdg::trash_name(name, 2), second);
        // Checked in bytes, since that is what the file system limits.
        QVERIFY(QFile::encodeName(xdg::trash_name(name, 1)).size() <= 245);
        // Names over 255 bytes are only checked for their Trash name.
        if (QFile::encodeName(name).size() > 255)
            return;  // no such name on disk
        const QString item = root() + "/long/" + name;
        QVERIFY(test::write_file(item, "l"));
        QStringList landed;
        QCOMPARE(trash({item}, &landed), std::nullopt);
        QCOMPARE(landed, QStringList{files_folder() + "/" + first});
        QCOMPARE(read_info(home_trash() + "/info/" + first + ".trashinfo").path, item);
        QVERIFY(!exists_no_follow(item));
        // Removed so this row's files are gone from the Trash before the next row runs.
        QVERIFY(QFile::remove(landed.first()));
        QVERIFY(QFile::remove(home_trash() + "/info/" + first + ".trashinfo"));
    }

    // A failure is "NAME: reason", where NAME is the last path component and the reason is the
    // system's error text.
    void failures_data()
    {
        QTest::addColumn<QString>("item");
        QTest::addColumn<QString>("message");
        const QString dir = root() + "/fail";
        QTest::newRow("missing") << dir + "/gone.txt" << "gone.txt: No such file or directory";
        // The Trash's own files folder and the home itself are refused with "Invalid argument".
        QTest::newRow("the Trash itself") << home_trash() + "/files" << "files: Invalid argument";
        QTest::newRow("the home") << test::home() << "home: Invalid argument";
        QTest::newRow("empty") << "" << ": No such file or directory";
    }
    void failures()
    {
        QFETCH(QString, item);
        QFETCH(QString, message);
        // Made first so the "the Trash itself" row names a folder that exists.
        QVERIFY(QDir().mkpath(home_trash() + "/files"));
        // A missing info folder lists as empty, so the before and after lists still compare.
        const QStringList before = QDir(home_trash() + "/info").entryList(QDir::Files | QDir::Hidden);
        QCOMPARE(trash({item}), std::optional<QString>(message));
        // No claimed info file is left behind, and the item stays.
        QCOMPARE(QDir(home_trash() + "/info").entryList(QDir::Files | QDir::Hidden), before);
        QVERIFY(QFileInfo(test::home()).isDir());
    }

    // Items are moved in order and the call returns at the first failure: a has already gone, b is
    // missing, and c is never tried, with no undoing of a.
    void stops_at_the_first_failure()
    {
        const QString a = root() + "/several/a.txt";
        const QString c = root() + "/several/c.txt";
        QVERIFY(test::write_file(a, "a"));
        QVERIFY(test::write_file(c, "c"));
        const auto result = trash({a, root() + "/several/b.txt", c});
        QCOMPARE(result, std::optional<QString>("b.txt: No such file or directory"));
        QVERIFY(!QFileInfo::exists(a));
        QVERIFY(QFileInfo::exists(c));
    }

    void link_goes_not_its_target()
    {
        const QString target = root() + "/linked/folder";
        QVERIFY(test::write_file(target + "/keep.txt", "k"));
        const QString link = root() + "/linked/shortcut";
        QVERIFY(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()) == 0);
        // The link itself is moved, so the Trash holds a link and the target folder keeps its
        // content.
        QCOMPARE(trash({link}), std::nullopt);
        QVERIFY(QFileInfo(files_folder() + "/shortcut").isSymLink());
        QVERIFY(QFileInfo::exists(target + "/keep.txt"));
    }

    void data_home_elsewhere()
    {
        const QString data = root() + "/xdg-data";
        // Unset right after the call and before any check, since a failing check returns and would
        // leave it set for the slots that follow.
        qputenv("XDG_DATA_HOME", data.toUtf8());
        const QString item = root() + "/dh/file.txt";
        QVERIFY(test::write_file(item, "d"));
        const auto result = trash({item});
        qunsetenv("XDG_DATA_HOME");
        QCOMPARE(result, std::nullopt);
        QVERIFY(QFileInfo::exists(data + "/Trash/files/file.txt"));
        QCOMPARE(read_info(data + "/Trash/info/file.txt.trashinfo").path, item);
    }

    // The rules for a disk other than the home's, on a folder standing in for its top.
    void other_disk_rules_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("landed");  // below the top folder; empty when refused
        const QString uid = QString::number(::getuid());
        QTest::newRow("no shared Trash") << "" << ".Trash-" + uid + "/files/item.txt";
        QTest::newRow("sticky shared Trash") << "sticky" << ".Trash/" + uid + "/files/item.txt";
        QTest::newRow("shared Trash not sticky") << "plain" << ".Trash-" + uid + "/files/item.txt";
        QTest::newRow("shared Trash is a link") << "sticky-link" << ".Trash-" + uid + "/files/item.txt";
        QTest::newRow("our folder in the shared Trash is a file") << "sticky-file" << ".Trash-" + uid + "/files/item.txt";
        QTest::newRow("own Trash is a link") << "own-link" << "";
        QTest::newRow("own Trash is a file") << "own-file" << "";
    }
    void other_disk_rules()
    {
        QFETCH(QString, setup);
        QFETCH(QString, landed);
        // A fresh top folder per row, so no Trash from an earlier row is reused.
        const QString top = root() + "/disk-" + QUuid::createUuid().toString(QUuid::Id128);
        const QString uid = QString::number(::getuid());
        QVERIFY(QDir().mkpath(top + "/docs"));
        QVERIFY(QDir().mkpath(root() + "/elsewhere-trash"));
        const auto link = [](const QString& target, const QString& at) {
            return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(at).constData()) == 0;
        };
        if (setup == "sticky" || setup == "plain" || setup == "sticky-file") {
            QVERIFY(QDir().mkpath(top + "/.Trash"));
            // "plain" lacks the sticky bit (0777); the other two get 01777.
            QCOMPARE(::chmod(QFile::encodeName(top + "/.Trash").constData(), setup == "plain" ? 0777 : 01777), 0);
            if (setup == "sticky-file")
                QVERIFY(test::write_file(top + "/.Trash/" + uid, "x"));
        } else if (setup == "sticky-link") {
            QVERIFY(QDir().mkpath(root() + "/sticky-elsewhere"));
            QCOMPARE(::chmod(QFile::encodeName(root() + "/sticky-elsewhere").constData(), 01777), 0);
            QVERIFY(link(root() + "/sticky-elsewhere", top + "/.Trash"));
        } else if (setup == "own-link") {
            QVERIFY(link(root() + "/elsewhere-trash", top + "/.Trash-" + uid));
        } else if (setup == "own-file") {
            QVERIFY(test::write_file(top + "/.Trash-" + uid, "not a folder"));
        }
        const QString item = top + "/docs/item.txt";
        QVERIFY(test::write_file(item, "i"));
        const xdg::TrashAttempt result = xdg::trash_on_disk(item, top);
        if (landed.isEmpty()) {
            QVERIFY(result.failure.has_value());
            QVERIFY2(result.failure->startsWith("item.txt: "), qPrintable(*result.failure));
            QVERIFY(!result.item);
            QVERIFY(QFileInfo::exists(item));
            // Nothing was written through the link into its target.
            QVERIFY(QDir(root() + "/elsewhere-trash").isEmpty());
            return;
        }
        QCOMPARE(result.failure, std::nullopt);
        QVERIFY(result.item);
        QCOMPARE(result.item->trashed, top + "/" + landed);
        QVERIFY(QFileInfo::exists(top + "/" + landed));
        // The Trash root is the landed path up to "/files/": top/.Trash/UID or top/.Trash-UID.
        const QString trash_root = top + "/" + landed.left(landed.indexOf("/files/"));
        QCOMPARE(mode_of(trash_root), mode_t(0700));
        // Path= is relative to the disk's top folder there.
        const TrashInfo info = read_info(trash_root + "/info/item.txt.trashinfo");
        QVERIFY(info.well_formed);
        QCOMPARE(info.path, QString("docs/item.txt"));
    }

    // Runs only where /dev/shm is a writable file system other than the home's.
    void other_filesystem()
    {
        const QString shm = "/dev/shm";
        if (!QFileInfo(shm).isDir() || same_disk(shm, test::home()) || !QFileInfo(shm).isWritable())
            QSKIP("/dev/shm is not a separate writable file system here");
        const QString dir = shm + "/corvel-trash-test-" + QUuid::createUuid().toString(QUuid::Id128);
        const QString item = dir + "/memo [draft].txt";
        QVERIFY(test::write_file(item, "m"));
        const QString files = trash_folder_for(item);
        QVERIFY2(files.startsWith(shm + "/.Trash"), qPrintable(files));
        // Dropping "/files" (6 characters) gives the Trash root.
        const QString trash_root = files.left(files.size() - 6);
        // Remembered so the cleanup removes only Trash folders this test made.
        const bool made_here = !QFileInfo::exists(trash_root);
        QVERIFY(files.endsWith("/files"));

        const auto result = trash({item});
        const QString landed = files + "/memo [draft].txt";
        // size - 5 keeps the slash after the root, so "info/" follows it.
        QString info_file = files.left(files.size() - 5) + "info/memo [draft].txt.trashinfo";
        const bool moved = QFileInfo::exists(landed);
        const TrashInfo info = read_info(info_file);
        // Cleanup comes before the checks, since a failing check returns and would leave files in
        // /dev/shm.
        QFile::remove(landed);
        QFile::remove(info_file);
        QDir(dir).removeRecursively();
        if (made_here) {
            QDir().rmdir(trash_root + "/files");
            QDir().rmdir(trash_root + "/info");
            QDir().rmdir(trash_root);
        }
        QCOMPARE(result, std::nullopt);
        QVERIFY(moved);
        // Path= is relative to /dev/shm: mid drops "/dev/shm/".
        QCOMPARE(info.path, item.mid(shm.size() + 1));
        // The item did not go to the home Trash.
        QVERIFY(!QFileInfo::exists(files_folder() + "/memo [draft].txt"));
    }
};

CORVEL_TEST_MAIN(TestTrash)
#include "test_trash.moc"
