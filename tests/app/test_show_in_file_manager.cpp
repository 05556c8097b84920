// Show in File Manager on a private session bus (CTest runs this under
// dbus-run-session with a bus that starts no services): ShowItems goes to
// the desktop's file manager, here a stand-in of its own process that
// records what it was given; the item's folder opens through xdg-open only
// when no file manager takes the call; and when this very process holds the
// file-manager name it is never called: the window in front shows the item.
//
// The stand-in is this program started again with --stand-in MODE RECORD.
#include "app/mainwindow.h"
#include "pane/views.h"
#include "system/launcher.h"
#include "system/platform.h"
#include "system/services.h"
#include "testkit.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusError>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTabWidget>
#include <QUrl>

#include <cstdio>
#include <cstring>

using namespace corvel;

namespace {

const QString NAME = QStringLiteral("org.freedesktop.FileManager1");

// A call to `service` and back, then the events it let in: whatever the bus
// brought before the answer (another answer, a call to this process) has
// been handled by then.
void round_trip(const QString& service, const QString& path)
{
    const QDBusMessage ping = QDBusMessage::createMethodCall(service, path, QStringLiteral("org.freedesktop.DBus.Peer"),
                                                             QStringLiteral("Ping"));
    QCOMPARE(QDBusConnection::sessionBus().call(ping).type(), QDBusMessage::ReplyMessage);
    QCoreApplication::processEvents();
}
const QString PATH = QStringLiteral("/org/freedesktop/FileManager1");

QStringList read_lines(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

}  // namespace

// A file manager on the bus: records each ShowItems call as a line
// "URI|URI... startup-id", then answers, refuses or keeps silent.
class StandIn : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    StandIn(QString mode, QString record) : _mode(std::move(mode)), _record(std::move(record)) {}

public Q_SLOTS:
    Q_SCRIPTABLE void ShowItems(const QStringList& URIs, const QString& StartupId)
    {
        QFile f(_record);
        if (f.open(QIODevice::Append))
            f.write((URIs.join(QLatin1Char('|')) + QLatin1Char(' ') + StartupId + QLatin1Char('\n')).toUtf8());
        f.close();
        if (_mode == QLatin1String("refuse"))
            sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("nothing to show"));
        else if (_mode == QLatin1String("silent"))
            setDelayedReply(true);  // and never answered
    }

private:
    QString _mode;
    QString _record;
};

class TestShowInFileManager : public QObject {
    Q_OBJECT
private:
    FakeLauncher launcher;
    QString folder;
    QString item;
    QString record;
    QProcess stand_in;

    void start_stand_in(const QString& mode)
    {
        stand_in.setProgram(QCoreApplication::applicationFilePath());
        stand_in.setArguments({QStringLiteral("--stand-in"), mode, record});
        stand_in.start();
        QVERIFY(stand_in.waitForStarted());
        QByteArray said;
        while (!said.contains("ready") && stand_in.waitForReadyRead(10000))
            said += stand_in.readAllStandardOutput();
        QVERIFY2(said.contains("ready"), said.constData());
    }

    void stop_stand_in()
    {
        if (stand_in.state() != QProcess::NotRunning) {
            stand_in.kill();
            stand_in.waitForFinished();
        }
    }

    // What the fallback starts: the folder, handed to the desktop.
    QList<FakeLauncher::Call> folder_opened() const
    {
        return {{QStringLiteral("xdg-open"), {folder}, {}, HANDOFF_WATCH_MS, true, true, false}};
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(QDBusConnection::sessionBus().isConnected(), "run under dbus-run-session");
        folder = test::sandbox_root() + QStringLiteral("/dir,one");
        item = folder + QStringLiteral("/a b%.txt");
        QVERIFY(test::write_file(item, "x"));
        record = test::sandbox_root() + QStringLiteral("/shown.txt");
        set_launcher(&launcher);
    }
    void cleanupTestCase() { set_launcher(nullptr); }
    void init()
    {
        launcher.calls.clear();
        launcher.pending.clear();
        QFile::remove(record);
    }
    void cleanup() { stop_stand_in(); }

    void file_manager_takes_the_item()
    {
        start_stand_in(QStringLiteral("answer"));
        QStringList told;
        reveal_in_finder(item, [&told](const QString& m) { told.append(m); });
        // One URI, encoded as a URI is; an empty startup id.
        const QString uri = QString::fromLatin1(QUrl::fromLocalFile(item).toEncoded());
        QTRY_COMPARE(read_lines(record), QStringList{uri + QStringLiteral(" ")});
        QVERIFY(uri.endsWith(QStringLiteral("/dir,one/a%20b%25.txt")));
        round_trip(NAME, QStringLiteral("/org/freedesktop/FileManager1"));  // the answer is in: nothing else follows it
        QCOMPARE(launcher.calls, QList<FakeLauncher::Call>{});
        QVERIFY(told.isEmpty());
    }

    void the_folder_opens_when_no_file_manager_shows_it_data()
    {
        QTest::addColumn<QString>("stand_in");  // empty: nobody holds the name
        QTest::addColumn<bool>("called");
        QTest::newRow("nobody holds the name") << QString() << false;
        QTest::newRow("file manager refuses") << "refuse" << true;
        QTest::newRow("no answer in time") << "silent" << true;
    }

    void the_folder_opens_when_no_file_manager_shows_it()
    {
        QFETCH(QString, stand_in);
        QFETCH(bool, called);
        if (!stand_in.isEmpty())
            start_stand_in(stand_in);
        QStringList told;
        reveal_in_finder(item, [&told](const QString& m) { told.append(m); });
        QTRY_COMPARE_WITH_TIMEOUT(launcher.calls, folder_opened(), REVEAL_CALL_MS + 5000);
        QCOMPARE(read_lines(record).size(), called ? 1 : 0);
        // The folder could not be opened either: the user hears of it.
        QVERIFY(launcher.finish(QStringLiteral("xdg-open"), RunResult{true, true, 3}));
        QTRY_COMPARE(told, QStringList{"Cannot show a b%.txt: no file manager was found."});
    }

    // This process serves the name itself: it is never called over the bus.
    void own_process_without_windows_opens_the_folder()
    {
        StandIn own(QStringLiteral("answer"), record);
        QDBusConnection bus = QDBusConnection::sessionBus();
        QVERIFY(bus.registerObject(PATH, &own, QDBusConnection::ExportScriptableSlots));
        QVERIFY(bus.registerService(NAME));
        set_show_here({});
        reveal_in_finder(item);
        QTRY_COMPARE(launcher.calls, folder_opened());
        QVERIFY(read_lines(record).isEmpty());
        bus.unregisterService(NAME);
        bus.unregisterObject(PATH);
    }

    void own_process_shows_the_item_in_a_new_tab()
    {
        StandIn own(QStringLiteral("answer"), record);
        QDBusConnection bus = QDBusConnection::sessionBus();
        QVERIFY(bus.registerObject(PATH, &own, QDBusConnection::ExportScriptableSlots));
        QVERIFY(bus.registerService(NAME));
        MainWindow w(test::home());
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QVERIFY(show_here());  // the windows show revealed items themselves
        reveal_in_finder(item);
        QTRY_COMPARE(w.tabs->count(), 2);
        QCOMPARE(w.tabs->currentIndex(), 1);
        QCOMPARE(w.path(), folder);
        QTRY_COMPARE(w.pane()->selected_paths(), QStringList{item});
        round_trip(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"));
        QVERIFY(read_lines(record).isEmpty());
        QCOMPARE(launcher.calls, QList<FakeLauncher::Call>{});
        bus.unregisterService(NAME);
        bus.unregisterObject(PATH);
    }
};

namespace {

int run_stand_in(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 4)
        return 2;
    StandIn object(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.registerObject(PATH, &object, QDBusConnection::ExportScriptableSlots) || !bus.registerService(NAME)) {
        std::fprintf(stderr, "stand-in: %s\n", qPrintable(bus.lastError().message()));
        return 1;
    }
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    return app.exec();
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc >= 2 && std::strcmp(argv[1], "--stand-in") == 0)
        return run_stand_in(argc, argv);
    corvel::test::Sandbox sandbox;
    QApplication app(argc, argv);
    sandbox.after_app();
    TestShowInFileManager tc;
    return QTest::qExec(&tc, argc, argv);
}

#include "test_show_in_file_manager.moc"
