// Disks, mount tables, network and cloud locations, the Trash place, cloud
// placeholders and folder sizes.
#include "system/launcher.h"
#include "system/paths.h"
#include "system/platform.h"
#include "system/services.h"
#include "testkit.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

#include <fcntl.h>
#include <vector>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace corvel;

// Registers FolderSize so it can be used as a QTest data column in folder_size_stops_and_fails.
Q_DECLARE_METATYPE(FolderSize)

namespace {

QString root() { return test::sandbox_root(); }

// symlink does not require the target to exist, so broken links and links that loop can be built
// with it.
bool make_link(const QString& target, const QString& link)
{
    return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()) == 0;
}

// A mountinfo line for a mount of `type` at `point` (blanks written as \040).
QByteArray mountinfo_line(int id, const QString& point, const QString& type, const QString& source)
{
    // mountinfo writes a blank in a mount point as octal \040. Only blanks are escaped here, which
    // is all the test paths need.
    QByteArray p = QFile::encodeName(point);
    p.replace(" ", "\\040");
    // Example: id 2, point "/n/my share", type nfs and source srv:/a give "2 1 0:2 /
    // /n/my\040share rw,relatime shared:1 - nfs srv:/a rw".
    return QByteArray::number(id) + " 1 0:" + QByteArray::number(id) + " / " + p
        + " rw,relatime shared:1 - " + type.toUtf8() + " " + source.toUtf8() + " rw\n";
}

// Installs a platform for the length of a test.
struct PlatformScope {
    // The destructor sets nullptr again, so a failed check that returns early still clears the
    // platform before the next test.
    explicit PlatformScope(Platform* p) { set_platform(p); }
    ~PlatformScope() { set_platform(nullptr); }
};
// The same scope guard for the launcher. set_launcher(nullptr) brings the ProcessLauncher back.
struct LauncherScope {
    explicit LauncherScope(Launcher* l) { set_launcher(l); }
    ~LauncherScope() { set_launcher(nullptr); }
};

}  // namespace

// Tests of mount-table parsing, network and cloud location lists, Trash places, placeholder
// detection, volume lists and folder sizes. They run against files built in the test sandbox and
// against platform objects given fake tables.
class TestLocations : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void parse_mount_output_data()
    {
        // Each line reads source " on " point " (" options ")". The rows show that the point runs
        // up to the last " (", so brackets inside it survive. Lines without " on " or without a
        // closing bracket are dropped. A line with ")" but no " (" gives an empty point and no
        // options.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<MountRow>>("rows");
        QTest::newRow("smb share") << "//server/share on /Volumes/share (smbfs, nodev, nosuid, mounted by me)"
                                   << QList<MountRow>{{"//server/share", "/Volumes/share",
                                                       {"smbfs", "nodev", "nosuid", "mounted by me"}}};
        QTest::newRow("blanks and brackets in the point")
            << "/dev/disk4s1 on /Volumes/My Disk (2) (apfs, local, nodev)"
            << QList<MountRow>{{"/dev/disk4s1", "/Volumes/My Disk (2)", {"apfs", "local", "nodev"}}};
        QTest::newRow("no closing bracket") << "/dev/disk1 on / (apfs, local" << QList<MountRow>{};
        QTest::newRow("no on") << "/dev/disk1 at / (apfs)" << QList<MountRow>{};
        QTest::newRow("no options gives an empty point") << "weird on nothing)"
                                                         << QList<MountRow>{{"weird", "", {}}};
        QTest::newRow("several lines, blank and junk between")
            << "/dev/disk3s1s1 on / (apfs, sealed, local, read-only, journaled)\n\njunk\n"
               "devfs on /dev (devfs, local, nobrowse)\n"
            << QList<MountRow>{{"/dev/disk3s1s1", "/", {"apfs", "sealed", "local", "read-only", "journaled"}},
                               {"devfs", "/dev", {"devfs", "local", "nobrowse"}}};
        QTest::newRow("empty") << "" << QList<MountRow>{};
    }
    void parse_mount_output()
    {
        QFETCH(QString, text);
        QFETCH(QList<MountRow>, rows);
        QCOMPARE(corvel::parse_mount_output(text), rows);
    }

    void parse_mountinfo()
    {
        // Line three writes a backslash as \134. The fourth line lacks the " - " separator, and
        // the fifth has a relative mount point.
        const QByteArray text =
            "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw,errors=remount-ro\n"
            "40 22 0:35 / /media/me/USB\\040Stick rw,nosuid master:3 shared:4 - vfat /dev/sdb1 rw\n"
            "41 22 0:36 / /mnt/back\\134slash rw - nfs4 server:/export rw\n"
            "broken line without separator\n"
            "42 22 0:37 / relative rw - tmpfs tmpfs rw\n";
        const QList<MountRow> rows = corvel::parse_mountinfo(text);
        // Only three rows remain: the line with no separator and the one with a relative point are
        // left out.
        QCOMPARE(rows.size(), 3);
        // The options start with the file system type and continue with the mount's own options.
        // The options after the source, such as errors=remount-ro, are not included.
        QCOMPARE(rows.at(0), (MountRow{"/dev/sda1", "/", {"ext4", "rw", "relatime"}}));
        QCOMPARE(rows.at(1), (MountRow{"/dev/sdb1", "/media/me/USB Stick", {"vfat", "rw", "nosuid"}}));
        QCOMPARE(rows.at(2).mount_point, QString("/mnt/back\\slash"));
        QCOMPARE(rows.at(2).options.first(), QString("nfs4"));
    }

    void pretty_data()
    {
        // The expected labels put a blank before each capital letter that is not at the start, and
        // turn the first hyphen with text before it into " - ". Later hyphens stay. Examples:
        // "MyNAS" gives "My N A S", "-x" is left alone, and "Box-a-b" gives "Box - a-b".
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("label");
        QTest::newRow("account") << "GoogleDrive-work" << "Google Drive - work";
        QTest::newRow("OneDrive") << "OneDrive-Personal" << "One Drive - Personal";
        QTest::newRow("plain") << "Dropbox" << "Dropbox";
        QTest::newRow("lower") << "share" << "share";
        QTest::newRow("capitals") << "MyNAS" << "My N A S";
        QTest::newRow("hyphen") << "My-Share" << "My - Share";
        QTest::newRow("only tail") << "-x" << "-x";
        QTest::newRow("empty") << "" << "";
        QTest::newRow("non-ASCII") << QString::fromUtf8("ÜberDrive-ç") << QString::fromUtf8("Über Drive - ç");
        QTest::newRow("two hyphens") << "Box-a-b" << "Box - a-b";
    }
    void pretty()
    {
        QFETCH(QString, name);
        QFETCH(QString, label);
        QCOMPARE(corvel::_pretty(name), label);
    }

    void network_locations_linux()
    {
        const QString net = root() + "/net";
        QVERIFY(QDir().mkpath(net + "/share"));
        QVERIFY(QDir().mkpath(net + "/My-Share"));
        QVERIFY(QDir().mkpath(net + "/local"));
        const QString cloud = CLOUD_STORAGE();
        QVERIFY(QDir().mkpath(cloud + "/GoogleDrive-work"));
        QVERIFY(QDir().mkpath(cloud + "/Dropbox"));
        QVERIFY(QDir().mkpath(root() + "/elsewhere/box"));
        // Box in the cloud folder is a link to a folder elsewhere. It is still listed, under the
        // link's path.
        QVERIFY(make_link(root() + "/elsewhere/box", cloud + "/Box"));
        // A plain file in the cloud folder is not listed.
        QVERIFY(test::write_file(cloud + "/notes.txt", "x"));
        QVERIFY(QDir().mkpath(ICLOUD()));

        const QString info = root() + "/mountinfo";
        // Of these rows only the nfs and cifs shares are expected in the list, and the repeated
        // share row appears once. The local ext4 mount is absent, and so is the sshfs row whose
        // folder was never made.
        QVERIFY(test::write_file(info, mountinfo_line(1, "/", "ext4", "/dev/sda1")
                                           + mountinfo_line(2, net + "/share", "nfs", "srv:/a")
                                           + mountinfo_line(3, net + "/My-Share", "cifs", "//srv/b")
                                           + mountinfo_line(4, net + "/local", "ext4", "/dev/sdb1")
                                           + mountinfo_line(5, net + "/missing", "sshfs", "me@h:")
                                           + mountinfo_line(6, net + "/share", "nfs", "srv:/a")));
        // The platform reads its mount table from the file written above instead of the live one.
        LinuxPlatform linux(LinuxPlatform::Places{info, {}, {}});
        PlatformScope scope(&linux);

        // The expected order is the network mounts in table order, then the cloud folders Box,
        // Dropbox and Google Drive with names passed through _pretty, then iCloud Drive.
        const QList<LocationRow> expected{
            {"share", net + "/share"},
            {"My - Share", net + "/My-Share"},
            {"Box", cloud + "/Box"},
            {"Dropbox", cloud + "/Dropbox"},
            {"Google Drive - work", cloud + "/GoogleDrive-work"},
            {"iCloud Drive", ICLOUD()},
        };
        QCOMPARE(network_locations(), expected);

        // is_network_path reads the roots cached by refresh_network_roots, so the refresh has to
        // come after the platform is installed.
        refresh_network_roots();
        QVERIFY(is_network_path(net + "/share/a/b.txt"));
        QVERIFY(is_network_path(net + "/shared"));  // on text only
        QVERIFY(is_network_path(ICLOUD() + "/doc.pages"));
        QVERIFY(!is_network_path(net + "/local/x"));
        QVERIFY(!is_network_path(""));

        // The cache holds until refreshed.
        QVERIFY(test::write_file(info, mountinfo_line(1, "/", "ext4", "/dev/sda1")));
        QVERIFY(is_network_path(net + "/share/x"));
        refresh_network_roots();
        // After the refresh from the one-line table the share no longer counts. The cloud folder
        // still does, because it does not come from the mount table.
        QVERIFY(!is_network_path(net + "/share/x"));
        QVERIFY(is_network_path(cloud + "/Dropbox/x"));
    }

    void network_locations_mac()
    {
        const QString vol = root() + "/macvol";
        QVERIFY(QDir().mkpath(vol + "/share"));
        QVERIFY(QDir().mkpath(vol + "/Hidden"));
        QVERIFY(QDir().mkpath(vol + "/Disk"));
        FakeLauncher fake;
        RunResult mount;
        mount.started = mount.finished = true;
        mount.exit_code = 1;  // the status is not looked at
        // Of the mounts under vol only the smbfs share without nobrowse is expected as a network
        // location. The nobrowse share and the local apfs disk are not.
        mount.output = QString("/dev/disk3s1s1 on / (apfs, sealed, local, read-only, journaled)\n"
                               "devfs on /dev (devfs, nobrowse)\n"
                               "/dev/disk3s5 on /System/Volumes/Data (apfs, journaled)\n"
                               "//me@nas/share on " + vol + "/share (smbfs, nodev, nosuid, mounted by me)\n"
                               "//me@nas/h on " + vol + "/Hidden (smbfs, nobrowse)\n"
                               "/dev/disk5 on " + vol + "/Disk (apfs, local, nodev)\n")
                           .toUtf8();
        fake.answers.append({"/sbin/mount", mount});
        LauncherScope launcher_scope(&fake);
        MacPlatform mac;
        PlatformScope scope(&mac);

        const QList<LocationRow> rows = network_locations();
        QCOMPARE(rows.value(0), (LocationRow{"share", vol + "/share"}));
        // The platform's first call must be /sbin/mount with no arguments and no folder.
        QCOMPARE(fake.calls.first(), (FakeLauncher::Call{"/sbin/mount", {}, {}, 5000, false}));
        // Any row under vol other than the share fails, and its path is given as the message.
        for (const LocationRow& r : rows)
            QVERIFY2(!r.path.startsWith(vol) || r.path == vol + "/share", qPrintable(r.path));

        // A mount program that does not finish gives no network disks.
        fake.answers.clear();
        QCOMPARE(_mount_table(), QList<MountRow>{});
    }

    void trash_place_data()
    {
        // XDG_DATA_HOME is used only when it is absolute; when empty or relative the test expects
        // ~/.local/share. A trailing slash makes no double slash: "/srv/data/" gives
        // "/srv/data/Trash/files".
        QTest::addColumn<QString>("data_home");
        QTest::addColumn<QString>("trash");
        const QString h = test::home();
        QTest::newRow("unset") << "" << h + "/.local/share/Trash/files";
        QTest::newRow("absolute") << "/srv/data/" << "/srv/data/Trash/files";
        QTest::newRow("relative is ignored") << "data" << h + "/.local/share/Trash/files";
    }
    void trash_place()
    {
        QFETCH(QString, data_home);
        QFETCH(QString, trash);
        qputenv("XDG_DATA_HOME", data_home.toUtf8());
        const QString got = LinuxPlatform().home_trash();
        // The variable is unset before the comparison, so a failing row cannot leave it set for
        // later tests.
        qunsetenv("XDG_DATA_HOME");
        QCOMPARE(got, trash);
        // The Mac Trash is ~/.Trash whatever the variable holds.
        QCOMPARE(MacPlatform().home_trash(), test::home() + "/.Trash");
    }

    void in_trash_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("inside");
        // '..' is resolved before comparing, and the Trash must match whole path components, so
        // "files-old" is outside. Only the files folder counts, not info. A relative path is taken
        // against the working folder.
        const QString t = test::home() + "/.local/share/Trash/files";
        QTest::newRow("the Trash itself") << t << true;
        QTest::newRow("an item") << t + "/a.txt" << true;
        QTest::newRow("deep, trailing slash") << t + "/d/e/" << true;
        QTest::newRow("dot-dot into it") << test::home() + "/x/../.local/share/Trash/files/a" << true;
        QTest::newRow("sibling sharing the text") << t + "-old/a" << false;
        QTest::newRow("another disk's Trash") << "/Volumes/Disk/.Trashes/501/a" << false;
        QTest::newRow("info folder") << test::home() + "/.local/share/Trash/info/a.trashinfo" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("relative to the working folder") << "home/.local/share/Trash/files/a" << true;
    }
    void in_trash()
    {
        QFETCH(QString, path);
        QFETCH(bool, inside);
#ifdef Q_OS_MACOS
        QSKIP("these rows give the freedesktop.org Trash");
#endif
        // This guards the rows, which assume TRASH() is the freedesktop.org place under the test
        // home.
        QCOMPARE(TRASH(), test::home() + "/.local/share/Trash/files");
        QCOMPARE(corvel::in_trash(path), inside);
    }

    void is_dataless()
    {
        const QString dir = root() + "/dataless";
        QVERIFY(QDir().mkpath(dir));
        QVERIFY(test::write_file(dir + "/empty"));
        QVERIFY(test::write_file(dir + "/full", QByteArray(5000, 'x')));
        const QString sparse = dir + "/sparse";
        const int fd = ::open(QFile::encodeName(sparse).constData(), O_WRONLY | O_CREAT, 0600);
        QVERIFY(fd >= 0);
        // Truncating to 10 bytes gives a file that has a size but no blocks on file systems that
        // allocate lazily. The QSKIP below covers the rest.
        QCOMPARE(::ftruncate(fd, 10), 0);
        ::close(fd);
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(sparse).constData(), &st), 0);
        if (st.st_blocks != 0)
            QSKIP("this file system allocates blocks for a truncated file");
        QVERIFY(make_link(sparse, dir + "/link"));

        // Dataless means a non-zero size with zero blocks. The sparse file is dataless. The empty
        // file (size 0) and the full file (blocks allocated) are not.
        QVERIFY(corvel::is_dataless(sparse));
        QVERIFY(!corvel::is_dataless(dir + "/empty"));
        QVERIFY(!corvel::is_dataless(dir + "/full"));
        QVERIFY(!corvel::is_dataless(dir + "/link"));  // the link itself, which holds no data
        QVERIFY(!corvel::is_dataless(dir + "/missing"));
        // Folders, missing paths and empty text all answer false.
        QVERIFY(!corvel::is_dataless(dir));
        QVERIFY(!corvel::is_dataless(""));
        // MacPlatform gives the same answers for the same files.
        QVERIFY(MacPlatform().is_dataless(sparse));
        QVERIFY(!MacPlatform().is_dataless(dir + "/link"));
    }

    void volumes_linux()
    {
        const QString media = root() + "/media/me";
        const QString mnt = root() + "/mnt";
        for (const QString& d : {media + "/USB Stick", media + "/.hidden", mnt + "/b", mnt + "/a",
                                 mnt + "/deep/x", mnt + "/unmounted", root() + "/target"})
            QVERIFY(QDir().mkpath(d));
        QVERIFY(make_link(root() + "/target", mnt + "/link"));
        const QString info = root() + "/mountinfo-vol";
        QVERIFY(test::write_file(info, mountinfo_line(1, "/", "ext4", "/dev/sda1")
                                           + mountinfo_line(2, mnt + "/b", "ext4", "/dev/sdc1")
                                           + mountinfo_line(3, media + "/USB Stick", "vfat", "/dev/sdb1")
                                           + mountinfo_line(4, media + "/.hidden", "vfat", "/dev/sdd1")
                                           + mountinfo_line(5, mnt + "/a", "ext4", "/dev/sde1")
                                           + mountinfo_line(6, mnt + "/deep/x", "ext4", "/dev/sdf1")
                                           + mountinfo_line(7, mnt + "/link", "ext4", "/dev/sdg1")
                                           + mountinfo_line(8, mnt + "/gone", "ext4", "/dev/sdh1")));
        // The first field is the table file and the third lists the media and mnt folders.
        LinuxPlatform linux(LinuxPlatform::Places{info, {}, {media, mnt}});
        PlatformScope scope(&linux);
        const QList<LocationRow> expected{
            {"File System", "/"}, {"USB Stick", media + "/USB Stick"}, {"a", mnt + "/a"}, {"b", mnt + "/b"}};
        QCOMPARE(volumes(), expected);

        LinuxPlatform no_table(LinuxPlatform::Places{root() + "/no-such-file", {}, {media, mnt}});
        // When the table cannot be read, only the root entry remains.
        QCOMPARE(no_table.volumes(), (QList<LocationRow>{{"File System", "/"}}));
    }

    void volumes_mac()
    {
        const QString vol = root() + "/Volumes";
        for (const QString& d : {vol + "/Zed", vol + "/Backup", vol + "/.hidden",
                                 vol + "/com.apple.TimeMachine.localsnapshots", vol + "/disk (2)"})
            QVERIFY(QDir().mkpath(d));
        // A link to "/" inside the volumes folder becomes the first entry, under the link's name.
        QVERIFY(make_link("/", vol + "/Macintosh HD"));
        QVERIFY(test::write_file(vol + "/file.txt"));
        // Hidden entries, the Time Machine snapshot folder and plain files are left out. The rest
        // come as Backup, Zed, disk (2).
        const QList<LocationRow> expected{{"Macintosh HD", "/"},
                                          {"Backup", vol + "/Backup"},
                                          {"Zed", vol + "/Zed"},
                                          {"disk (2)", vol + "/disk (2)"}};
        QCOMPARE(MacPlatform(MacPlatform::Places{vol}).volumes(), expected);
        // With no volumes folder at all, only the root entry remains.
        QCOMPARE(MacPlatform(MacPlatform::Places{root() + "/none"}).volumes(),
                 (QList<LocationRow>{{"Macintosh HD", "/"}}));
    }

    void folder_size()
    {
        const QString top = root() + "/sizes";
        QVERIFY(test::write_file(top + "/a.bin", QByteArray(100, 'a')));
        QVERIFY(test::write_file(top + "/.hidden", QByteArray(7, 'h')));
        QVERIFY(test::write_file(top + "/sub/b.bin", QByteArray(1000, 'b')));
        QVERIFY(test::write_file(top + "/sub/deeper/c", QByteArray(10, 'c')));
        QVERIFY(test::write_file(top + "/odd/name with\nnewline [x]", QByteArray(3, 'n')));
        // 127 two-byte characters give a 254-byte name, just under the usual 255-byte limit.
        QVERIFY(test::write_file(top + "/odd/" + QString(255, QChar(u'é')).left(127), QByteArray(4, 'e')));
        // 255 one-byte characters, exactly that limit.
        QVERIFY(test::write_file(top + "/odd/" + QString(255, 'z'), QByteArray(5, 'z')));
        QVERIFY(QDir().mkpath(top + "/empty"));
        QVERIFY(QDir().mkpath(root() + "/outside/big"));
        QVERIFY(test::write_file(root() + "/outside/big/f", QByteArray(50000, 'x')));
        const QString folder_target = root() + "/outside/big";
        const QString file_target = root() + "/outside/big/f";
        QVERIFY(make_link(folder_target, top + "/to-folder"));  // a folder, not entered
        QVERIFY(make_link(file_target, top + "/to-file"));      // a file of the link's own size
        // A broken link and two links that point at each other count as files of their own size.
        QVERIFY(make_link(root() + "/nowhere", top + "/broken"));
        QVERIFY(make_link(top + "/loop2", top + "/loop1"));
        QVERIFY(make_link(top + "/loop1", top + "/loop2"));

        // A link's size is the length of its target text, as lstat reports it. Four such links
        // count here; the link to a folder adds no bytes.
        const qint64 links = file_target.toUtf8().size() + (root() + "/nowhere").toUtf8().size()
            + (top + "/loop2").toUtf8().size() + (top + "/loop1").toUtf8().size();
        // The 11 files are the seven regular files plus four links. The 5 folders are sub,
        // sub/deeper, odd, empty and the to-folder link, which is counted but not entered. The top
        // folder itself is not counted.
        const FolderSize expected{100 + 7 + 1000 + 10 + 3 + 4 + 5 + links, 11, 5};
        QCOMPARE(corvel::folder_size(top), expected);

        // The folder given may itself be a link; links below it never are entered.
        QVERIFY(make_link(top, root() + "/sizes-link"));
        // The same totals come back when the top is reached through a link.
        QCOMPARE(corvel::folder_size(root() + "/sizes-link"), expected);
    }

    void folder_size_stops_and_fails_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<int>("stop_after");
        QTest::addColumn<FolderSize>("expected");
        const QString top = root() + "/stops";
        // Reading the expected rows, stop is asked before each folder is read. With 0 nothing is
        // read.
        QTest::newRow("stop at once") << top << 0 << FolderSize{};
        // With 1 the top folder is read (f gives 1 byte and one file, x and y two folders), and
        // the walk stops before entering x.
        QTest::newRow("stop after the top folder") << top << 1 << FolderSize{1, 1, 2};
        // -1 never stops. Missing paths, a file given as the folder and empty text all give zeros.
        QTest::newRow("missing") << top + "/nope" << -1 << FolderSize{};
        QTest::newRow("a file") << top + "/f" << -1 << FolderSize{};
        QTest::newRow("empty path") << "" << -1 << FolderSize{};
    }
    void folder_size_stops_and_fails()
    {
        QFETCH(QString, folder);
        QFETCH(int, stop_after);
        QFETCH(FolderSize, expected);
        const QString top = root() + "/stops";
        QVERIFY(test::write_file(top + "/f", "1"));
        QVERIFY(test::write_file(top + "/x/g", "22"));
        QVERIFY(test::write_file(top + "/y/h", "333"));
        int calls = 0;
        // calls counts the questions asked; stop says yes once calls reaches stop_after.
        const auto stop = [&] { return stop_after >= 0 && calls++ >= stop_after; };
        QCOMPARE(corvel::folder_size(folder, stop), expected);
    }

    void folder_size_skips_unreadable()
    {
        const QString top = root() + "/locked";
        QVERIFY(test::write_file(top + "/open/a", "12"));
        QVERIFY(test::write_file(top + "/shut/b", "123"));
        // Mode 0 makes shut unreadable for non-root. The expected {2, 1, 2} is a's 2 bytes, one
        // file, and open and shut as folders, while b inside shut is not counted.
        QVERIFY(::chmod(QFile::encodeName(top + "/shut").constData(), 0) == 0);
        FolderSize got;
        if (::geteuid() != 0) {
            got = corvel::folder_size(top);
        } else {
            // Root reads every folder: count as an ordinary user in a child process.
            const QByteArray sandbox = QFile::encodeName(root());
            // 0711 lets the non-root child pass through the sandbox to top. It is set back to 0700
            // below.
            QCOMPARE(::chmod(sandbox.constData(), 0711), 0);
            int fds[2];
            QCOMPARE(::pipe(fds), 0);
            const pid_t pid = ::fork();
            if (pid == 0) {
                ::close(fds[0]);
                FolderSize child;
                // If the switch to id 65534 fails, child stays zero, and the comparison below
                // fails instead of counting with root's rights.
                if (::setgid(65534) == 0 && ::setuid(65534) == 0)
                    child = corvel::folder_size(top);
                const qint64 out[3] = {child.bytes, child.files, child.folders};
                (void)!::write(fds[1], out, sizeof out);
                ::_exit(0);
            }
            ::close(fds[1]);
            qint64 in[3] = {-1, -1, -1};
            // -1 stays if the child wrote nothing, and n checks that all three values were read.
            const ssize_t n = ::read(fds[0], in, sizeof in);
            ::close(fds[0]);
            ::waitpid(pid, nullptr, 0);
            ::chmod(sandbox.constData(), 0700);
            QCOMPARE(n, ssize_t(sizeof in));
            got = {in[0], in[1], in[2]};
        }
        ::chmod(QFile::encodeName(top + "/shut").constData(), 0700);
        QCOMPARE(got, (FolderSize{2, 1, 2}));
    }

    void folder_size_deep_tree()
    {
        // Deeper than PATH_MAX: the walk must neither recurse on the stack nor crash.
        QString path = root() + "/deep";
        QVERIFY(QDir().mkpath(path));
        // mkdirat and openat step down through handles, so no call ever takes the full path, which
        // grows longer than PATH_MAX.
        const int fd0 = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY);
        QVERIFY(fd0 >= 0);
        int fd = fd0;
        const int depth = 400;  // 400 * 20 bytes > PATH_MAX
        for (int i = 0; i < depth; ++i) {
            const char* name = "a-long-folder-name-x";
            QCOMPARE(::mkdirat(fd, name, 0700), 0);
            const int next = ::openat(fd, name, O_RDONLY | O_DIRECTORY);
            QVERIFY(next >= 0);
            if (fd != fd0)
                ::close(fd);
            fd = next;
        }
        ::close(fd);
        ::close(fd0);
        const FolderSize got = corvel::folder_size(path);
        // Take the chain down again from the bottom up, as QTemporaryDir cannot.
        std::vector<int> fds{::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY)};
        for (int i = 0; i < depth - 1; ++i)
            fds.push_back(::openat(fds.back(), "a-long-folder-name-x", O_RDONLY | O_DIRECTORY));
        // Folders are removed deepest first, because unlinkat with AT_REMOVEDIR needs each one
        // empty.
        for (int i = depth - 1; i >= 0; --i) {
            ::unlinkat(fds[i], "a-long-folder-name-x", AT_REMOVEDIR);
            ::close(fds[i]);
        }
        // 400 folders with no files or bytes; the top is not counted.
        QCOMPARE(got, (FolderSize{0, 0, depth}));
    }

    // Odd names never break a function: each gives its plain answer.
    void bad_input_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("blanks") << "  two  blanks  ";
        QTest::newRow("brackets") << "a (1) [2] {3}.txt";
        QTest::newRow("newline") << "line\nbreak.txt";
        QTest::newRow("non-ASCII") << QString::fromUtf8("Grüße ✓ 日本.txt");
        QTest::newRow("255 bytes") << QString(127, QChar(u'é')) + "x";
        QTest::newRow("shell text") << "$(rm -rf ~); `id` | x & y.txt";
        QTest::newRow("leading dash") << "-n";
    }
    void bad_input()
    {
        QFETCH(QString, name);
        // Each row gets its own folder, named after the data tag, so that unique_name and
        // folder_size see exactly one file.
        const QString dir = root() + "/bad/" + QString::fromLatin1(QTest::currentDataTag());
        const QString file = dir + "/" + name;
        QVERIFY(test::write_file(file, "12345"));
        QVERIFY(!corvel::is_dataless(file));
        QVERIFY(!corvel::in_trash(file));
        QVERIFY(same_disk(file, root()));
        QVERIFY(free_space(file).second > 0);
        QCOMPARE(trash_folder_for(file), TRASH());
        QCOMPARE(corvel::folder_size(dir), (FolderSize{5, 1, 0}));
        const NameParts parts = split_name(name);
        // Since the name is taken, unique_name puts " (2)" between the stem and the extension.
        QCOMPARE(unique_name(dir, name), parts.stem + " (2)" + parts.ext);
        // These two calls only have to return on such names; their results are not checked.
        content_type(file);
        applications_for(file);

        const QString missing = dir + "/missing " + name;
        QVERIFY(!corvel::is_dataless(missing));
        // A path that does not exist is not on the same disk, has (0, 0) free space and size zero.
        QVERIFY(!same_disk(missing, root()));
        QCOMPARE(free_space(missing), (std::pair<qint64, qint64>(0, 0)));
        QCOMPARE(corvel::folder_size(missing), FolderSize{});
        // A free name comes back unchanged.
        QCOMPARE(unique_name(dir, "missing " + name), "missing " + name);
    }

    void link_loop()
    {
        const QString dir = root() + "/loops";
        QVERIFY(QDir().mkpath(dir));
        QVERIFY(make_link(dir + "/b", dir + "/a"));
        QVERIFY(make_link(dir + "/a", dir + "/b"));
        QVERIFY(make_link(dir, dir + "/self"));  // a link to its own folder is not entered
        const QString a = dir + "/a";
        QVERIFY(!corvel::is_dataless(a));
        // A looping link counts as missing: not on the same disk, no free space and size zero.
        QVERIFY(!same_disk(a, dir));
        QCOMPARE(free_space(a), (std::pair<qint64, qint64>(0, 0)));
        QCOMPARE(corvel::folder_size(a), FolderSize{});
        QCOMPARE(unique_name(dir, "a"), QString("a"));  // a link that leads nowhere takes no name
        // Inside the folder, the two loop links count as files and self as one folder that is not
        // entered.
        QCOMPARE(corvel::folder_size(dir).folders, 1);
        QCOMPARE(corvel::folder_size(dir).files, 2);
        // mount_point_of still gives an absolute path for a looping link.
        QVERIFY(corvel::mount_point_of(a).startsWith("/"));
    }

    void live_mount_table_and_mac_trash_folders()
    {
        // This reads the live table of the machine running the test, which must have a mount at
        // "/".
        const QList<MountRow> live = LinuxPlatform().mount_table();
        QVERIFY(std::any_of(live.cbegin(), live.cend(), [](const MountRow& r) { return r.mount_point == "/"; }));
        MacPlatform mac;
        QCOMPARE(mac.trash_folder_for(test::home() + "/Documents/a.txt"), test::home() + "/.Trash");
        // Only where /dev/shm is a separate disk: a Mac Trash off the home disk is
        // <mount>/.Trashes/<uid>.
        if (QFileInfo("/dev/shm").isDir() && !same_disk("/dev/shm", test::home()))
            QCOMPARE(mac.trash_folder_for("/dev/shm/x/a.txt"), "/dev/shm/.Trashes/" + QString::number(::getuid()));
    }

    void mount_point_of()
    {
        QCOMPARE(corvel::mount_point_of("/"), QString("/"));
        // An empty path is taken as the working folder.
        QCOMPARE(corvel::mount_point_of(""), QString(corvel::mount_point_of(QDir::currentPath())));
        if (!same_disk("/dev/shm", "/") && QFileInfo("/dev/shm").isDir())
            QCOMPARE(corvel::mount_point_of("/dev/shm/not/there/yet"), QString("/dev/shm"));
        // A newline in the path still gives an absolute answer.
        QVERIFY(corvel::mount_point_of(root() + "/x\ny").startsWith("/"));
    }
};

CORVEL_TEST_MAIN(TestLocations)
#include "test_locations.moc"
