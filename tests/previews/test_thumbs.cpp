// The preview cache: which files get a preview, reading pictures, jobs and
// their de-duplication, the pending limit, clear and shutdown, and the Quick
// Look side (framework, then the command through the launcher).
#include "previews/picture_decode.h"
#include "previews/picture_readers.h"
#include "previews/thumbs.h"
#include "previews/thumbs_system.h"
#include "system/launcher.h"
#include "testkit.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImageWriter>
#include <QSignalSpy>

#include <zlib.h>

#include <sys/resource.h>

#include <thread>

using namespace corvel;

namespace {

// Stands in for the system: answers by name ("bad" in the name: no preview),
// and can hold its command until released (or until stopped, if it listens).
class FakeSystem : public SystemThumbnails {
public:
    // While set, by_command waits in 5 ms steps, keeping its job running and pending.
    mutable std::atomic<bool> hold{false};
    // When false, the stop flag is ignored and only releasing hold ends the wait, like work that
    // cannot be interrupted.
    mutable std::atomic<bool> honour_stop{true};
    // commands counts calls to by_command as they begin, frameworks counts calls to in_process,
    // and ended counts returns from by_command.
    mutable std::atomic<int> commands{0};
    mutable std::atomic<int> frameworks{0};
    mutable std::atomic<int> ended{0};
    // What in_process hands back; an empty optional means the framework gives nothing.
    std::optional<QByteArray> framework;

    // The counters are atomic and mutable because these const overrides are called on the cache's
    // own threads while the test reads them.
    std::optional<QByteArray> in_process(const QString&, int, const std::atomic<bool>&) const override
    {
        ++frameworks;
        return framework;
    }
    // A "bad" name gives a null image with the attempt flag set, which the cache records as
    // failed; any other gets a 40 x 20 picture, below the 256 limit so it keeps that size.
    MadePreview by_command(const QString& path, int, const std::atomic<bool>& stop) const override
    {
        ++commands;
        while (hold && !(honour_stop && stop))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ++ended;
        if (path.contains("bad"))
            return {QImage(), true};
        QImage image(40, 20, QImage::Format_RGB32);
        image.fill(Qt::blue);
        return {image, true};
    }
};

QString sandbox(const QString& name)
{
    return test::sandbox_root() + "/" + name;
}

// Without a format Qt picks one from the suffix; an empty string means the save failed.
QString picture(const QString& name, int w, int h, const char* format = nullptr)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(QColor(20, 120, 200));
    const QString path = sandbox(name);
    QDir().mkpath(QFileInfo(path).path());
    if (!image.save(path, format))
        return {};
    return path;
}

// resize gives the file its length without the test writing content, since only the size matters
// to the checks using it; an empty string means creating or sizing failed.
QString empty_file(const QString& name, qint64 size = 0)
{
    const QString path = sandbox(name);
    if (!test::write_file(path))
        return {};
    QFile f(path);
    if (size > 0 && !f.resize(size))
        return {};
    return path;
}

// Builds one PNG chunk: the data length as four big-endian bytes, the type, the data, then a
// big-endian CRC-32 of type plus data.
QByteArray png_chunk(const char* type, const QByteArray& data)
{
    QByteArray chunk;
    const quint32 n = static_cast<quint32>(data.size());
    chunk.append(char(n >> 24)).append(char(n >> 16)).append(char(n >> 8)).append(char(n));
    QByteArray body = QByteArray(type) + data;
    chunk.append(body);
    const quint32 crc = static_cast<quint32>(crc32(0, reinterpret_cast<const Bytef*>(body.constData()), body.size()));
    chunk.append(char(crc >> 24)).append(char(crc >> 16)).append(char(crc >> 8)).append(char(crc));
    return chunk;
}

// ru_maxrss is the peak resident size in kilobytes on Linux; a peak never falls, so the difference
// across a call shows how far that call raised it.
long max_rss_kb()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

}  // namespace

class TestThumbs : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        // Work folders of the thumbnail commands land here, where a test can count them.
        QVERIFY(QDir().mkpath(sandbox("tmp")));
        qputenv("TMPDIR", sandbox("tmp").toUtf8());
    }

    // The size is given per row so both forms of supports are checked: one reading the size from
    // the file, one taking the size passed in.
    void supports_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("expected");
        QTest::newRow("picture") << "photo.jpg" << qint64(100) << true;
        QTest::newRow("capital picture") << "PHOTO.JPG" << qint64(100) << true;
        QTest::newRow("capital document") << "Report.PDF" << qint64(100) << true;
        QTest::newRow("video") << "clip.Mkv" << qint64(100) << true;
        QTest::newRow("compressed tar") << "backup.tar.gz" << qint64(100) << false;
        QTest::newRow("dot name only") << ".png" << qint64(100) << false;
        QTest::newRow("no extension") << "notes" << qint64(100) << false;
        QTest::newRow("text") << "notes.txt" << qint64(100) << false;
        // MAX_BYTES is inclusive: a file of exactly that size is supported, one byte more is not.
        QTest::newRow("exactly 80 MiB") << "exact.png" << MAX_BYTES << true;
        QTest::newRow("one byte more") << "over.png" << MAX_BYTES + 1 << false;
    }
    void supports()
    {
        QFETCH(QString, name);
        QFETCH(qint64, size);
        QFETCH(bool, expected);
        const QString path = empty_file("kinds/" + name, size);
        QVERIFY(!path.isEmpty());
        ThumbnailCache cache(std::make_shared<FakeSystem>());
        QCOMPARE(cache.supports(path), expected);
        QCOMPARE(cache.supports(path, size), expected);
        // Disabling the cache makes every answer false, whatever the file.
        cache.enabled = false;
        QVERIFY(!cache.supports(path));
        QVERIFY(!cache.supports(path, size));
    }

    void supports_edges()
    {
        ThumbnailCache cache(std::make_shared<FakeSystem>());
        const QString big = empty_file("edges/big.png", MAX_BYTES + 1);
        const QString link = sandbox("edges/link.png");
        QVERIFY(QFile::link(big, link));
        QVERIFY(cache.supports(link));  // a link is measured by its own size
        // A missing file and an empty path are never supported.
        QVERIFY(!cache.supports(sandbox("edges/missing.png")));
        QVERIFY(!cache.supports(QString()));
        const QString small = empty_file("edges/small.png", 10);
        QVERIFY(cache.supports(small));
        // After shutdown even a small supported picture is refused, in both forms.
        cache.shutdown();
        QVERIFY(!cache.supports(small));
        QVERIFY(!cache.supports(small, 10));
    }

    void read_image_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QSize>("stored");
        QTest::addColumn<QSize>("expected");
        // Pictures fit within 256 keeping their shape and are never enlarged: 4000 x 3000 scales
        // by 256/4000 to 256 x 192, 1024 x 512 by 1/4 to 256 x 128, and 256 x 256 is at the limit,
        // so it stays.
        QTest::newRow("small png as is") << "small.png" << QSize(200, 100) << QSize(200, 100);
        QTest::newRow("photo scaled") << "photo.jpg" << QSize(4000, 3000) << QSize(256, 192);
        QTest::newRow("wide png scaled") << "wide.png" << QSize(1024, 512) << QSize(256, 128);
        QTest::newRow("tall jpeg, capital extension") << "TALL.JPEG" << QSize(300, 600) << QSize(128, 256);
        QTest::newRow("exactly 256") << "square.bmp" << QSize(256, 256) << QSize(256, 256);
    }
    void read_image()
    {
        QFETCH(QString, name);
        QFETCH(QSize, stored);
        QFETCH(QSize, expected);
        // The format is the lower-cased suffix, so "TALL.JPEG" is saved as "jpeg" while the
        // capital name is kept for reading.
        const QString path = picture("read/" + name, stored.width(), stored.height(),
                                     QFileInfo(name).suffix().toLower().toLatin1().constData());
        QVERIFY(!path.isEmpty());
        QCOMPARE(_read_image(path).size(), expected);
    }

    void read_image_applies_orientation()
    {
        QImage image(400, 200, QImage::Format_RGB32);
        image.fill(Qt::red);
        const QString path = sandbox("read/turned.jpg");
        QImageWriter writer(path, "jpeg");
        // A writer that cannot store an orientation skips the test rather than failing it.
        if (!writer.supportsOption(QImageIOHandler::ImageTransformation))
            QSKIP("this JPEG writer stores no orientation");
        writer.setTransformation(QImageIOHandler::TransformationRotate90);
        QVERIFY(writer.write(image));
        // Stored 400 x 200, scaled to 256 x 128 while decoding, then turned.
        QCOMPARE(_read_image(path).size(), QSize(128, 256));
    }

    void undecodable_pictures_get_nothing()
    {
        const QString junk = sandbox("read/junk.png");
        QVERIFY(test::write_file(junk, "this is not a picture"));
        QVERIFY(_read_image(junk).isNull());
        FakeSystem system;
        PictureReaders readers;
        std::atomic<bool> stop{false};
        // An undecodable picture stays without a preview; the zero count shows it never falls back
        // to the thumbnail command.
        QVERIFY(make_preview(junk, system, readers, 1000, stop).isNull());
        QCOMPARE(system.commands.load(), 0);  // not handed to the thumbnailers
    }

    // A small file that claims 60,000 x 60,000 pixels is refused before it is
    // decoded: no preview and no memory taken for it.
    void huge_claims_are_refused_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("png") << "png";
        QTest::newRow("jpeg") << "jpeg";
    }
    void huge_claims_are_refused()
    {
        QFETCH(QString, kind);
        QByteArray data;
        if (kind == "png") {
            QByteArray ihdr;
            // IHDR holds width then height as big-endian four-byte values, then bit depth 8,
            // colour type 2 (RGB), and zero compression, filter and interlace methods.
            const quint32 side = 60000;
            for (int i = 0; i < 2; ++i)
                ihdr.append(char(side >> 24)).append(char(side >> 16)).append(char(side >> 8)).append(char(side));
            ihdr.append(char(8)).append(char(2)).append(char(0)).append(char(0)).append(char(0));
            // The image data is 64 KiB of zeros packed with zlib: compressBound sizes the buffer
            // for the worst case, and len is then cut to the packed size.
            QByteArray zeros(64 * 1024, '\0');
            uLongf len = compressBound(zeros.size());
            QByteArray packed(static_cast<qsizetype>(len), '\0');
            QCOMPARE(compress(reinterpret_cast<Bytef*>(packed.data()), &len,
                              reinterpret_cast<const Bytef*>(zeros.constData()), zeros.size()), Z_OK);
            packed.resize(static_cast<qsizetype>(len));
            // The eight-byte PNG signature, then the header, data and end chunks, each built by
            // png_chunk.
            data = QByteArray("\x89PNG\r\n\x1a\n", 8) + png_chunk("IHDR", ihdr) + png_chunk("IDAT", packed) +
                   png_chunk("IEND", {});
        } else {
            const QString small = picture("bomb/small.jpg", 16, 16, "jpeg");
            QFile f(small);
            QVERIFY(f.open(QIODevice::ReadOnly));
            data = f.readAll();
            // In a baseline JPEG the SOF0 marker FF C0 is followed by a two-byte length and a
            // one-byte precision, so the height sits at offsets 5 and 6 and the width at 7 and 8.
            const qsizetype sof = data.indexOf(QByteArray("\xff\xc0", 2));
            QVERIFY(sof > 0);
            data[sof + 5] = char(0xEA);  // height 60000
            data[sof + 6] = char(0x60);
            data[sof + 7] = char(0xEA);  // width 60000
            data[sof + 8] = char(0x60);
        }
        const QString path = sandbox("bomb/huge." + kind);
        QVERIFY(test::write_file(path, data));
        // The file stays small, so only the claimed size could make reading costly: 60,000 x
        // 60,000 pixels at four bytes each come to about 14.4 GB.
        QVERIFY(QFileInfo(path).size() < 200 * 1024);
        // The peak is taken before reading; a decode of the claimed size would raise it far past
        // the 64 MiB allowed.
        const long before = max_rss_kb();
        QVERIFY(_read_image(path).isNull());
        // PNG is the one format read in this process (what helpers and
        // thumbnailers hand back): a claim over 4096 pixels is refused unread.
        if (kind == "png")
            QVERIFY(decode_png_preview(data).isNull());
        QVERIFY2(max_rss_kb() - before < 64 * 1024, "reading took more than 64 MiB");
    }

    void no_second_job_for_pending_finished_or_failed()
    {
        // hold keeps each job running, so the repeated request arrives while the first is still
        // pending.
        auto system = std::make_shared<FakeSystem>();
        system->hold = true;
        ThumbnailCache cache(system);
        QSignalSpy updated(&cache, &ThumbnailCache::updated);
        const QString good = empty_file("jobs/good.pdf");
        const QString bad = empty_file("jobs/bad.pdf");
        cache.request(good);
        cache.request(good);
        QCOMPARE(cache.jobs_started(), 1);  // pending
        cache.request(bad);
        QCOMPARE(cache.jobs_started(), 2);
        QCOMPARE(cache.pending_count(), 2);
        system->hold = false;
        // Only a made preview emits updated, with the path as first argument; bad's failure adds
        // no signal, as the later count of 2 also shows.
        QTRY_COMPARE(updated.count(), 1);
        QCOMPARE(updated.first().first().toString(), good);
        QTRY_VERIFY(cache.has_failed(bad));
        QCOMPARE(cache.pending_count(), 0);
        QCOMPARE(cache.pixmap(good).size(), QSize(40, 20));
        QVERIFY(!cache.icon(good).isNull());
        QVERIFY(cache.pixmap(bad).isNull());
        // Neither a finished nor a failed path starts another job.
        cache.request(good);  // finished
        cache.request(bad);   // failed
        QCOMPARE(cache.jobs_started(), 2);

        // clear forgets both: each is made again on its next request.
        cache.clear();
        QVERIFY(cache.pixmap(good).isNull());
        QVERIFY(!cache.has_failed(bad));
        cache.request(bad);
        cache.request(good);
        // Four: the two first jobs plus one new job each after clear.
        QCOMPARE(cache.jobs_started(), 4);
        QTRY_COMPARE(updated.count(), 2);
        QTRY_VERIFY(cache.has_failed(bad));
    }

    void clear_leaves_pending_jobs_to_deliver()
    {
        auto system = std::make_shared<FakeSystem>();
        system->hold = true;
        ThumbnailCache cache(system);
        QSignalSpy updated(&cache, &ThumbnailCache::updated);
        const QString path = empty_file("jobs/late.pdf");
        // The job is still pending when clear runs; clear keeps it counted, and its result is
        // still stored and announced afterwards.
        cache.request(path);
        cache.clear();
        QCOMPARE(cache.pending_count(), 1);
        system->hold = false;
        QTRY_COMPARE(updated.count(), 1);
        QVERIFY(!cache.pixmap(path).isNull());
    }

    void the_201st_request_is_dropped_and_started_later()
    {
        auto system = std::make_shared<FakeSystem>();
        system->hold = true;
        ThumbnailCache cache(system);
        QSignalSpy updated(&cache, &ThumbnailCache::updated);
        QStringList paths;
        // The <= bound makes MAX_PENDING + 1 paths, one more than the limit.
        for (int i = 0; i <= MAX_PENDING; ++i)
            paths.append(empty_file(QStringLiteral("many/f%1.pdf").arg(i, 3, 10, QLatin1Char('0'))));
        for (const QString& p : paths)
            cache.request(p);
        QCOMPARE(cache.jobs_started(), MAX_PENDING);
        QCOMPARE(cache.pending_count(), MAX_PENDING);
        const QString last = paths.last();
        // The dropped path leaves no failure and no pixmap, so asking again is dropped again while
        // the queue is full, yet starts once it has drained.
        cache.request(last);
        QCOMPARE(cache.jobs_started(), MAX_PENDING);  // dropped again, no trace
        QVERIFY(!cache.has_failed(last));
        QVERIFY(cache.pixmap(last).isNull());
        // While held, exactly two jobs run at once, showing two worker threads.
        QTRY_COMPARE(system->commands.load(), 2);  // two threads
        system->hold = false;
        QTRY_COMPARE(updated.count(), MAX_PENDING);
        QCOMPARE(cache.pending_count(), 0);
        cache.request(last);
        QCOMPARE(cache.jobs_started(), MAX_PENDING + 1);
        QTRY_COMPARE(updated.count(), MAX_PENDING + 1);
    }

    void after_shutdown_nothing_reports()
    {
        auto system = std::make_shared<FakeSystem>();
        system->hold = true;
        // Each cache holds one relay while alive; shutdown must release it, as checked below.
        const int relays = live_relay_count();
        auto cache = std::make_unique<ThumbnailCache>(system);
        QCOMPARE(live_relay_count(), relays + 1);
        QSignalSpy updated(cache.get(), &ThumbnailCache::updated);
        QStringList paths;
        for (int i = 0; i < 5; ++i) {
            paths.append(empty_file(QStringLiteral("stop/f%1.pdf").arg(i)));
            cache->request(paths.last());
        }
        // Two jobs are running and held; the other three wait in the queue.
        QTRY_COMPARE(system->commands.load(), 2);
        QElapsedTimer t;
        t.start();
        cache->shutdown();  // the running jobs listen to the flag and end
        QVERIFY(t.elapsed() < SHUTDOWN_WAIT_MS);
        QCOMPARE(system->ended.load(), 2);  // they returned a picture, which is dropped
        QCOMPARE(system->commands.load(), 2);  // the queued ones never started
        // Two passes let any result queued from the worker threads arrive before the spy is read.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        QCOMPARE(updated.count(), 0);
        QCOMPARE(cache->pending_count(), 0);
        // Stopped jobs are neither delivered nor marked failed.
        for (const QString& p : paths)
            QVERIFY(!cache->has_failed(p));
        QCOMPARE(live_relay_count(), relays);
        QVERIFY(cache->is_shut_down());

        t.restart();
        // A second shutdown returns at once, and a request after it starts nothing.
        cache->shutdown();
        QVERIFY(t.elapsed() < 100);
        const int started = cache->jobs_started();
        cache->request(empty_file("stop/later.pdf"));
        QCOMPARE(cache->jobs_started(), started);
    }

    // A job that does not notice the flag (a picture being decoded) holds the
    // shutdown for at most its bounded wait; the cache can then go at once.
    void shutdown_waits_a_bounded_time()
    {
        auto system = std::make_shared<FakeSystem>();
        system->hold = true;
        // The job ignores the stop flag, so shutdown can only wait for it up to its limit.
        system->honour_stop = false;
        auto cache = std::make_unique<ThumbnailCache>(system);
        QSignalSpy updated(cache.get(), &ThumbnailCache::updated);
        cache->request(empty_file("slow/f.pdf"));
        QTRY_COMPARE(system->commands.load(), 1);
        QElapsedTimer t;
        t.start();
        cache->shutdown();
        // The check allows 100 ms under and 2 seconds over SHUTDOWN_WAIT_MS.
        QVERIFY(t.elapsed() >= SHUTDOWN_WAIT_MS - 100);
        QVERIFY(t.elapsed() < SHUTDOWN_WAIT_MS + 2000);
        t.restart();
        cache.reset();  // does not wait for the job again
        QVERIFY(t.elapsed() < 500);
        // Released after the cache is gone, the job ends and its picture reaches no one.
        system->hold = false;
        QTRY_COMPARE(system->ended.load(), 1);
        QCoreApplication::processEvents();
        QCOMPARE(updated.count(), 0);
    }

    void quicklook_framework_then_command_data()
    {
        QTest::addColumn<int>("framework");  // 0 none, 1 a PNG, 2 garbage
        QTest::addColumn<int>("commands");
        QTest::addColumn<QSize>("size");
        QTest::newRow("framework gives nothing") << 0 << 1 << QSize(40, 20);
        // A 512 x 256 PNG from the framework scales by 256/512 to 256 x 128 and no command runs;
        // nothing or garbage falls back to one command call and the fake's 40 x 20 picture.
        QTest::newRow("framework gives a picture") << 1 << 0 << QSize(256, 128);
        QTest::newRow("framework gives garbage") << 2 << 1 << QSize(40, 20);
    }
    void quicklook_framework_then_command()
    {
        QFETCH(int, framework);
        QFETCH(int, commands);
        QFETCH(QSize, size);
        FakeSystem system;
        if (framework == 1) {
            QImage image(512, 256, QImage::Format_ARGB32);
            image.fill(Qt::green);
            QByteArray png;
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            QVERIFY(image.save(&buffer, "PNG"));
            system.framework = png;
        } else if (framework == 2) {
            system.framework = QByteArray("garbage");
        }
        std::atomic<bool> stop{false};
        PictureReaders readers;
        const QImage image = make_preview(empty_file("ql/report.pdf"), system, readers, 1000, stop);
        // The framework is asked exactly once in every row, whatever the command does after.
        QCOMPARE(system.frameworks.load(), 1);
        QCOMPARE(system.commands.load(), commands);
        QCOMPARE(image.size(), size);
    }

    // The Quick Look command: exact arguments, a fresh "pellothumb-" folder
    // that is gone afterwards, the file it wrote (or the first one there).
    void qlmanage_command_data()
    {
        QTest::addColumn<QString>("writes");  // file name written, "" none
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("finishes");
        QTest::addColumn<bool>("image");
        QTest::newRow("its own name") << "report one.pdf.png" << QByteArray("png") << true << true;
        QTest::newRow("another name") << "x.png" << QByteArray("png") << true << true;
        QTest::newRow("nothing written") << "" << QByteArray() << true << false;
        QTest::newRow("garbage written") << "report one.pdf.png" << QByteArray("garbage") << true << false;
        QTest::newRow("time-out") << "report one.pdf.png" << QByteArray("png") << false << false;
    }
    void qlmanage_command()
    {
        QFETCH(QString, writes);
        QFETCH(QByteArray, content);
        QFETCH(bool, finishes);
        QFETCH(bool, image);
        // The default command is the system's qlmanage; the test then points a MacThumbnails at a
        // dummy file instead.
        QCOMPARE(MacThumbnails().command(), QStringLiteral("/usr/bin/qlmanage"));
        const QString command = empty_file("ql/qlmanage");
        // The space in the name checks that the path reaches the launcher as one argument.
        const QString path = empty_file("ql/report one.pdf");
        QByteArray png;
        {
            QImage picture(300, 150, QImage::Format_RGB32);
            picture.fill(Qt::yellow);
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            QVERIFY(picture.save(&buffer, "PNG"));
        }
        // The fake launcher runs nothing: it plays the command by writing the chosen file into the
        // output folder, the fifth argument after -t, -s, 256 and -o, and reporting whether it
        // finished.
        FakeLauncher fake;
        QString folder;
        fake.on_run = [&](const FakeLauncher::Call& call) {
            folder = call.arguments.value(4);
            if (!writes.isEmpty())
                test::write_file(folder + "/" + writes, content == "png" ? png : content);
            RunResult r;
            r.started = true;
            r.finished = finishes;
            r.exit_code = 0;
            return r;
        };
        // Installed only around by_command and removed before any QCOMPARE, since a failing
        // compare returns from the test and would leave the fake in place.
        set_launcher(&fake);
        MacThumbnails system(command);
        std::atomic<bool> stop{false};
        const MadePreview made = system.by_command(path, 1234, stop);
        set_launcher(nullptr);
        QCOMPARE(fake.calls.size(), 1);
        QCOMPARE(fake.calls.first().program, command);
        // 1234 checks that the time limit passed to by_command reaches the launcher unchanged.
        QCOMPARE(fake.calls.first().arguments, (QStringList{"-t", "-s", "256", "-o", folder, path}));
        QCOMPARE(fake.calls.first().timeout_ms, 1234);
        QVERIFY(QFileInfo(folder).fileName().startsWith("pellothumb-"));
        QCOMPARE(QFileInfo(folder).path(), sandbox("tmp"));
        QVERIFY(!QFileInfo::exists(folder));  // gone, whatever happened
        QVERIFY(made.attempted);
        // Any valid PNG in the folder counts, whatever its name; garbage or a run that did not
        // finish gives nothing, yet the attempt flag is set in every row. The 300 x 150 PNG fits
        // to 256 x 128.
        QCOMPARE(!made.image.isNull(), image);
        if (image)
            QCOMPARE(made.image.size(), QSize(256, 128));
    }

    // Without the framework and without the command, Quick Look kinds fail.
    void no_framework_and_no_command_means_failed()
    {
        // The Quick Look framework is not available here, so in_process gives nothing.
        QVERIFY(!_quicklook_api());
        auto system = std::make_shared<MacThumbnails>(sandbox("ql/no-such-qlmanage"));
        QVERIFY(!system->in_process(empty_file("ql/a.pdf"), 1000, std::atomic<bool>{false}).has_value());
        ThumbnailCache cache(system);
        QSignalSpy updated(&cache, &ThumbnailCache::updated);
        const QString doc = empty_file("ql/b.pdf");
        const QString pic = picture("ql/c.png", 30, 30);
        // The document has no way to a preview and fails, while the picture is read in this
        // process and still gets one.
        cache.request(doc);
        cache.request(pic);
        QTRY_VERIFY(cache.has_failed(doc));
        QTRY_COMPARE(updated.count(), 1);  // pictures still work
        QCOMPARE(updated.first().first().toString(), pic);
    }
};

CORVEL_TEST_MAIN(TestThumbs)
#include "test_thumbs.moc"
