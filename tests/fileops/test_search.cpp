// The deep search's walk on real folders: what it finds and in which order,
// hidden names, links, the folders it never enters, batches and the limit,
// a stop, and the things in a tree that must not stop it (a folder it cannot
// read, one removed meanwhile, a bind-mount loop, names that are not UTF-8).
#include "fileops/search.h"
#include "faults.h"
#include "held_jobs.h"
#include "testkit.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>

#include <atomic>

using namespace corvel;

namespace {

// What a worker sent, received on this thread.
struct Outcome {
    QList<QList<SearchHit>> batches;
    int dones = 0;
    int total = -1;
    bool truncated = false;

    QList<QByteArray> paths() const
    {
        QList<QByteArray> all;
        for (const auto& b : batches)
            for (const SearchHit& hit : b)
                all << hit.path;
        return all;
    }
    // The paths below `root`, relative to it, sorted.
    QStringList relative(const QString& root) const
    {
        QStringList out;
        for (const QByteArray& p : paths())
            out << QFile::decodeName(p).mid(root.size() + 1);
        out.sort();
        return out;
    }
};

// Collects in `out` what `worker` sends, delivered to `receiver`'s thread.
void listen(SearchWorker& worker, QObject& receiver, Outcome& out)
{
    QObject::connect(&worker, &SearchWorker::found, &receiver,
                     [&out](const QList<SearchHit>& batch) { out.batches.append(batch); });
    QObject::connect(&worker, &SearchWorker::done, &receiver, [&out](int total, bool truncated) {
        ++out.dones;
        out.total = total;
        out.truncated = truncated;
    });
}

// Runs a made worker to its end and delivers what it sent.
Outcome run(SearchWorker& worker)
{
    Outcome out;
    QObject receiver;
    listen(worker, receiver, out);
    worker.start();
    worker.wait();
    QCoreApplication::sendPostedEvents();
    return out;
}

// Makes `entries` below `root`: "x/" a folder, "x -> t" a link to t, else an
// empty file.
void make_tree(const QString& root, const QStringList& entries)
{
    QDir().mkpath(root);
    for (const QString& e : entries) {
        const QString path = root + '/' + e.section(" -> ", 0, 0);
        if (e.contains(" -> "))
            QVERIFY(QFile::link(e.section(" -> ", 1), path));
        else if (e.endsWith('/'))
            QVERIFY(QDir().mkpath(path));
        else
            QVERIFY(test::write_file(path));
    }
}

QString fresh(const QString& name)
{
    const QString dir = test::sandbox_root() + "/" + name;
    (void)corvel::_remove(dir);
    return dir;
}

}  // namespace

class TestSearch : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void finds_data()
    {
        QTest::addColumn<QStringList>("tree");
        QTest::addColumn<QString>("needle");
        QTest::addColumn<bool>("hidden");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("any depth, case ignored, never the root")
            << QStringList{"Quarterly report.pdf", "a/b/Reports/", "a/b/Reports/inside.txt", "a/notes.txt"}
            << "REPORT" << false << QStringList{"Quarterly report.pdf", "a/b/Reports"};
        const QStringList dotted{".git/", ".git/envelope.txt", ".env", "env.txt", "docs/.envrc"};
        QTest::newRow("hidden names left out") << dotted << "env" << false << QStringList{"env.txt"};
        QTest::newRow("hidden names shown")
            << dotted << "env" << true << QStringList{".env", ".git/envelope.txt", "docs/.envrc", "env.txt"};
        QTest::newRow("a link to a folder is listed, never entered")
            << QStringList{"target/", "target/match-inside.txt", "match-link -> target"} << "match"
            << false << QStringList{"match-link", "target/match-inside.txt"};
        QTest::newRow("a link loop")
            << QStringList{"loop/", "loop/self-match -> ..", "loop/deeper-match -> ../loop"} << "match" << false
            << QStringList{"loop/deeper-match", "loop/self-match"};
        QTest::newRow("a dangling link") << QStringList{"match-gone -> missing"} << "match" << false
                                         << QStringList{"match-gone"};
        QTest::newRow("letters beyond ASCII")
            << QStringList{"Été.txt", "ete.txt"} << "ÉTÉ" << false << QStringList{"Été.txt"};
        QTest::newRow("the needle is the whole name") << QStringList{"x/", "x/y/", "xy"} << "X" << false
                                                      << QStringList{"x", "xy"};
        QTest::newRow("nothing matches") << QStringList{"a.txt", "b/"} << "zzz" << false << QStringList{};
    }
    void finds()
    {
        QFETCH(QStringList, tree);
        QFETCH(QString, needle);
        QFETCH(bool, hidden);
        QFETCH(QStringList, expected);
        // The root's own name holds every needle: it is never a match.
        const QString root = fresh(QString("report env match x %1").arg(QTest::currentDataTag()).replace(',', ' '));
        make_tree(root, tree);
        SearchWorker worker(root, needle, hidden);
        const Outcome out = run(worker);
        QCOMPARE(out.relative(root), expected);
        QCOMPARE(out.dones, 1);
        QCOMPARE(out.total, expected.size());
        QVERIFY(!out.truncated);
    }

    // A folder's sub folders, then its files, then what lies below it.
    void order_of_the_walk()
    {
        const QString root = fresh("order");
        make_tree(root, {"b match.txt", "a match/", "a match/c match.txt"});
        SearchWorker worker(root, "match");
        const Outcome out = run(worker);
        const QList<QByteArray> want{QFile::encodeName(root + "/a match"), QFile::encodeName(root + "/b match.txt"),
                                     QFile::encodeName(root + "/a match/c match.txt")};
        QCOMPARE(out.paths(), want);
    }

    // Each match comes with its own size and time and whether it is a
    // folder (links followed), read by the walk.
    void what_the_walk_read()
    {
        const QString root = fresh("facts");
        make_tree(root, {"match dir/", "match link -> match dir", "match dangling -> nowhere"});
        QVERIFY(test::write_file(root + "/match.bin", QByteArray(1536, 'b')));
        timespec times[2] = {{1700000000, 250000000}, {1700000000, 250000000}};
        QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(root + "/match.bin").constData(), times, 0), 0);
        SearchWorker worker(root, "match");
        const Outcome out = run(worker);
        QHash<QString, SearchHit> by_name;
        for (const auto& b : out.batches)
            for (const SearchHit& hit : b)
                by_name.insert(QFile::decodeName(hit.path).mid(root.size() + 1), hit);
        QCOMPARE(by_name.size(), 4);
        QVERIFY(by_name["match dir"].folder);
        QVERIFY(by_name["match link"].folder);
        QCOMPARE(by_name["match link"].size, qint64(QByteArray("match dir").size()));  // the link's own
        QVERIFY(!by_name["match dangling"].folder);
        QVERIFY(!by_name["match.bin"].folder);
        QCOMPARE(by_name["match.bin"].size, qint64(1536));
        QCOMPARE(by_name["match.bin"].modified, 1700000000.25);
        for (const SearchHit& hit : std::as_const(by_name)) {
            const SearchHit again = search_hit(hit.path);
            QCOMPARE(again.folder, hit.folder);
            QCOMPARE(again.size, hit.size);
            QCOMPARE(again.modified, hit.modified);
        }
    }

    void skipped_folders_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<bool>("skipped");
        QTest::newRow("the prefix itself") << "/proc" << true;
        QTest::newRow("below it") << "/dev/shm" << true;
        QTest::newRow("a name that only begins the same") << "/devel" << false;
        QTest::newRow("mac system volumes") << "/System/Volumes/Data" << true;
        QTest::newRow("mac temporary folders") << "/private/var/folders/xy" << true;
        QTest::newRow("the start disk") << "/" << false;
        QTest::newRow("home") << "/home/me" << false;
    }
    void skipped_folders()
    {
        QFETCH(QString, folder);
        QFETCH(bool, skipped);
        QList<QByteArray> prefixes;
        for (const QString& p : SKIP_DIRS())
            prefixes << QFile::encodeName(p);
        QCOMPARE(skipped_folder(QFile::encodeName(folder), prefixes), skipped);
    }

    // The prefix rule with prefixes of the test's own: nothing in a skipped
    // folder is matched, nothing below it visited, and a search started
    // inside one finds nothing.
    void skipped_prefixes_are_not_searched()
    {
        const QString root = fresh("skipping");
        make_tree(root, {"skip/match.txt", "skip/deep/match.txt", "skipper/match.txt", "match.txt"});
        SearchWorker worker(root, "match");
        worker.set_skip_dirs({root + "/skip"});
        QCOMPARE(run(worker).relative(root), (QStringList{"match.txt", "skipper/match.txt"}));

        SearchWorker inside(root + "/skip/deep", "match");
        inside.set_skip_dirs({root + "/skip"});
        const Outcome none = run(inside);
        QVERIFY(none.batches.isEmpty());
        QCOMPARE(none.total, 0);
    }

    void batches_and_the_limit_data()
    {
        QTest::addColumn<int>("matches");
        QTest::addColumn<QList<int>>("sizes");
        QTest::addColumn<bool>("truncated");
        QTest::newRow("one batch") << 150 << QList<int>{150} << false;
        QTest::newRow("one more") << 151 << QList<int>{150, 1} << false;
        QList<int> full(33, 150);
        full << 50;
        QTest::newRow("exactly the limit") << DEFAULT_LIMIT << full << true;
        QTest::newRow("past the limit") << DEFAULT_LIMIT + 7 << full << true;
    }
    void batches_and_the_limit()
    {
        QFETCH(int, matches);
        QFETCH(QList<int>, sizes);
        QFETCH(bool, truncated);
        const QString root = fresh(QString("batches %1").arg(matches));
        QDir().mkpath(root);
        for (int i = 0; i < matches; ++i)
            QVERIFY(test::write_raw(QFile::encodeName(root + QString("/hit%1").arg(i)), {}));
        QVERIFY(test::write_file(root + "/other.txt"));
        SearchWorker worker(root, "HIT");
        const Outcome out = run(worker);
        QList<int> got;
        for (const auto& b : out.batches)
            got << b.size();
        QCOMPARE(got, sizes);
        QCOMPARE(out.total, std::min(matches, DEFAULT_LIMIT));
        QCOMPARE(out.truncated, truncated);
        QCOMPARE(out.dones, 1);
    }

    // A stop lets no further batch out (the partial one is dropped) and
    // done tells the count so far.
    void stop_ends_the_walk()
    {
        const QString root = fresh("stopping");
        for (int d = 0; d < 6; ++d)
            for (int i = 0; i < 100; ++i)
                QVERIFY(test::write_file(root + QString("/d%1/hit%2").arg(d).arg(i)));
        test::HeldJobs holder;
        holder.hold_at = 4;  // the root, two folders of 100 done, at the third
        SearchWorker worker(root, "hit");
        Outcome out;
        QObject receiver;
        listen(worker, receiver, out);
        worker.start();
        QVERIFY(holder.wait_until_held());
        worker.cancel();
        QVERIFY(worker.wait(5000));
        QCoreApplication::sendPostedEvents();
        QCOMPARE(out.paths().size(), 150);
        QCOMPARE(out.dones, 1);
        QCOMPARE(out.total, 200);
        QVERIFY(!out.truncated);
    }

    void a_root_that_cannot_be_listed()
    {
        SearchWorker worker(test::sandbox_root() + "/no such folder", "x");
        const Outcome out = run(worker);
        QVERIFY(out.batches.isEmpty());
        QCOMPARE(out.dones, 1);
        QCOMPARE(out.total, 0);
        QVERIFY(!out.truncated);
    }

    // A folder the user may not read is passed over; the walk goes on.
    void an_unreadable_folder_is_passed_over()
    {
        const QString root = test::folder_for_other_user(test::sandbox_root(), "unreadable");
        make_tree(root, {"locked/", "locked/match-inside.txt", "open/", "open/match.txt"});
        QCOMPARE(::chmod(QFile::encodeName(root + "/locked").constData(), 0), 0);
        Outcome out;
        {
            test::AsOtherUser other;
            SearchWorker worker(root, "match");
            out = run(worker);
        }
        ::chmod(QFile::encodeName(root + "/locked").constData(), 0755);
        QCOMPARE(out.relative(root), QStringList{"open/match.txt"});
        QCOMPARE(out.total, 1);
    }

    // Folders removed while the walk is under way are passed over.
    void folders_removed_meanwhile()
    {
        const QString root = fresh("removed");
        make_tree(root, {"a/", "a/deep/", "a/deep/match.txt", "b/", "b/match.txt", "match.txt"});
        test::HeldJobs holder;
        holder.hold_at = 2;  // the first sub folder, opened and about to be listed
        SearchWorker worker(root, "match");
        Outcome out;
        QObject receiver;
        listen(worker, receiver, out);
        worker.start();
        QVERIFY(holder.wait_until_held());
        QVERIFY(!corvel::_remove(root + "/a"));
        QVERIFY(!corvel::_remove(root + "/b"));
        holder.release = true;
        QVERIFY(worker.wait(5000));
        QCoreApplication::sendPostedEvents();
        QCOMPARE(out.dones, 1);
        QCOMPARE(out.relative(root), QStringList{"match.txt"});
    }

    // A folder shown again inside itself by a bind mount is not entered twice.
    void a_bind_mount_loop_ends()
    {
        const QString root = fresh("bound");
        make_tree(root, {"inner/", "match.txt"});
        test::BindMount loop(root, root + "/inner/again");
        if (!loop.mounted())
            QSKIP("a bind mount needs root");
        SearchWorker worker(root, "match");
        const Outcome out = run(worker);
        // The mount shows the root again: it is its own ancestor.
        QCOMPARE(out.relative(root), QStringList{"match.txt"});
        QCOMPARE(out.dones, 1);
    }

    // A name that is not UTF-8 is found and comes back as its bytes.
    void names_that_are_not_utf8()
    {
        const QString root = fresh("bytes");
        QDir().mkpath(root);
        const QByteArray raw = QFile::encodeName(root) + "/caf\xe9 match.txt";
        QVERIFY(test::write_raw(raw, "x"));
        const QByteArray folder = QFile::encodeName(root) + "/\xff\xfe";
        QVERIFY(::mkdir(folder.constData(), 0755) == 0);
        QVERIFY(test::write_raw(folder + "/inner match", "y"));
        SearchWorker worker(root, "MATCH");
        const Outcome out = run(worker);
        QList<QByteArray> got = out.paths();
        std::sort(got.begin(), got.end());
        QList<QByteArray> want{raw, folder + "/inner match"};
        std::sort(want.begin(), want.end());
        QCOMPARE(got, want);
    }
};

CORVEL_TEST_MAIN(TestSearch)
#include "test_search.moc"
