// The Trash and Put Back without the window: where trashed items are found,
// the Put Back book, restoring, and erasing for good. Real Trash folders in
// the test's own HOME.
#include "fileops/trash.h"
#include "system/paths.h"
#include "system/services.h"
#include "testkit.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QUuid>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>


using namespace corvel;

namespace {

// TRASH() names the folder the items themselves go in; its parent is the Trash root that also
// holds info/ and directorysizes, which is why other helpers take QFileInfo(TRASH()).path().
QString trash_files() { return TRASH(); }
// A record is named after the item's Trash name plus ".trashinfo". For example, "report 2.txt"
// gives "<Trash root>/info/report 2.txt.trashinfo".
QString trash_info(const QString& name) { return QFileInfo(TRASH()).path() + "/info/" + name + ".trashinfo"; }

// An item that another program put in the home Trash, with the record it
// wrote (`path_line` is the Path= value as it stands in the file).
void plant(const QString& name, const QByteArray& path_line, const QByteArray& data = "x")
{
    // make_home_trash gives std::nullopt when the home Trash is ready, so planting works on a new
    // account too. The record's Path= line is written exactly as given, with nothing encoded or
    // checked, so tests can feed it relative, encoded or malformed values.
    QVERIFY(make_home_trash() == std::nullopt);
    QVERIFY(test::write_file(trash_files() + "/" + name, data));
    QVERIFY(test::write_file(trash_info(name),
                             "[Trash Info]\nPath=" + path_line + "\nDeletionDate=2024-01-02T03:04:05\n"));
}

// The settings store where the Put Back book lives under BOOK_KEY and BOOK_MARKS_KEY. Tests read
// and overwrite those keys directly through it.
QSettings settings() { return QSettings(QStringLiteral("corvel"), QStringLiteral("corvel-explorer")); }

// Takes the path as encoded bytes, so a name that is not valid UTF-8 can be passed through
// unchanged.
QByteArray read_all(const QByteArray& path)
{
    QFile f(QFile::decodeName(path));
    // A file that cannot be opened reads as an empty array, the same as an empty file.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Another program that follows the freedesktop.org Trash rules trashes `path`.
bool others_trash(const QString& path)
{
    // QProcess::execute gives the exit code, or a negative value when gio cannot be started or
    // crashes, so only 0 counts as trashed.
    return QProcess::execute(QStringLiteral("gio"), {QStringLiteral("trash"), path}) == 0;
}

// Lets the test that needs gio skip instead of failing where gio is not installed.
bool has_gio() { return !QStandardPaths::findExecutable(QStringLiteral("gio")).isEmpty(); }

}  // namespace

// Each test gets a fresh work folder under the test HOME, and cleanup wipes the Trash and the book
// afterwards. Every case therefore starts as a new account with an empty Trash.
class TestTrashEngine : public QObject {
    Q_OBJECT
    QString work;

private Q_SLOTS:
    void init()
    {
        // Eight hex digits of a fresh UUID keep each test's folder apart from any left over by an
        // earlier test.
        work = test::home() + "/work-" + QUuid::createUuid().toString(QUuid::Id128).left(8);
        QVERIFY(QDir().mkpath(work));
    }

    void cleanup()
    {
        // The whole Trash root goes, meaning files, info and directorysizes. The first test relies
        // on this, since it checks that the Trash does not exist yet.
        QDir(QFileInfo(TRASH()).path()).removeRecursively();
        // Both book keys are removed so that no entries or marks from one test are visible to the
        // next.
        settings().remove(BOOK_KEY);
        settings().remove(BOOK_MARKS_KEY);
        QDir(work).removeRecursively();
    }

    void trashed_item_is_paired_with_its_place_in_the_home_trash_and_booked()
    {
        const QString item = work + "/report.txt";
        QVERIFY(test::write_file(item, "r"));
        // Because no Trash exists yet, trash_paths itself must create it, and the mode check below
        // then tests the folder it made.
        QVERIFY(!QFileInfo::exists(QFileInfo(TRASH()).path()));  // a new account

        const TrashOutcome out = trash_paths({item});
        QCOMPARE(out.failure, std::nullopt);
        const QString landed = trash_files() + "/report.txt";
        // Trash pairs run from origin to Trash path. Restore pairs run the other way.
        QCOMPARE(out.pairs, (QList<TrashPair>{{item, landed}}));
        QVERIFY(lexists(landed));
        QVERIFY(lexists(trash_info("report.txt")));
        QVERIFY(!lexists(item));
        // put_back_path answers from the book alone: the origin the book holds for that Trash
        // path.
        QCOMPARE(put_back_path(landed), item);
        // The items the call returns are exactly what was booked, in the same order.
        QCOMPARE(_book(), out.items);
        QCOMPARE(out.items.first().trashed, landed);
        // The Trash made for the first item is the user's alone.
        struct stat st {};
        // stat on the Trash root itself. Masking st_mode with 0777 drops the file-type bits,
        // leaving only the permissions, which must be 0700.
        QCOMPARE(::stat(QFile::encodeName(QFileInfo(TRASH()).path()).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, mode_t(0700));
    }

    void item_on_another_disk_goes_to_that_disks_trash()
    {
        const QString shm = "/dev/shm";
        // The test needs /dev/shm to be a folder on a different file system from HOME that can be
        // written to. Otherwise the home Trash would be used and the case proves nothing.
        if (!QFileInfo(shm).isDir() || same_disk(shm, test::home()) || !QFileInfo(shm).isWritable())
            QSKIP("/dev/shm is not a separate writable file system here");
        const QString dir = shm + "/corvel-trash-engine-" + QUuid::createUuid().toString(QUuid::Id128);
        const QString item = dir + "/memo.txt";
        QVERIFY(test::write_file(item, "m"));
        const QString folder = _trash_dir_for(item);
        // The folder named for an item on that disk lies in a Trash at the top of /dev/shm, not in
        // the home Trash.
        QVERIFY2(folder.startsWith(shm + "/.Trash"), qPrintable(folder));
        // Drops the trailing "/files" (six characters), so "/dev/shm/.Trash-N/files" gives the
        // root "/dev/shm/.Trash-N".
        const QString root = folder.left(folder.size() - 6);
        // Only a Trash root this test created is removed at the end. One that already existed is
        // left for whoever owns it.
        const bool made_here = !QFileInfo::exists(root);

        // Every result is gathered and the cleanup done before any QCOMPARE. A failing check
        // returns from the test at once and would otherwise leave files in /dev/shm.
        const TrashOutcome out = trash_paths({item});
        // Guards against an empty pairs list so that a failed trash is reported by the checks
        // below rather than crashing on first().
        const QString landed = out.pairs.isEmpty() ? QString() : out.pairs.first().second;
        const QString origin = put_back_path(landed);
        const RestoreResult back = restore_from_trash({landed});
        const bool record_gone = !lexists(root + "/info/memo.txt.trashinfo");
        QDir(dir).removeRecursively();
        if (made_here)
            QDir(root).removeRecursively();

        QCOMPARE(out.failure, std::nullopt);
        QCOMPARE(landed, folder + "/memo.txt");
        QCOMPARE(origin, item);
        QCOMPARE(back.pairs, (QList<TrashPair>{{landed, item}}));
        QVERIFY(record_gone);
    }

    // The Trash holds an item of that name already (another program's, or
    // an older one): the call says the name the move chose.
    void a_taken_trash_name_is_the_one_the_call_gives()
    {
        // The planted record names another origin, so the existing "report.txt" is not ours and
        // must keep its name.
        plant("report.txt", "/elsewhere/report.txt", "old");
        const QString item = work + "/report.txt";
        QVERIFY(test::write_file(item, "new"));
        const TrashOutcome out = trash_paths({item});
        QCOMPARE(out.failure, std::nullopt);
        // A taken Trash name gets a space and a number before the extension: "report.txt" becomes
        // "report 2.txt".
        QCOMPARE(out.pairs, (QList<TrashPair>{{item, trash_files() + "/report 2.txt"}}));
        QCOMPARE(put_back_path(trash_files() + "/report 2.txt"), item);
        // The planted item has no book entry, so put_back_path gives an empty string even though
        // its record names an origin.
        QCOMPARE(put_back_path(trash_files() + "/report.txt"), QString());
    }

    // Two items of one name from two folders, trashed together: each gets
    // its own entry, never both the same one.
    void each_entry_is_paired_once()
    {
        QVERIFY(test::write_file(work + "/a/same.txt", "a"));
        QVERIFY(test::write_file(work + "/b/same.txt", "b"));
        // Both items are named "same.txt". The second one trashed takes "same 2.txt" because the
        // first already holds the plain name.
        const TrashOutcome out = trash_paths({work + "/a/same.txt", work + "/b/same.txt"});
        QCOMPARE(out.pairs, (QList<TrashPair>{{work + "/a/same.txt", trash_files() + "/same.txt"},
                                             {work + "/b/same.txt", trash_files() + "/same 2.txt"}}));
        // Restoring both at once checks that each goes back to its own folder. The contents
        // compared below show that the two were not swapped.
        const RestoreResult back = restore_from_trash({trash_files() + "/same.txt", trash_files() + "/same 2.txt"});
        QVERIFY(back.failures.isEmpty());
        QFile a(work + "/a/same.txt"), b(work + "/b/same.txt");
        QVERIFY(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
        QCOMPARE(a.readAll(), QByteArray("a"));
        QCOMPARE(b.readAll(), QByteArray("b"));
    }

    // A refusal part-way: the items that went before it are recorded and
    // returned, and the failure names the one refused.
    void failure_part_way_keeps_what_was_moved()
    {
        QVERIFY(test::write_file(work + "/a.txt"));
        QVERIFY(test::write_file(work + "/c.txt"));
        // The missing file in the middle stops the call. c.txt, which comes after it, is never
        // tried.
        const TrashOutcome out = trash_paths({work + "/a.txt", work + "/missing.txt", work + "/c.txt"});
        QVERIFY(out.failure);
        // A failure names the item by its file name followed by ": " and the reason.
        QVERIFY2(out.failure->startsWith("missing.txt: "), qPrintable(*out.failure));
        QCOMPARE(out.pairs, (QList<TrashPair>{{work + "/a.txt", trash_files() + "/a.txt"}}));
        // a.txt, moved before the failure, is still booked.
        QCOMPARE(put_back_path(trash_files() + "/a.txt"), work + "/a.txt");
        QVERIFY(QFileInfo::exists(work + "/c.txt"));
    }

    void book_keeps_the_newest_500()
    {
        QVERIFY(make_home_trash() == std::nullopt);
        QList<TrashedItem> first;
        for (int i = 0; i < 500; ++i) {
            // Trash names are padded to three digits ("item 000" to "item 499") while origins are
            // not ("item 0"), so both forms are checked below.
            const QString trashed = trash_files() + QStringLiteral("/item %1").arg(i, 3, 10, QLatin1Char('0'));
            QVERIFY(test::write_file(trashed));
            first.append({work + QStringLiteral("/item %1").arg(i), trashed});
        }
        // All 500 are booked in one call, which fills the book exactly.
        remember_put_back(first);
        QCOMPARE(_book().size(), 500);
        // A new key that sorts before all others still goes to the end.
        const QString newest = trash_files() + "/a newest";
        QVERIFY(test::write_file(newest));
        remember_put_back({{work + "/a newest", newest}});
        // After one more item the size is still BOOK_LIMIT. The oldest item, "item 000", is the
        // one dropped, and "item 001" stays.
        QCOMPARE(_book().size(), BOOK_LIMIT);
        QCOMPARE(put_back_path(trash_files() + "/item 000"), QString());
        QCOMPARE(put_back_path(trash_files() + "/item 001"), work + "/item 1");
        QCOMPARE(put_back_path(newest), work + "/a newest");
    }

    void book_drops_items_gone_from_the_trash()
    {
        QVERIFY(make_home_trash() == std::nullopt);
        const QString gone = trash_files() + "/gone.txt";
        const QString link = trash_files() + "/broken";
        QVERIFY(test::write_file(gone));
        // A dangling link still counts as present in the Trash, because it is the link itself that
        // is there.
        QVERIFY(QFile::link(work + "/nowhere", link));
        remember_put_back({{work + "/gone.txt", gone}, {work + "/broken", link}});
        // The file leaves the Trash after it was booked. The next booking must notice this and
        // drop its entry.
        QVERIFY(QFile::remove(gone));
        const QString kept = trash_files() + "/kept.txt";
        QVERIFY(test::write_file(kept));
        // A path given with a trailing "/./" is stored in its plain form, as the expected book
        // below shows.
        remember_put_back({{work + "/kept.txt", kept + "/./"}});
        // The expected book keeps the broken link, drops gone.txt, and holds kept.txt under its
        // plain path.
        QCOMPARE(_book(), (QList<TrashedItem>{{work + "/broken", link}, {work + "/kept.txt", kept}}));
        // Nothing to record: the store is not touched.
        settings().setValue(BOOK_KEY, QStringLiteral("left alone"));
        // An empty list returns without writing, so even a value that is not a book stays as it
        // was.
        remember_put_back({});
        QCOMPARE(settings().value(BOOK_KEY).toString(), QStringLiteral("left alone"));
    }

    void stored_value_that_is_not_a_book_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::newRow("text") << QVariant(QStringLiteral("garbage"));
        QTest::newRow("list") << QVariant(QStringList{"a", "b"});
        // One value that is not text is enough to make the whole map unreadable as a book.
        QTest::newRow("map with a number") << QVariant(QVariantMap{{"/t/a", QStringLiteral("/a")}, {"/t/b", 5}});
    }

    // Something else wrote the key: it reads as an empty book and the next
    // record replaces it whole.
    void stored_value_that_is_not_a_book()
    {
        QFETCH(QVariant, stored);
        settings().setValue(BOOK_KEY, stored);
        QVERIFY(_book().isEmpty());
        QVERIFY(make_home_trash() == std::nullopt);
        const QString trashed = trash_files() + "/r.txt";
        QVERIFY(test::write_file(trashed));
        remember_put_back({{work + "/r.txt", trashed}});
        const QVariant now = settings().value(BOOK_KEY);
        // The key is written again as a map from Trash path to origin, replacing whatever was
        // stored there.
        QCOMPARE(now.typeId(), int(QMetaType::QVariantMap));
        QCOMPARE(now.toMap(), (QVariantMap{{trashed, work + "/r.txt"}}));
    }

    // A book written before the book kept what its items were: a map of
    // text to text alone. It still reads, and Put Back still uses it.
    void a_book_without_marks_still_works()
    {
        QVERIFY(make_home_trash() == std::nullopt);
        const QString trashed = trash_files() + "/old.txt";
        QVERIFY(test::write_file(trashed, "o"));
        // The old form is a plain map from Trash path to origin text, with no BOOK_MARKS_KEY entry
        // at all.
        settings().setValue(BOOK_KEY, QVariantMap{{trashed, work + "/old.txt"}});
        QCOMPARE(_book(), (QList<TrashedItem>{{work + "/old.txt", trashed}}));
        QCOMPARE(put_back_path(trashed), work + "/old.txt");
        // Booking another item keeps the old entry and its form.
        const QString item = work + "/new.txt";
        QVERIFY(test::write_file(item, "n"));
        const TrashOutcome out = trash_paths({item});
        const QVariantMap book = settings().value(BOOK_KEY).toMap();
        // The old entry survives a new booking, still as plain origin text.
        QCOMPARE(book.value(trashed).toString(), work + "/old.txt");
        QCOMPARE(book.value(out.pairs.first().second).toString(), item);
        // Marks are kept under BOOK_MARKS_KEY, keyed by Trash path. Only the newly booked item
        // gets one; the old entry gains none.
        QVERIFY(settings().value(BOOK_MARKS_KEY).toMap().contains(out.pairs.first().second));
        QVERIFY(!settings().value(BOOK_MARKS_KEY).toMap().contains(trashed));
    }

    void restore_onto_a_taken_name_gives_a_numbered_name()
    {
        const QString item = work + "/report.txt";
        QVERIFY(test::write_file(item, "trashed"));
        const TrashOutcome out = trash_paths({item});
        QCOMPARE(out.pairs.size(), 1);
        // A new file now holds the origin name, so the restored item cannot go there.
        QVERIFY(test::write_file(item, "new one"));
        const RestoreResult back = restore_from_trash({out.pairs.first().second});
        QVERIFY(back.failures.isEmpty());
        // Restore numbers names differently from the Trash: "report.txt" becomes "report (2).txt",
        // with parentheses.
        QCOMPARE(back.pairs, (QList<TrashPair>{{trash_files() + "/report.txt", work + "/report (2).txt"}}));
        QFile old(item), restored(work + "/report (2).txt");
        QVERIFY(old.open(QIODevice::ReadOnly) && restored.open(QIODevice::ReadOnly));
        QCOMPARE(old.readAll(), QByteArray("new one"));
        QCOMPARE(restored.readAll(), QByteArray("trashed"));
        // Once the item has left, its record is gone too.
        QVERIFY(!lexists(trash_info("report.txt")));
        QVERIFY(!lexists(trash_files() + "/report.txt"));
    }

    void restore_makes_a_deleted_folder_again()
    {
        const QString item = work + "/deep/er/notes.txt";
        QVERIFY(test::write_file(item, "n"));
        const TrashOutcome out = trash_paths({item});
        // The whole chain of parent folders is removed, so restore must create deep/er again.
        QVERIFY(QDir(work + "/deep").removeRecursively());
        const RestoreResult back = restore_from_trash({out.pairs.first().second});
        QCOMPARE(back.pairs, (QList<TrashPair>{{trash_files() + "/notes.txt", item}}));
        QVERIFY(QFileInfo(item).isFile());
    }

    void restore_to_a_folder_keeps_the_trash_name()
    {
        const QString item = work + "/report.txt";
        QVERIFY(test::write_file(item, "1"));
        // Another program trashed an item of the same name a moment ago:
        // its record names another origin, so ours is "report 2.txt".
        plant("report.txt", "/somewhere/report.txt");
        const TrashOutcome out = trash_paths({item});
        QCOMPARE(out.pairs.first().second, trash_files() + "/report 2.txt");
        QVERIFY(QDir().mkpath(work + "/picked"));
        // With a chosen folder, the item keeps its Trash name rather than the origin's
        // "report.txt".
        const RestoreResult back = restore_from_trash({trash_files() + "/report 2.txt"}, work + "/picked");
        QCOMPARE(back.pairs, (QList<TrashPair>{{trash_files() + "/report 2.txt", work + "/picked/report 2.txt"}}));
        QVERIFY(!lexists(trash_info("report 2.txt")));
        QVERIFY(lexists(trash_info("report.txt")));  // the other item keeps its record
    }

    // Items another program trashed have no book entry: their own record
    // says where they belong, when it can be trusted.
    void record_of_another_program_data()
    {
        QTest::addColumn<QByteArray>("path_line");
        QTest::addColumn<bool>("trusted");
        // '@' stands for the work folder. "plain" and "encoded" are the only trusted forms: an
        // absolute path with no "..", no doubled separator and no NUL once percent-decoded. For
        // example, "@/memo%20%5B1%5D.txt" decodes to "<work>/memo [1].txt".
        QTest::newRow("plain") << QByteArray("@/memo.txt") << true;
        QTest::newRow("encoded") << QByteArray("@/memo%20%5B1%5D.txt") << true;
        QTest::newRow("parent parts") << QByteArray("../../x") << false;
        QTest::newRow("parent inside") << QByteArray("@/sub/../memo.txt") << false;
        QTest::newRow("relative") << QByteArray("memo.txt") << false;
        QTest::newRow("NUL") << QByteArray("@/memo%00.txt") << false;
        QTest::newRow("empty") << QByteArray("") << false;
        QTest::newRow("root") << QByteArray("/") << false;
        QTest::newRow("doubled separator") << QByteArray("@//memo.txt") << false;
    }

    void record_of_another_program()
    {
        QFETCH(QByteArray, path_line);
        QFETCH(bool, trusted);
        // The work folder goes in as encoded bytes so that the record holds a real absolute path
        // in place of '@'.
        const QByteArray line = QByteArray(path_line).replace("@", QFile::encodeName(work));
        plant("memo.txt", line, "memo");
        const QString trashed = trash_files() + "/memo.txt";
        // Items another program trashed have no book entry, so put_back_path has nothing to give.
        QCOMPARE(put_back_path(trashed), QString());
        const RestoreResult back = restore_from_trash({trashed});
        if (!trusted) {
            // An untrusted record puts the item in without_record. Nothing is moved, and both the
            // item and its record stay in the Trash.
            QCOMPARE(back.without_record, QStringList{trashed});
            QVERIFY(back.pairs.isEmpty());
            QVERIFY(lexists(trashed));
            QVERIFY(lexists(trash_info("memo.txt")));
            return;
        }
        // The expected origin is decoded the way a trusted record is read: percent-decoded, then
        // turned from file-system bytes into text.
        const QString origin = QFile::decodeName(QByteArray::fromPercentEncoding(line));
        QVERIFY(back.without_record.isEmpty());
        QCOMPARE(back.pairs, (QList<TrashPair>{{trashed, origin}}));
        QVERIFY(QFileInfo(origin).isFile());
        QVERIFY(!lexists(trash_info("memo.txt")));
    }

    // Restore moves a link as a link: what it points to stays where it is.
    void restore_moves_links_not_their_targets()
    {
        QVERIFY(QDir().mkpath(work + "/outside"));
        QVERIFY(test::write_file(work + "/outside/keep.txt", "k"));
        QVERIFY(make_home_trash() == std::nullopt);
        QVERIFY(QDir().mkpath(trash_files() + "/tree"));
        // The link inside the trashed folder points out of the Trash, at a folder that must stay
        // where it is.
        QVERIFY(QFile::link(work + "/outside", trash_files() + "/tree/link"));
        QVERIFY(QDir().mkpath(work + "/to"));
        const RestoreResult back = restore_from_trash({trash_files() + "/tree"}, work + "/to");
        QVERIFY(back.failures.isEmpty());
        // The restored link still points at the same target, and the target's content is
        // untouched.
        QCOMPARE(QFileInfo(work + "/to/tree/link").symLinkTarget(), work + "/outside");
        QVERIFY(QFileInfo::exists(work + "/outside/keep.txt"));
    }

    void restore_of_an_item_gone_from_the_trash_is_a_line()
    {
        // Even with a chosen folder, an item no longer in the Trash is reported as one line of
        // text, and nothing is moved.
        const RestoreResult back = restore_from_trash({trash_files() + "/not-there.txt"}, work);
        QVERIFY(back.pairs.isEmpty());
        QCOMPARE(back.failures, QStringList{"not-there.txt is no longer in the Trash"});
    }

    // An item left the Trash by this program, and another program then
    // trashed another item of that name, which took the same Trash name: Put
    // Back takes it where its own record says, never where the entry of the
    // item before it said.
    void put_back_follows_the_record_not_an_old_entry_data()
    {
        QTest::addColumn<QString>("left");
        QTest::newRow("restored here") << "restored";
        QTest::newRow("erased here") << "erased";
    }
    void put_back_follows_the_record_not_an_old_entry()
    {
        QFETCH(QString, left);
        if (!has_gio())
            QSKIP("gio (libglib2.0-bin) plays the other program here");
        const QString a = work + "/A/report.txt";
        const QString b = work + "/B/report.txt";
        QVERIFY(test::write_file(a, "a"));
        QVERIFY(test::write_file(b, "b"));
        const QString there = trash_files() + "/report.txt";
        // a takes the plain name "report.txt" and is booked.
        QCOMPARE(trash_paths({a}).pairs, (QList<TrashPair>{{a, there}}));
        if (left == "restored") {
            QCOMPARE(restore_from_trash({there}).pairs, (QList<TrashPair>{{there, a}}));
        } else {
            // Erasing for good is the other way for a to leave, through a RemoveJob given the
            // Trash path.
            RemoveJob job(QStringList{there});
            job.start();
            QVERIFY(job.wait(30000));
            QVERIFY(job.errors().isEmpty());
        }
        // gio now trashes b, which takes the freed name "report.txt". The check below confirms the
        // name is in use again.
        QVERIFY(others_trash(b));
        QVERIFY(lexists(there));

        const RestoreResult back = restore_from_trash({there});
        QVERIFY(back.failures.isEmpty());
        // b goes back to B, where its own record points, not to A.
        QCOMPARE(back.pairs, (QList<TrashPair>{{there, b}}));
        QCOMPARE(read_all(QFile::encodeName(b)), QByteArray("b"));
        // No numbered copy in A shows that the old entry for a was not used.
        QVERIFY(!lexists(work + "/A/report (2).txt"));
        QCOMPARE(put_back_path(there), QString());
        // The book ends empty: a's entry left when a left, and b was never booked.
        QVERIFY(_book().isEmpty());
    }

    // What must hold before an item leaves the Trash.
    void check_before_leaving_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("same");
        // Only an untouched item, or one with no marks whose record still fits, passes the check.
        // Every other row changes the item or its record.
        QTest::newRow("nothing changed") << "" << true;
        QTest::newRow("gone") << "gone" << false;
        QTest::newRow("another item in its place, same record") << "replaced" << false;
        QTest::newRow("grown meanwhile") << "grown" << false;
        QTest::newRow("record names another origin") << "record" << false;
        QTest::newRow("record gone") << "no record" << false;
        QTest::newRow("nothing recorded of it, record fits") << "unmarked" << true;
    }
    void check_before_leaving()
    {
        QFETCH(QString, change);
        QFETCH(bool, same);
        const QString item = work + "/report.txt";
        QVERIFY(test::write_file(item, "report"));
        const TrashOutcome out = trash_paths({item});
        QCOMPARE(out.items.size(), 1);
        TrashedItem went = out.items.first();
        const QString info = trash_info("report.txt");
        if (change == "gone") {
            QVERIFY(QFile::remove(went.trashed));
        } else if (change == "replaced") {
            // The first kept elsewhere, so that the new one cannot reuse its inode.
            QVERIFY(QFile::rename(went.trashed, work + "/kept.txt"));
            QVERIFY(test::write_file(went.trashed, "report"));
        } else if (change == "grown") {
            QFile f(went.trashed);
            QVERIFY(f.open(QIODevice::Append));
            // Appending one byte changes the size while the name and the record stay the same.
            QVERIFY(f.write("!") == 1);
        } else if (change == "record") {
            // The new record names another origin and has no DeletionDate.
            QVERIFY(test::write_file(info, "[Trash Info]\nPath=" + QFile::encodeName(work) + "/other.txt\n"));
        } else if (change == "no record") {
            QVERIFY(QFile::remove(info));
        } else if (change == "unmarked") {
            // A size of -1 and a device and inode of 0 mean no marks were recorded. Only the
            // record is then checked.
            went.size = -1;
            went.device = went.inode = 0;
        }
        const std::optional<QByteArray> back = check_trashed(went);
        QCOMPARE(back.has_value(), same);
        if (same)
            QCOMPARE(*back, QFile::encodeName(item));
    }

    // Restore gives back the very name the item had, whatever its Trash name.
    void restore_gives_back_the_name_as_it_was_data()
    {
        QTest::addColumn<QByteArray>("name");
        // Byte 0xff cannot occur in UTF-8, so a name that is not UTF-8 must survive the round trip
        // as raw bytes.
        QTest::newRow("not UTF-8") << QByteArray("bad\xff.txt");
        // 251 'L's plus ".txt" makes exactly 255 bytes, a name at the common file-name limit.
        QTest::newRow("255 bytes") << QByteArray(251, 'L') + ".txt";
    }
    void restore_gives_back_the_name_as_it_was()
    {
        QFETCH(QByteArray, name);
        const QByteArray path = QFile::encodeName(work) + '/' + name;
        // The file is created from the raw bytes with open(2), so its name never passes through
        // QString. O_EXCL makes the test fail if a file of that name already exists.
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        QVERIFY(fd >= 0);
        QCOMPARE(::write(fd, "kept", 4), ssize_t(4));
        ::close(fd);
        const TrashOutcome out = trash_paths({QFile::decodeName(path)});
        QCOMPARE(out.failure, std::nullopt);
        QCOMPARE(out.items.size(), 1);
        QVERIFY(!lexists(path));
        const RestoreResult back = restore_from_trash({out.items.first().trashed});
        QVERIFY(back.failures.isEmpty());
        QCOMPARE(back.pairs.size(), 1);
        QFile back_file;
        // Reopening by the same bytes proves the item came back under exactly its old name.
        const int back_fd = ::open(path.constData(), O_RDONLY);
        QVERIFY(back_fd >= 0);
        // AutoCloseHandle hands the descriptor to back_file, which closes it when it goes out of
        // scope.
        QVERIFY(back_file.open(back_fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle));
        QCOMPARE(back_file.readAll(), QByteArray("kept"));
        QVERIFY(!lexists(out.items.first().trashed));
    }

    // ---- Erasing for good

    void erasing_inside_the_trash_drops_the_record()
    {
        plant("a.txt", "/x/a.txt");
        plant("b.txt", "/x/b.txt");
        // A RemoveJob given a list of paths erases exactly those paths.
        RemoveJob job(QStringList{trash_files() + "/a.txt"});
        job.start();
        QVERIFY(job.wait(30000));
        QVERIFY(job.errors().isEmpty());
        // rows_done lists each item that was fully erased.
        QCOMPARE(job.rows_done(), QStringList{trash_files() + "/a.txt"});
        QVERIFY(!lexists(trash_files() + "/a.txt"));
        // Erasing an item in the Trash also removes its record. b's record stays.
        QVERIFY(!lexists(trash_info("a.txt")));
        QVERIFY(lexists(trash_info("b.txt")));
    }

    void empty_trash_removes_items_and_their_records_never_following_links()
    {
        QVERIFY(test::write_file(work + "/outside/keep.txt", "k"));
        plant("a.txt", "/x/a.txt");
        QVERIFY(QDir().mkpath(trash_files() + "/tree/sub"));
        QVERIFY(test::write_file(trash_files() + "/tree/sub/f", "f"));
        QVERIFY(QFile::link(work + "/outside", trash_files() + "/tree/sub/link"));
        QVERIFY(QFile::link(work + "/outside", trash_files() + "/top-link"));
        // The folder gets a record, as a trashed item would.
        QVERIFY(test::write_file(trash_info("tree"), "[Trash Info]\nPath=/x/tree\n"));
        // A record whose item went long ago, and one whose item another
        // program is about to move in.
        QVERIFY(test::write_file(trash_info("orphan"), "[Trash Info]\nPath=/x/orphan\n"));
        const QDateTime old = QDateTime::currentDateTime().addSecs(-3600);
        {
            QFile f(trash_info("orphan"));
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.setFileTime(old, QFileDevice::FileModificationTime));
        }
        QVERIFY(test::write_file(trash_info("arriving"), "[Trash Info]\nPath=/x/arriving\n"));
        // The cached folder sizes must go with the items they describe.
        QVERIFY(test::write_file(QFileInfo(TRASH()).path() + "/directorysizes", "1 2 tree\n"));

        // Only the top-level names are listed: a.txt, tree and top-link. Records and links inside
        // folders are not.
        const auto names = _list_names(trash_files());
        QVERIFY(names);
        QCOMPARE(names->size(), 3);
        // This form of RemoveJob takes a folder and names within it.
        RemoveJob job(trash_files(), *names);
        QSignalSpy progress(&job, &Job::progress);
        job.start();
        QVERIFY(job.wait(30000));
        QVERIFY(job.errors().isEmpty());
        QCOMPARE(job.rows_done().size(), 3);
        // Hidden and system entries are included so that nothing in the files folder escapes the
        // emptiness check.
        QCOMPARE(QDir(trash_files()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                 QStringList());
        const QStringList records =
            QDir(QFileInfo(TRASH()).path() + "/info").entryList(QDir::Files | QDir::Hidden | QDir::System);
        QCOMPARE(records, QStringList{"arriving.trashinfo"});
        // directorysizes must be gone too.
        QVERIFY(!lexists(QFileInfo(TRASH()).path() + "/directorysizes"));
        // Neither link was followed, so the folder the links point at keeps its file.
        QVERIFY(QFileInfo::exists(work + "/outside/keep.txt"));
        // Counted in entries: a.txt, tree, sub, f, link, top-link.
        const JobProgress last = job.latest_progress();
        // Progress counts every entry removed, folders and links included: 6 in all.
        QCOMPARE(last.done, 6);
        QCOMPARE(last.total, 6);
        QCOMPARE(job.unit(), ProgressUnit::entries);
    }

    void cancel_stops_before_the_next_entry_and_keeps_the_rest()
    {
        QVERIFY(make_home_trash() == std::nullopt);
        for (int i = 0; i < 3; ++i) {
            const QString name = QStringLiteral("big%1").arg(i);
            for (int f = 0; f < 50; ++f)
                QVERIFY(test::write_file(trash_files() + "/" + name + QStringLiteral("/f%1").arg(f), "x"));
            QVERIFY(test::write_file(trash_info(name), "[Trash Info]\nPath=/x/" + name.toUtf8() + "\n"));
        }
        const auto names = _list_names(trash_files());
        QVERIFY(names);
        RemoveJob job(trash_files(), *names);
        // Cancel once ten entries have gone.
        detail::set_report_hook([&job](Job* reporting, qint64 done, const QString&) {
            if (reporting == &job && done >= 10)
                job.cancel();
        });
        job.start();
        QVERIFY(job.wait(30000));
        // The hook is cleared after the job ends so that it cannot fire in later tests.
        detail::set_report_hook({});
        QVERIFY(job.errors().isEmpty());
        // No item was fully erased, so no row counts as done.
        QVERIFY(job.rows_done().isEmpty());
        const QStringList left = QDir(trash_files()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        QCOMPARE(left.size(), 3);  // the first one partly gone, the others whole
        int files_left = 0;
        for (const QString& name : left) {
            files_left += QDir(trash_files() + "/" + name).entryList(QDir::Files).size();
            QVERIFY(lexists(trash_info(name)));  // records of items still there stay
        }
        // Exactly ten files went, out of 150. Cancel takes effect before the next entry, not only
        // at the end of an item.
        QCOMPARE(files_left, 150 - 10);
    }

    void erase_failures_name_each_item_and_go_on()
    {
        QVERIFY(test::write_file(work + "/b.txt"));
        // a.txt lies in a folder that does not exist and missing.txt does not exist. Only b.txt
        // can be erased.
        RemoveJob job(QStringList{work + "/gone/a.txt", work + "/b.txt", work + "/missing.txt"});
        job.start();
        QVERIFY(job.wait(30000));
        // Each failure is its own error, listed in the order given, and erasing goes on after it.
        QCOMPARE(job.errors().size(), 2);
        // Errors name the item by its file name followed by ": ".
        QVERIFY2(job.errors().at(0).startsWith("a.txt: "), qPrintable(job.errors().at(0)));
        QVERIFY2(job.errors().at(1).startsWith("missing.txt: "), qPrintable(job.errors().at(1)));
        QCOMPARE(job.rows_done(), QStringList{work + "/b.txt"});
        QVERIFY(!lexists(work + "/b.txt"));
    }
};

CORVEL_TEST_MAIN(TestTrashEngine)
#include "test_trash_engine.moc"
