// The Properties window: its rows for one item and for many, the size count
// in the background (folders, links, nothing), the texts of sizes, dates and
// modes, names shown as they are, and closing while the count runs.
#include "dialogs/properties.h"
#include "system/services.h"
#include "system/texts.h"
#include "testkit.h"

#include <QDir>
#include <QFile>
#include <QFormLayout>
#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QSemaphore>

#include <atomic>

#include <sys/stat.h>
#include <utime.h>

#include <cstdlib>
#include <ctime>

using namespace corvel;

namespace {

// Creates the folder and any missing parents, then hands back the same path, so callers can create
// a folder and name it in one expression.
QString make_dir(const QString& path)
{
    QDir().mkpath(path);
    return path;
}

// The form's rows as "label|value".
QStringList rows(PropertiesDialog& d)
{
    // Takes the first QFormLayout in the dialog and expects every row to hold a QLabel in both the
    // label and the field role.
    auto* form = d.findChild<QFormLayout*>();
    QStringList out;
    for (int r = 0; r < form->rowCount(); ++r) {
        auto* label = qobject_cast<QLabel*>(form->itemAt(r, QFormLayout::LabelRole)->widget());
        auto* value = qobject_cast<QLabel*>(form->itemAt(r, QFormLayout::FieldRole)->widget());
        // Joins each row as label, bar, value. labels() splits at the first bar, so a value that
        // itself contains a bar still yields the right label.
        out.append(label->text() + "|" + value->text());
    }
    return out;
}

QStringList labels(PropertiesDialog& d)
{
    QStringList out;
    for (const QString& row : rows(d))
        out.append(row.section('|', 0, 0));
    return out;
}

// The title is found by its object name "title", not by its place in the form.
QString title_of(PropertiesDialog& d) { return d.findChild<QLabel*>("title")->text(); }

}  // namespace

class TestProperties : public QObject {
    Q_OBJECT
private:
    // Sandbox folder shared by every test. It is set once in initTestCase, and each test works in
    // a sub-folder of its own.
    QString root;

private Q_SLOTS:
    void initTestCase() { root = make_dir(test::sandbox_root() + "/props"); }

    void one_file()
    {
        const QString file = root + "/one/report.pdf";
        // 1536 is 1.5 × 1024, so the size text expected below uses 1024-based units: 1536 / 1024
        // gives "1.5 KB".
        QVERIFY(test::write_file(file, QByteArray(1536, 'x')));
        PropertiesDialog d({file});
        QCOMPARE(d.windowTitle(), QString("Properties"));
        QCOMPARE(d.minimumWidth(), 420);
        QCOMPARE(title_of(d), QString("report.pdf"));
        // The count runs in the background, so right after construction the label still reads
        // "Calculating...". QTRY_COMPARE then keeps processing events until the result arrives.
        QCOMPARE(d.size_label->text(), QString("Calculating..."));
        // A single item gets these seven rows in this order. The indexes r[1] to r[6] used below
        // depend on it.
        QCOMPARE(labels(d), (QStringList{"Size:", "Location:", "Kind:", "Modified:", "Created:", "Permissions:",
                                         "Full path:"}));
        QTRY_COMPARE(d.size_label->text(), QString("1.5 KB  (1,536 bytes)"));  // one line for one file
        const QStringList r = rows(d);
        // Location is the folder that holds the item, not the item's own path.
        QCOMPARE(r[1], "Location:|" + root + "/one");
        QCOMPARE(r[2], QString("Kind:|PDF file"));
        QCOMPARE(r[5], QString("Permissions:|-rw-r--r--"));
        QCOMPARE(r[6], "Full path:|" + file);
    }

    void sizes_read_the_same_in_every_locale()
    {
        const QLocale before;
        // Under a German default locale the sizes would read "2,4" and "2.469.134". The expected
        // text keeps a dot for the decimal and commas for thousands whatever the default is.
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        const QString file = root + "/de/a.bin";
        QVERIFY(test::write_file(file, QByteArray(1234567, 'x')));
        // The file and its own folder are both passed in, so the file is counted twice: 2 ×
        // 1234567 = 2469134 bytes. That is 2469134 / 1048576 ≈ 2.35, shown as "2.4 MB". The result
        // is 2 files and 1 folder.
        PropertiesDialog d({file, root + "/de"});
        QTRY_VERIFY(d.size_label->text() != "Calculating...");
        // The locale is restored before the comparison, so a failing QCOMPARE cannot leave the
        // German default set for later tests.
        QLocale::setDefault(before);
        QCOMPARE(d.size_label->text(), QString("2.4 MB  (2,469,134 bytes)\n2 files, 1 folders"));
    }

    void a_folder_counts_itself_and_all_below()
    {
        const QString top = make_dir(root + "/tree");
        QVERIFY(test::write_file(top + "/a.txt", "aaaa"));
        QVERIFY(test::write_file(top + "/sub1/b.txt", "bb"));
        QVERIFY(test::write_file(top + "/sub2/c.txt", "c"));
        PropertiesDialog d({top});
        QCOMPARE(title_of(d), QString("tree"));
        // The files add up to 4 + 2 + 1 = 7 bytes. The folder count includes the top folder itself
        // plus sub1 and sub2, which makes 3. Below 1 KB both forms read as bytes.
        QTRY_COMPARE(d.size_label->text(), QString("7 bytes  (7 bytes)\n3 files, 3 folders"));
        QCOMPARE(rows(d)[2], QString("Kind:|Folder"));
        // A folder's permission text starts with 'd', the type letter.
        QVERIFY(rows(d)[5].startsWith("Permissions:|d"));
    }

    void several_items()
    {
        const QString a = root + "/two/a.txt";
        const QString b = root + "/two/b.txt";
        QVERIFY(test::write_file(a, "12"));
        QVERIFY(test::write_file(b, "345"));
        PropertiesDialog d({a, b});
        QCOMPARE(title_of(d), QString("2 items"));
        // With several items only the Size and Location rows appear.
        QCOMPARE(rows(d), (QStringList{"Size:|Calculating...", "Location:|" + root + "/two"}));
        // The sizes add up to 2 + 3 = 5 bytes. There are 0 folders because the shared parent
        // folder is not itself one of the items.
        QTRY_COMPARE(d.size_label->text(), QString("5 bytes  (5 bytes)\n2 files, 0 folders"));

        // Items of two folders: each folder once, in the order met.
        const QString c = root + "/other/c.txt";
        QVERIFY(test::write_file(c, ""));
        PropertiesDialog mixed({a, c, b});
        QCOMPARE(title_of(mixed), QString("3 items"));
        // The label turns plural and the folders are joined by newlines. The items a, c, b give
        // "two" then "other"; b's folder is not listed again.
        QCOMPARE(rows(mixed)[1], "Locations:|" + root + "/two\n" + root + "/other");
    }

    void kinds_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("kind");
        // The kind is the last suffix in upper case followed by " file". A name with no suffix, a
        // trailing dot, or only a leading dot gets plain "File".
        QTest::newRow("no suffix") << "notes" << "File";
        QTest::newRow("last suffix only") << "archive.tar.gz" << "GZ file";
        QTest::newRow("upper case") << "photo.jpeg" << "JPEG file";
        QTest::newRow("lone dot") << "x." << "File";
        QTest::newRow("leading dot only") << ".bashrc" << "File";
    }
    void kinds()
    {
        QFETCH(QString, name);
        QFETCH(QString, kind);
        const QString file = root + "/kinds/" + name;
        QVERIFY(test::write_file(file, "k"));
        // The free function and the dialog's Kind row must agree. The second argument is false
        // because the item is not a folder.
        QCOMPARE(kind_text(name, false), kind);
        PropertiesDialog d({file});
        QCOMPARE(rows(d)[2], "Kind:|" + kind);
    }

    void a_link_to_a_folder()
    {
        const QString target = make_dir(root + "/linked/target");
        QVERIFY(test::write_file(target + "/big.bin", QByteArray(5000, 'x')));
        const QString link = root + "/linked/shortcut";
        // QFile::link makes a symbolic link pointing at the target folder.
        QVERIFY(QFile::link(target, link));
        PropertiesDialog d({link});
        const QStringList r = rows(d);
        // The Kind row follows the link to its folder, while the permissions describe the link
        // itself and start with 'l'.
        QCOMPARE(r[2], QString("Kind:|Folder"));
        QVERIFY(r[5].startsWith("Permissions:|l"));
        // The link itself: one file of its own size, the folder not entered.
        const qint64 own = QFile::encodeName(target).size();
        QTRY_COMPARE(d.size_label->text(), QString("%1 bytes  (%1 bytes)").arg(own));
    }

    void nothing_there_and_nothing_in_it()
    {
        const QString empty = root + "/empty.txt";
        QVERIFY(test::write_file(empty, ""));
        PropertiesDialog d({empty});
        QTRY_COMPARE(d.size_label->text(), QString("0 bytes  (0 bytes)"));
        // An item that has gone: no dates or permissions, still a kind.
        PropertiesDialog gone({root + "/gone.txt"});
        QCOMPARE(labels(gone), (QStringList{"Size:", "Location:", "Kind:"}));
        QTRY_COMPARE(gone.size_label->text(), QString("0 bytes  (0 bytes)"));
    }

    void names_are_plain_text()
    {
        // The name is full of markup. If any label treated it as rich text, it would show bold
        // text or an image instead of these characters.
        const QString name = "<b>bold <i>x &amp; <img src=x>.txt";
        const QString file = root + "/names/" + name;
        QVERIFY(test::write_file(file, "n"));
        PropertiesDialog d({file});
        for (QLabel* label : d.findChildren<QLabel*>()) {
            // Labels that hold a pixmap are skipped. Every label that shows text must be set to
            // plain text.
            if (label->pixmap().isNull())
                QCOMPARE(label->textFormat(), Qt::PlainText);
        }
        QCOMPARE(title_of(d), name);
        QCOMPARE(rows(d)[6], "Full path:|" + file);
    }

    // Closing the window ends the count at its next folder; nothing it
    // found reaches the closed window. A window that goes altogether while
    // its count runs leaves the count to end on its own.
    void closing_during_a_long_count_data()
    {
        QTest::addColumn<bool>("destroy");
        QTest::newRow("closed") << false;
        QTest::newRow("closed and destroyed") << true;
    }
    void closing_during_a_long_count()
    {
        QFETCH(bool, destroy);
        // Each data row gets its own folder ("long-0", "long-1"), so the second run does not see
        // what the first one left behind.
        const QString top = make_dir(root + "/long-" + QString::number(destroy));
        // Six sub-folders, each holding one file, leave the count many folders still to visit when
        // it is stopped.
        for (int i = 0; i < 6; ++i)
            QVERIFY(test::write_file(top + QStringLiteral("/d%1/f.txt").arg(i), "x"));
        QSemaphore inside;
        QSemaphore go_on;
        std::atomic<int> looks{0};
        // The hook runs on the counting thread. On its third call it signals the test through
        // inside, then blocks on go_on until the test lets it continue.
        detail::set_size_hook([&] {
            if (looks.fetch_add(1) == 2) {  // inside the tree, at its first sub-folder
                inside.release();
                go_on.acquire();
            }
        });
        auto* d = new PropertiesDialog({top});
        d->show();
        // Waits up to 10 s for the counting thread to block in the hook. The test fails if it
        // never gets there.
        QVERIFY(inside.tryAcquire(1, 10000));
        // The QPointer keeps watching the worker after the dialog drops it, and becomes null if
        // the worker object is deleted.
        QPointer<SizeWorker> worker = d->_worker;
        QVERIFY(worker && worker->isRunning());
        // Rejecting hides the dialog and clears its _worker, while the thread is still blocked in
        // the hook.
        d->reject();
        QVERIFY(!d->isVisible());
        QVERIFY(d->_worker.isNull());
        if (destroy)
            delete d;  // the count still waits in the hook
        // Snapshot of the hook calls at close time. Once released, the worker may call the hook at
        // most once more, at its next folder, before it stops.
        const int at_close = looks.load();
        go_on.release();
        QTRY_VERIFY(worker.isNull() || worker->isFinished());
        QVERIFY(looks.load() <= at_close + 1);  // ended at its next folder
        // The hook captures this function's semaphores and counter by reference. It is cleared
        // once the thread has ended and before either return, so no later count calls into them.
        detail::set_size_hook({});
        if (destroy) {
            QTRY_VERIFY(worker.isNull());  // it deleted itself once it ended
            return;
        }
        // Delivers any queued result. The label must still read "Calculating..." to show that
        // nothing from the stopped count reached the closed window.
        QCoreApplication::processEvents();
        QCOMPARE(d->size_label->text(), QString("Calculating..."));
        delete d;
    }

    void modes_data()
    {
        QTest::addColumn<uint>("mode");
        QTest::addColumn<QString>("text");
        // The text follows ls: a type letter, then three rwx groups. Set-user-id, set-group-id and
        // sticky take the execute slot of their group, lower case when execute is also set and
        // upper case when it is not. For example, 04644 gives "rwS".
        QTest::newRow("file") << uint(S_IFREG | 0644) << "-rw-r--r--";
        QTest::newRow("folder") << uint(S_IFDIR | 0755) << "drwxr-xr-x";
        QTest::newRow("set-user-id") << uint(S_IFREG | 04755) << "-rwsr-xr-x";
        QTest::newRow("set-user-id, no execute") << uint(S_IFREG | 04644) << "-rwSr--r--";
        QTest::newRow("set-group-id") << uint(S_IFREG | 02755) << "-rwxr-sr-x";
        QTest::newRow("set-group-id, no execute") << uint(S_IFREG | 02745) << "-rwxr-Sr-x";
        QTest::newRow("sticky") << uint(S_IFDIR | 01777) << "drwxrwxrwt";
        QTest::newRow("sticky, no execute") << uint(S_IFDIR | 01776) << "drwxrwxrwT";
        // With no permission bits at all, only the three special letters show, each in upper case.
        QTest::newRow("all three") << uint(S_IFREG | 07000) << "---S--S--T";
        QTest::newRow("link") << uint(S_IFLNK | 0777) << "lrwxrwxrwx";
        QTest::newRow("pipe") << uint(S_IFIFO | 0600) << "prw-------";
        QTest::newRow("socket") << uint(S_IFSOCK | 0755) << "srwxr-xr-x";
        QTest::newRow("block device") << uint(S_IFBLK | 0660) << "brw-rw----";
        QTest::newRow("character device") << uint(S_IFCHR | 0620) << "crw--w----";
    }
    void modes()
    {
        QFETCH(uint, mode);
        QFETCH(QString, text);
        QCOMPARE(mode_text(mode), text);
    }

    void stamps()
    {
        // TZ is saved to restore it afterwards. tzset makes the C library reread TZ before each
        // local-time conversion.
        const QByteArray tz = qgetenv("TZ");
        qputenv("TZ", "UTC");
        ::tzset();
        QCOMPARE(_stamp(0), QString("01 Jan 1970, 00:00"));
        // 1709647620 is 14:07 in UTC. Asia/Kolkata is 5 h 30 min ahead, which gives the 19:37
        // below.
        QCOMPARE(_stamp(1709647620), QString("05 Mar 2024, 14:07"));
        qputenv("TZ", "Asia/Kolkata");
        ::tzset();
        QCOMPARE(_stamp(1709647620), QString("05 Mar 2024, 19:37"));  // local time
        // A null value means TZ was not set at the start, so it is removed rather than set to an
        // empty string.
        if (tz.isNull())
            qunsetenv("TZ");
        else
            qputenv("TZ", tz);
        ::tzset();
    }

    // "Created:" is when the file was made (or its status last changed where
    // the disk keeps no birth time), never its modification time.
    void created_is_not_modified()
    {
        const QString file = root + "/times.txt";
        QVERIFY(test::write_file(file, "t"));
        // Lower bound for the "created" time, 5 s before now, leaving room for clock and rounding
        // differences.
        const qint64 before = static_cast<qint64>(std::time(nullptr)) - 5;
        const utimbuf old{978307200, 978307200};  // 1 Jan 2001
        // Moves both access and modification times far into the past. utime returns 0 on success.
        QCOMPARE(::utime(QFile::encodeName(file).constData(), &old), 0);
        const std::optional<EntryStatus> st = entry_status(file);
        QVERIFY(st);
        QCOMPARE(st->modified, 978307200);
        // The created time stays recent, no earlier than before, so it cannot have been taken from
        // the modification time just set.
        QVERIFY(st->created >= before);
        QVERIFY(S_ISREG(st->mode));
        PropertiesDialog d({file});
        // Rows 3 and 4 hold Modified and Created. Both are formatted with the same _stamp, so only
        // the source times differ.
        QCOMPARE(rows(d)[3], "Modified:|" + _stamp(978307200));
        QCOMPARE(rows(d)[4], "Created:|" + _stamp(st->created));
    }
};

CORVEL_TEST_MAIN(TestProperties)
#include "test_properties.moc"
