// The Linux side of previews: thumbnailer entries found under the XDG data
// folders and run without a shell, and the shared thumbnail cache. A small
// thumbnailer entry and script are written into a private XDG data folder;
// the script does what a file named in its mode file tells it.
#include "previews/thumbs.h"
#include "previews/thumbs_system.h"
#include "testkit.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImageReader>
#include <QSignalSpy>

#include <sys/stat.h>
#include <utime.h>
#include <unistd.h>

using namespace corvel;
using namespace corvel::freedesktop;

namespace {

QString sandbox(const QString& name)
{
    return test::sandbox_root() + "/" + name;
}

// A background sleep of this length marks the script's processes, told
// apart from other tests' hanging helpers by this process's number.
const QString MARK = QStringLiteral("987.") + QString::number(::getpid());

QString script_text()
{
    return QStringLiteral(
               "#!/bin/sh\n"
               "# thumbnailer for tests: input uri output size\n"
               "printf '%s|%s|%s|%s\\n' \"$1\" \"$2\" \"$3\" \"$4\" >> '@LOG@'\n"
               "case \"$(cat '@MODE@')\" in\n"
               "ok) cp '@SAMPLE@' \"$3\" ;;\n"
               "elsewhere) cp '@SAMPLE@' \"$(dirname \"$3\")/made-by-me.png\" ;;\n"
               "fail) exit 1 ;;\n"
               "nothing) exit 0 ;;\n"
               "garbage) printf 'not a picture' > \"$3\" ;;\n"
               "crash) kill -SEGV $$ ;;\n"
               "hang) sleep @MARK@ & sleep @MARK@ ;;\n"
               "esac\n")
        .replace("@LOG@", sandbox("thumbnailer.log"))
        .replace("@MODE@", sandbox("thumbnailer.mode"))
        .replace("@SAMPLE@", sandbox("sample.png"))
        .replace("@MARK@", MARK);
}

void set_mode(const QString& mode)
{
    test::write_file(sandbox("thumbnailer.mode"), mode.toUtf8());
}

int runs()
{
    QFile f(sandbox("thumbnailer.log"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    return static_cast<int>(f.readAll().count('\n'));
}

QStringList last_run()
{
    QFile f(sandbox("thumbnailer.log"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QList<QByteArray> lines = f.readAll().trimmed().split('\n');
    return QString::fromUtf8(lines.last()).split('|');
}

QStringList work_folders()
{
    return QDir(sandbox("tmp")).entryList({"pellothumb-*"}, QDir::AllEntries | QDir::Hidden);
}

// Live processes (not zombies) whose command line holds MARK.
int marked_processes()
{
    int count = 0;
    for (const QString& pid : QDir("/proc").entryList(QDir::Dirs)) {
        QFile cmd("/proc/" + pid + "/cmdline");
        if (!cmd.open(QIODevice::ReadOnly) || !cmd.readAll().contains(MARK.toLatin1()))
            continue;
        QFile stat("/proc/" + pid + "/stat");
        if (stat.open(QIODevice::ReadOnly)) {
            const QByteArray line = stat.readAll();
            const qsizetype close = line.lastIndexOf(')');
            if (close > 0 && line.mid(close + 2, 1) == "Z")
                continue;
        }
        ++count;
    }
    return count;
}

QString document(const QString& name)
{
    const QString path = sandbox("docs/" + name);
    test::write_file(path, "%PDF-1.4 test document\n");
    return path;
}

QString picture(const QString& name, int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(QColor(200, 80, 40));
    const QString path = sandbox("pics/" + name);
    QDir().mkpath(QFileInfo(path).path());
    return image.save(path) ? path : QString();
}

qint64 mtime_of(const QString& path)
{
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return st.st_mtime;
}

int mode_of(const QString& path)
{
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 07777;
}

QImage entry_at(const QString& file)
{
    QImageReader reader(file, "png");
    return reader.read();
}

// Runs one request on a new cache (a new window, or the program started
// again) and waits for its outcome: true when a preview arrived.
bool preview_of(const QString& path, int timeout_ms = 10000, QSize* size = nullptr)
{
    ThumbnailCache cache;
    cache.set_quicklook_timeout_ms(timeout_ms);
    QSignalSpy updated(&cache, &ThumbnailCache::updated);
    cache.request(path);
    const bool done = QTest::qWaitFor([&] { return updated.count() > 0 || cache.has_failed(path); }, 30000);
    if (!done)
        return false;
    if (size)
        *size = cache.pixmap(path).size();
    return updated.count() > 0;
}

}  // namespace

class TestFreedesktop : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(QDir().mkpath(sandbox("tmp")));
        qputenv("TMPDIR", sandbox("tmp").toUtf8());
        qputenv("XDG_DATA_HOME", sandbox("data").toUtf8());
        // None of the machine's thumbnailers, but its MIME database.
        QVERIFY(QDir().mkpath(sandbox("mimeonly")));
        QVERIFY(QFile::link("/usr/share/mime", sandbox("mimeonly/mime")));
        qputenv("XDG_DATA_DIRS", (sandbox("sysdata") + ":" + sandbox("mimeonly")).toUtf8());
        qputenv("XDG_CACHE_HOME", sandbox("cache").toUtf8());

        QImage sample(300, 150, QImage::Format_RGB32);
        sample.fill(Qt::darkGreen);
        QVERIFY(sample.save(sandbox("sample.png")));
        const QString script = sandbox("bin/test thumbnailer.sh");
        QVERIFY(test::write_file(script, script_text().toUtf8()));
        QVERIFY(QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        // Exec with a quoted program path and the four field codes.
        QVERIFY(test::write_file(sandbox("data/thumbnailers/test.thumbnailer"),
                                 "[Thumbnailer Entry]\n"
                                 "TryExec=/bin/sh\n"
                                 "Exec=\"" + script.toUtf8() + "\" %i %u %o %s\n"
                                 "MimeType=application/pdf;video/mp4;\n"));
        set_mode("ok");
    }

    void init()
    {
        set_mode("ok");
    }

    void file_uris_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("uri");
        QTest::addColumn<QString>("name");
        // The thumbnail standard's own example.
        QTest::newRow("plain") << "/home/jens/photos/me.png" << QByteArray("file:///home/jens/photos/me.png")
                               << "c6ee772d9e49320e97ec29a7eb5b1697.png";
        // The same escaping and names as GLib's g_filename_to_uri gives.
        QTest::newRow("escaped") << QString::fromUtf8("/tmp/a b#c%d;\xc3\xa9[1]?.png")
                                 << QByteArray("file:///tmp/a%20b%23c%25d%3B%C3%A9%5B1%5D%3F.png")
                                 << "ce8fd6af7bd7cfc56b73040efd293df0.png";
        QTest::newRow("kept as is") << "/x/!$&'()*+,-.:=@_~" << QByteArray("file:///x/!$&'()*+,-.:=@_~")
                                    << "301c593a2ed6b48d829cdefdc8d15f83.png";
        QTest::newRow("more escapes") << "/t/`^{|}<>\"\\x" << QByteArray("file:///t/%60%5E%7B%7C%7D%3C%3E%22%5Cx")
                                      << "401c018fc624ba1af8d471074a50f588.png";
    }
    void file_uris()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, uri);
        QFETCH(QString, name);
        QCOMPARE(file_uri(path), uri);
        QCOMPARE(entry_name(path), name);
    }

    void thumbnailer_entries()
    {
        // The user's entry masks a system one of the same file name; entries
        // whose program or TryExec is missing are left out.
        QVERIFY(test::write_file(sandbox("sysdata/thumbnailers/test.thumbnailer"),
                                 "[Thumbnailer Entry]\nExec=/bin/false %i\nMimeType=text/plain;\n"));
        QVERIFY(test::write_file(sandbox("sysdata/thumbnailers/gone.thumbnailer"),
                                 "[Thumbnailer Entry]\nExec=/no/such/program %i %o\nMimeType=text/plain;\n"));
        QVERIFY(test::write_file(sandbox("sysdata/thumbnailers/tried.thumbnailer"),
                                 "[Thumbnailer Entry]\nTryExec=no-such-program-here\nExec=sh %i %o\n"
                                 "MimeType=text/plain;\n"));
        QVERIFY(test::write_file(sandbox("sysdata/thumbnailers/path.thumbnailer"),
                                 "[Thumbnailer Entry]\nExec=sh --size=%s %% %x %i\nMimeType=application/x-pdf;text/csv\n"));
        const QList<Thumbnailer> entries = installed_thumbnailers();
        QStringList ids;
        for (const Thumbnailer& e : entries)
            ids.append(e.id);
        QCOMPARE(ids, (QStringList{"test.thumbnailer", "path.thumbnailer"}));

        // Chosen by MIME type; an alias counts as its type.
        QCOMPARE(thumbnailer_for(entries, "application/pdf")->id, QStringLiteral("test.thumbnailer"));
        QCOMPARE(thumbnailer_for(entries, "text/csv")->id, QStringLiteral("path.thumbnailer"));
        QVERIFY(!thumbnailer_for(entries, "text/plain"));

        const QString input = "/data/my file;$(id).pdf";
        const auto args = thumbnailer_command(entries.first(), input, "/tmp/out.png", 256);
        QVERIFY(args);
        QCOMPARE(*args, (QStringList{sandbox("bin/test thumbnailer.sh"), input,
                                     "file:///data/my%20file%3B$(id).pdf", "/tmp/out.png", "256"}));
        // A program found on PATH, a code inside an argument, %% and an unknown code.
        const auto other = thumbnailer_command(entries.at(1), input, "/o.png", 256);
        QVERIFY(other);
        QVERIFY(other->first().endsWith("/sh"));
        QCOMPARE(other->mid(1), (QStringList{"--size=256", "%", input}));

        QFile::remove(sandbox("sysdata/thumbnailers/test.thumbnailer"));
        QFile::remove(sandbox("sysdata/thumbnailers/gone.thumbnailer"));
        QFile::remove(sandbox("sysdata/thumbnailers/tried.thumbnailer"));
        QFile::remove(sandbox("sysdata/thumbnailers/path.thumbnailer"));
    }

    // A new preview goes into the shared cache with its keys and is found
    // there by the next run; a changed file is made again.
    void cache_entry_written_reused_and_renewed()
    {
        const QString doc = document("report one.pdf");
        const int before = runs();
        QSize size;
        QVERIFY(preview_of(doc, 10000, &size));
        QCOMPARE(size, QSize(256, 128));
        QCOMPARE(runs(), before + 1);
        const QStringList args = last_run();
        QCOMPARE(args.value(0), doc);
        QCOMPARE(args.value(1).toUtf8(), file_uri(doc));
        QVERIFY(args.value(2).startsWith(sandbox("tmp/pellothumb-")));
        QCOMPARE(args.value(3), QStringLiteral("256"));
        QVERIFY(work_folders().isEmpty());

        const QString root = sandbox("cache/thumbnails");
        const QString entry = root + "/large/" + entry_name(doc);
        QVERIFY(QFileInfo::exists(entry));
        QCOMPARE(mode_of(root), 0700);
        QCOMPARE(mode_of(root + "/large"), 0700);
        QCOMPARE(mode_of(entry), 0600);
        const QImage stored = entry_at(entry);
        QCOMPARE(stored.size(), QSize(256, 128));
        QCOMPARE(stored.text("Thumb::URI").toUtf8(), file_uri(doc));
        QCOMPARE(stored.text("Thumb::MTime"), QString::number(mtime_of(doc)));
        QCOMPARE(stored.text("Thumb::Size"), QString::number(QFileInfo(doc).size()));
        QCOMPARE(QDir(root + "/large").entryList(QDir::Files | QDir::Hidden).size(), 1);  // no temporary left
        // An 8-bit RGBA PNG whose keys stand in plain tEXt chunks.
        QFile raw(entry);
        QVERIFY(raw.open(QIODevice::ReadOnly));
        const QByteArray bytes = raw.readAll();
        QCOMPARE(int(bytes.at(24)), 8);  // bit depth
        QCOMPARE(int(bytes.at(25)), 6);  // colour type RGBA
        QVERIFY(bytes.contains("tEXtThumb::URI" + QByteArray(1, '\0') + file_uri(doc)));
        QVERIFY(bytes.contains("tEXtThumb::MTime" + QByteArray(1, '\0') + QByteArray::number(mtime_of(doc))));

        // The next window, or the program started again: no thumbnailer run.
        QVERIFY(preview_of(doc));
        QCOMPARE(runs(), before + 1);

        // A new modification time: made again, the entry replaced.
        const qint64 old = mtime_of(doc);
        utimbuf times{old + 10, old + 10};
        QCOMPARE(::utime(QFile::encodeName(doc).constData(), &times), 0);
        QVERIFY(preview_of(doc));
        QCOMPARE(runs(), before + 2);
        QCOMPARE(entry_at(entry).text("Thumb::MTime"), QString::number(old + 10));
    }

    void output_under_another_name_is_taken()
    {
        set_mode("elsewhere");
        QVERIFY(preview_of(document("named.pdf")));
        QVERIFY(work_folders().isEmpty());
    }

    // A thumbnailer that fails, writes nothing or garbage, crashes or hangs:
    // no preview, nothing left behind, and the failure record stops retries
    // until the file changes.
    void failures_are_recorded_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::newRow("exits with an error") << "fail";
        QTest::newRow("writes nothing") << "nothing";
        QTest::newRow("writes garbage") << "garbage";
        QTest::newRow("crashes") << "crash";
        QTest::newRow("hangs") << "hang";
    }
    void failures_are_recorded()
    {
        QFETCH(QString, mode);
        set_mode(mode);
        const QString doc = document("failing-" + mode + ".pdf");
        const int before = runs();
        QVERIFY(!preview_of(doc, 400));  // the time-out, shortened for the test
        QCOMPARE(runs(), before + 1);
        QVERIFY(work_folders().isEmpty());
        QTRY_COMPARE(marked_processes(), 0);

        const QString record = failure_folder() + "/" + entry_name(doc);
        QVERIFY(QFileInfo::exists(record));
        QCOMPARE(mode_of(failure_folder()), 0700);
        QCOMPARE(mode_of(record), 0600);
        const QImage mark = entry_at(record);
        QCOMPARE(mark.text("Thumb::URI").toUtf8(), file_uri(doc));
        QCOMPARE(mark.text("Thumb::MTime"), QString::number(mtime_of(doc)));
        QVERIFY(!QFileInfo::exists(sandbox("cache/thumbnails/large/") + entry_name(doc)));

        // Not tried again, even by another cache, even once it would work...
        set_mode("ok");
        QVERIFY(!preview_of(doc));
        QCOMPARE(runs(), before + 1);
        // ... until the file changes.
        const qint64 old = mtime_of(doc);
        utimbuf times{old + 5, old + 5};
        QCOMPARE(::utime(QFile::encodeName(doc).constData(), &times), 0);
        QVERIFY(preview_of(doc));
        QCOMPARE(runs(), before + 2);
    }

    void no_thumbnailer_no_record()
    {
        const QString doc = sandbox("docs/letter.docx");
        QVERIFY(test::write_file(doc, "not really a document"));
        QVERIFY(!preview_of(doc));
        // Installing a thumbnailer for it later helps at once.
        QVERIFY(!QFileInfo::exists(failure_folder() + "/" + entry_name(doc)));
    }

    // Pictures go through the shared cache too: an entry there is used
    // instead of reading the picture again.
    void pictures_use_the_shared_cache()
    {
        const QString pic = picture("wide.png", 600, 300);
        QSize size;
        QVERIFY(preview_of(pic, 10000, &size));
        QCOMPARE(size, QSize(256, 128));
        const QString entry = sandbox("cache/thumbnails/large/") + entry_name(pic);
        QImage stored = entry_at(entry);
        QCOMPARE(stored.size(), QSize(256, 128));
        QCOMPARE(stored.text("Thumb::MTime"), QString::number(mtime_of(pic)));
        // Another program's entry for it (same keys, another picture) is what we show.
        QImage other(64, 64, QImage::Format_RGB32);
        other.fill(Qt::red);
        for (const QString& key : stored.textKeys())
            other.setText(key, stored.text(key));
        QVERIFY(other.save(entry, "PNG"));
        QVERIFY(preview_of(pic, 10000, &size));
        QCOMPARE(size, QSize(64, 64));
        // An entry for another modification time is not.
        other.setText("Thumb::MTime", QString::number(mtime_of(pic) - 1));
        QVERIFY(other.save(entry, "PNG"));
        QVERIFY(preview_of(pic, 10000, &size));
        QCOMPARE(size, QSize(256, 128));
    }

    void nothing_written_for_files_inside_the_cache()
    {
        const QString root = sandbox("cache/thumbnails");
        QVERIFY(QDir().mkpath(root + "/large"));
        QImage image(300, 300, QImage::Format_RGB32);
        image.fill(Qt::gray);
        const QString inside = root + "/large/someone-elses.png";
        QVERIFY(image.save(inside));
        const QStringList before = QDir(root + "/large").entryList(QDir::Files);
        QVERIFY(preview_of(inside));
        QCOMPARE(QDir(root + "/large").entryList(QDir::Files), before);
        QVERIFY(!QFileInfo::exists(root + "/large/" + entry_name(inside)));
    }
};

CORVEL_TEST_MAIN(TestFreedesktop)
#include "test_freedesktop.moc"
