// The program on the session bus (a private one: CTest runs this under
// dbus-run-session): org.freedesktop.FileManager1 called from another
// connection as another program would, the hand-off of a second start, who
// holds which name, and how arguments and URIs become paths.
#include "app/bus_service.h"
#include "app/mainwindow.h"
#include "app/start_args.h"
#include "pane/views.h"
#include "properties_watch.h"
#include "testkit.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTabWidget>
#include <QUrl>

#include <fcntl.h>
#include <unistd.h>

#include <future>

using namespace corvel;

namespace {

// Writes bytes to a path given as raw bytes, not through QString, so a file name that is not valid
// UTF-8 can be made; true only when one write call took all of the data and the close succeeded.
bool write_raw(const QByteArray& path, const QByteArray& data)
{
    // O_TRUNC empties a file that is already there; the 0644 mode applies only when the file is
    // created.
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return false;
    // A short write counts as failure; nothing retries the rest.
    const bool ok = ::write(fd, data.constData(), data.size()) == data.size();
    // The close is evaluated first, so the descriptor is released even when the write failed.
    return ::close(fd) == 0 && ok;
}

// The folders of a window's tabs, in order, and what each selects.
QStringList tab_folders(MainWindow* w)
{
    QStringList out;
    // Walks the tabs in their order, taking each tab's widget as a FilePane and reading its
    // current folder.
    for (int i = 0; i < w->tabs->count(); ++i)
        out.append(qobject_cast<FilePane*>(w->tabs->widget(i))->current_path());
    return out;
}

// Sorted, so a comparison does not depend on the order in which the pane reports its selection.
QStringList selected_in(MainWindow* w, int tab)
{
    QStringList out = qobject_cast<FilePane*>(w->tabs->widget(tab))->selected_paths();
    out.sort();
    return out;
}

}  // namespace

// Runs one BusService on the default session-bus connection and plays other programs through
// separate named connections; some tests stop and start the service and leave it holding both
// names for the tests after them.
class TestBusService : public QObject {
    Q_OBJECT
private:
    // The sandbox folder under which initTestCase makes every fixture file.
    QString root;
    // Another program: its own connection to the same bus.
    QDBusConnection client = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("client"));
    // Made and started in initTestCase and released in cleanupTestCase, so one service lives
    // across all tests.
    std::unique_ptr<BusService> service;

    // Calls a FileManager1 method as another program does and waits for the answer.
    QDBusMessage call(const QString& method, const QStringList& uris)
    {
        // The well-known file manager name serves as both the destination and the interface.
        QDBusMessage message =
            QDBusMessage::createMethodCall(FILE_MANAGER_NAME, FILE_MANAGER_PATH, FILE_MANAGER_NAME, method);
        // FileManager1 methods take a list of URIs and a startup id; the id is left empty.
        message << uris << QString();
        // Asynchronous, so qWaitFor can spin this thread's event loop, in which the service of
        // this same process receives and answers the call.
        QDBusPendingCall pending = client.asyncCall(message, 10000);
        // On timeout a default QDBusMessage comes back, whose type is InvalidMessage, so it
        // matches neither ReplyMessage nor ErrorMessage.
        if (!QTest::qWaitFor([&] { return pending.isFinished(); }, 10000))
            return QDBusMessage();
        return pending.reply();
    }

    QString uri(const QString& path) const { return file_uri(path); }

    // Null unless exactly one window is open, so a single check covers both the window count and
    // getting the window.
    static MainWindow* only_window()
    {
        const QList<MainWindow*> windows = MainWindow::open_windows();
        return windows.size() == 1 ? windows.first() : nullptr;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(QDBusConnection::sessionBus().isConnected(), "no session bus: run under dbus-run-session");
        QVERIFY(client.isConnected());
        root = test::sandbox_root() + QStringLiteral("/bus");
        // The docs folder gets three files here and a subfolder below, four entries that the
        // row-count checks wait for.
        QVERIFY(test::write_file(root + "/docs/report.txt", "r"));
        QVERIFY(test::write_file(root + "/docs/notes.txt", "n"));
        QVERIFY(test::write_file(root + "/docs/zeta.txt", "z"));
        // A space in both the folder and the file name, so URIs need percent escapes.
        QVERIFY(test::write_file(root + "/my docs/a b.txt", "ab"));
        // "#" and "?" must be escaped in a URI or they would be read as a fragment and a query.
        QVERIFY(test::write_file(root + "/other/#1?.txt", "x"));
        QVERIFY(QDir().mkpath(root + "/docs/sub"));
        // The service uses the default session connection, separate from client, so every call
        // really travels through the bus.
        service = std::make_unique<BusService>(QDBusConnection::sessionBus());
        // Later tests assume the service starts out holding both its own name and the file manager
        // name.
        QVERIFY(service->start());
        QVERIFY(service->has_own_name());
        QVERIFY(service->has_file_manager_name());
    }

    // Closes modal widgets first, in a loop because closing one may bring up another, then every
    // window, so each test starts with none open.
    void cleanup()
    {
        while (QApplication::activeModalWidget())
            QApplication::activeModalWidget()->close();
        MainWindow::close_all_windows();
    }

    // Releasing the service gives up its bus names before the application ends.
    void cleanupTestCase() { service.reset(); }

    // ---- How arguments and URIs become paths

    void local_path_data()
    {
        // Each row maps raw argument bytes to the expected path; local_path resolves every row
        // against the base "/work/here".
        QTest::addColumn<QByteArray>("arg");
        QTest::addColumn<QString>("path");  // empty: none
        // Double slashes, "." segments and the trailing slash are all normalised away.
        QTest::newRow("absolute") << QByteArray("/srv/a//b/./c/") << "/srv/a/b/c";
        // Resolved against the base and collapsed: "docs/../notes" becomes "/work/here/notes".
        QTest::newRow("relative") << QByteArray("docs/../notes") << "/work/here/notes";
        QTest::newRow("url blank") << QByteArray("file:///srv/my%20docs") << "/srv/my docs";
        QTest::newRow("url utf-8") << QByteArray("file:///srv/caf%C3%A9") << QString::fromUtf8("/srv/café");
        QTest::newRow("url localhost") << QByteArray("file://localhost/srv/x") << "/srv/x";
        // The scheme matches without regard to case, and the one-slash form is accepted.
        QTest::newRow("url one slash") << QByteArray("FILE:/srv/x") << "/srv/x";
        // %23 and %3F decode to "#" and "?" inside the name.
        QTest::newRow("url hash escaped") << QByteArray("file:///srv/a%23b%3Fc") << "/srv/a#b?c";
        QTest::newRow("url dot segments") << QByteArray("file:///srv/a/../b") << "/srv/b";
        // A colon alone does not make a URL; the argument stays a relative name.
        QTest::newRow("colon in a relative name") << QByteArray("notes:draft") << "/work/here/notes:draft";
        // Refused: another place, or a name that would be read as another.
        QTest::newRow("other host") << QByteArray("file://fileserver/srv/x") << QString();
        QTest::newRow("other scheme") << QByteArray("sftp://host/srv/x") << QString();
        QTest::newRow("trash scheme") << QByteArray("trash:///x") << QString();
        QTest::newRow("fragment") << QByteArray("file:///srv/a#b") << QString();
        QTest::newRow("query") << QByteArray("file:///srv/a?b") << QString();
        // An escaped slash is refused rather than decoded into a separator that, with "..", would
        // climb out of the folder.
        QTest::newRow("escaped slash") << QByteArray("file:///srv/a%2F..%2Fetc") << QString();
        // %00 would put a NUL into the name, so the argument is refused.
        QTest::newRow("escaped nul") << QByteArray("file:///srv/a%00b") << QString();
        QTest::newRow("bad escape") << QByteArray("file:///srv/a%zz") << QString();
        QTest::newRow("cut escape") << QByteArray("file:///srv/a%2") << QString();
        QTest::newRow("relative url") << QByteArray("file:srv/x") << QString();
        // %FF decodes to a byte that is not valid UTF-8, so there is no path to give.
        QTest::newRow("raw byte in url") << QByteArray("file:///srv/bad%FF.txt") << QString();
        // The same byte unescaped in a plain path is refused too.
        QTest::newRow("raw byte in path") << QByteArray("/srv/bad\xff.txt") << QString();
        QTest::newRow("empty") << QByteArray() << QString();
    }

    void local_path()
    {
        QFETCH(QByteArray, arg);
        QFETCH(QString, path);
        const auto got = local_path_of(arg, QStringLiteral("/work/here"));
        // value_or maps a refused argument to an empty string, which matches the empty column of
        // the refused rows.
        QCOMPARE(got.value_or(QString()), path);
    }

    void file_uri_comes_back_as_the_same_path()
    {
        // Each name needs escaping to survive a round trip: a space, "#?", a literal "%",
        // non-ASCII text with a newline, and "a%2Fb", whose "%" must be escaped so it is not read
        // as the refused escaped slash.
        for (const QString& name : {QStringLiteral("a b"), QStringLiteral("#1?.txt"), QStringLiteral("100%"),
                                    QString::fromUtf8("café\nline"), QStringLiteral("a%2Fb")}) {
            const QString path = QStringLiteral("/srv/") + name;
            // The URI is expected to be pure ASCII, hence toLatin1; the empty base is unused
            // because the path is absolute.
            QCOMPARE(local_path_of(file_uri(path).toLatin1(), QString()).value_or(QString()), path);
        }
    }

    void command_line()
    {
        // Options are read up to "--"; after it "--help" and "-x" are names resolved against the
        // home argument, the file URL is decoded, and the http URL gives no path.
        const StartRequest r = parse_start({"--bus-service", "docs", "--nope", "--", "--help", "-x",
                                            "file:///srv/a%20b", "http://example.com/"},
                                           QStringLiteral("/home/u"));
        QVERIFY(r.bus_service);
        QVERIFY(!r.help);  // after "--" it is a name
        // An unknown option is recorded rather than stopping the parse.
        QCOMPARE(r.unknown_option, QStringLiteral("--nope"));
        QCOMPARE(r.paths, (QStringList{"/home/u/docs", "/home/u/--help", "/home/u/-x", "/srv/a b"}));
        QVERIFY(parse_start({"--version"}, QString()).version);
    }

    void start_folders_keep_folders_or_fall_back_to_home()
    {
        // Existing folders are kept in their order; the file and the missing path are dropped.
        QCOMPARE(start_folders({root + "/docs/report.txt", root + "/missing", root + "/docs", root + "/my docs"}),
                 (QStringList{root + "/docs", root + "/my docs"}));
        // When nothing is left, including for an empty list, home is the one folder.
        QCOMPARE(start_folders({root + "/docs/report.txt"}), QStringList{test::home()});
        QCOMPARE(start_folders({}), QStringList{test::home()});
    }

    // ---- FileManager1

    void show_items_selects_them_in_their_folders()
    {
        // Three files and a subfolder in two parent folders; the subfolder is selected in its
        // parent, not opened.
        const QDBusMessage reply = call(QStringLiteral("ShowItems"),
                                        {uri(root + "/docs/report.txt"), uri(root + "/docs/zeta.txt"),
                                         uri(root + "/my docs/a b.txt"), uri(root + "/docs/sub")});
        QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
        MainWindow* w = only_window();
        QVERIFY(w);
        QVERIFY(w->isVisible());
        // One tab for each parent folder, in the order first named.
        QCOMPARE(tab_folders(w), (QStringList{root + "/docs", root + "/my docs"}));
        QCOMPARE(w->tabs->currentIndex(), 0);
        // Waited for, because the selection is applied once the folder's listing has loaded.
        QTRY_COMPARE(selected_in(w, 0), (QStringList{root + "/docs/report.txt", root + "/docs/sub", root + "/docs/zeta.txt"}));
        QTRY_COMPARE(selected_in(w, 1), (QStringList{root + "/my docs/a b.txt"}));
        // The folder listed in full keeps the selection.
        FilePane* p = w->pane();
        // After all four entries of docs are listed, the three selected earlier are still
        // selected.
        QTRY_COMPARE(p->proxy->rowCount(p->details->rootIndex()), 4);
        QCOMPARE(selected_in(w, 0).size(), 3);
    }

    void show_items_with_an_escaped_hash_and_question_mark()
    {
        QCOMPARE(call(QStringLiteral("ShowItems"), {uri(root + "/other/#1?.txt")}).type(), QDBusMessage::ReplyMessage);
        QVERIFY(only_window());
        QTRY_COMPARE(selected_in(only_window(), 0), QStringList{root + "/other/#1?.txt"});
    }

    void show_items_of_an_item_that_is_gone_shows_its_folder()
    {
        // The item no longer exists, so its folder opens with nothing selected; the wait for all
        // four rows makes that check come after the listing ends.
        QCOMPARE(call(QStringLiteral("ShowItems"), {uri(root + "/docs/gone.txt")}).type(), QDBusMessage::ReplyMessage);
        MainWindow* w = only_window();
        QVERIFY(w);
        QCOMPARE(tab_folders(w), QStringList{root + "/docs"});
        QTRY_COMPARE(w->pane()->proxy->rowCount(w->pane()->details->rootIndex()), 4);
        QCOMPARE(selected_in(w, 0), QStringList());
    }

    void show_folders_opens_a_tab_for_each()
    {
        // The first URI is built by hand with only spaces escaped, the second is a plain path, and
        // the missing folder and the smb URI are dropped.
        const QDBusMessage reply = call(QStringLiteral("ShowFolders"),
                                        {QStringLiteral("file:///") + QString(root).mid(1).replace(" ", "%20") + "/my%20docs",
                                         root + "/docs", uri(root + "/missing"), QStringLiteral("smb://server/share")});
        QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
        MainWindow* w = only_window();
        QVERIFY(w);
        QCOMPARE(tab_folders(w), (QStringList{root + "/my docs", root + "/docs"}));
        // The title names the current tab's folder, which is the first one.
        QCOMPARE(w->windowTitle(), QStringLiteral("my docs - Corvel Explorer"));
    }

    void calls_with_nothing_to_show_are_refused_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QStringList>("uris");
        // Each row leaves nothing to show: a missing folder, a file given as a folder, a foreign
        // scheme, a relative name, an item whose folder is gone, and an empty list.
        QTest::newRow("folders: none there") << "ShowFolders" << QStringList{uri(root + "/missing")};
        QTest::newRow("folders: a file") << "ShowFolders" << QStringList{uri(root + "/docs/report.txt")};
        QTest::newRow("items: other scheme") << "ShowItems" << QStringList{"https://example.com/a.txt"};
        QTest::newRow("items: relative") << "ShowItems" << QStringList{"docs/report.txt"};
        QTest::newRow("items: folder gone") << "ShowItems" << QStringList{uri(root + "/missing/a.txt")};
        QTest::newRow("properties: empty") << "ShowItemProperties" << QStringList{};
    }

    void calls_with_nothing_to_show_are_refused()
    {
        QFETCH(QString, method);
        QFETCH(QStringList, uris);
        const QDBusMessage reply = call(method, uris);
        QCOMPARE(reply.type(), QDBusMessage::ErrorMessage);
        QCOMPARE(reply.errorName(), QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"));
        // A refused call opens no window at all.
        QCOMPARE(MainWindow::open_windows().size(), 0);
    }

    void a_name_that_is_not_valid_text_is_not_read_as_its_look_alike()
    {
        // "bad\xff.txt" would be read as "bad\uFFFD.txt", which is another file here.
        const QByteArray folder = QFile::encodeName(root) + "/raw";
        QVERIFY(QDir().mkpath(root + "/raw"));
        // write_raw, because the 0xFF byte cannot pass through a QString path.
        QVERIFY(write_raw(folder + "/bad\xff.txt", "raw"));
        // The UTF-8 bytes of U+FFFD, the name a lossy decoding of the first file would produce.
        QVERIFY(write_raw(folder + "/bad\xef\xbf\xbd.txt", "look-alike"));
        // The folder part comes from toEncoded, and the raw byte is appended as its own escape.
        const QString url = QString::fromLatin1(QUrl::fromLocalFile(root + "/raw").toEncoded()) + "/bad%FF.txt";
        const QDBusMessage reply = call(QStringLiteral("ShowItems"), {url});
        QCOMPARE(reply.type(), QDBusMessage::ErrorMessage);
        QCOMPARE(MainWindow::open_windows().size(), 0);
    }

    void show_item_properties_opens_them_over_the_items_window()
    {
        QStringList seen;
        // The helper records what the next Properties window shows into seen and closes it.
        test::close_next_properties(seen);
        // The answer comes before the Properties window, which waits for the user.
        const QDBusMessage reply = call(QStringLiteral("ShowItemProperties"), {uri(root + "/docs/notes.txt")});
        QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
        // Waited for, because the window opens after the reply is sent.
        QTRY_COMPARE(seen, QStringList{"notes.txt"});
        MainWindow* w = only_window();
        QVERIFY(w);
        QTRY_COMPARE(selected_in(w, 0), QStringList{root + "/docs/notes.txt"});
    }

    // ---- A second start

    void a_second_start_hands_its_paths_over()
    {
        // The second start blocks on its call; it runs beside this loop, which serves it.
        auto handed = std::async(std::launch::async, [this] {
            // Runs on another thread, using the client connection, while the main loop serves the
            // call; the file among the paths gets no tab of its own.
            return hand_off(client, {root + "/my docs", root + "/docs/report.txt", root + "/docs"}, QString());
        });
        // The zero wait polls the future, while QTRY keeps the event loop running for the service.
        QTRY_VERIFY(handed.wait_for(std::chrono::seconds(0)) == std::future_status::ready);
        // hand_off's result: true when the running program took the paths.
        QVERIFY(handed.get());
        MainWindow* w = only_window();
        QVERIFY(w);
        QCOMPARE(tab_folders(w), (QStringList{root + "/my docs", root + "/docs"}));
    }

    void a_second_start_with_no_folder_opens_the_home_folder()
    {
        // No paths at all: the serving program opens home.
        auto handed = std::async(std::launch::async, [this] { return hand_off(client, {}, QString()); });
        QTRY_VERIFY(handed.wait_for(std::chrono::seconds(0)) == std::future_status::ready);
        QVERIFY(handed.get());
        QVERIFY(only_window());
        QCOMPARE(tab_folders(only_window()), QStringList{test::home()});
    }

    void with_nobody_serving_the_second_start_opens_its_own_window()
    {
        // Stopping gives up the program's own name, so hand_off finds nobody to serve it.
        service->stop();
        QVERIFY(!service->has_own_name());
        QVERIFY(!hand_off(client, {root + "/docs"}, QString()));
        // A failed hand-off opens no window in this program.
        QCOMPARE(MainWindow::open_windows().size(), 0);
        // Started again so the tests after this one find both names held.
        QVERIFY(service->start());
        QTRY_VERIFY(service->has_own_name());
    }

    // ---- Who holds which name

    void another_file_manager_keeps_the_name_until_it_lets_go()
    {
        // Stopped first so the other connection can take the file manager name without contest.
        service->stop();
        QDBusConnection other = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("other-fm"));
        QVERIFY(other.isConnected());
        // Taken without queueing and refusing replacement, so the service cannot take it over when
        // it starts.
        QCOMPARE(other.interface()
                     ->registerService(FILE_MANAGER_NAME, QDBusConnectionInterface::DontQueueService,
                                       QDBusConnectionInterface::DontAllowReplacement)
                     .value(),
                 QDBusConnectionInterface::ServiceRegistered);
        QVERIFY(service->start());
        // Our own name for the hand-off all the same; the other keeps the file manager's.
        QVERIFY(service->has_own_name());
        QVERIFY(!service->has_file_manager_name());
        // The owner is the other connection's unique name.
        QCOMPARE(client.interface()->serviceOwner(FILE_MANAGER_NAME).value(), other.baseService());
        // Once it lets go, the name comes to the program.
        QVERIFY(other.interface()->unregisterService(FILE_MANAGER_NAME).value());
        // The service was waiting in the bus queue and gets the name once it is released; QTRY
        // waits for the bus to report it.
        QTRY_VERIFY(service->has_file_manager_name());
        // Frees the named connection so its name can be used again.
        QDBusConnection::disconnectFromBus(QStringLiteral("other-fm"));
    }

    void a_file_manager_that_asks_to_replace_the_program_gets_the_name()
    {
        // Relies on the previous test ending with the service holding the name.
        QVERIFY(service->has_file_manager_name());
        QDBusConnection other = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("replacer"));
        // ServiceRegistered shows the program holds the name in a way that allows replacement.
        QCOMPARE(other.interface()
                     ->registerService(FILE_MANAGER_NAME, QDBusConnectionInterface::ReplaceExistingService,
                                       QDBusConnectionInterface::DontAllowReplacement)
                     .value(),
                 QDBusConnectionInterface::ServiceRegistered);
        QTRY_VERIFY(!service->has_file_manager_name());
        QVERIFY(service->has_own_name());
        // The program waits in the queue and has it again once the other ends.
        QVERIFY(other.interface()->unregisterService(FILE_MANAGER_NAME).value());
        QTRY_VERIFY(service->has_file_manager_name());
        QDBusConnection::disconnectFromBus(QStringLiteral("replacer"));
    }

    void a_second_program_does_not_take_the_names()
    {
        // A BusService on another connection stands for a second program: its start succeeds, yet
        // it gets neither name.
        QDBusConnection second = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("second"));
        {
            // Destroyed at the end of this block, before the checks that the first service still
            // holds both names.
            BusService later(second);
            QVERIFY(later.start());
            QVERIFY(!later.has_own_name());
            QVERIFY(!later.has_file_manager_name());
        }
        QVERIFY(service->has_own_name());
        QVERIFY(service->has_file_manager_name());
        QDBusConnection::disconnectFromBus(QStringLiteral("second"));
    }
};

CORVEL_TEST_MAIN(TestBusService)
#include "test_bus_service.moc"
