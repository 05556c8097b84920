// A folder of hostile pictures beside good ones, shown with previews in a
// real window: the program stays up, the good previews arrive, memory grows
// little, no file but the pictures shown is opened, and closing the window
// while a helper is still busy returns at once and leaves no helper behind.
#include "app/mainwindow.h"
#include "hostile_pictures.h"
#include "pane/views.h"
#include "previews/thumbs.h"
#include "testkit.h"

#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <sys/inotify.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace corvel;

namespace {

// Every path this test writes, the folder of pictures and TMPDIR included, lies under the sandbox
// root.
QString sandbox(const QString& name)
{
    return test::sandbox_root() + "/" + name;
}

// Peak resident size of this process, which Linux reports in kilobytes; it is a peak and never
// falls, so the check after closing covers the worst moment of all the decoding done meanwhile.
long max_rss_kb()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Our own children running the picture helper (zombies left out).
int helpers_running()
{
    // Counts only live children of this test that run the helper, so helpers of other tests
    // running side by side are not counted.
    int count = 0;
    for (const QString& pid : QDir("/proc").entryList(QDir::Dirs)) {
        QFile stat("/proc/" + pid + "/stat");
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        // The command name in stat is in parentheses and may hold spaces or ')', so fields are
        // split after the last ')': field 0 is then the state and field 1 the parent's process
        // number.
        const qsizetype close = line.lastIndexOf(')');
        if (close < 0)
            continue;
        const QList<QByteArray> fields = line.mid(close + 2).split(' ');
        if (fields.size() < 2 || fields.at(0) == "Z" || fields.at(1).toInt() != int(::getpid()))
            continue;
        // The kernel keeps at most 15 characters of a command name, which "corvel-preview-" just
        // fills, so only this prefix is matched.
        if (line.contains("(corvel-preview-"))
            ++count;
    }
    return count;
}

// Encodes a filled w by h picture in the given format in memory.
QByteArray picture(int w, int h, const char* format, QColor colour)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return data;
}

}  // namespace

class TestHostileFolder : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Helpers make their pellothumb- work folders under TMPDIR, so pointing it into the sandbox
    // lets the end of the test see that none is left.
    void initTestCase()
    {
        QVERIFY(QDir().mkpath(sandbox("tmp")));
        qputenv("TMPDIR", sandbox("tmp").toUtf8());
    }

    void hostile_pictures_beside_good_ones()
    {
        const QString folder = sandbox("downloads");
        QVERIFY(QDir().mkpath(folder));
        struct Item {
            const char* name;
            QByteArray data;
        };
        // Pictures that name themselves, each other, the pipe or secret.dat stand beside JPEG
        // bombs, a truncated PNG and three good pictures.
        const QList<Item> items = {
            {"self.svg", test::svg_drawing("self.svg")},
            {"ping.svg", test::svg_drawing("pong.svg")},
            {"pong.svg", test::svg_drawing("ping.svg")},
            {"pipe.svg", test::svg_drawing("x.jpg")},
            {"secret.svg", test::svg_drawing("secret.dat")},
            {"secret.dat", "not shown, never to be opened"},
            {"scan-bomb.jpg", test::progressive_jpeg(8192, 8192, 20000, true)},
            {"memory-bomb.jpg", test::progressive_jpeg(16384, 16384, 0, false)},
            // Decodes for minutes: still at work when the window closes.
            {"slow-scans.jpg", test::progressive_jpeg(11000, 11000, 440, true)},
            {"truncated.png", test::truncated_png()},
            {"good.png", picture(400, 300, "PNG", Qt::darkGreen)},
            {"good.jpg", picture(300, 600, "JPEG", Qt::darkBlue)},
            {"good.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"512\" height=\"256\">"
                         "<rect width=\"512\" height=\"256\" fill=\"orange\"/><text y=\"100\">ok</text></svg>"},
        };
        for (const Item& item : items)
            QVERIFY(test::write_file(folder + "/" + item.name, item.data));
        // level0.svg to level6.svg each name the next level, and level7.svg names good.png, so
        // following the chain would reach a real picture.
        for (int level = 0; level < 7; ++level) {
            QVERIFY(test::write_file(folder + QStringLiteral("/level%1.svg").arg(level),
                                     test::svg_drawing(QStringLiteral("level%1.svg").arg(level + 1), 10)));
        }
        QVERIFY(test::write_file(folder + "/level7.svg", test::svg_drawing("good.png")));
        // x.jpg is a named pipe: opening it for reading blocks until a writer comes, so following
        // it would hang the reader.
        QVERIFY(test::make_pipe(folder + "/x.jpg"));

        // The watch starts before the window exists, so every open of a folder entry from then on
        // is queued; non-blocking, so the drain loop below ends once the queue is empty.
        const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        QVERIFY(watch >= 0);
        QVERIFY(inotify_add_watch(watch, QFile::encodeName(folder).constData(), IN_OPEN) >= 0);
        const long before = max_rss_kb();

        auto w = std::make_unique<MainWindow>(folder);
        // A one-minute time-out keeps slow-scans.jpg still being decoded when the window closes,
        // rather than ended by the time-out first.
        w->thumbs->set_quicklook_timeout_ms(60000);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        w->view_box->setCurrentIndex(w->view_box->findData("large"));
        ThumbnailCache& thumbs = *w->thumbs;
        // Rows below the visible ones are asked for as the user scrolls.
        for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::System)) {
            if (thumbs.supports(folder + "/" + name))
                thumbs.request(folder + "/" + name);
        }
        // A picture is done once it has a preview or is recorded as failed.
        const auto done = [&](const char* name) {
            const QString path = folder + "/" + name;
            return !thumbs.pixmap(path).isNull() || thumbs.has_failed(path);
        };
        // Good pictures are fitted into 256: 400x300 gives 256x192, 300x600 gives 128x256, 512x256
        // gives 256x128.
        QTRY_COMPARE_WITH_TIMEOUT(thumbs.pixmap(folder + "/good.png").size(), QSize(256, 192), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(thumbs.pixmap(folder + "/good.jpg").size(), QSize(128, 256), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(thumbs.pixmap(folder + "/good.svg").size(), QSize(256, 128), 30000);
        for (const char* name : {"self.svg", "ping.svg", "pong.svg", "pipe.svg", "secret.svg", "level0.svg",
                                 "scan-bomb.jpg", "memory-bomb.jpg", "truncated.png", "x.jpg"})
            QTRY_VERIFY2_WITH_TIMEOUT(done(name), name, 30000);
        for (const char* name : {"scan-bomb.jpg", "memory-bomb.jpg", "truncated.png", "x.jpg"})
            QVERIFY2(thumbs.has_failed(folder + "/" + name), name);
        // An SVG is drawn without what it names.
        QCOMPARE(thumbs.pixmap(folder + "/self.svg").toImage().pixelColor(10, 10), QColor("teal"));
        QVERIFY(!done("slow-scans.jpg"));
        // Exactly two live helper children are expected while slow-scans.jpg is still unfinished.
        QCOMPARE(helpers_running(), 2);

        QElapsedTimer clock;
        clock.start();
        // Closing must return within 3 seconds although slow-scans.jpg is still decoding, so it
        // cannot wait for that decode to finish.
        QVERIFY(w->close());
        QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
        // Checked straight after close returns: no helper child may outlive the window.
        QCOMPARE(helpers_running(), 0);
        w.reset();
        // Peak growth must stay below 100 MB although memory-bomb.jpg is among the pictures.
        QVERIFY2(max_rss_kb() - before < 100 * 1024,
                 qPrintable(QStringLiteral("peak grew by %1 MB").arg((max_rss_kb() - before) / 1024)));
        QCOMPARE(QDir(sandbox("tmp")).entryList({"pellothumb-*"}, QDir::AllEntries | QDir::Hidden), QStringList());

        // Only pictures that are shown were opened: never the pipe, never a
        // file that an SVG names.
        QSet<QString> opened;
        alignas(inotify_event) char buffer[16384];
        // Reads until read gives -1 (queue empty) or 0.
        for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;) {
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->len > 0)
                    opened.insert(QFile::decodeName(event->name));
                // Each record is a header followed by len bytes of padded name.
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
        ::close(watch);
        // good.png must appear, which shows the watch saw opens; an empty set would pass the two
        // checks below for nothing.
        QVERIFY(opened.contains("good.png"));
        QVERIFY(!opened.contains("secret.dat"));
        QVERIFY(!opened.contains("x.jpg"));
    }
};

CORVEL_TEST_MAIN(TestHostileFolder)
#include "test_hostile_folder.moc"
