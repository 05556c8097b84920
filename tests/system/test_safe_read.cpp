// The one reader of record and settings files: pipes, links, devices and
// huge files are refused at once; Put Back meets a Trash record that is a
// pipe, a link or 100 MB without waiting; the mimeapps.list writer keeps
// every byte of the lines it does not change.
#include "fileops/trash.h"
#include "system/paths.h"
#include "system/safe_read.h"
#include "system/services.h"
#include "system/xdg.h"
#include "testkit.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>

using namespace corvel;

namespace {

QString sandbox(const QString& name)
{
    return test::sandbox_root() + "/" + name;
}

bool make_pipe(const QString& path)
{
    return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
}

bool make_sparse(const QString& path, qint64 size)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.resize(size);
}

long max_rss_kb()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Runs `work` on a thread of its own and waits at most 5 s. A call stuck in
// opening a pipe is freed by opening the pipe for writing, so that a test of
// a reader that blocks fails instead of hanging.
template <typename Work>
bool ends_in_time(Work work, const QString& pipe = {})
{
    auto done = std::async(std::launch::async, work);
    if (done.wait_for(std::chrono::seconds(5)) == std::future_status::ready)
        return true;
    if (!pipe.isEmpty()) {
        const int fd = ::open(QFile::encodeName(pipe).constData(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0)
            ::close(fd);
    }
    done.wait();
    return false;
}

QByteArray content(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

}  // namespace

class TestSafeRead : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void files_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("links");  // Links value
        QTest::addColumn<int>("err");    // 0: read
        QTest::newRow("regular file") << "regular" << int(Links::refuse) << 0;
        QTest::newRow("exactly the cap") << "at cap" << int(Links::refuse) << 0;
        QTest::newRow("one byte over the cap") << "over cap" << int(Links::refuse) << EFBIG;
        QTest::newRow("100 MB") << "huge" << int(Links::refuse) << EFBIG;
        QTest::newRow("pipe") << "pipe" << int(Links::refuse) << EINVAL;
        QTest::newRow("link, refused") << "link" << int(Links::refuse) << EINVAL;
        QTest::newRow("link, followed") << "link" << int(Links::follow) << 0;
        QTest::newRow("link to a pipe, followed") << "link to pipe" << int(Links::follow) << EINVAL;
        QTest::newRow("device") << "device" << int(Links::follow) << EINVAL;
        QTest::newRow("folder") << "folder" << int(Links::refuse) << EINVAL;
        QTest::newRow("missing") << "missing" << int(Links::refuse) << ENOENT;
    }
    void files()
    {
        QFETCH(QString, kind);
        QFETCH(int, links);
        QFETCH(int, err);
        constexpr qint64 cap = 64;
        const QString folder = sandbox("files/" + QString::fromLatin1(QTest::currentDataTag()));
        QVERIFY(QDir().mkpath(folder));
        const QString target = folder + "/target";
        QVERIFY(test::write_file(target, "[Trash Info]\n"));
        QString path = folder + "/file";
        if (kind == "regular")
            path = target;
        else if (kind == "at cap")
            QVERIFY(test::write_file(path, QByteArray(cap, 'x')));
        else if (kind == "over cap")
            QVERIFY(test::write_file(path, QByteArray(cap + 1, 'x')));
        else if (kind == "huge")
            QVERIFY(make_sparse(path, 100 * 1024 * 1024));
        else if (kind == "pipe")
            QVERIFY(make_pipe(path));
        else if (kind == "link")
            QVERIFY(QFile::link(target, path));
        else if (kind == "link to pipe")
            QVERIFY(make_pipe(folder + "/fifo") && QFile::link(folder + "/fifo", path));
        else if (kind == "device")
            path = "/dev/zero";
        else if (kind == "folder")
            path = folder;

        const long before = max_rss_kb();
        std::optional<QByteArray> got;
        int error = 0;
        QVERIFY(ends_in_time([&] { got = read_small_file(path, cap, Links(links), &error); }, path));
        QCOMPARE(got.has_value(), err == 0);
        if (err == 0)
            QCOMPARE(*got, kind == "at cap" ? QByteArray(cap, 'x') : QByteArray("[Trash Info]\n"));
        else
            QCOMPARE(error, err);
        QVERIFY(max_rss_kb() - before < 8 * 1024);
    }

    // Put Back asks the Trash's own record where an item came from. A record
    // that is a pipe, a link or far too large is no record: the item stays in
    // the Trash without one, and nothing waits.
    void trash_records_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("pipe") << "pipe";
        QTest::newRow("link to a good record") << "link";
        QTest::newRow("100 MB") << "huge";
    }
    void trash_records()
    {
        QFETCH(QString, kind);
        const QString origin = sandbox("documents/" + kind + ".txt");
        QVERIFY(QDir().mkpath(sandbox("documents")));
        const QString item = TRASH() + "/" + kind + ".txt";
        QVERIFY(test::write_file(item, "trashed"));
        const QString info = trash_info_for(item);
        QVERIFY(info.endsWith("/info/" + kind + ".txt.trashinfo"));
        QVERIFY(QDir().mkpath(QFileInfo(info).path()));
        const QByteArray record = "[Trash Info]\nPath=" + QFile::encodeName(origin) +
                                  "\nDeletionDate=2024-01-01T10:00:00\n";
        if (kind == "pipe") {
            QVERIFY(make_pipe(info));
        } else if (kind == "link") {
            QVERIFY(test::write_file(sandbox("elsewhere.trashinfo"), record));
            QVERIFY(QFile::link(sandbox("elsewhere.trashinfo"), info));
        } else {
            QVERIFY(test::write_file(info, record));
            QFile f(info);
            QVERIFY(f.open(QIODevice::Append) && f.resize(100 * 1024 * 1024));
        }

        std::optional<QString> recorded;
        RestoreResult restored;
        QElapsedTimer clock;
        clock.start();
        QVERIFY(ends_in_time([&] { recorded = _recorded_origin(item); }, info));
        QVERIFY(ends_in_time([&] { restored = restore_from_trash({item}); }, info));
        QVERIFY(clock.elapsed() < 2000);
        QCOMPARE(recorded, std::nullopt);
        QCOMPARE(restored.without_record, QStringList{item});
        QVERIFY(restored.pairs.isEmpty());
        QVERIFY(QFileInfo::exists(item));
        QVERIFY(!QFileInfo::exists(origin));
    }

    // "Always open with" changes one line of mimeapps.list; every other byte
    // stays, whatever its encoding (Latin-1 here), line ends and all.
    void mimeapps_round_trip_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QByteArray>("after");
        const QByteArray others = "# caf\xe9 au lait\r\n[Added Associations]\r\n"
                                  "x-scheme-handler/caf\xe9=na\xefve.desktop;\r\n"
                                  "image/png=\xff\xfe.desktop;\n";
        QTest::newRow("line replaced")
            << others + "[Default Applications]\ntext/plain=old.desktop;\nimage/gif=vu\xe9.desktop;"
            << others + "[Default Applications]\ntext/plain=archiver.desktop;\nimage/gif=vu\xe9.desktop;";
        QTest::newRow("line added to the group")
            << "[Default Applications]\r\nimage/gif=vu\xe9.desktop;\r\n\r\n" + others
            << "[Default Applications]\r\nimage/gif=vu\xe9.desktop;\r\ntext/plain=archiver.desktop;\n\r\n" + others;
        QTest::newRow("group added") << others << others + "\n[Default Applications]\ntext/plain=archiver.desktop;\n";
    }
    void mimeapps_round_trip()
    {
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, after);
        const QString config = sandbox("config-" + QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-'));
        const QString list = config + "/mimeapps.list";
        QVERIFY(test::write_file(list, before));
        QVERIFY(QFile::setPermissions(list, QFile::ReadOwner | QFile::WriteOwner));
        qputenv("XDG_CONFIG_HOME", config.toUtf8());
        const std::optional<QString> message = xdg::write_default("text/plain", "archiver.desktop");
        qunsetenv("XDG_CONFIG_HOME");
        QCOMPARE(message, std::nullopt);
        QCOMPARE(content(list), after);
        QCOMPARE(QFile::permissions(list), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
        QCOMPARE(QDir(config).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{"mimeapps.list"});  // no temporary file left
    }

    // A mimeapps.list that cannot be read as one (here a pipe) is not written
    // over: the choice is refused with a message.
    void mimeapps_that_is_no_file_is_left_alone()
    {
        const QString config = sandbox("config-pipe");
        QVERIFY(QDir().mkpath(config));
        QVERIFY(make_pipe(config + "/mimeapps.list"));
        qputenv("XDG_CONFIG_HOME", config.toUtf8());
        std::optional<QString> message;
        QVERIFY(ends_in_time([&] { message = xdg::write_default("text/plain", "archiver.desktop"); },
                             config + "/mimeapps.list"));
        qunsetenv("XDG_CONFIG_HOME");
        QVERIFY(message.has_value());
        struct stat st {};
        QVERIFY(::lstat(QFile::encodeName(config + "/mimeapps.list").constData(), &st) == 0 && S_ISFIFO(st.st_mode));
    }
};

CORVEL_TEST_MAIN(TestSafeRead)
#include "test_safe_read.moc"
