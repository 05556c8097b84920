// Previews in the window: icons of pictures become their previews (also kept
// in the shared thumbnail cache), View > Show Previews turns them off and on,
// Refresh makes them again, drawing rows opens no file, the picture for the
// permanent-delete question, and closing a window with 200 jobs pending.
#include "app/mainwindow.h"
#include "pane/views.h"
#include "previews/thumbs.h"
#include "previews/thumbs_system.h"
#include "testkit.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTabWidget>

#include <sys/inotify.h>
#include <unistd.h>

using namespace corvel;

namespace {

QString sandbox(const QString& name)
{
    return test::sandbox_root() + "/" + name;
}

// Distinctive text passed to each sleep of the hanging thumbnailer script, so its processes can be
// picked out by their command lines in /proc.
const QString MARK = QStringLiteral("876.543");

// Writes a solid-colour image of w by h pixels, with the format taken from the file name, creating
// the folder first; an empty string on failure lets the caller's QVERIFY catch it.
QString picture(const QString& path, int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(QColor(30, 160, 90));
    QDir().mkpath(QFileInfo(path).path());
    return image.save(path) ? path : QString();
}

// Maps a source path to the index the pane shows through its proxy, since the decoration is asked
// of the proxy.
QModelIndex shown(FilePane* pane, const QString& path)
{
    return pane->proxy->mapFromSource(pane->source_model->index(path));
}

QIcon decoration(FilePane* pane, const QString& path)
{
    return pane->proxy->data(shown(pane, path), Qt::DecorationRole).value<QIcon>();
}

// True only when the row's icon is the very icon the cache hands out: comparing cache keys tells a
// preview from the model's own icon of the same file, and a null preview never counts.
bool shows_preview(MainWindow& w, const QString& path)
{
    const QIcon preview = w.thumbs->icon(path);
    return !preview.isNull() && decoration(w.pane(), path).cacheKey() == preview.cacheKey();
}

// Switches the view through the combo box, as a user would, then checks the pane took the mode.
void show_mode(MainWindow& w, const QString& mode)
{
    w.view_box->setCurrentIndex(w.view_box->findData(mode));
    QCOMPARE(w.pane()->view_mode, mode);
}

// Counts live processes whose command line holds MARK; the state letter in stat follows the last
// ')' and a space because the command name in parentheses may itself contain ')', and zombies are
// skipped since they have already ended.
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

}  // namespace

class TestPreviewsWindow : public QObject {
    Q_OBJECT
    QString _folder;
    // Made once in initTestCase; a picture path stays empty if its save failed, which the QVERIFY
    // there catches.
    QString _wide;
    QString _tall;
    QString _text;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(QDir().mkpath(sandbox("tmp")));
        // Work folders of thumbnail commands land under this sandbox folder, where the last test
        // looks for leftovers.
        qputenv("TMPDIR", sandbox("tmp").toUtf8());
        qputenv("XDG_DATA_HOME", sandbox("data").toUtf8());
        // XDG_DATA_DIRS is narrowed to a folder holding only a link to the system MIME database,
        // so file kinds still resolve while nothing else from the system data folders is seen.
        QVERIFY(QDir().mkpath(sandbox("mimeonly")));
        QVERIFY(QFile::link("/usr/share/mime", sandbox("mimeonly/mime")));
        qputenv("XDG_DATA_DIRS", sandbox("mimeonly").toUtf8());

        _folder = sandbox("pictures");
        _wide = picture(_folder + "/wide.png", 400, 300);
        // The capital name checks that case does not keep a picture from getting a preview.
        _tall = picture(_folder + "/TALL.JPG", 300, 600);
        _text = _folder + "/notes.txt";
        QVERIFY(!_wide.isEmpty() && !_tall.isEmpty());
        QVERIFY(test::write_file(_text, "hello"));
    }

    void large_icons_show_previews_kept_in_the_shared_cache()
    {
        MainWindow w(_folder);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        show_mode(w, "large");
        QTRY_VERIFY(shows_preview(w, _wide));
        QTRY_VERIFY(shows_preview(w, _tall));
        // Previews fit within 256 keeping their shape: 400 x 300 scales by 256/400 to 256 x 192,
        // and 300 x 600 by 256/600 to 128 x 256.
        QCOMPARE(w.thumbs->pixmap(_wide).size(), QSize(256, 192));
        QCOMPARE(w.thumbs->pixmap(_tall).size(), QSize(128, 256));
        QVERIFY(!w.thumbs->supports(_text));
        QVERIFY(w.thumbs->icon(_text).isNull());
        const QString large = test::home() + "/.cache/thumbnails/large/";
        QVERIFY(QFileInfo::exists(large + freedesktop::entry_name(_wide)));
        QVERIFY(QFileInfo::exists(large + freedesktop::entry_name(_tall)));

        // The Details table shows them too, at its small size.
        show_mode(w, "details");
        QVERIFY(shows_preview(w, _wide));
    }

    void show_previews_turns_them_off_and_on()
    {
        MainWindow w(_folder);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        show_mode(w, "large");
        QTRY_VERIFY(shows_preview(w, _wide));

        w.act_previews->setChecked(false);
        QVERIFY(!w.thumbs->enabled);
        QVERIFY(w.thumbs->pixmap(_wide).isNull());
        // Taken before repainting, so an unchanged count afterwards shows painting asked for no
        // preview while they are off.
        const int jobs = w.thumbs->jobs_started();
        w.grab();  // every icon drawn again
        QVERIFY(!decoration(w.pane(), _wide).isNull());  // the model's own icon
        QVERIFY(!shows_preview(w, _wide));
        QCOMPARE(w.thumbs->jobs_started(), jobs);  // nothing asked for

        w.act_previews->setChecked(true);
        QVERIFY(w.thumbs->enabled);
        QTRY_VERIFY(shows_preview(w, _wide));
        QTRY_VERIFY(shows_preview(w, _tall));

        // With a tab behind, the folder in front stays the one the model watches.
        w.new_tab(test::home(), false);
        w.act_previews->setChecked(false);
        w.act_previews->setChecked(true);
        QCOMPARE(w.model->rootPath(), _folder);
        QTRY_VERIFY(shows_preview(w, _wide));
    }

    void refresh_makes_them_again()
    {
        MainWindow w(_folder);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        show_mode(w, "medium");
        QTRY_VERIFY(shows_preview(w, _wide));
        const int jobs = w.thumbs->jobs_started();
        // Refresh drops the previews at once, so the pixmap is null right after; the higher job
        // count shows the preview was made again, not kept.
        w.act_refresh->trigger();
        QVERIFY(w.thumbs->pixmap(_wide).isNull());
        QTRY_VERIFY(shows_preview(w, _wide));
        QVERIFY(w.thumbs->jobs_started() > jobs);
    }

    // Once a preview is made, drawing its row is a map look-up: no file of
    // the folder is opened.
    void drawing_rows_opens_no_file()
    {
        MainWindow w(_folder);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        show_mode(w, "xlarge");
        QTRY_VERIFY(shows_preview(w, _wide));
        QTRY_VERIFY(shows_preview(w, _tall));
        // The watch starts only once both previews exist, so the opens made while making them are
        // not seen.
        const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        QVERIFY(fd >= 0);
        // IN_OPEN and IN_ACCESS on the folder report opening or reading any file inside it,
        // including the text file that has no preview.
        QVERIFY(inotify_add_watch(fd, QFile::encodeName(_folder).constData(), IN_OPEN | IN_ACCESS) >= 0);
        for (int i = 0; i < 3; ++i) {
            w.grab();
            for (const QString& p : {_wide, _tall, _text})
                decoration(w.pane(), p);
            QCoreApplication::processEvents();
        }
        char buffer[4096];
        // A non-blocking inotify read returns -1 when no event is queued; any open or read would
        // have left one.
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        ::close(fd);
        QCOMPARE(n, ssize_t(-1));  // no event: nothing was opened
    }

    void picture_for_the_delete_question()
    {
        MainWindow w(_folder);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        show_mode(w, "large");
        QTRY_VERIFY(shows_preview(w, _wide));
        // Without a size the longest side is 64: 400 x 300 becomes 64 x 48.
        QCOMPARE(w._preview_pixmap(_wide).size(), QSize(64, 48));
        QTRY_VERIFY(shows_preview(w, _tall));
        // A size of 32 scales 300 x 600 by 32/600 to 16 x 32.
        QCOMPARE(w._preview_pixmap(_tall, 32).size(), QSize(16, 32));
        // No preview: the system's icon for the file, no larger than asked.
        const QPixmap plain = w._preview_pixmap(_text);
        QVERIFY(plain.width() <= 64 && plain.height() <= 64);
    }

    // A window closed while 200 previews wait behind thumbnailers that hang
    // closes at once and leaves no thumbnailer and no work folder behind.
    void closing_with_200_jobs_pending()
    {
        const QString script = sandbox("bin/hang.sh");
        // Each run of the script starts two sleeps carrying MARK, one in the background that the
        // shell does not wait for; the count reaching zero after closing needs both ended.
        QVERIFY(test::write_file(script, ("#!/bin/sh\nsleep " + MARK + " & sleep " + MARK + "\n").toUtf8()));
        QVERIFY(QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QVERIFY(test::write_file(sandbox("data/thumbnailers/hang.thumbnailer"),
                                 ("[Thumbnailer Entry]\nExec=" + script + " %i %o\nMimeType=application/pdf;\n").toUtf8()));
        const QString docs = sandbox("documents");
        QStringList paths;
        // More files than MAX_PENDING, so the pending count stops at the limit and the surplus
        // requests are dropped.
        for (int i = 0; i < 210; ++i) {
            paths.append(docs + QStringLiteral("/doc%1.pdf").arg(i, 3, 10, QLatin1Char('0')));
            // Each file opens like a PDF, so its content agrees with its name and the entry's
            // MimeType.
            QVERIFY(test::write_file(paths.last(), "%PDF-1.4\n"));
        }
        MainWindow w(docs);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        for (const QString& p : paths)
            w.thumbs->request(p);
        QCOMPARE(w.thumbs->pending_count(), MAX_PENDING);
        QTRY_COMPARE(marked_processes(), 4);  // two thumbnailers, each with its child

        // Closing must not wait on the hanging thumbnailers past SHUTDOWN_WAIT_MS.
        QElapsedTimer t;
        t.start();
        QVERIFY(w.close());
        QVERIFY(t.elapsed() < SHUTDOWN_WAIT_MS);
        QVERIFY(w.thumbs->is_shut_down());
        QTRY_COMPARE(marked_processes(), 0);
        QVERIFY(QDir(sandbox("tmp")).entryList({"pellothumb-*"}, QDir::AllEntries).isEmpty());
        // Removed so the hanging entry is not found by anything run after this test.
        QFile::remove(sandbox("data/thumbnailers/hang.thumbnailer"));
    }
};

CORVEL_TEST_MAIN(TestPreviewsWindow)
#include "test_previews_window.moc"
