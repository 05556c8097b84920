// The result list of a deep search in a pane: the cells of a row, sorting,
// opening a row, the view modes, previews, and names that are markup or
// not UTF-8.
#include "pane/results.h"
#include "pane/views.h"
#include "pane/widgets.h"
#include "pane_fixture.h"
#include "previews/thumbs.h"
#include "system/paths.h"
#include "testkit.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QUrl>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace corvel;

namespace {

using Fixture = test::PaneFixture;

// 5 March 2024, 14:07:30.25 in local time.
const double WHEN = static_cast<double>(QDateTime(QDate(2024, 3, 5), QTime(14, 7, 30)).toSecsSinceEpoch()) + 0.25;

// Sets both access and modification time to WHEN, with a quarter second. AT_SYMLINK_NOFOLLOW gives
// the shortcut link its own time, not the time of docs. A QCOMPARE failure here is recorded but
// returns only from this helper.
void set_time(const QString& path)
{
    timespec times[2];
    times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(WHEN);
    // The whole seconds come from the cast, which drops the fraction; the 0.25 goes in as
    // nanoseconds.
    times[0].tv_nsec = times[1].tv_nsec = 250000000;
    QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW), 0);
}

QString cell(const Fixture& f, int row, int column)
{
    // Expects the item to exist; a row or column past the model would yield a null item.
    return f.pane->results_model->item(row, column)->text();
}

// The texts of column `column`, top to bottom.
QStringList column_texts(const Fixture& f, int column)
{
    QStringList out;
    for (int r = 0; r < f.pane->results_model->rowCount(); ++r)
        out << cell(f, r, column);
    return out;
}

}  // namespace

class TestResults : public QObject {
    Q_OBJECT
private:
    QString root;

private Q_SLOTS:
    void initTestCase()
    {
        // This tree serves cells and view_modes, which expect every entry to carry the WHEN
        // timestamp.
        root = test::sandbox_root() + "/results";
        QDir().mkpath(root + "/docs/old");
        QVERIFY(test::write_file(root + "/docs/old/archive.tar.gz", QByteArray(1536, 'z')));
        QVERIFY(test::write_file(root + "/Makefile"));
        QVERIFY(test::write_file(root + "/name.", "ab"));
        QVERIFY(test::write_file(root + "/.bashrc", "x"));
        // A symbolic link to a folder, so the kind column must show Folder through the link.
        QVERIFY(QFile::link(root + "/docs", root + "/shortcut"));
        // A pipe: opening it would wait for a writer for ever.
        QCOMPARE(::mkfifo(QFile::encodeName(root + "/pipe.txt").constData(), 0644), 0);
        // Times are set only after every entry exists, so no later creation inside docs moves
        // them.
        for (const char* p : {"/docs", "/docs/old/archive.tar.gz", "/Makefile", "/name.", "/.bashrc", "/shortcut",
                              "/pipe.txt"})
            set_time(root + p);
    }

    void cells_data()
    {
        QTest::addColumn<QString>("rel");
        QTest::addColumn<QStringList>("texts");  // name, size, kind, date, in folder
        const QString when = QStringLiteral("05.03.2024 14:07");
        // The expected date shows minutes but not seconds. Folders show -- as size. The last
        // column is the folder relative to the pane's path, and "." means the path itself.
        QTest::newRow("folder") << "docs" << QStringList{"docs", "--", "Folder", when, "."};
        // 1536 bytes is exactly 1.5 KB. The kind comes from the last extension only, in capitals.
        QTest::newRow("last extension, in a sub folder")
            << "docs/old/archive.tar.gz" << QStringList{"archive.tar.gz", "1.5 KB", "GZ file", when, "docs/old"};
        // No extension, a trailing dot and a leading-dot name all fall back to plain File.
        QTest::newRow("no extension") << "Makefile" << QStringList{"Makefile", "0 bytes", "File", when, "."};
        QTest::newRow("the dot alone") << "name." << QStringList{"name.", "2 bytes", "File", when, "."};
        QTest::newRow("a dot file") << ".bashrc" << QStringList{".bashrc", "1 bytes", "File", when, "."};
        QTest::newRow("a link to a folder") << "shortcut" << QStringList{"shortcut", "--", "Folder", when, "."};
        QTest::newRow("a pipe is never opened") << "pipe.txt" << QStringList{"pipe.txt", "0 bytes", "TXT file", when, "."};
        // The path was never created: size reads 0 bytes and the date is empty, but the kind still
        // comes from the name.
        QTest::newRow("gone since it was found") << "gone.pdf" << QStringList{"gone.pdf", "0 bytes", "PDF file", "", "."};
    }
    void cells()
    {
        QFETCH(QString, rel);
        QFETCH(QStringList, texts);
        Fixture f;
        // The pane's folder is set before the results start, which is why the last column is
        // relative to root.
        f.pane->set_path(root);
        f.pane->begin_results(QString());
        const QString path = root + "/" + rel;
        f.pane->add_results(QStringList{path});
        QCOMPARE(f.pane->result_count(), 1);
        QStringList got;
        for (int c = 0; c < RESULT_COLUMNS; ++c)
            got << cell(f, 0, c);
        QCOMPARE(got, texts);
        const QStandardItem* name = f.pane->results_model->item(0, 0);
        // The name cell carries the full path in RESULT_PATH_ROLE, and _result_items maps that
        // path back to the same item.
        QCOMPARE(name->data(RESULT_PATH_ROLE).toString(), path);
        QCOMPARE(f.pane->_result_items.value(path), name);
        QVERIFY(!(name->flags() & Qt::ItemIsEditable));
        // Only the in-folder cell is checked for a tooltip here: the parent folder, passed through
        // plain_tip.
        QCOMPARE(f.pane->results_model->item(0, 4)->toolTip(), plain_tip(parent_of(path)));
        QCOMPARE(f.pane->results_model->item(0, 1)->textAlignment(), Qt::AlignRight | Qt::AlignVCenter);
    }

    // Listing results opens no file: icons and kinds come from the names,
    // whatever the files hold.
    void listing_opens_no_file()
    {
        // Each file's contents disagree with its name, so a kind taken from the contents would
        // differ from the expected one.
        const QString dir = test::sandbox_root() + "/unopened";
        const QStringList names{"notes", "photo.jpg", "script", "archive.tar.gz", "page.html"};
        const QByteArray contents[] = {"%PDF-1.4\n", "plain text", "#!/bin/sh\necho\n", "not gzip", "\x89PNG\r\n"};
        QStringList paths;
        for (int i = 0; i < names.size(); ++i) {
            QVERIFY(test::write_file(dir + "/" + names[i], contents[i]));
            paths << dir + "/" + names[i];
        }
        const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        QVERIFY(watch >= 0);
        // IN_OPEN on a directory reports an open of any entry in it, naming that entry.
        QVERIFY(::inotify_add_watch(watch, QFile::encodeName(dir).constData(), IN_OPEN) >= 0);
        // With an icon theme, as on a desktop, kinds are looked up by type.
        const QString theme = QIcon::themeName();
        // The theme is swapped so the type lookup path is taken; the old name is kept to restore
        // later.
        QIcon::setThemeName(QStringLiteral("hicolor"));
        {
            // The pane lives in its own scope, so anything it opens while being destroyed is also
            // caught before the events are read.
            Fixture f;
            f.pane->begin_results(dir);
            f.pane->add_results(paths);
            QCOMPARE(f.pane->result_count(), names.size());
            // notes holds a PDF header but has no extension, so it must still read File.
            QCOMPARE(cell(f, 0, 2), QStringLiteral("File"));
        }
        QStringList opened;
        // The buffer is aligned so each inotify_event read in place is properly aligned.
        alignas(inotify_event) char buffer[8192];
        // The descriptor is non-blocking, so read fails once the queue is drained, ending the
        // loop.
        for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;) {
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                // Events about the watched directory itself have no name (len 0) and are skipped.
                if (event->len > 0)
                    opened << QString::fromUtf8(event->name);
                // Each record is the fixed header plus len bytes of padded name.
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        ::close(watch);
        // The theme is restored before the comparison, so a failure cannot leave hicolor set for
        // later tests.
        QIcon::setThemeName(theme);
        QCOMPARE(opened, QStringList());
    }

    // Rows stay in the order they came until a header is clicked; by size,
    // folders come before every file; by name, case is ignored and folders
    // are not put first; by date, the fraction of a second counts.
    void sorting()
    {
        // Sizes: m folder is a folder, c.txt has 0 bytes, A.txt 10 and b.txt 30.
        const QString dir = test::sandbox_root() + "/sorting";
        QDir().mkpath(dir + "/m folder");
        QVERIFY(test::write_file(dir + "/b.txt", QByteArray(30, 'x')));
        QVERIFY(test::write_file(dir + "/A.txt", QByteArray(10, 'x')));
        QVERIFY(test::write_file(dir + "/c.txt"));
        // All three share one second and differ only in nanoseconds: A .1, c .4, b .7.
        for (const auto& [name, nsec] : {std::pair{"b.txt", 700000000L}, std::pair{"A.txt", 100000000L},
                                         std::pair{"c.txt", 400000000L}}) {
            timespec times[2] = {{1700000000, nsec}, {1700000000, nsec}};
            QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(dir + "/" + name).constData(), times, 0), 0);
        }
        Fixture f;
        f.pane->set_path(dir);
        f.pane->begin_results(QString());
        f.pane->add_results(QStringList{dir + "/b.txt", dir + "/m folder", dir + "/A.txt", dir + "/c.txt"});
        QCOMPARE(column_texts(f, 0), (QStringList{"b.txt", "m folder", "A.txt", "c.txt"}));
        f.pane->results->sortByColumn(1, Qt::AscendingOrder);
        // Ascending size puts the folder first, then 0, 10, 30 bytes; descending reverses all of
        // it, folder included.
        QCOMPARE(column_texts(f, 0), (QStringList{"m folder", "c.txt", "A.txt", "b.txt"}));
        f.pane->results->sortByColumn(1, Qt::DescendingOrder);
        QCOMPARE(column_texts(f, 0), (QStringList{"b.txt", "A.txt", "c.txt", "m folder"}));
        f.pane->results->sortByColumn(0, Qt::AscendingOrder);
        // A before b shows case is ignored, and m folder last shows folders are not moved ahead by
        // name.
        QCOMPARE(column_texts(f, 0), (QStringList{"A.txt", "b.txt", "c.txt", "m folder"}));
        f.pane->results->sortByColumn(3, Qt::AscendingOrder);
        // Only the three files are checked, since the folder's time is whenever it was created.
        QCOMPARE(column_texts(f, 0).mid(0, 3), (QStringList{"A.txt", "c.txt", "b.txt"}));
        // A row added after a sort goes at the end.
        QVERIFY(test::write_file(dir + "/0 first.txt"));
        f.pane->add_results(QStringList{dir + "/0 first.txt"});
        QCOMPARE(column_texts(f, 0).last(), QStringLiteral("0 first.txt"));
    }

    void opening_a_row()
    {
        const QString dir = test::sandbox_root() + "/opening";
        QDir().mkpath(dir + "/sub/inner");
        QVERIFY(test::write_file(dir + "/sub/file.txt"));
        Fixture f;
        f.pane->show();
        // The window has to be exposed for visualRect and the mouse events to reach real
        // positions.
        QVERIFY(QTest::qWaitForWindowExposed(f.pane.get()));
        f.pane->set_path(dir);
        f.pane->begin_results(QString());
        f.pane->add_results(QStringList{dir + "/sub/file.txt", dir + "/sub/inner"});
        QSignalSpy opened(f.pane.get(), &FilePane::open_requested);
        QSignalSpy moved(f.pane.get(), &FilePane::path_changed);
        const auto double_click = [&](int row) {
            QWidget* port = f.pane->results->viewport();
            const QPoint at = f.pane->results->visualRect(f.pane->results_model->index(row, 0)).center();
            // A single click comes first, then the double click, as with a real double click.
            QTest::mouseClick(port, Qt::LeftButton, {}, at);
            QTest::mouseDClick(port, Qt::LeftButton, {}, at);
        };
        double_click(0);
        QCOMPARE(opened.count(), 1);
        QCOMPARE(opened.first().first().toString(), dir + "/sub/file.txt");
        // Opening a file leaves the results shown and does not move the pane.
        QVERIFY(f.pane->in_results);
        QCOMPARE(moved.count(), 0);

        double_click(1);
        QVERIFY(!f.pane->in_results);
        QCOMPARE(f.pane->current_path(), dir + "/sub/inner");
        // Entering a folder from the results pushes the pane's folder onto history, leaves result
        // mode, clears both the model and _result_items, and shows the details view.
        QCOMPARE(f.pane->history, QStringList{dir});  // as any folder picked in a list
        QCOMPARE(f.pane->result_count(), 0);
        QVERIFY(f.pane->_result_items.isEmpty());
        QCOMPARE(f.pane->stack->currentWidget(), f.pane->details);
        QCOMPARE(opened.count(), 1);
    }

    // A name that is not UTF-8 shows replacement characters, and opening
    // it hands the system the very bytes.
    void a_name_that_is_not_utf8()
    {
        const QString dir = test::sandbox_root() + "/bytes";
        QDir().mkpath(dir);
        // A lone 0xE9 byte is not valid UTF-8, so the file is created with open() on raw bytes.
        const QByteArray raw = QFile::encodeName(dir) + "/caf\xe9 100%.txt";
        const int fd = ::open(raw.constData(), O_WRONLY | O_CREAT, 0644);
        QVERIFY(fd >= 0);
        QCOMPARE(::write(fd, "abc", 3), ssize_t(3));
        ::close(fd);
        Fixture f;
        f.pane->set_path(dir);
        f.pane->begin_results(QString());
        // The QByteArray overload keeps the exact bytes; a QString could not carry the invalid
        // byte.
        f.pane->add_results(QList<QByteArray>{raw});
        QCOMPARE(cell(f, 0, 0), QString("caf") + QChar(QChar::ReplacementCharacter) + " 100%.txt");
        QCOMPARE(cell(f, 0, 1), QStringLiteral("3 bytes"));
        // The raw name survives in RESULT_BYTES_ROLE even though the shown text has lost it.
        QCOMPARE(f.pane->results_model->item(0, 0)->data(RESULT_BYTES_ROLE).toByteArray(), raw);
        QSignalSpy url(f.pane.get(), &FilePane::open_url_requested);
        QSignalSpy opened(f.pane.get(), &FilePane::open_requested);
        // Activating any cell of the row opens it; here column 2 is used.
        f.pane->_on_result_activate(f.pane->results_model->index(0, 2));
        // This name goes out as a URL through open_url_requested, and nothing is sent on
        // open_requested.
        QCOMPARE(url.count(), 1);
        QCOMPARE(opened.count(), 0);
        const QUrl got = url.first().first().toUrl();
        // 0xE9 becomes %E9, the space %20 and the percent sign %25; the folder part is encoded
        // with slashes kept.
        QCOMPARE(got.toString(QUrl::FullyEncoded),
                 QString("file://") + QString::fromLatin1(QFile::encodeName(dir).toPercentEncoding("/"))
                     + "/caf%E9%20100%25.txt");
        // Decoding the URL path gives back the very bytes of the file name.
        QCOMPARE(QByteArray::fromPercentEncoding(got.path(QUrl::FullyEncoded).toLatin1()), raw);
    }

    // Names are shown, never read as markup.
    void tool_tips_are_plain_text()
    {
        // Markup in the folder name as well as the file name, so both lines of the tooltip are
        // tested.
        const QString dir = test::sandbox_root() + "/<b>marked</b>";
        QVERIFY(test::write_file(dir + "/<img src=x>.txt"));
        Fixture f;
        f.pane->set_path(dir);
        f.pane->begin_results(dir);
        f.pane->add_results(QStringList{dir + "/<img src=x>.txt"});
        const QString tip = f.pane->results_model->item(0, 0)->toolTip();
        // The expected tooltip is the name, a newline, then the folder, passed through plain_tip.
        QCOMPARE(tip, plain_tip("<img src=x>.txt\n" + dir));
        QVERIFY(!tip.contains("<img") && !tip.contains("<b>"));
    }

    void view_modes_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("table");
        QTest::addColumn<int>("view_mode");
        QTest::addColumn<QSize>("icon");
        QTest::addColumn<QSize>("grid");
        QTest::addColumn<int>("flow");
        // Details uses the table, so the list-view columns are unused in that row.
        QTest::newRow("details") << "details" << true << 0 << QSize() << QSize() << 0;
        QTest::newRow("xlarge") << "xlarge" << false << int(QListView::IconMode) << QSize(160, 160)
                                << QSize(215, 230) << int(QListView::LeftToRight);
        QTest::newRow("large") << "large" << false << int(QListView::IconMode) << QSize(96, 96) << QSize(150, 158)
                               << int(QListView::LeftToRight);
        QTest::newRow("medium") << "medium" << false << int(QListView::IconMode) << QSize(56, 56)
                                << QSize(112, 116) << int(QListView::LeftToRight);
        QTest::newRow("list") << "list" << false << int(QListView::ListMode) << QSize(16, 16) << QSize()
                              << int(QListView::TopToBottom);
    }
    void view_modes()
    {
        QFETCH(QString, mode);
        QFETCH(bool, table);
        QFETCH(int, view_mode);
        QFETCH(QSize, icon);
        QFETCH(QSize, grid);
        QFETCH(int, flow);
        Fixture f;
        f.pane->set_path(root);
        f.pane->begin_results(QString());
        f.pane->add_results(QStringList{root + "/Makefile"});
        // Changing the view mode during results keeps the pane in result mode and keeps its rows.
        f.pane->set_view_mode(mode);
        QVERIFY(f.pane->in_results);
        QCOMPARE(f.pane->result_count(), 1);
        if (table) {
            QCOMPARE(f.pane->stack->currentWidget(), f.pane->results);
            QCOMPARE(f.pane->focus_view(), f.pane->results);
        } else {
            QListView* v = f.pane->results_icons;
            QCOMPARE(f.pane->stack->currentWidget(), v);
            QCOMPARE(f.pane->focus_view(), v);
            QCOMPARE(int(v->viewMode()), view_mode);
            QCOMPARE(v->iconSize(), icon);
            QCOMPARE(v->gridSize(), grid);
            QCOMPARE(int(v->flow()), flow);
            QVERIFY(v->isWrapping());
        }
        // The folder takes the mode when the results end.
        f.pane->end_results();
        // After end_results, details goes back to the details view and the other modes go to the
        // folder icon view.
        QCOMPARE(f.pane->stack->currentWidget(),
                 table ? static_cast<QWidget*>(f.pane->details) : static_cast<QWidget*>(f.pane->icons));
    }

    void ending_without_results_changes_nothing()
    {
        Fixture f;
        f.pane->set_path(root);
        f.pane->set_view_mode("large");
        QSignalSpy moved(f.pane.get(), &FilePane::path_changed);
        // end_results without a begin_results must leave the view, the mode and the path as they
        // were.
        f.pane->end_results();
        QCOMPARE(f.pane->stack->currentWidget(), f.pane->icons);
        QCOMPARE(f.pane->view_mode, QStringLiteral("large"));
        QCOMPARE(moved.count(), 0);
        QVERIFY(!f.pane->in_results);
    }

    // A preview that arrives for a result becomes its icon.
    void a_preview_becomes_the_icon()
    {
        const QString dir = test::sandbox_root() + "/pictures";
        QDir().mkpath(dir);
        QImage image(64, 48, QImage::Format_RGB32);
        image.fill(QColor(200, 30, 30));
        QVERIFY(image.save(dir + "/red.png"));
        ThumbnailCache cache;
        FolderModel* model = make_folder_model();
        {
            // The pane is built directly so it uses this cache for previews.
            FilePane pane(model, nullptr, &cache);
            pane.set_path(dir);
            pane.begin_results(QString());
            pane.add_results(QStringList{dir + "/red.png"});
            // Thumbnails are made asynchronously, so this polls for up to 20 seconds.
            QTRY_VERIFY_WITH_TIMEOUT(!cache.icon(dir + "/red.png").isNull(), 20000);
            // Equal cache keys show the row's icon is the cache's icon, not a copy drawn again.
            QCOMPARE(pane.results_model->item(0, 0)->icon().cacheKey(), cache.icon(dir + "/red.png").cacheKey());
        }
        // The pane's scope ends first, then the cache is shut down and the model deleted, the
        // reverse of creation.
        cache.shutdown();
        delete model;
    }
};

CORVEL_TEST_MAIN(TestResults)
#include "test_results.moc"
