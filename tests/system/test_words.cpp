// The program's words that name the machine and its places, one table per
// platform, and the built-in Quick access places: the Part's on macOS, the
// user's XDG folders on Linux.
#include "system/services.h"
#include "system/platform.h"
#include "system/words.h"
#include "testkit.h"

#include <QDir>

using namespace corvel;

namespace {

// Writes the text as UTF-8 to user-dirs.dirs under the test home's .config directory and returns
// false if the write fails, so callers wrap it in QVERIFY.
bool write_dirs(const QString& text)
{
    return test::write_file(test::home() + QStringLiteral("/.config/user-dirs.dirs"), text.toUtf8());
}

}  // namespace

class TestWords : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Both tables are checked on every build, whatever the platform; only the words() check
    // further down depends on the compile-time OS.
    void both_tables()
    {
        const SystemWords& mac = mac_words();
        QCOMPARE(mac.this_computer, QStringLiteral("This Mac"));
        QCOMPARE(mac.root_disk, QStringLiteral("Macintosh HD"));
        QCOMPARE(mac.reveal, QStringLiteral("Reveal in Finder"));
        QCOMPARE(mac.new_tab_tip, QStringLiteral("New tab (Cmd+T)"));
        QCOMPARE(mac.report_heading, QStringLiteral("My Mac:"));
        QCOMPARE(mac.no_type_name, QStringLiteral("macOS has no type name for this file."));

        const SystemWords& linux = linux_words();
        QCOMPARE(linux.this_computer, QStringLiteral("This Computer"));
        QCOMPARE(linux.root_disk, QStringLiteral("File System"));
        QCOMPARE(linux.reveal, QStringLiteral("Show in File Manager"));
        QCOMPARE(linux.new_tab_tip, QStringLiteral("New tab (Ctrl+T)"));
        // No Linux word speaks of a Mac, of macOS or of Finder.
        for (const QString& word : {linux.this_computer, linux.root_disk, linux.reveal, linux.new_tab_tip,
                                    linux.report_heading, linux.copy_version_tip, linux.no_mail_hint,
                                    linux.no_type_name, linux.no_app_id}) {
            // qPrintable(word) makes a failure report name the offending word, so a bad entry is
            // easy to find.
            QVERIFY2(!word.isEmpty(), "every word is there");
            QVERIFY2(!word.contains(QStringLiteral("Mac")) && !word.contains(QStringLiteral("Finder"))
                         && !word.contains(QStringLiteral("Cmd")),
                     qPrintable(word));
        }
#if defined(Q_OS_MACOS)
        // Addresses are compared, so words() must hand back the very table object for the
        // platform, not an equal copy.
        QCOMPARE(&words(), &mac);
#else
        QCOMPARE(&words(), &linux);
#endif
        // The disks the sidebar lists start with the platform's name for "/".
        QCOMPARE(MacPlatform(MacPlatform::Places{test::sandbox_root() + "/none"}).volumes().first(),
                 (LocationRow{mac.root_disk, "/"}));
        QCOMPARE(LinuxPlatform(LinuxPlatform::Places{test::sandbox_root() + "/none", {}, {}}).volumes().first(),
                 (LocationRow{linux.root_disk, "/"}));
    }

    void quick_access_on_macos()
    {
        const QString home = HOME();
        const QList<LocationRow> expected{
            {"Home", home},
            {"Desktop", home + "/Desktop"},
            {"Documents", home + "/Documents"},
            {"Downloads", home + "/Downloads"},
            {"Pictures", home + "/Pictures"},
            {"Music", home + "/Music"},
            {"Movies", home + "/Movies"},
            {"Applications", "/Applications"},
        };
        // QCOMPARE on a QList checks element by element, so the rows must come in exactly this
        // order, with Applications last and outside home.
        QCOMPARE(MacPlatform().quick_access(), expected);
    }

    void quick_access_on_linux_data()
    {
        QTest::addColumn<QString>("file");  // user-dirs.dirs; "-" for none
        QTest::addColumn<QStringList>("paths");  // Desktop, Documents, Downloads, Pictures, Music, Videos; "" left out
        const QString h = test::home();
        // With no file, each place falls back to its English name under home.
        QTest::newRow("no file: the usual names")
            << "-" << QStringList{h + "/Desktop", h + "/Documents", h + "/Downloads", h + "/Pictures", h + "/Music", h + "/Videos"};
        QTest::newRow("as xdg-user-dirs writes them, in another language")
            << "# This file is written by xdg-user-dirs-update\n"
               "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
               "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n"
               "XDG_TEMPLATES_DIR=\"$HOME/Vorlagen\"\n"
               "XDG_PUBLICSHARE_DIR=\"$HOME/\xC3\x96ffentlich\"\n"
               "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n"
               "XDG_MUSIC_DIR=\"$HOME/Musik\"\n"
               "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n"
               "XDG_VIDEOS_DIR=\"$HOME/Videos\"\n"
            << QStringList{h + "/Schreibtisch", h + "/Dokumente", h + "/Downloads", h + "/Bilder", h + "/Musik", h + "/Videos"};
        // The trailing slash is dropped from the absolute path, and escaped quotes and \$ are
        // unescaped. Both "$HOME/" and "$HOME" resolve to home itself, and such a place is left
        // out, shown here as an empty entry. Downloads and Pictures are absent from the file and
        // keep their defaults.
        QTest::newRow("absolute, escaped, trailing slash; a place turned off")
            << "XDG_DESKTOP_DIR=\"/srv/desk top/\"\n"
               "XDG_DOCUMENTS_DIR=\"$HOME/a \\\"quoted\\\" \\$name\"\n"
               "XDG_VIDEOS_DIR=\"$HOME/\"\n"
               "XDG_MUSIC_DIR=\"$HOME\"\n"
            << QStringList{"/srv/desk top", h + "/a \"quoted\" $name", h + "/Downloads", h + "/Pictures", "", ""};
        // Each rejected line leaves its place at the default: a variable other than $HOME, a
        // relative path, an unclosed quote, or a $(...) command. A comment after the closing quote
        // is still accepted. Of two lines for the same key, the later one wins, which is why
        // "second" is expected.
        QTest::newRow("lines the shell would read otherwise are passed over")
            << "XDG_DESKTOP_DIR=\"$OTHER/x\"\n"
               "XDG_DOCUMENTS_DIR=\"relative/x\"\n"
               "XDG_DOWNLOAD_DIR=\"$HOME/unclosed\n"
               "XDG_PICTURES_DIR=\"$HOME/$(id)\"\n"
               "XDG_MUSIC_DIR=\"$HOME/ok\" # a comment\n"
               "garbage line\n"
               "XDG_VIDEOS_DIR=\"$HOME/first\"\n"
               "XDG_VIDEOS_DIR=\"$HOME/second\"\n"
            << QStringList{h + "/Desktop", h + "/Documents", h + "/Downloads", h + "/Pictures", h + "/ok", h + "/second"};
    }
    void quick_access_on_linux()
    {
        QFETCH(QString, file);
        QFETCH(QStringList, paths);
        // Any file left by an earlier row is removed first, so a "-" row really sees no file and
        // rows cannot leak into each other.
        QFile::remove(test::home() + QStringLiteral("/.config/user-dirs.dirs"));
        if (file != QLatin1String("-"))
            QVERIFY(write_dirs(file));
        const QString h = test::home();
        // Home always comes first, followed by the six places in fixed label order, with empty
        // expected paths skipped.
        QList<LocationRow> expected{{"Home", h}};
        const QStringList labels{"Desktop", "Documents", "Downloads", "Pictures", "Music", "Videos"};
        for (int i = 0; i < labels.size(); ++i) {
            if (!paths.at(i).isEmpty())
                expected.append(LocationRow{labels.at(i), paths.at(i)});
        }
        QCOMPARE(LinuxPlatform().quick_access(), expected);
    }

    void user_dirs_follow_xdg_config_home()
    {
        const QString config = test::sandbox_root() + QStringLiteral("/elsewhere");
        QVERIFY(test::write_file(config + QStringLiteral("/user-dirs.dirs"), "XDG_MUSIC_DIR=\"/music\"\n"));
        // Writing the file outside ~/.config shows that the lookup reads XDG_CONFIG_HOME and does
        // not use the home default.
        qputenv("XDG_CONFIG_HOME", config.toUtf8());
        const QList<LocationRow> rows = LinuxPlatform().quick_access();
        // The variable is unset before the check, so a failing QVERIFY cannot leave it set for
        // later tests. Only the Music row is checked, since the other places keep their defaults.
        qunsetenv("XDG_CONFIG_HOME");
        QVERIFY(rows.contains(LocationRow{"Music", "/music"}));
    }
};

CORVEL_TEST_MAIN(TestWords)
#include "test_words.moc"
