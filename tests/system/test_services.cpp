// Applications and system services on both platforms: the exact programs and
// arguments started (through a recording launcher), desktop entries and
// mimeapps.list read from folders the test writes, the chip and version.
#include "fake_platform.h"
#include "system/launcher.h"
#include "system/services.h"
#include "system/platform.h"
#include "system/xdg.h"
#include "system/words.h"
#include "testkit.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>
#include <QUrl>

#include <sys/stat.h>

using namespace corvel;

// Registers RunResult with Qt's meta-type system so it can be a QTest data column; mac_chip_data
// and linux_handoff_failures_data add RunResult columns, and QFETCH of that type needs this
// declaration.
Q_DECLARE_METATYPE(RunResult)

namespace {

// Every path the tests write lies below the sandbox root; initTestCase points XDG_DATA_DIRS at
// root()/share and XDG_CONFIG_DIRS at root()/etcxdg, so entries and lists come only from these
// folders and the test home.
QString root() { return test::sandbox_root(); }
// The system applications folder on the data search path. Expected entry paths are built from it,
// and ids count from it, e.g. share()/vendor/editor.desktop has the id vendor-editor.desktop in
// bundle_id_data.
QString share() { return root() + "/share/applications"; }

using Call = FakeLauncher::Call;

// A hand-off: started, watched for a failure, never waited for.
Call watched(const QString& program, const QStringList& args, const QString& folder = {})
{
    // Fills FakeLauncher::Call in its declared field order with the shared HANDOFF_WATCH_MS and
    // the same three flags. Every expected hand-off in mac_commands, linux_open_and_terminal and
    // open_with_app is built here, so they all compare on program, arguments, folder, watch time
    // and flags at once.
    return {program, args, folder, HANDOFF_WATCH_MS, true, true, false};
}

struct LauncherScope {
    explicit LauncherScope(Launcher* l) { set_launcher(l); }
    ~LauncherScope() { set_launcher(nullptr); }
};

// Builds the reply the fake launcher gives for one program. The defaults are a run that started,
// finished and exited 0. answer("", -1, false, false) is a program that never started; answer("",
// 0, true, false) started but did not finish, which open reports as a program that did not start.
RunResult answer(const QByteArray& output, int code = 0, bool started = true, bool finished = true)
{
    RunResult r;
    r.started = started;
    r.finished = finished;
    r.exit_code = code;
    r.output = output;
    return r;
}

// Prefixes the group header and Type=Application so each fixture body lists only its own keys.
// link-type, no-group and other-first are written without it, so the header and type cases they
// test are not hidden.
QByteArray entry(const QByteArray& body) { return "[Desktop Entry]\nType=Application\n" + body; }

void write_entries()
{
    const QString s = share();
    // Relative names under share(). Names with a slash (vendor/editor.desktop,
    // org/kde/multi.desktop) make nested entries, whose ids join folders with '-', as bundle_id
    // and open_with_app expect. Entries below the malformed comment must never appear in
    // applications_for rows.
    const QList<std::pair<QString, QByteArray>> files = {
        {"viewer.desktop", entry("Name=Viewer\nName[de]=Betrachter\nExec=viewer --open %U\n"
                                 "MimeType=text/plain;image/png;\n")},
        {"archiver.desktop", entry("Name=archiver\nExec=archiver %f\nMimeType=text/plain;\n")},
        {"calc.desktop", entry("Name=Calculator\nExec=calc\nPath=/tmp/work\nMimeType=text/plain;\n")},
        {"removed.desktop", entry("Name=Removed\nExec=removed %f\nMimeType=text/plain;\n")},
        {"gone.desktop", entry("Name=Gone\nExec=gone %f\nMimeType=text/plain;\n")},
        {"extra.desktop", entry("Name=Extra\nExec=extra %u\n")},
        {"evil.desktop", entry("Name=Evil\nExec=evil %f\n")},
        {"vendor/editor.desktop", entry("Name=Editor\nExec=\"/opt/my editor/bin/ed\" --file=%f\n"
                                        "MimeType=text/x-csrc;\n# a comment\n\n[Desktop Action new]\nName=New\nExec=ed\n")},
        {"full.desktop", entry("Name=Full\nIcon=full-icon\nExec=full %i --name=%c %k %F\nMimeType=image/png;\n")},
        {"term.desktop", entry("Name=Term App\nTerminal=true\nExec=vim %F\nMimeType=image/png;\n")},
        {"org/kde/multi.desktop", entry("Name=Multi\nExec=multi %F\n")},
        {"tryexec-ok.desktop", entry("Name=Shell Tool\nTryExec=sh\nExec=tool %f\nMimeType=text/plain;\n")},
        // Malformed or unusable: none of these may show up anywhere.
        {"bad-quote.desktop", entry("Name=Bad\nExec=\"unterminated %f\nMimeType=text/plain;\n")},
        {"quoted-code.desktop", entry("Name=Quoted\nExec=sh -c \"cat %f\"\nMimeType=text/plain;\n")},
        {"program-code.desktop", entry("Name=Program\nExec=%f --x\nMimeType=text/plain;\n")},
        {"no-exec.desktop", entry("Name=NoExec\nMimeType=text/plain;\n")},
        {"link-type.desktop", "[Desktop Entry]\nType=Link\nName=Link\nExec=x %f\nMimeType=text/plain;\n"},
        {"tryexec.desktop", entry("Name=Try\nTryExec=/nonexistent/bin/x\nExec=x %f\nMimeType=text/plain;\n")},
        {"no-group.desktop", "Type=Application\nName=NoGroup\nExec=x %f\nMimeType=text/plain;\n"},
        {"other-first.desktop", "[Other]\na=b\n[Desktop Entry]\nType=Application\nName=Late\nExec=x\nMimeType=text/plain;\n"},
        {"junk-line.desktop", entry("Name=Junk\nthis is not a key\nExec=x %f\nMimeType=text/plain;\n")},
        {"not-utf8.desktop", entry("Name=\xff\xfe\nExec=x %f\nMimeType=text/plain;\n")},
        {"two-codes.desktop", entry("Name=Two\nExec=two %f %u\nMimeType=text/plain;\n")},
        {"backslash.desktop", entry("Name=Slash\nExec=prog a\\\\b %f\nMimeType=text/plain;\n")},
        {"embedded-list.desktop", entry("Name=Embedded\nExec=prog --files=%F\nMimeType=text/plain;\n")},
        {"bad-code.desktop", entry("Name=BadCode\nExec=prog %z\nMimeType=text/plain;\n")},
        {"dup-key.desktop", entry("Name=Dup\nName=Dup2\nExec=prog %f\nMimeType=text/plain;\n")},
        {"bad-bool.desktop", entry("Name=Bool\nTerminal=yes\nExec=prog %f\nMimeType=text/plain;\n")},
        {"hidden.desktop", entry("Name=Hidden\nHidden=true\nExec=prog %f\nMimeType=text/plain;\n")},
        {"newline-name.desktop", entry("Name=Two\\nLines\nExec=prog %f\nMimeType=text/plain;\n")},
    };
    // QVERIFY returns only from write_entries on failure, so initTestCase carries on after a
    // failed write; the failure is still recorded for initTestCase.
    for (const auto& [name, text] : files)
        QVERIFY(test::write_file(s + "/" + name, text));
    // The user's own entry of the same id hides the system's.
    QVERIFY(test::write_file(test::home() + "/.local/share/applications/gone.desktop",
                             entry("Name=Gone\nExec=gone\nHidden=true\n")));
    // Same file name as a real entry but outside every applications folder: bundle_id_data expects
    // no id for it.
    QVERIFY(test::write_file(root() + "/loose/viewer.desktop", entry("Name=Loose\nExec=loose %f\n")));
    // The user's choices. text/plain defaults to viewer; image/png lists missing.desktop first, so
    // the first installed entry (full) is taken; extra is added and removed is taken away.
    // set_default_application_writes later compares this text byte for byte with only one line
    // changed.
    QVERIFY(test::write_file(test::home() + "/.config/mimeapps.list",
                             "# user choices\n[Default Applications]\ntext/plain=viewer.desktop;\n"
                             "image/png=missing.desktop;full.desktop;\n\n"
                             "[Added Associations]\ntext/plain=extra.desktop;\n\n"
                             "[Removed Associations]\ntext/plain=removed.desktop;\n"));
    // Malformed lines and groups are passed over, each on its own.
    QVERIFY(test::write_file(root() + "/etcxdg/mimeapps.list",
                             "[Default Applications]\ntext/x-csrc=../evil.desktop;\ngarbage line\n"
                             "[Broken group\ntext/x-csrc=evil.desktop;\n"));
    // An id that climbs out of the folder with ../.. must be refused, so Evil never joins the text
    // rows.
    QVERIFY(test::write_file(share() + "/mimeapps.list",
                             "[Added Associations]\ntext/plain=../../evil.desktop;\n"));
}

// Keeps the display names in row order, since the tests check order (the default first) as well as
// membership.
QStringList names(const QList<AppRow>& rows)
{
    QStringList out;
    for (const AppRow& r : rows)
        out.append(r.name);
    return out;
}

}  // namespace

// Qt runs these slots in declaration order, and some share files. set_default_application checks
// the user's mimeapps.list is unchanged before set_default_application_writes rewrites it, and
// applications_for relies on the list as write_entries left it.
class TestServices : public QObject {
    Q_OBJECT
private:
    // Replaced in init before every test function and data row, so calls, pending hand-offs and
    // queued answers never carry over between rows.
    FakeLauncher _fake;
    // Called directly, never installed with set_platform, so the free functions in the Linux tests
    // never reach it.
    MacPlatform _mac;
    // The platform the free functions use: installed in initTestCase and installed again at the
    // end of fake_platform.
    LinuxPlatform _linux;

private Q_SLOTS:
    // Sets the search paths before writing the fixture, so every lookup sees only sandbox folders.
    void initTestCase()
    {
        qputenv("XDG_DATA_DIRS", (root() + "/share").toUtf8());
        qputenv("XDG_CONFIG_DIRS", (root() + "/etcxdg").toUtf8());
        // With XDG_CURRENT_DESKTOP and TERMINAL unset, the host's settings cannot change which
        // entries or terminal program the tests see; x-terminal-emulator is expected when TERMINAL
        // is unset.
        qunsetenv("XDG_CURRENT_DESKTOP");
        qunsetenv("TERMINAL");
        write_entries();
        // The MIME database is found on the same search path.
        QVERIFY(QFile::link("/usr/share/mime", root() + "/share/mime"));
        // Later Linux tests call free functions such as open_with_default and rely on this
        // platform being in place.
        set_platform(&_linux);
    }
    void init()
    {
        // Assigning a fresh FakeLauncher drops the previous row's calls, answers and pending
        // hand-offs.
        _fake = FakeLauncher();
        set_launcher(&_fake);
    }
    // Clears the launcher so nothing after a test records into _fake.
    void cleanup() { set_launcher(nullptr); }

    // ---- macOS -------------------------------------------------------------

    void mac_commands_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QStringList>("arguments");
        // Spaces and parentheses in the path must reach open as one argument, with no quoting
        // added.
        const QString file = "/Users/me/My File (1).txt";
        QTest::newRow("open") << "open" << QStringList{file};
        QTest::newRow("open with") << "with" << QStringList{"-a", "Preview", file};
        // A name and a bundle path both follow -a unchanged.
        QTest::newRow("open with a path") << "with-path" << QStringList{"-a", "/Applications/Preview.app", file};
        QTest::newRow("reveal") << "reveal" << QStringList{"-R", file};
        QTest::newRow("terminal") << "terminal" << QStringList{"-a", "Terminal", "/Users/me/Projects"};
        QTest::newRow("link") << "link" << QStringList{"https://example.com/a"};
    }
    void mac_commands()
    {
        QFETCH(QString, command);
        QFETCH(QStringList, arguments);
        // Must equal the path used in mac_commands_data, since the expected arguments were built
        // from it.
        const QString file = "/Users/me/My File (1).txt";
        if (command == "open")
            _mac.open_with_default(file, {});
        else if (command == "with")
            _mac.open_with_app(file, "Preview", {});
        else if (command == "with-path")
            _mac.open_with_app(file, "/Applications/Preview.app", {});
        else if (command == "reveal")
            _mac.reveal_in_finder(file, {});
        else if (command == "link")
            _mac.open_link("https://example.com/a", {});
        else
            _mac.open_terminal_here("/Users/me/Projects", {});
        // Each command gives exactly one hand-off to /usr/bin/open, named by its absolute path.
        QCOMPARE(_fake.calls, QList<Call>{watched("/usr/bin/open", arguments)});
    }

    void mac_chip_data()
    {
        QTest::addColumn<RunResult>("sysctl");
        QTest::addColumn<QString>("chip");
        const QString arch = QSysInfo::currentCpuArchitecture();
        // Surrounding blanks and the newline are trimmed from the printed brand.
        QTest::newRow("brand") << answer("  Apple M1 Pro\n") << "Apple M1 Pro";
        // Blank output, a program that never started and one that did not finish all fall back to
        // the CPU architecture Qt reports.
        QTest::newRow("prints nothing") << answer(" \n") << arch;
        QTest::newRow("cannot start") << answer("", -1, false, false) << arch;
        QTest::newRow("does not finish") << answer("Apple M2", 0, true, false) << arch;
        // A nonzero exit still uses the printed text.
        QTest::newRow("fails but prints") << answer("Apple M3\n", 1) << "Apple M3";
    }
    void mac_chip()
    {
        QFETCH(RunResult, sysctl);
        QFETCH(QString, chip);
        // Queues the canned reply for the next run of this program.
        _fake.answers.append({"/usr/sbin/sysctl", sysctl});
        QCOMPARE(_mac.chip_name(), chip);
        // Unlike watched(), this call has 2000 in the watch-time field and false in the next one,
        // leaving the rest to their defaults.
        const Call sysctl_call{"/usr/sbin/sysctl", {"-n", "machdep.cpu.brand_string"}, {}, 2000, false};
        QCOMPARE(_fake.calls, QList<Call>{sysctl_call});
    }

    void mac_neutral_answers()
    {
        // The item does not exist; the neutral answers below must not need it.
        const QString file = root() + "/docs/photo.png";
        QCOMPARE(_mac.default_application(file), std::nullopt);
        QCOMPARE(_mac.content_type(file), std::nullopt);
        QCOMPARE(_mac.bundle_id("/Applications/Preview.app"), std::nullopt);
        QCOMPARE(_mac.applications_for(file), QList<AppRow>{});
        // The only query that answers with a message rather than an empty value.
        QCOMPARE(_mac.set_default_application(file, "/Applications/Preview.app"),
                 std::optional<QString>("macOS has no type name for this file."));
        QVERIFY(!_mac.mac_version().isEmpty());
        QCOMPARE(_mac.applications_folder(), QString("/Applications"));
        QCOMPARE(_mac.application_file_filter(), QString("*.app"));
        // None of the queries above starts a program.
        QCOMPARE(_fake.calls, QList<Call>{});
    }

    // ---- Linux commands ----------------------------------------------------------

    void linux_open_and_terminal()
    {
        // Spaces and brackets in the name reach xdg-open as one argument, unchanged.
        open_with_default("/x/a b [1].txt");
        open_terminal_here("/x/Projects");
        // TERMINAL is split into a program and its arguments; the folder becomes the working
        // folder and is not passed as an argument.
        qputenv("TERMINAL", "kitty --single-instance");
        open_terminal_here("/x/My Folder");
        qunsetenv("TERMINAL");
        open_link("https://example.com/docs?a=1");
        // A relative name is made absolute against the current folder, so "-n.txt" can never be
        // taken for an option.
        open_with_default("-n.txt");  // relative: made absolute, never an option
        const QList<Call> expected{watched("xdg-open", {"/x/a b [1].txt"}),
                                   watched("x-terminal-emulator", {}, "/x/Projects"),
                                   watched("kitty", {"--single-instance"}, "/x/My Folder"),
                                   watched("xdg-open", {"https://example.com/docs?a=1"}),
                                   watched("xdg-open", {QDir::currentPath() + "/-n.txt"})};
        // All five calls were recorded, in the order they were made.
        QCOMPARE(_fake.calls, expected);
    }

    // A hand-off that finds no program says so; one that worked, or still
    // runs when the watch ends (xdg-open waits for the application), is quiet.
    void linux_handoff_failures_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("program");
        QTest::addColumn<RunResult>("end");
        QTest::addColumn<QString>("message");  // empty: nothing told
        // Started, not finished and still running when the watch ends: xdg-open waiting for the
        // application, which counts as success.
        RunResult running = answer("", -1, true, false);
        running.running = true;
        const RunResult not_started = answer("", -1, false, false);
        QTest::newRow("open: done") << "open" << "xdg-open" << answer("") << "";
        QTest::newRow("open: application still running") << "open" << "xdg-open" << running << "";
        // xdg-open's exit code picks the message: 3 no application, 2 the item is gone, 4 the
        // program failed.
        QTest::newRow("open: no application for the kind")
            << "open" << "xdg-open" << answer("", 3)
            << "Cannot open a.odd: no application is set up to open this kind of file.";
        QTest::newRow("open: file gone") << "open" << "xdg-open" << answer("", 2)
                                         << "Cannot open a.odd: it is not there any more.";
        QTest::newRow("open: application failed") << "open" << "xdg-open" << answer("", 4)
                                                   << "Cannot open a.odd: the program for it did not start.";
        // Started but not finished and not running counts as a crash and gets the same message as
        // exit code 4.
        QTest::newRow("open: crashed") << "open" << "xdg-open" << answer("", 0, true, false)
                                       << "Cannot open a.odd: the program for it did not start.";
        QTest::newRow("open: no xdg-open") << "open" << "xdg-open" << not_started
                                           << "Cannot open a.odd: xdg-open is not installed.";
        QTest::newRow("terminal: none installed")
            << "terminal" << "x-terminal-emulator" << not_started
            << "No terminal program was found. Install one, or set TERMINAL to the one you use.";
        QTest::newRow("terminal: started") << "terminal" << "x-terminal-emulator" << running << "";
        // TERMINAL="myterm -x" is set in the test body; only its first word is named in the
        // message.
        QTest::newRow("terminal: $TERMINAL missing") << "my-terminal" << "myterm" << not_started
                                                     << "The terminal program myterm could not be started.";
        // The same exit code 3 names what is missing by the target: a web browser for an https
        // link, a mail program for mailto.
        QTest::newRow("manual: no browser") << "link" << "xdg-open" << answer("", 3)
                                            << "Cannot open https://example.com/docs: no web browser was found.";
        QTest::newRow("mail: no mail program") << "mail" << "xdg-open" << answer("", 3)
                                               << "Cannot open mailto:a@example.com: no mail program was found.";
        QTest::newRow("open with: program missing")
            << "with" << "archiver" << not_started << "Cannot start archiver: archiver was not found.";
        // Exit code 1 within the watch means the program refused the file.
        QTest::newRow("open with: refused at once") << "with" << "archiver" << answer("", 1)
                                                    << "archiver could not open a.odd.";
        // term.desktop has Terminal=true, so the start goes through x-terminal-emulator, and a
        // missing terminal gets the terminal message.
        QTest::newRow("open with: terminal application, no terminal")
            << "with-terminal" << "x-terminal-emulator" << not_started
            << "No terminal program was found. Install one, or set TERMINAL to the one you use.";
    }
    void linux_handoff_failures()
    {
        QFETCH(QString, command);
        QFETCH(QString, program);
        QFETCH(RunResult, end);
        QFETCH(QString, message);
        const QString file = "/x/a.odd";
        QStringList told;
        // The failure callback; it only collects messages, so the test can see when they arrive.
        const HandOffFailed failed = [&told](const QString& m) { told.append(m); };
        if (command == "open")
            open_with_default(file, failed);
        else if (command == "terminal")
            open_terminal_here("/x", failed);
        else if (command == "my-terminal") {
            qputenv("TERMINAL", "myterm -x");
            open_terminal_here("/x", failed);
            qunsetenv("TERMINAL");
        } else if (command == "link")
            open_link("https://example.com/docs", failed);
        else if (command == "mail")
            open_link("mailto:a@example.com", failed);
        else if (command == "with")
            corvel::open_with_app(file, share() + "/archiver.desktop", failed);
        else
            corvel::open_with_app(file, share() + "/term.desktop", failed);
        // Each command leaves exactly one hand-off pending until the test ends it with finish.
        QCOMPARE(_fake.pending.size(), 1);
        QCOMPARE(_fake.pending[0].call.program, program);
        // Delivers the row's end result to the pending hand-off; finish fails if no pending call
        // has that program.
        QVERIFY(_fake.finish(program, end));
        QVERIFY(told.isEmpty());  // told later, never inside the call
        if (message.isEmpty()) {
            // Two turns of the event loop give any queued report the chance to arrive before the
            // test checks that none came.
            QCoreApplication::processEvents();
            QCoreApplication::processEvents();
            QCOMPARE(told, QStringList{});
        } else {
            // QTRY_COMPARE keeps running the event loop until the message arrives or the wait runs
            // out.
            QTRY_COMPARE(told, QStringList{message});
        }
    }

    void linux_open_with_an_entry_that_cannot_open()
    {
        QStringList told;
        // The entry has a field code inside quotes, so it cannot be split; nothing is started.
        corvel::open_with_app("/x/a.odd", share() + "/quoted-code.desktop",
                              [&told](const QString& m) { told.append(m); });
        QCOMPARE(_fake.calls, QList<Call>{});
        // Checked right after the call with no event loop turned, so this refusal is reported at
        // once, unlike the hand-off failures.
        QCOMPARE(told, QStringList{"quoted-code.desktop is not an application that can open a.odd."});
    }

    // ---- Desktop entries and MIME applications -------------------------------

    void split_exec_data()
    {
        QTest::addColumn<QString>("exec");
        QTest::addColumn<QStringList>("args");  // empty: malformed
        QTest::newRow("plain") << "gedit %U" << QStringList{"gedit", "%U"};
        QTest::newRow("blanks collapse") << "  a   b\tc " << QStringList{"a", "b", "c"};
        QTest::newRow("quoted blank") << "\"/opt/my app/run\" --x" << QStringList{"/opt/my app/run", "--x"};
        QTest::newRow("escapes in quotes") << "a \"q\\\"\\$\\`\\\\\"" << QStringList{"a", "q\"$`\\"};
        // Doubled percent signs inside quotes are kept as two characters at this step.
        QTest::newRow("percent in quotes") << "a \"100%%\"" << QStringList{"a", "100%%"};
        QTest::newRow("empty quoted argument") << "a \"\"" << QStringList{"a", ""};
        // Semicolons and = outside quotes are plain text; no shell ever reads the line.
        QTest::newRow("reserved but harmless") << "env A=1 prog;x" << QStringList{"env", "A=1", "prog;x"};
        QTest::newRow("unbalanced") << "a \"b" << QStringList{};
        // Any other escape inside quotes, here \n, makes the whole line malformed.
        QTest::newRow("bad escape in quotes") << "a \"\\n\"" << QStringList{};
        // A field code inside quotes is refused, as quoted-code.desktop shows in the other tests.
        QTest::newRow("code in quotes") << "sh -c \"cat %f\"" << QStringList{};
        // A backslash or backquote outside quotes makes the line malformed rather than being kept.
        QTest::newRow("backslash outside") << "a\\ b" << QStringList{};
        QTest::newRow("backquote outside") << "a `id`" << QStringList{};
        QTest::newRow("empty") << "   " << QStringList{};
        // A quoted empty first word leaves no program, so the line is malformed even though it has
        // another word.
        QTest::newRow("empty program") << "\"\" x" << QStringList{};
    }
    void split_exec()
    {
        QFETCH(QString, exec);
        QFETCH(QStringList, args);
        // nullopt marks a malformed line; the data's empty list stands for that.
        const auto got = xdg::split_exec(exec);
        if (args.isEmpty())
            QCOMPARE(got, std::nullopt);
        else
            QCOMPARE(got, std::optional<QStringList>(args));
    }

    void content_type_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("type");  // empty: no value
        QTest::newRow("text") << root() + "/docs/file.txt" << "text/plain";
        // Extensions match regardless of case.
        QTest::newRow("upper-case extension") << root() + "/docs/PHOTO.PNG" << "image/png";
        QTest::newRow("C source") << root() + "/docs/main.c" << "text/x-csrc";
        // A trailing dot with nothing after it, or no extension at all, gives no type.
        QTest::newRow("lone dot") << root() + "/docs/x." << "";
        QTest::newRow("no extension") << root() + "/docs/noext" << "";
        // By the name alone: a folder is not looked at, nor are contents.
        QTest::newRow("folder without extension") << root() << "";
        // The MIME database linked in initTestCase also knows some whole names, such as Makefile.
        QTest::newRow("whole name the database knows") << root() + "/src/Makefile" << "text/x-makefile";
        QTest::newRow("empty") << "" << "";
    }
    void content_type()
    {
        QFETCH(QString, path);
        QFETCH(QString, type);
        const auto got = corvel::content_type(path);
        // value_or maps no type to the empty string the data uses.
        QCOMPARE(got.value_or(QString()), type);
    }

    // Finding a kind never opens the item: a pipe nobody writes to would
    // hold the call (and the window) for ever.
    void content_type_never_reads_the_item()
    {
        const QString pipe = root() + "/pipes/notes";
        QVERIFY(QDir().mkpath(root() + "/pipes"));
        // Two pipes that nobody writes to: if content_type opened either, the call would hang.
        QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
        QCOMPARE(::mkfifo(QFile::encodeName(pipe + ".txt").constData(), 0600), 0);
        // With no extension the pipe gets no type, since the name alone decides.
        QCOMPARE(corvel::content_type(pipe), std::nullopt);
        // The .txt pipe is text/plain by its name, without being read.
        QCOMPARE(corvel::content_type(pipe + ".txt"), std::optional<QString>("text/plain"));
        QCOMPARE(names(corvel::applications_for(pipe)), QStringList{});
        // A pipe with a known type gets the same rows as a regular text file, Viewer first.
        QCOMPARE(corvel::applications_for(pipe + ".txt").value(0).name, QString("Viewer"));
        QCOMPARE(corvel::default_application(pipe + ".txt"), std::optional<QString>(share() + "/viewer.desktop"));
        // A device with no extension has no type either.
        QCOMPARE(corvel::content_type("/dev/zero"), std::nullopt);
    }

    void applications_for_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QStringList>("rows");
        // The user's default comes first, then the rest sorted ignoring case (archiver sits
        // between Viewer and Calculator). Removed is taken away, Gone is hidden by the user's
        // entry, the malformed entries are left out, and the entry whose TryExec is sh is kept.
        QTest::newRow("text: default first, case ignored, removed and broken left out")
            << "file.txt" << QStringList{"Viewer", "archiver", "Calculator", "Extra", "Shell Tool"};
        // C source also gets the text/plain entries, as a kind of plain text, with Viewer still
        // first, plus Editor, which names text/x-csrc itself.
        QTest::newRow("C source: its own entries and those of text")
            << "main.c" << QStringList{"Viewer", "archiver", "Calculator", "Editor", "Extra", "Shell Tool"};
        // missing.desktop is not installed, so Full, the next default, leads; the others follow by
        // name.
        QTest::newRow("picture: first installed default") << "a.png" << QStringList{"Full", "Term App", "Viewer"};
        QTest::newRow("no type") << "noext" << QStringList{};
        QTest::newRow("unknown type") << "a.qqqzzz" << QStringList{};
    }
    void applications_for()
    {
        QFETCH(QString, file);
        QFETCH(QStringList, rows);
        const QList<AppRow> got = corvel::applications_for(root() + "/docs/" + file);
        QCOMPARE(names(got), rows);
        if (!got.isEmpty()) {
            // The default application is the path of the first row.
            QCOMPARE(default_application(root() + "/docs/" + file), std::optional<QString>(got.first().path));
            // Every first row comes from the sandbox applications folder, never from the loose
            // copy.
            QVERIFY(got.first().path.startsWith(share() + "/"));
        } else {
            QCOMPARE(default_application(root() + "/docs/" + file), std::nullopt);
        }
        // Listing applications never starts a program.
        QCOMPARE(_fake.calls, QList<Call>{});
    }

    // One line the reader does not understand costs only that line: the
    // user's choices above and below it still hold.
    void mimeapps_bad_line_between_good_ones()
    {
        const QString config = root() + "/own-config";
        QVERIFY(test::write_file(config + "/mimeapps.list",
                                 "[Default Applications]\n"
                                 "image/png=term.desktop;\n"
                                 "this line is not a key\n"
                                 "text/x-csrc=vendor-editor.desktop;\n"
                                 "text/plain=../sneaky.desktop;archiver.desktop;\n"
                                 "image/png=full.desktop;\n"
                                 "[Not a group\n"
                                 "text/html=evil.desktop;\n"));
        // XDG_CONFIG_HOME replaces the test home's .config for the four lookups, so its list is
        // the user's list for them.
        qputenv("XDG_CONFIG_HOME", config.toUtf8());
        const auto png = default_application(root() + "/docs/a.png");
        const auto c = default_application(root() + "/docs/main.c");
        const auto text = default_application(root() + "/docs/file.txt");
        const QList<AppRow> html = corvel::applications_for(root() + "/docs/page.html");
        qunsetenv("XDG_CONFIG_HOME");
        // image/png appears twice; the first line wins, and the later one is not applied.
        QCOMPARE(png, std::optional<QString>(share() + "/term.desktop"));  // the first of a repeated key
        // The nested entry is found by its joined id vendor-editor.desktop.
        QCOMPARE(c, std::optional<QString>(share() + "/vendor/editor.desktop"));
        // The ../sneaky id is skipped and the next entry on the line is used.
        QCOMPARE(text, std::optional<QString>(share() + "/archiver.desktop"));
        // Lines after a broken group header do not count, so its text/html line adds nothing.
        QVERIFY(!names(html).contains(QStringLiteral("Evil")));
    }

    void bundle_id_data()
    {
        QTest::addColumn<QString>("app");
        QTest::addColumn<QString>("id");
        QTest::newRow("top level") << share() + "/viewer.desktop" << "viewer.desktop";
        QTest::newRow("in a sub-folder") << share() + "/vendor/editor.desktop" << "vendor-editor.desktop";
        // A malformed entry has no id even though its file is in the applications folder.
        QTest::newRow("malformed") << share() + "/quoted-code.desktop" << "";
        QTest::newRow("missing") << share() + "/nope.desktop" << "";
        QTest::newRow("a macOS bundle") << "/Applications/Tool.app" << "";
        // Outside the applications folders there is no id, whatever the file name.
        QTest::newRow("an entry outside the applications folders") << root() + "/loose/viewer.desktop" << "";
    }
    void bundle_id()
    {
        QFETCH(QString, app);
        QFETCH(QString, id);
        QCOMPARE(corvel::bundle_id(app).value_or(QString()), id);
    }

    void open_with_app_data()
    {
        QTest::addColumn<QString>("app");
        QTest::addColumn<QString>("program");  // empty: nothing started
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("folder");
        // Spaces, brackets and a newline in the name test that each code expands to exactly one
        // argument.
        const QString file = root() + "/docs/my file [1]\n.txt";
        // The form %U is expected to take: the file's percent-encoded URL.
        const QString url = QString::fromLatin1(QUrl::fromLocalFile(file).toEncoded());
        QTest::newRow("URL code") << share() + "/viewer.desktop" << "viewer" << QStringList{"--open", url} << "";
        // The program keeps its quoted spaces, and %f is replaced within --file= in place.
        QTest::newRow("quoted program, embedded code")
            << share() + "/vendor/editor.desktop" << "/opt/my editor/bin/ed" << QStringList{"--file=" + file} << "";
        // Given by its Name, not a path; with no field code the file is appended, and the Path key
        // becomes the working folder.
        QTest::newRow("no code appends the file, working folder")
            << "Calculator" << "calc" << QStringList{file} << "/tmp/work";
        QTest::newRow("by desktop id") << "archiver.desktop" << "archiver" << QStringList{file} << "";
        // The id org-kde-multi.desktop maps to the nested org/kde/multi.desktop.
        QTest::newRow("by id of a nested entry") << "org-kde-multi.desktop" << "multi" << QStringList{file} << "";
        // %i expands to two arguments (--icon and the Icon value), %c to the Name, %k to the
        // entry's own path and %F to the file list.
        QTest::newRow("icon, name and entry codes")
            << share() + "/full.desktop" << "full"
            << QStringList{"--icon", "full-icon", "--name=Full", share() + "/full.desktop", file} << "";
        // Terminal=true starts the entry's command through x-terminal-emulator after -e.
        QTest::newRow("terminal application")
            << share() + "/term.desktop" << "x-terminal-emulator" << QStringList{"-e", "vim", file} << "";
        QTest::newRow("malformed entry") << share() + "/quoted-code.desktop" << "" << QStringList{} << "";
        QTest::newRow("field code as program") << share() + "/program-code.desktop" << "" << QStringList{} << "";
        QTest::newRow("unknown name") << "No Such App" << "" << QStringList{} << "";
        // An id holding path parts is refused, though it would lead to a real entry.
        QTest::newRow("id with a path in it") << "../applications/viewer.desktop" << "" << QStringList{} << "";
    }
    void open_with_app()
    {
        QFETCH(QString, app);
        QFETCH(QString, program);
        QFETCH(QStringList, args);
        QFETCH(QString, folder);
        // Called without a callback; only the recorded calls are checked.
        corvel::open_with_app(root() + "/docs/my file [1]\n.txt", app);
        if (program.isEmpty())
            QCOMPARE(_fake.calls, QList<Call>{});
        else
            QCOMPARE(_fake.calls, QList<Call>{watched(program, args, folder)});
    }

    void set_default_application_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("app");
        QTest::addColumn<QString>("message");  // empty: success
        // Linux words: no Mac is named to the user.
        const SystemWords& said = linux_words();
        QTest::newRow("no type") << "noext" << share() + "/archiver.desktop" << said.no_type_name;
        QTest::newRow("lone dot") << "x." << share() + "/archiver.desktop" << said.no_type_name;
        // Both refusals put the file name of the application first, before the shared text.
        QTest::newRow("not an entry") << "file.txt" << "/opt/Tool.app" << "Tool.app" + said.no_app_id;
        QTest::newRow("malformed entry") << "file.txt" << share() + "/bad-quote.desktop"
                                         << "bad-quote.desktop" + said.no_app_id;
    }
    // Each refusal must leave the user's mimeapps.list byte for byte as it was.
    void set_default_application()
    {
        QFETCH(QString, file);
        QFETCH(QString, app);
        QFETCH(QString, message);
        const QString list = test::home() + "/.config/mimeapps.list";
        QFile before(list);
        QVERIFY(before.open(QIODevice::ReadOnly));
        const QByteArray text = before.readAll();
        QCOMPARE(corvel::set_default_application(root() + "/docs/" + file, app), std::optional<QString>(message));
        QFile after(list);
        QVERIFY(after.open(QIODevice::ReadOnly));
        QCOMPARE(after.readAll(), text);
    }

    void set_default_application_writes()
    {
        const QString list = test::home() + "/.config/mimeapps.list";
        const QString txt = root() + "/docs/file.txt";
        // Only the text/plain line of the Default Applications group changes; comments, blank
        // lines and other groups stay.
        QCOMPARE(corvel::set_default_application(txt, share() + "/archiver.desktop"), std::nullopt);
        QFile f(list);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("# user choices\n[Default Applications]\ntext/plain=archiver.desktop;\n"
                                         "image/png=missing.desktop;full.desktop;\n\n"
                                         "[Added Associations]\ntext/plain=extra.desktop;\n\n"
                                         "[Removed Associations]\ntext/plain=removed.desktop;\n"));
        // The new choice takes effect at once for default_application and for the row order.
        QCOMPARE(default_application(txt), std::optional<QString>(share() + "/archiver.desktop"));
        QCOMPARE(names(corvel::applications_for(txt)).first(), QString("archiver"));

        // A new type goes into the same group; the C source now has its own default.
        QCOMPARE(corvel::set_default_application(root() + "/docs/main.c", share() + "/vendor/editor.desktop"),
                 std::nullopt);
        QCOMPARE(default_application(root() + "/docs/main.c"),
                 std::optional<QString>(share() + "/vendor/editor.desktop"));
        QFile again(list);
        QVERIFY(again.open(QIODevice::ReadOnly));
        QVERIFY(QString::fromUtf8(again.readAll()).contains(
            "image/png=missing.desktop;full.desktop;\ntext/x-csrc=vendor-editor.desktop;\n\n[Added"));

        // A config home that does not exist yet is made.
        const QString fresh = root() + "/fresh-config/deeper";
        // A config home that does not exist yet: the call must create the folders and write a list
        // holding only the one group and line.
        qputenv("XDG_CONFIG_HOME", fresh.toUtf8());
        const auto result = corvel::set_default_application(txt, share() + "/calc.desktop");
        qunsetenv("XDG_CONFIG_HOME");
        QCOMPARE(result, std::nullopt);
        QFile made(fresh + "/mimeapps.list");
        QVERIFY(made.open(QIODevice::ReadOnly));
        QCOMPARE(made.readAll(), QByteArray("[Default Applications]\ntext/plain=calc.desktop;\n"));
    }

    // The stand-in other units test against.
    void fake_platform()
    {
        FakePlatform fake;
        // The fake maps an extension to a type, a type to its applications and an application to a
        // bundle id.
        fake.types.insert("txt", "public.plain-text");
        fake.apps.insert("public.plain-text", {{"TextEdit", "/Applications/TextEdit.app"},
                                               {"BBEdit", "/Applications/BBEdit.app"}});
        fake.bundle_ids.insert("/Applications/BBEdit.app", "com.barebones.bbedit");
        // Installed so the free functions below reach the fake.
        set_platform(&fake);
        const QString item = root() + "/fake/a.txt";
        QVERIFY(test::write_file(item, "a"));
        open_with_default(item);
        reveal_in_finder(item);
        // Without a choice, the first application listed for the type is the default.
        QCOMPARE(default_application(item), std::optional<QString>("/Applications/TextEdit.app"));
        // Succeeds only because this application has a bundle id; afterwards it comes first in the
        // rows.
        QCOMPARE(corvel::set_default_application(item, "/Applications/BBEdit.app"), std::nullopt);
        QCOMPARE(names(corvel::applications_for(item)), (QStringList{"BBEdit", "TextEdit"}));
        // An application with no bundle id is refused with its file name in the message.
        QCOMPARE(corvel::set_default_application(item, "/Applications/Tool.app"),
                 std::optional<QString>("Tool.app has no bundle id."));
        // Makes move_to_trash fail with this text and leave the item where it is.
        fake.trash_failure = "a.txt: refused";
        QCOMPARE(move_to_trash({item}).failure, fake.trash_failure);
        QVERIFY(QFileInfo::exists(item));
        fake.trash_failure.reset();
        const TrashResult went = move_to_trash({item});
        QCOMPARE(went.failure, std::nullopt);
        QCOMPARE(went.moved.size(), 1);
        // Once the failure is cleared, the item goes to TRASH() under its own name.
        QCOMPARE(went.moved.first().trashed, TRASH() + "/a.txt");
        QVERIFY(QFileInfo::exists(TRASH() + "/a.txt"));
        // fake lives on this function's stack, so _linux is installed again before the log checks
        // and before fake goes away.
        set_platform(&_linux);
        // The fake records each open and reveal in its log in call order.
        QCOMPARE(fake.log.first(), "open_with_default " + item);
        QCOMPARE(fake.log.at(1), "reveal_in_finder " + item);
        // The fake platform handled open and reveal itself; the launcher saw nothing.
        QCOMPARE(_fake.calls, QList<Call>{});
    }

    // ---- Chip and version ----------------------------------------------------------

    void linux_chip_data()
    {
        QTest::addColumn<QByteArray>("cpuinfo");  // "-": no file
        QTest::addColumn<QString>("chip");
        const QString arch = QSysInfo::currentCpuArchitecture();
        // Trailing blanks after the model name are trimmed.
        QTest::newRow("model name")
            << QByteArray("processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: Intel(R) Xeon(R) CPU  \n")
            << "Intel(R) Xeon(R) CPU";
        // With no model name line, or an empty one, or no file, the CPU architecture Qt reports is
        // used.
        QTest::newRow("no model name") << QByteArray("processor\t: 0\nHardware\t: BCM2835\n") << arch;
        QTest::newRow("empty model name") << QByteArray("model name\t:\n") << arch;
        QTest::newRow("no file") << QByteArray("-") << arch;
    }
    void linux_chip()
    {
        QFETCH(QByteArray, cpuinfo);
        QFETCH(QString, chip);
        const QString file = root() + "/cpuinfo";
        // Removes the previous row's file so the "no file" row really has none.
        QFile::remove(file);
        if (cpuinfo != "-")
            QVERIFY(test::write_file(file, cpuinfo));
        // Places points the platform at the sandbox file instead of the system's.
        LinuxPlatform::Places places;
        places.cpuinfo = file;
        // A fresh LinuxPlatform per row reads only that row's file.
        QCOMPARE(LinuxPlatform(places).chip_name(), chip);
        // The free function uses the installed platform and the host's own CPU details; it must
        // still give a name.
        QVERIFY(!chip_name().isEmpty());
        const QString version = mac_version();
        // On Linux the version is Qt's product version or "unknown".
        QVERIFY(version == QSysInfo::productVersion() || version == "unknown");
    }
};

CORVEL_TEST_MAIN(TestServices)
#include "test_services.moc"
