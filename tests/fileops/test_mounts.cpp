// Removals never reach into another disk mounted inside what they remove:
// Empty Trash and Delete permanently, the removal of the source after a move
// to another disk, and the same move made by Undo. A tmpfs (or a bind
// mount of another folder of the same disk) is mounted inside a folder,
// which is trashed or moved with it; what lies on the mount stays, and the
// failure lines name the place. Mounting needs root: without it each test
// says so and skips.
#include "fileops/remove.h"
#include "fileops/trash.h"
#include "fileops/undo.h"
#include "jobkit.h"
#include "mounts.h"
#include "system/paths.h"
#include "system/services.h"

using namespace corvel;
using namespace corvel::test;

namespace {

const QString KEPT_LINE = QStringLiteral("F/mnt: another disk is mounted here; it was left as it is");

}  // namespace


// Makes the folder with a mount in the test function that calls it, or
// skips the test where no disk can be mounted here.
#define MAKE_FOLDER_WITH_A_MOUNT(mount, bind)                  \
    do {                                                       \
        if (!make_folder_with_a_mount(mount, bind)) {          \
            if (!_skip_reason.isEmpty())                       \
                QSKIP(qPrintable(_skip_reason));               \
            QFAIL("the folders could not be made");            \
        }                                                      \
    } while (false)
class TestMounts : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> tmp;
    QString root;
    QString at(const QString& rel) const { return root + QLatin1Char('/') + rel; }

    // The folder F with a.txt and sub/b.txt of its own, and at F/mnt another
    // mount holding keep.txt: a tmpfs, or with `bind` the folder "elsewhere"
    // of the same disk mounted there again.
    bool make_folder_with_a_mount(Mount& mount, bool bind)
    {
        if (!write_file(at("F/a.txt"), "a") || !write_file(at("F/sub/b.txt"), "b"))
            return false;
        QString why;
        if (bind) {
            if (!write_file(at("elsewhere/keep.txt"), "keep"))
                return false;
            why = mount.bind(at("elsewhere"), at("F/mnt"));
        } else {
            why = mount.tmpfs(at("F/mnt"));
        }
        if (!why.isEmpty()) {
            _skip_reason = why;
            return false;
        }
        return bind || write_file(at("F/mnt/keep.txt"), "keep");
    }
    QString _skip_reason;

private Q_SLOTS:
    void init()
    {
        _skip_reason.clear();
        tmp = std::make_unique<QTemporaryDir>(home() + QStringLiteral("/m-XXXXXX"));
        root = tmp->path();
    }

    void cleanup()
    {
        unmount_all_below(test::sandbox_root());
        QDir(QFileInfo(TRASH()).path()).removeRecursively();
        tmp.reset();
    }

    // Erasing for good: from the Trash (Empty Trash), or in place (Delete
    // permanently), a disk mounted inside stays with what holds it.
    void erasing_leaves_a_mounted_disk_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("bind");
        QTest::newRow("Empty Trash, tmpfs") << "empty" << false;
        QTest::newRow("Delete permanently, tmpfs") << "delete" << false;
        QTest::newRow("Delete permanently, bind mount of the same disk") << "delete" << true;
    }
    void erasing_leaves_a_mounted_disk()
    {
        QFETCH(QString, how);
        QFETCH(bool, bind);
        Mount mount;
        MAKE_FOLDER_WITH_A_MOUNT(mount, bind);
        QString folder = at("F");
        std::unique_ptr<RemoveJob> job;
        if (how == "empty") {
            // The mount moves into the Trash with its folder.
            const TrashOutcome out = trash_paths({folder});
            QCOMPARE(out.failure, std::nullopt);
            folder = TRASH() + "/F";
            QCOMPARE(out.pairs, (QList<TrashPair>{{at("F"), folder}}));
            QCOMPARE(read_all(folder + "/mnt/keep.txt"), QByteArray("keep"));
            const auto names = _list_names(TRASH());
            QVERIFY(names);
            job = std::make_unique<RemoveJob>(TRASH(), *names);
        } else {
            job = std::make_unique<RemoveJob>(QStringList{folder});
        }
        job->start();
        QVERIFY(job->wait(30000));

        QCOMPARE(job->errors(), QStringList{KEPT_LINE});
        QVERIFY(job->rows_done().isEmpty());
        QCOMPARE(read_all(folder + "/mnt/keep.txt"), QByteArray("keep"));
        if (bind)
            QCOMPARE(read_all(at("elsewhere/keep.txt")), QByteArray("keep"));
        // Everything else of the folder went.
        QCOMPARE(names_in(folder), QStringList{"mnt"});
        if (how == "empty")
            QVERIFY(lexists(trash_info_for(folder)));  // the item is still there, so is its record
    }

    // A folder moved to another disk is copied whole, then removed entry by
    // entry: never on a disk mounted inside it, which stays as it was.
    void a_move_to_another_disk_leaves_a_mounted_disk_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("move job") << "move";
        QTest::newRow("undo of a move") << "undo";
    }
    void a_move_to_another_disk_leaves_a_mounted_disk()
    {
        QFETCH(QString, how);
        Mount other;
        if (const QString why = other.tmpfs(at("other")); !why.isEmpty())
            QSKIP(qPrintable(why));
        Mount inside;
        MAKE_FOLDER_WITH_A_MOUNT(inside, false);
        QStringList errors;
        if (how == "move") {
            QWidget window;
            FakeQuestions answers;
            const Outcome out = run_to_end(&window, {at("F")}, at("other"), Transfer::Move);
            QVERIFY(out.started);
            errors = out.errors;
        } else {
            // The move was made the other way; Undo takes F back across.
            UndoStack stack;
            stack.push_move({{at("other/F"), at("F")}});
            errors = stack.undo().problems;
        }
        QCOMPARE(errors, QStringList{KEPT_LINE});
        QCOMPARE(read_all(at("F/mnt/keep.txt")), QByteArray("keep"));
        QCOMPARE(names_in(at("F")), QStringList{"mnt"});
        QCOMPARE(read_all(at("other/F/a.txt")), QByteArray("a"));
        QCOMPARE(read_all(at("other/F/sub/b.txt")), QByteArray("b"));
    }

    // A folder moved onto one that holds a mounted disk, by Replace: the new
    // folder takes the name, and the old one, which cannot go whole, stays
    // under its hidden name with what is mounted in it; the user hears so.
    void a_replaced_folder_that_holds_a_mount_is_reported()
    {
        Mount mount;
        MAKE_FOLDER_WITH_A_MOUNT(mount, false);
        QVERIFY(write_file(at("new/F/fresh.txt"), "fresh"));
        QWidget window;
        FakeQuestions answers;
        answers.conflict = ConflictPolicy::replace;
        const Outcome out = run_to_end(&window, {at("new/F")}, root, Transfer::Move);
        QVERIFY(out.started);
        QCOMPARE(out.errors.size(), 1);
        QVERIFY2(out.errors.first().startsWith(QStringLiteral("F: the item it replaced stays as .F")), qPrintable(out.errors.first()));
        QVERIFY2(out.errors.first().contains(QStringLiteral("another disk is mounted here")), qPrintable(out.errors.first()));
        QCOMPARE(read_all(at("F/fresh.txt")), QByteArray("fresh"));
        QStringList aside = QDir(root).entryList({QStringLiteral(".F*")}, QDir::Dirs | QDir::Hidden);
        QCOMPARE(aside.size(), 1);
        QCOMPARE(read_all(at(aside.first() + "/mnt/keep.txt")), QByteArray("keep"));
    }

    // The one-call removal (used for what a job made and takes away again)
    // says where it stopped.
    void removing_one_item_names_the_mount()
    {
        Mount mount;
        MAKE_FOLDER_WITH_A_MOUNT(mount, false);
        QCOMPARE(_remove(at("F")), std::optional<QString>(KEPT_LINE));
        QCOMPARE(read_all(at("F/mnt/keep.txt")), QByteArray("keep"));
        // The mounted folder itself, as the item: nothing on it is touched.
        QCOMPARE(_remove(at("F/mnt")), std::optional<QString>("mnt: another disk is mounted here; it was left as it is"));
        QCOMPARE(read_all(at("F/mnt/keep.txt")), QByteArray("keep"));
    }
};

CORVEL_TEST_MAIN(TestMounts)
#include "test_mounts.moc"
