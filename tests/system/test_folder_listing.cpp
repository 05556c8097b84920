// Reading folders: names kept as bytes, the listing order, names and types
// first and details after (both ways of reading agree), the listing thread's
// reports, and the changes the system reports in watched folders.
#include "system/folder_listing.h"
#include "testkit.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>

#include <atomic>
#include <set>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/resource.h>
#include <sys/syscall.h>
#endif

using namespace corvel;
using test::make_dir;
using test::make_raw_file;

namespace {

// The nice value of the calling thread (0 where threads have none).
int thread_nice()
{
#if defined(__linux__)
    // On Linux, getpriority with PRIO_PROCESS and a thread id gives the nice value of that one
    // thread, so the id comes from the gettid system call.
    return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)));
#else
    return 0;
#endif
}

// The raw bytes of a path, the form the listing functions take.
QByteArray bytes_of(const QString& path)
{
    return QFile::encodeName(path);
}

QStringList names_of(const std::vector<FolderEntry>& entries)
{
    QStringList out;
    for (const FolderEntry& e : entries)
        out << e.name;
    return out;
}

// The first entry with that name, or nullptr when there is none.
const FolderEntry* find(const std::vector<FolderEntry>& entries, const QString& name)
{
    for (const FolderEntry& e : entries) {
        if (e.name == name)
            return &e;
    }
    return nullptr;
}

}  // namespace

// ReadMethod has to be a registered metatype to serve as a QTest data column.
Q_DECLARE_METATYPE(corvel::ReadMethod)

class TestFolderListing : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each row gives a name's bytes, whether decoding should mark the name raw, and the text it is
    // shown as; a name that is not UTF-8 shows replacement characters, as many as the row lists.
    void names_round_trip_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("raw");
        QTest::addColumn<QString>("shown");
        QTest::newRow("ascii") << QByteArray("notes.txt") << false << "notes.txt";
        QTest::newRow("utf-8") << QByteArray("caf\xc3\xa9 \xf0\x9f\x98\x80") << false
                               << QString::fromUtf8("caf\xc3\xa9 \xf0\x9f\x98\x80");
        QTest::newRow("a byte that is not utf-8") << QByteArray("bad\xff.txt") << true
                                                  << QString::fromUtf8("bad\xef\xbf\xbd.txt");
        QTest::newRow("a lone continuation byte") << QByteArray("a\x80z") << true
                                                  << QString::fromUtf8("a\xef\xbf\xbdz");
        QTest::newRow("overlong slash") << QByteArray("x\xc0\xafy") << true
                                        << QString::fromUtf8("x\xef\xbf\xbd\xef\xbf\xbdy");
        QTest::newRow("encoded surrogate") << QByteArray("s\xed\xa0\x80") << true
                                           << QString::fromUtf8("s\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd");
        QTest::newRow("cut short") << QByteArray("t\xe2\x82") << true
                                   << QString::fromUtf8("t\xef\xbf\xbd\xef\xbf\xbd");
        QTest::newRow("latin-1 text") << QByteArray("\xe9t\xe9") << true
                                      << QString::fromUtf8("\xef\xbf\xbdt\xef\xbf\xbd");
    }
    void names_round_trip()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, raw);
        QFETCH(QString, shown);
        // got_raw starts at the opposite of the expected value, so the comparison fails unless
        // decode_name writes it.
        bool got_raw = !raw;
        const QString name = decode_name(bytes.constData(), bytes.size(), &got_raw);
        QCOMPARE(got_raw, raw);
        // Whatever the bytes, encoding the decoded name gives them back exactly.
        QCOMPARE(encode_path(name), bytes);
        QCOMPARE(shown_text(name), shown);
    }

    void raw_names_stay_apart()
    {
        // The byte 0xff and the character U+FFFD show alike but are two names.
        const QByteArray a("bad\xff.txt");
        const QByteArray b("bad\xef\xbf\xbd.txt");
        const QString na = decode_name(a.constData(), a.size());
        const QString nb = decode_name(b.constData(), b.size());
        QVERIFY(na != nb);
        // The order must not call them equal either, so both keep a fixed place in a listing.
        QVERIFY(corvel::listing_order(na, nb) != 0);
        QCOMPARE(shown_text(na), shown_text(nb));
    }

    void listing_order_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<int>("sign");
        // Digits compare as characters, so "file10" comes before "file2".
        QTest::newRow("digits are text") << "file10" << "file2" << -1;
        // Names that differ only in case are ordered by their exact text, which puts the capital
        // first.
        QTest::newRow("case: the exact text decides") << "Report" << "report" << -1;
        // Case decides only when the names are otherwise the same: lowered, "report" is a prefix
        // of "reports", so it comes first.
        QTest::newRow("case before the next letter") << "report" << "Reports" << -1;
        // Comparison is on lowered text: "_" sorts before "a", though it would sort after "A".
        QTest::newRow("underscore before letters") << "_a" << "A" << -1;
        QTest::newRow("prefix first") << "abc" << "abcd" << -1;
        // Lowering reaches beyond ASCII, so the first name counts as a prefix of the second.
        QTest::newRow("non-ascii lowered") << QString::fromUtf8("\xc3\x84rger") << QString::fromUtf8("\xc3\xa4rgern") << -1;
        // Characters beyond ASCII are ordered by code point, after the plain letters.
        QTest::newRow("by code point") << "z" << QString::fromUtf8("\xc3\xa9") << -1;
        QTest::newRow("same") << "x" << "x" << 0;
    }
    void listing_order()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(int, sign);
        const int r = corvel::listing_order(a, b);
        // Only the sign of the result is fixed, so it is reduced to -1, 0 or 1.
        QCOMPARE((r > 0) - (r < 0), sign);
        // Swapping the names must flip the sign.
        const int back = corvel::listing_order(b, a);
        QCOMPARE((back > 0) - (back < 0), -sign);
    }

    void reads_names_types_then_details_data()
    {
        QTest::addColumn<ReadMethod>("method");
        QTest::newRow("fast") << ReadMethod::fast;
        QTest::newRow("portable") << ReadMethod::portable;
    }
    void reads_names_types_then_details()
    {
        QFETCH(ReadMethod, method);
        // Each data row gets its own folder, named after its tag.
        const QString dir = make_dir(QStringLiteral("types_") + QLatin1String(QTest::currentDataTag()));
        QVERIFY(test::write_file(dir + "/b.txt", QByteArray(1500, 'x')));
        QVERIFY(test::write_file(dir + "/A.md", "a"));
        QVERIFY(test::write_file(dir + "/.hidden", "h"));
        QVERIFY(QDir().mkpath(dir + "/folder"));
        QVERIFY(QFile::link(dir + "/folder", dir + "/to_folder"));
        QVERIFY(QFile::link(dir + "/b.txt", dir + "/to_file"));
        QVERIFY(QFile::link(dir + "/nowhere", dir + "/broken"));
        QCOMPARE(::mkfifo(QFile::encodeName(dir + "/pipe").constData(), 0644), 0);
        QVERIFY(make_raw_file(dir, "raw\xfe", "rr"));
        {
            QFile f(dir + "/A.md");
            QVERIFY(f.open(QIODevice::ReadWrite));
            // A modification time with milliseconds, to check that the sub-second part survives.
            QVERIFY(f.setFileTime(QDateTime::fromMSecsSinceEpoch(1600000000123),
                                  QFileDevice::FileModificationTime));
        }

        FolderReader reader(bytes_of(dir), method);
        QCOMPARE(reader.error(), 0);
        QVERIFY(reader.read_names());
        std::vector<FolderEntry> entries = reader.take_entries();
        // Nine names: three files, the folder, three links, the pipe and the raw name; "." and
        // ".." are not listed.
        QCOMPARE(entries.size(), size_t(9));
        const QStringList names = names_of(entries);
        QStringList sorted = names;
        std::sort(sorted.begin(), sorted.end(),
                  [](const QString& a, const QString& b) { return corvel::listing_order(a, b) < 0; });
        QCOMPARE(names, sorted);
        // The dot sorts before every letter, so the hidden file leads.
        QCOMPARE(names.first(), QStringLiteral(".hidden"));
        // Each entry's slot is its position, which is how details are matched to it later.
        for (size_t i = 0; i < entries.size(); ++i)
            QCOMPARE(entries[i].slot, quint32(i));

        // Types are known before any details.
        const auto flags = [&](const QString& name) { return find(entries, name)->flags; };
        QVERIFY(flags("folder") & ENTRY_DIR);
        QVERIFY(flags("to_folder") & ENTRY_DIR);
        QVERIFY(flags("to_folder") & ENTRY_LINK);
        QVERIFY(!(flags("to_file") & ENTRY_DIR));
        QVERIFY(flags("broken") & ENTRY_SYSTEM);
        QVERIFY(flags("pipe") & ENTRY_SYSTEM);
        // The plain file carries none of these flags before its details are read.
        QVERIFY(!(flags("b.txt") & (ENTRY_SYSTEM | ENTRY_DIR | ENTRY_DETAILS)));
        QVERIFY(flags(".hidden") & ENTRY_HIDDEN);
        const QByteArray raw("raw\xfe");
        QVERIFY(flags(decode_name(raw.constData(), raw.size())) & ENTRY_RAW);
        // The size reads -1 until details are taken.
        QCOMPARE(find(entries, "b.txt")->size, qint64(-1));

        std::vector<EntryDetails> details(reader.count());
        // Details for every slot, from the first one, into an array indexed like the entries.
        reader.read_details(0, reader.count(), details.data());
        for (size_t i = 0; i < entries.size(); ++i)
            entries[i].take_details(details[i]);
        QCOMPARE(find(entries, "b.txt")->size, qint64(1500));
        QVERIFY(find(entries, "b.txt")->flags & ENTRY_DETAILS);
        QVERIFY(S_ISREG(find(entries, "b.txt")->mode));
        QCOMPARE(find(entries, "A.md")->mtime, qint64(1600000000123));
        // A link shows what it leads to, and stays a link.
        QCOMPARE(find(entries, "to_file")->size, qint64(1500));
        // The size is that of the target, but the mode is the link's own.
        QVERIFY(S_ISLNK(find(entries, "to_file")->mode));
        QVERIFY(flags("to_folder") & ENTRY_DIR);
        QVERIFY(flags("broken") & ENTRY_SYSTEM);
        // The raw name's details are read by its bytes: the two bytes written above.
        QCOMPARE(find(entries, decode_name(raw.constData(), raw.size()))->size, qint64(2));
    }

    void a_name_gone_before_its_details()
    {
        const QString dir = make_dir(QStringLiteral("gone"));
        QVERIFY(test::write_file(dir + "/a", "1"));
        QVERIFY(test::write_file(dir + "/b", "22"));
        FolderReader reader(bytes_of(dir));
        QVERIFY(reader.read_names());
        // The name disappears after the listing but before its details are read.
        QVERIFY(QFile::remove(dir + "/a"));
        EntryDetails d[2];
        reader.read_details(0, 2, d);
        // The vanished entry is marked gone, while the rest of the batch is read as usual.
        QVERIFY(d[0].flags & ENTRY_GONE);
        QCOMPARE(d[1].size, qint64(2));
    }

    void folders_that_cannot_be_read()
    {
        const QString dir = make_dir(QStringLiteral("unreadable"));
        QVERIFY(test::write_file(dir + "/file", "x"));
        FolderReader missing(bytes_of(dir + "/missing"));
        // Errors are known as soon as the reader is made, as errno values: ENOENT for a missing
        // path, ENOTDIR for a file.
        QCOMPARE(missing.error(), ENOENT);
        QVERIFY(!missing.read_names());
        FolderReader file(bytes_of(dir + "/file"));
        QCOMPARE(file.error(), ENOTDIR);
        QVERIFY(!file.read_names());
        // A reader that failed holds no entries.
        QCOMPARE(file.count(), size_t(0));
    }

    void read_entry_looks_at_one_name()
    {
        const QString dir = make_dir(QStringLiteral("one"));
        QVERIFY(test::write_file(dir + "/x.bin", QByteArray(77, 'x')));
        const std::optional<FolderEntry> e = read_entry(bytes_of(dir), "x.bin");
        QVERIFY(e);
        QCOMPARE(e->name, QStringLiteral("x.bin"));
        QCOMPARE(e->size, qint64(77));
        QVERIFY(e->flags & ENTRY_DETAILS);
        // No entry comes back for a name that does not exist.
        QVERIFY(!read_entry(bytes_of(dir), "missing"));
        // A name that would reach outside the folder is no entry of it.
        QVERIFY(!read_entry(bytes_of(dir), "../one"));
        QVERIFY(!read_entry(bytes_of(dir), ".."));
    }

    // Whether a folder has sub-folders, for the sidebar's expand marks: links
    // to folders do not count, hidden ones only when shown, and a folder of
    // many files is not read to its end.
    void sub_folders_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QStringList>("folders");
        QTest::addColumn<bool>("hidden_too");
        QTest::addColumn<int>("look_at");
        QTest::addColumn<int>("expected");
        // Compared as ints, so the enum needs no metatype registration.
        const int none = int(SubFolders::none), some = int(SubFolders::some),
                  unknown = int(SubFolders::unknown);
        QTest::newRow("empty") << QStringList() << QStringList() << false << 4096 << none;
        QTest::newRow("files only") << QStringList{"a", "b"} << QStringList() << false << 4096 << none;
        QTest::newRow("a folder") << QStringList{"a"} << QStringList{"sub"} << false << 4096 << some;
        QTest::newRow("hidden folder, hidden not shown")
            << QStringList() << QStringList{".git"} << false << 4096 << none;
        QTest::newRow("hidden folder, hidden shown")
            << QStringList() << QStringList{".git"} << true << 4096 << some;
        // Looking at two of the five entries (four files and the link) finds no folder but cannot
        // rule one out, so the answer is unknown.
        QTest::newRow("more files than looked at")
            << QStringList{"a", "b", "c", "d"} << QStringList() << false << 2 << unknown;
    }

    void sub_folders()
    {
        QFETCH(QStringList, files);
        QFETCH(QStringList, folders);
        QFETCH(bool, hidden_too);
        QFETCH(int, look_at);
        QFETCH(int, expected);
        const QString dir = make_dir(QStringLiteral("subs"));
        for (const QString& f : files)
            QVERIFY(test::write_file(dir + "/" + f, "x"));
        for (const QString& f : folders)
            QVERIFY(QDir().mkpath(dir + "/" + f));
        // A link to a folder is not a folder of this one.
        QVERIFY(QFile::link(test::sandbox_root(), dir + "/link"));
        QCOMPARE(int(sub_folders_in(bytes_of(dir), hidden_too, look_at)), expected);
        // A missing folder reads as having no sub-folders, even with hidden ones counted.
        QCOMPARE(int(sub_folders_in(bytes_of(dir + "/missing"), true)), int(SubFolders::none));
    }

    // The thread reports all names at once, then every place's details once,
    // on two threads, then that it is done.
    void a_listing_job_reports_names_then_details()
    {
        const QString dir = make_dir(QStringLiteral("job"));
        // Three full batches and a partial one of 17, so the last report is smaller than the
        // others.
        const int count = int(ListingJob::DETAIL_BATCH) * 3 + 17;
        for (int i = 0; i < count; ++i) {
            QFile f(QStringLiteral("%1/f%2").arg(dir).arg(i));
            QVERIFY(f.open(QIODevice::WriteOnly));
            // Each file's size is its number modulo 50, checked once details arrive.
            f.write(QByteArray(i % 50, 'x'));
        }
        ListingJob job(bytes_of(dir), 42, 2);
        std::vector<FolderEntry> entries;
        std::multiset<quint32> slots;
        bool names_first = true;
        int error = -1;
        // The ticket given at construction comes back with the names.
        connect(&job, &ListingJob::names_read, this, [&](quint64 ticket, EntryList list) {
            QCOMPARE(ticket, quint64(42));
            entries = std::move(*list);
        });
        connect(&job, &ListingJob::details_read, this, [&](quint64, quint32 first, DetailList list) {
            // Turns false for good if any details arrive before the names.
            names_first = names_first && !entries.empty();
            for (size_t i = 0; i < list->size(); ++i) {
                // A multiset keeps repeats, so a slot reported twice shows up in the checks below.
                slots.insert(first + quint32(i));
                entries[first + i].take_details((*list)[i]);
            }
        });
        // Work asked for after the names runs once, on the listing's thread.
        std::atomic<int> after_calls{0};
        std::atomic<size_t> after_count{0};
        std::atomic<bool> after_here{false};
        QThread* const here = QThread::currentThread();
        // The listing's thread gives way to this one (a higher nice value).
        std::atomic<int> listing_nice{-100};
        job.after_names([&](size_t n) {
            after_count = n;
            after_here = QThread::currentThread() == here;
            listing_nice = thread_nice();
            ++after_calls;
        });
        // Reports arrive queued, on this thread (a spy would hear them on the worker's).
        connect(&job, &ListingJob::done, this, [&](quint64, int e) { error = e; });
        job.start();
        // done carries an errno value; -1 means it has not arrived yet.
        QTRY_VERIFY_WITH_TIMEOUT(error != -1, 20000);
        QCOMPARE(error, 0);
        QVERIFY(names_first);
        QCOMPARE(after_calls.load(), 1);
        QCOMPARE(after_count.load(), size_t(count));
        // The callback ran on the listing's thread, not on this one.
        QVERIFY(!after_here.load());
#if defined(__linux__)
        // A higher nice value means a lower priority than the window's thread.
        QVERIFY2(listing_nice.load() > thread_nice(),
                 qPrintable(QStringLiteral("listing %1, window %2").arg(listing_nice.load()).arg(thread_nice())));
#endif
        QCOMPARE(entries.size(), size_t(count));
        QCOMPARE(slots.size(), size_t(count));
        // As many slots as entries, and no slot twice: every entry got its details exactly once.
        QCOMPARE(std::set<quint32>(slots.begin(), slots.end()).size(), size_t(count));
        for (const FolderEntry& e : entries) {
            QVERIFY(e.flags & ENTRY_DETAILS);
            // The name "f73" gives 73, so its size is 73 % 50 = 23 bytes.
            QCOMPARE(e.size, qint64(e.name.mid(1).toInt() % 50));
        }
    }

    void a_stopped_job_ends_without_details()
    {
        const QString dir = make_dir(QStringLiteral("stopped"));
        for (int i = 0; i < 100; ++i)
            QVERIFY(test::write_file(QStringLiteral("%1/f%2").arg(dir).arg(i), "x"));
        // Starts the job and waits up to five seconds for done; -1 comes back if done never
        // arrives.
        const auto run = [this](ListingJob& job, int& reports) {
            int error = -1;
            connect(&job, &ListingJob::names_read, this, [&] { ++reports; });
            connect(&job, &ListingJob::details_read, this, [&] { ++reports; });
            connect(&job, &ListingJob::done, this, [&](quint64, int e) { error = e; });
            job.start();
            (void)QTest::qWaitFor([&] { return error != -1; }, 5000);
            return error;
        };
        ListingJob missing(bytes_of(dir + "/missing"), 1);
        int reports = 0;
        // A missing folder ends with ENOENT before any report.
        QCOMPARE(run(missing, reports), ENOENT);
        QCOMPARE(reports, 0);

        ListingJob stopped(bytes_of(dir), 2);
        // Stopped before it starts, the job ends with ECANCELED and no report; reports still
        // counts from the run above, so it must still be 0.
        stopped.stop();
        QCOMPARE(run(stopped, reports), ECANCELED);
        QCOMPARE(reports, 0);
    }

    void changes_are_reported_by_name()
    {
        const QString dir = make_dir(QStringLiteral("watched"));
        QVERIFY(test::write_file(dir + "/old", "x"));
        FolderChanges changes;
        const int id = changes.watch(bytes_of(dir));
        QVERIFY(id >= 0);
        QSignalSpy changed(&changes, &FolderChanges::entries_changed);
        QSet<QByteArray> seen;
        // Moves the names reported for this watch out of the spy into seen.
        const auto collect = [&] {
            for (const QList<QVariant>& call : std::as_const(changed)) {
                if (call.at(0).toInt() == id) {
                    for (const QByteArray& n : call.at(1).value<QList<QByteArray>>())
                        seen.insert(n);
                }
            }
            changed.clear();
        };
        QVERIFY(test::write_file(dir + "/new", "y"));
        // A rename reports both the old and the new name.
        QVERIFY(QFile::rename(dir + "/old", dir + "/renamed"));
        // Names come as bytes, so one that is not UTF-8 is reported unchanged.
        QVERIFY(make_raw_file(dir, "raw\xff", "r"));
        const QSet<QByteArray> want{"new", "old", "renamed", "raw\xff"};
        // The comma operator collects first and then checks, and QTRY_VERIFY retries the pair
        // until it holds or times out.
        QTRY_VERIFY((collect(), seen.contains(want)));

        // The same folder reached by another path is the same watch.
        QVERIFY(QFile::link(dir, dir + "_link"));
        // watch() gives back the id of the existing watch, and the folder is counted once.
        QCOMPARE(changes.watch(bytes_of(dir + "_link")), id);
        QCOMPARE(changes.watched(), 1);
        // The second watch() added a use of the same id, so one unwatch leaves the folder watched
        // and changes still come.
        changes.unwatch(id);
        seen.clear();
        QVERIFY(test::write_file(dir + "/still", "z"));
        QTRY_VERIFY((collect(), seen.contains("still")));
        // The last unwatch drops the folder.
        changes.unwatch(id);
        QCOMPARE(changes.watched(), 0);
        QVERIFY(test::write_file(dir + "/unheard", "z"));
        // A change in another watched folder, made after it, is reported:
        // by then a report of the first would have come.
        const QString other = make_dir(QStringLiteral("watched_after"));
        const int after = changes.watch(bytes_of(other));
        QVERIFY(after >= 0);
        QVERIFY(test::write_file(other + "/marker", "m"));
        QTRY_VERIFY(std::any_of(changed.cbegin(), changed.cend(),
                                [after](const QList<QVariant>& call) { return call.at(0).toInt() == after; }));
        collect();
        // Nothing was reported of the file written after the last unwatch.
        QVERIFY(!seen.contains("unheard"));
        changes.unwatch(after);
    }

    void a_removed_folder_is_gone_data()
    {
        QTest::addColumn<int>("method");
        QTest::newRow("kernel") << int(WatchMethod::kernel);
        // Both watch methods are checked the same way.
        QTest::newRow("watcher") << int(WatchMethod::watcher);
    }
    void a_removed_folder_is_gone()
    {
        QFETCH(int, method);
        const QString dir = make_dir(QStringLiteral("leaving"));
        FolderChanges changes{static_cast<WatchMethod>(method)};
        const int id = changes.watch(bytes_of(dir));
        QVERIFY(id >= 0);
        QSignalSpy changed(&changes, &FolderChanges::entries_changed);
        QSignalSpy gone(&changes, &FolderChanges::folder_gone);
        QVERIFY(test::write_file(dir + "/a", "x"));
        // A first change shows the watch is live before the folder is removed.
        QTRY_VERIFY(!changed.isEmpty());
        QCOMPARE(changed.first().at(0).toInt(), id);
        QVERIFY(QDir(dir).removeRecursively());
        // The removal is reported exactly once, with this watch's id, and the watch is then
        // dropped.
        QTRY_COMPARE(gone.count(), 1);
        QCOMPARE(gone.first().at(0).toInt(), id);
        QCOMPARE(changes.watched(), 0);
    }
};

CORVEL_TEST_MAIN(TestFolderListing)
#include "test_folder_listing.moc"
