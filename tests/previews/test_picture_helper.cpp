// The picture helper: hostile pictures give no preview and never reach
// another file, the checks made before decoding, SVG cleaning, how helpers
// are started (limits, work folder, one helper for many pictures) and what
// a helper that crashes, hangs or is stopped leaves behind (nothing).
#include "hostile_pictures.h"
#include "previews/picture_decode.h"
#include "previews/picture_readers.h"
#include "previews/thumbs.h"
#include "system/launcher.h"
#include "testkit.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPainter>
#include <QSet>

#include <sys/inotify.h>
#include <unistd.h>

#include <thread>

using namespace corvel;

namespace {

QString sandbox(const QString& name)
{
    return test::sandbox_root() + "/" + name;
}

// Processes whose command line holds `mark`, zombies left out; only our own
// children when `ours` (other tests may run the same helper meanwhile).
// The time a hanging helper sleeps, told apart from every other test's by
// this process's number (tests run side by side, and another one hangs
// helpers of its own).
QByteArray hang_mark()
{
    // Used as the argument of the hanging helper's sleeps, so processes_with can find those sleeps
    // afterwards.
    return "987." + QByteArray::number(::getpid());
}

int processes_with(const QByteArray& mark, bool ours = false)
{
    int count = 0;
    for (const QString& pid : QDir("/proc").entryList(QDir::Dirs)) {
        QFile cmd("/proc/" + pid + "/cmdline");
        // This test process itself is never counted.
        if (pid.toInt() == int(::getpid()) || !cmd.open(QIODevice::ReadOnly) || !cmd.readAll().contains(mark))
            continue;
        QFile stat("/proc/" + pid + "/stat");
        if (stat.open(QIODevice::ReadOnly)) {
            const QByteArray line = stat.readAll();
            const qsizetype close = line.lastIndexOf(')');
            // Fields after the last ')': field 0 is the state, field 1 the parent's process
            // number.
            const QList<QByteArray> fields = close > 0 ? line.mid(close + 2).split(' ') : QList<QByteArray>();
            if (fields.size() < 2 || fields.at(0) == "Z")
                continue;
            if (ours && fields.at(1).toInt() != int(::getpid()))
                continue;
        }
        // A process whose stat cannot be read still counts.
        ++count;
    }
    return count;
}

// Work folders that helpers leave in the sandboxed TMPDIR.
QStringList work_folders()
{
    return QDir(sandbox("tmp")).entryList({"pellothumb-*"}, QDir::AllEntries | QDir::Hidden);
}

// The names of a folder's entries opened while it is watched.
class OpenWatch {
public:
    explicit OpenWatch(const QString& folder)
    {
        // Non-blocking, so opened() returns once the queued events are read.
        _fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        inotify_add_watch(_fd, QFile::encodeName(folder).constData(), IN_OPEN);
    }
    ~OpenWatch() { ::close(_fd); }
    // Drains the events queued since the last call and adds their names to _names, so names
    // gathered by earlier calls are kept.
    QSet<QString> opened()
    {
        alignas(inotify_event) char buffer[8192];
        for (;;) {
            const ssize_t n = ::read(_fd, buffer, sizeof buffer);
            if (n <= 0)
                break;
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->len > 0)
                    _names.insert(QFile::decodeName(event->name));
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
        return _names;
    }

private:
    int _fd = -1;
    QSet<QString> _names;
};

QByteArray png_of(const QImage& image)
{
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

// Writes an owner-only executable shell script under bin/ and returns its path, or an empty string
// when writing fails.
QString script(const QString& name, const QByteArray& body)
{
    const QString path = sandbox("bin/" + name);
    if (!test::write_file(path, "#!/bin/sh\n" + body + "\n"))
        return {};
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

}  // namespace

class TestPictureHelper : public QObject {
    Q_OBJECT
    QString _hostile;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(QDir().mkpath(sandbox("tmp")));
        qputenv("TMPDIR", sandbox("tmp").toUtf8());
        QVERIFY2(!picture_helper_program().isEmpty(), "the helper of this build is not found");

        // Built once and shared by every hostile_pictures row.
        _hostile = sandbox("hostile");
        QVERIFY(QDir().mkpath(_hostile));
        const auto put = [this](const QString& name, const QByteArray& data) {
            return test::write_file(_hostile + "/" + name, data);
        };
        QVERIFY(put("self.svg", test::svg_drawing("self.svg")));
        QVERIFY(put("ping.svg", test::svg_drawing("pong.svg")));
        QVERIFY(put("pong.svg", test::svg_drawing("ping.svg")));
        QVERIFY(test::make_pipe(_hostile + "/x.jpg"));
        QVERIFY(put("pipe.svg", test::svg_drawing("x.jpg")));
        // Names secret.png by its absolute path, and level7.svg names it by a relative one, so
        // following either reference would show secret.png as opened.
        QVERIFY(put("absolute.svg", test::svg_drawing(_hostile + "/secret.png")));
        QVERIFY(put("secret.png", png_of(QImage(8, 8, QImage::Format_RGB32))));
        for (int level = 0; level < 7; ++level) {
            QVERIFY(put(QStringLiteral("level%1.svg").arg(level),
                        test::svg_drawing(QStringLiteral("level%1.svg").arg(level + 1), 10)));
        }
        QVERIFY(put("level7.svg", test::svg_drawing("secret.png")));
        QVERIFY(put("scan-bomb.jpg", test::progressive_jpeg(8192, 8192, 20000, true)));
        QVERIFY(put("memory-bomb.jpg", test::progressive_jpeg(16384, 16384, 0, false)));
        QVERIFY(put("slow-scans.jpg", test::progressive_jpeg(11000, 11000, 440, true)));
        QVERIFY(put("truncated.png", test::truncated_png()));
        // The files themselves are small; their danger lies in decoding.
        QVERIFY(QFileInfo(_hostile + "/scan-bomb.jpg").size() < 4 * 1024 * 1024);
        QVERIFY(QFileInfo(_hostile + "/memory-bomb.jpg").size() < 512 * 1024);
    }

    // Each hostile picture ends in bounded time, and the helper opens no
    // other file of the folder: an SVG is drawn without what it names (its
    // own teal square of 64 pixels is left), the others give no preview.
    // The helper is still there for the next picture unless it had to be ended.
    void hostile_pictures_data()
    {
        // timeout_ms is the limit handed to read, times_out says the read must run up to it, drawn
        // says the SVG's own 64-pixel teal drawing must come back.
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("timeout_ms");
        QTest::addColumn<bool>("times_out");
        QTest::addColumn<bool>("drawn");
        QTest::newRow("names itself") << "self.svg" << 5000 << false << true;
        QTest::newRow("two name each other") << "ping.svg" << 5000 << false << true;
        QTest::newRow("names a pipe") << "pipe.svg" << 5000 << false << true;
        QTest::newRow("names a file by its absolute path") << "absolute.svg" << 5000 << false << true;
        QTest::newRow("fan-out of nested SVGs") << "level0.svg" << 5000 << false << true;
        QTest::newRow("JPEG of 20,000 scans") << "scan-bomb.jpg" << 5000 << false << false;
        QTest::newRow("progressive JPEG claiming 768 MiB") << "memory-bomb.jpg" << 5000 << false << false;
        // The only row with a short limit that it is expected to reach.
        QTest::newRow("JPEG that decodes for too long") << "slow-scans.jpg" << 1500 << true << false;
        QTest::newRow("truncated PNG") << "truncated.png" << 5000 << false << false;
        QTest::newRow("pipe named x.jpg") << "x.jpg" << 5000 << false << false;
    }
    void hostile_pictures()
    {
        QFETCH(QString, name);
        QFETCH(int, timeout_ms);
        QFETCH(bool, times_out);
        QFETCH(bool, drawn);
        const QByteArray helper = QFile::encodeName(picture_helper_program());
        PictureReaders readers;
        OpenWatch watch(_hostile);
        QElapsedTimer clock;
        clock.start();
        // Never set here: every outcome comes from the picture or the time-out.
        const std::atomic<bool> stop{false};
        const MadePreview made = readers.read(_hostile + "/" + name, timeout_ms, stop);
        const qint64 took = clock.elapsed();
        if (drawn) {
            QCOMPARE(made.image.size(), QSize(64, 64));
            QCOMPARE(made.image.pixelColor(40, 40), QColor("teal"));
            QCOMPARE(made.image.pixelColor(10, 10), QColor("teal"));  // where the named picture would be
        } else {
            QVERIFY(made.image.isNull());
        }
        QVERIFY(made.attempted);  // a failure is the picture's own: it is recorded
        // A timed-out read lasts at least its limit, and every read ends within 1500 ms after it,
        // e.g. slow-scans.jpg between 1500 and 3000 ms.
        if (times_out)
            QVERIFY(took >= timeout_ms);
        QVERIFY2(took < timeout_ms + 1500, qPrintable(QString::number(took)));
        // A helper that answered stays idle for the next picture; one ended by the time-out is not
        // kept.
        QCOMPARE(readers.idle_count(), times_out ? 0 : 1);
        const QSet<QString> opened = watch.opened();
        // The only folder entry that may be opened is the picture being read.
        QVERIFY2(opened.isEmpty() || opened == QSet<QString>{name},
                 qPrintable(QStringList(opened.values()).join(", ")));
        // Ends the kept helper; after that no helper child of this test and no work folder may
        // remain.
        readers.end_idle();
        QCOMPARE(processes_with(helper, true), 0);
        QCOMPARE(work_folders(), QStringList());
    }

    // What an SVG keeps: its own drawing, references inside the document and
    // pictures held in data: addresses; not what would reach another file.
    void svg_cleaning_data()
    {
        QTest::addColumn<QByteArray>("svg");
        QTest::addColumn<QByteArray>("kept");
        QTest::addColumn<QByteArray>("dropped");
        const QByteArray head = "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\">";
        const QByteArray png = png_of(QImage(4, 4, QImage::Format_RGB32)).toBase64();
        // An SVG, base64-encoded for a data address, that itself names x.png.
        const QByteArray inner = QByteArray("<svg xmlns=\"http://www.w3.org/2000/svg\"><image href=\"x.png\"/></svg>").toBase64();
        QTest::newRow("image naming a file") << head + "<rect id=\"r\"/><image xlink:href=\"a.png\"/></svg>"
                                             << QByteArray("<rect id=\"r\"/>") << QByteArray("a.png");
        QTest::newRow("image in a data address") << head + "<image href=\"data:image/png;base64," + png + "\"/></svg>"
                                                 << QByteArray("data:image/png;base64,") << QByteArray();
        // Unlike a PNG, an SVG in a data address is removed; "xlink" stays only because the
        // namespace declaration in head is kept.
        QTest::newRow("SVG in a data address") << head + "<image href=\"data:image/svg+xml;base64," + inner + "\"/></svg>"
                                               << QByteArray("xlink") << QByteArray("data:");
        QTest::newRow("use inside the document") << head + "<g id=\"g\"/><use xlink:href=\"#g\"/></svg>"
                                                 << QByteArray("xlink:href=\"#g\"") << QByteArray();
        QTest::newRow("use of another file") << head + "<use xlink:href=\"other.svg#g\"/></svg>"
                                             << QByteArray("<use") << QByteArray("other.svg");
        QTest::newRow("style sheet that imports") << head + "<style>@import url(x.css);</style></svg>"
                                                  << QByteArray("<style") << QByteArray("x.css");
        QTest::newRow("style sheet processing instruction")
            << "<?xml-stylesheet type=\"text/css\" href=\"x.css\"?>" + head + "</svg>" << QByteArray("<svg")
            << QByteArray("x.css");
        // The entity names a file outside the folder; the text element stays, but the file's name
        // must not.
        QTest::newRow("external entity")
            << "<!DOCTYPE svg [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>" + head + "<text>&e;</text></svg>"
            << QByteArray("<text") << QByteArray("passwd");
    }
    void svg_cleaning()
    {
        QFETCH(QByteArray, svg);
        QFETCH(QByteArray, kept);
        QFETCH(QByteArray, dropped);
        const std::optional<QByteArray> clean = clean_svg(svg);
        QVERIFY(clean.has_value());
        QVERIFY2(clean->contains(kept), clean->constData());
        // An empty dropped means the row only checks what is kept.
        if (!dropped.isEmpty())
            QVERIFY2(!clean->contains(dropped), clean->constData());
        // Malformed XML gives no result at all, not a partly cleaned document.
        QVERIFY(!clean_svg("<svg><unclosed></svg>").has_value());
    }

    // A picture held in the SVG itself is still drawn.
    void svg_with_an_embedded_picture()
    {
        QImage red(16, 16, QImage::Format_RGB32);
        red.fill(Qt::red);
        const QByteArray svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
                               "width=\"512\" height=\"512\">"
                               "<image width=\"512\" height=\"512\" xlink:href=\"data:image/png;base64," +
                               png_of(red).toBase64() + "\"/></svg>";
        // The 512-square SVG is fitted into 256x256, and its centre comes from the embedded red
        // PNG.
        const QImage image = decode_picture(svg);
        QCOMPARE(image.size(), QSize(256, 256));
        QCOMPARE(image.pixelColor(128, 128), QColor(Qt::red));
    }

    void jpeg_shapes_data()
    {
        QTest::addColumn<QByteArray>("jpeg");
        QTest::addColumn<int>("scans");
        QTest::addColumn<qint64>("coefficients");
        QTest::addColumn<bool>("refused");
        QImage photo(400, 300, QImage::Format_RGB32);
        photo.fill(Qt::darkGreen);
        QByteArray baseline;
        QBuffer buffer(&baseline);
        buffer.open(QIODevice::WriteOnly);
        QVERIFY(photo.save(&buffer, "JPEG"));
        QTest::newRow("baseline photo") << baseline << 1 << qint64(0) << false;
        const QByteArray progressive = test::progressive_jpeg(4000, 3000, 0, false);
        // The generator's scan count for these settings, reused as the expected count of the 16384
        // row, which is made the same way.
        const int scans = jpeg_shape(progressive)->scans;
        QVERIFY(scans > 1 && scans < 20);
        // 500 by 375 blocks of luma, 250 by 188 (rounded up) of each chroma, 128 bytes a block.
        QTest::newRow("progressive photo") << progressive << scans << qint64((500 * 376 + 2 * 250 * 188) * 128)
                                           << false;
        // (2048 * 2048 luma blocks + 2 * 1024 * 1024 chroma blocks) * 128 bytes = 805306368 bytes,
        // the 768 MiB named in hostile_pictures_data; too much, so decoding is refused.
        QTest::newRow("16384 squared") << test::progressive_jpeg(16384, 16384, 0, false) << scans
                                       << qint64(805306368) << true;
        // -1 means: the scans need only exceed JPEG_MAX_SCANS, and the coefficient bytes are not
        // checked.
        QTest::newRow("20,000 more scans") << test::progressive_jpeg(64, 64, 20000, true) << -1 << qint64(-1)
                                           << true;
    }
    void jpeg_shapes()
    {
        QFETCH(QByteArray, jpeg);
        QFETCH(int, scans);
        QFETCH(qint64, coefficients);
        QFETCH(bool, refused);
        const std::optional<JpegShape> shape = jpeg_shape(jpeg);
        QVERIFY(shape.has_value());
        if (scans >= 0)
            QCOMPARE(shape->scans, scans);
        else
            QVERIFY(shape->scans > JPEG_MAX_SCANS);
        if (coefficients >= 0)
            QCOMPARE(shape->coefficient_bytes, coefficients);
        QCOMPARE(decode_picture(jpeg).isNull(), refused);
        // Data that is not a JPEG has no shape.
        QVERIFY(!jpeg_shape("GIF89a").has_value());
    }

    // Helpers are started with their limits and a private work folder, and
    // one helper takes picture after picture; one that ends without an
    // answer is replaced, its folder gone.
    void helpers_are_started_with_limits_and_kept()
    {
        FakeLauncher fake;
        int answers = 0;
        fake.on_ask = [&](const FakeLauncher::Call&, const QByteArray&) {
            RunResult r;
            r.started = true;
            // Answers 1 and 3 finish and answer 2 does not, so the second picture ends the first
            // helper and a new one serves the third: two starts in all.
            r.finished = ++answers != 2;
            r.output = "no";
            return r;
        };
        // The launcher is process-wide; it is reset only after readers is destroyed, so ending the
        // helpers also goes through the fake.
        set_launcher(&fake);
        {
            PictureReaders readers("/bin/true");
            const std::atomic<bool> stop{false};
            for (const char* name : {"/a.png", "/b.jpg", "/c.gif"})
                QVERIFY(readers.read(name, 1000, stop).attempted);
        }
        set_launcher(nullptr);
        // Each request is the path followed by one NUL byte, hence the length 7 for six
        // characters.
        QCOMPARE(fake.requests, (QList<QByteArray>{QByteArray("/a.png\0", 7), QByteArray("/b.jpg\0", 7),
                                                   QByteArray("/c.gif\0", 7)}));
        QCOMPARE(fake.calls.size(), 2);  // the second picture ended the first helper
        for (const FakeLauncher::Call& call : fake.calls) {
            QVERIFY(call.helper);
            QCOMPARE(call.program, QString("/bin/true"));
            QCOMPARE(call.arguments.size(), 2);
            QCOMPARE(call.arguments.first(), QString("--serve"));
            // The work folder is both the helper's working folder and its last argument.
            QCOMPARE(call.working_folder, call.arguments.last());
            QVERIFY(call.working_folder.startsWith(sandbox("tmp/pellothumb-")));
            QCOMPARE(call.memory_bytes, HELPER_MEMORY_BYTES);
            QCOMPARE(call.cpu_seconds, HELPER_CPU_SECONDS);
        }
        // Each helper gets a folder of its own, and both folders are gone afterwards.
        QVERIFY(fake.calls.at(0).working_folder != fake.calls.at(1).working_folder);
        QCOMPARE(work_folders(), QStringList());
    }

    // The real helper runs under those limits (seen from inside it) and
    // cannot open a network socket.
    void limits_and_no_network()
    {
        const QString seen = sandbox("limits.txt");
        // The wrapper writes the limits it inherits, memory in KiB, CPU seconds and core size,
        // then execs the real helper with the same arguments.
        const QString wrapper = script("limits-wrapper", "{ ulimit -v; ulimit -t; ulimit -c; } > '" + seen.toUtf8() +
                                                             "'\nexec '" +
                                                             QFile::encodeName(picture_helper_program()) + "' \"$@\"");
        QImage image(600, 300, QImage::Format_RGB32);
        image.fill(Qt::blue);
        QVERIFY(image.save(sandbox("wide.png")));
        PictureReaders readers(wrapper);
        const std::atomic<bool> stop{false};
        // 600x300 is fitted to 256x128, which shows that the helper behind the wrapper really
        // worked.
        QCOMPARE(readers.read(sandbox("wide.png"), 5000, stop).image.size(), QSize(256, 128));
        QFile f(seen);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // Expected: HELPER_MEMORY_BYTES / 1024, HELPER_CPU_SECONDS and a core size of 0.
        QCOMPARE(f.readAll(), QByteArray::number(HELPER_MEMORY_BYTES / 1024) + "\n" +
                                  QByteArray::number(HELPER_CPU_SECONDS) + "\n0\n");

        // The helper's own check of its sandbox, run through the real launcher.
        const RunResult r = launcher().run(picture_helper_program(), {"--check-sandbox"}, 5000);
        QVERIFY(r.ok());
        QCOMPARE(r.output.trimmed(), QByteArray("network refused"));
    }

    // A helper that crashes or hangs gives no preview and counts as the
    // picture's failure; one cut short by a stop does not. None of them
    // leaves a process or a work folder behind.
    void crash_hang_and_stop_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("stopped");
        QTest::addColumn<bool>("attempted");
        // Reads one byte of the request, then crashes itself.
        QTest::newRow("crash") << QByteArray("head -c 1 >/dev/null; kill -SEGV $$") << false << true;
        // A background and a foreground sleep, so both the shell and its child must be gone
        // afterwards.
        const QByteArray hang = "sleep " + hang_mark() + " & sleep " + hang_mark();
        QTest::newRow("hang") << hang << false << true;
        QTest::newRow("stopped") << hang << true << false;
    }
    void crash_hang_and_stop()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, stopped);
        QFETCH(bool, attempted);
        // Each row gets its own script, named after its data tag, so processes_with can tell its
        // leftovers apart.
        const QString program = script("helper-" + QString::fromLatin1(QTest::currentDataTag()), body);
        PictureReaders readers(program);
        std::atomic<bool> stop{false};
        std::thread stopper;
        if (stopped) {
            // The stop comes at 300 ms, well before the 1000 ms limit, so the stop and not the
            // time-out ends the read.
            stopper = std::thread([&stop] {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                stop = true;
            });
        }
        QElapsedTimer clock;
        clock.start();
        const MadePreview made = readers.read(sandbox("wide.png"), 1000, stop);
        // Joined before the checks, so stop is not written while the test goes on.
        if (stopper.joinable())
            stopper.join();
        // Limit 1000 ms plus margin: none of the three may wait beyond it.
        QVERIFY(clock.elapsed() < 2000);
        QVERIFY(made.image.isNull());
        QCOMPARE(made.attempted, attempted);
        // A helper that crashed, hung or was stopped is never kept for reuse.
        QCOMPARE(readers.idle_count(), 0);
        QCOMPARE(processes_with(hang_mark()), 0);
        QCOMPARE(processes_with(QFile::encodeName(program)), 0);
        QCOMPARE(work_folders(), QStringList());
    }
};

CORVEL_TEST_MAIN(TestPictureHelper)
#include "test_picture_helper.moc"
