// The window's folder model on its own: what a listing shows and in which
// order, the hidden-entries filter and the folders on the way to the root,
// names that are not UTF-8, changes made by other programs (one by one and
// many at once), renames in place, and a model let go while it lists.
#include "pane/folder_model.h"
#include "testkit.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>

#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace corvel;
using test::make_dir;
using test::make_raw_file;

namespace {

// Reads at most 256 bytes from a file named by raw bytes, so a name that is not UTF-8 is opened
// exactly as it lies on disk; a missing file, a failed read and an empty file all come back as an
// empty array.
QByteArray raw_read(const QByteArray& path)
{
    const int fd = ::open(path.constData(), O_RDONLY);
    if (fd < 0)
        return {};
    // The tests write only a few bytes per file, so one read of 256 bytes takes the whole content;
    // a longer file would come back cut short.
    char buffer[256];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    // A negative result from read also gives an empty array, so the caller cannot tell an error
    // from an empty file.
    return got > 0 ? QByteArray(buffer, got) : QByteArray();
}

// A model set up as the window's, listing `dir` to the end.
struct Listed {
    // The unique_ptr owns the model from make_folder_model and deletes it along with the Listed.
    std::unique_ptr<FolderModel> model{make_folder_model()};
    // The index that setRootPath returned for dir; names() reads the rows under it.
    QModelIndex root;

    explicit Listed(const QString& dir)
    {
        // The spy exists before setRootPath is called, so a directoryLoaded sent during that call
        // is not missed.
        QSignalSpy loaded(model.get(), &FolderModel::directoryLoaded);
        root = model->setRootPath(dir);
        (void)QTest::qWaitFor([&] {
            for (const QList<QVariant>& call : std::as_const(loaded)) {
                if (call.at(0).toString() == dir)
                    return true;
            }
            return false;
        }, 10000);
    }
    // The name column of each row under root, in the model's own row order, for comparison with
    // expected lists.
    QStringList names() const
    {
        QStringList out;
        for (int r = 0; r < model->rowCount(root); ++r)
            out << model->index(r, COL_NAME, root).data().toString();
        return out;
    }
};

}  // namespace

class TestFolderModel : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void a_listing_shows_entries_in_name_order_with_their_details()
    {
        const QString dir = make_dir(QStringLiteral("listed"));
        QVERIFY(test::write_file(dir + "/b.txt", QByteArray(1536, 'x')));
        QVERIFY(test::write_file(dir + "/A.md", "a"));
        QVERIFY(test::write_file(dir + "/file10", ""));
        QVERIFY(test::write_file(dir + "/file2", ""));
        QVERIFY(test::write_file(dir + "/.hidden", "h"));
        QVERIFY(QDir().mkpath(dir + "/sub"));
        QVERIFY(QFile::link(dir + "/sub", dir + "/to_sub"));
        Listed l(dir);
        // The order ignores case ("A.md" before "b.txt") and compares digits as text, so "file10"
        // comes before "file2"; ".hidden" is left out by the default filter.
        QCOMPARE(l.names(), QStringList({"A.md", "b.txt", "file10", "file2", "sub", "to_sub"}));
        FolderModel& m = *l.model;
        // The model's only top-level row is "/", and the listed folder hangs below it, so the
        // parent of an entry is the root index and not an invalid one.
        QCOMPARE(m.rowCount(), 1);
        QCOMPARE(m.filePath(m.index(0, 0)), QStringLiteral("/"));
        QCOMPARE(m.rootPath(), dir);
        QCOMPARE(m.filePath(l.root), dir);
        const QModelIndex b = m.index(dir + "/b.txt");
        QCOMPARE(m.parent(b), l.root);
        QCOMPARE(m.size(b), qint64(1536));
        // 1536 bytes shows as "1.5 KB": 1536 / 1024 = 1.5.
        QCOMPARE(b.siblingAtColumn(COL_SIZE).data().toString(), QStringLiteral("1.5 KB"));
        QCOMPARE(m.lastModified(b), QFileInfo(dir + "/b.txt").lastModified());
        QVERIFY(!b.siblingAtColumn(COL_DATE).data().toString().isEmpty());
        QVERIFY(b.siblingAtColumn(COL_TYPE).data().toString().contains(QStringLiteral("text"), Qt::CaseInsensitive));
        // Links to folders are folders; folders show no size.
        QVERIFY(m.isDir(m.index(dir + "/to_sub")));
        QVERIFY(!m.isDir(b));
        QCOMPARE(m.index(dir + "/sub").siblingAtColumn(COL_SIZE).data().toString(), QString());
        QCOMPARE(m.headerData(COL_DATE, Qt::Horizontal).toString(), QStringLiteral("Date Modified"));
        QVERIFY(!m.index(dir + "/missing").isValid());
        // While hidden entries are filtered out, one has no index even when asked for by its full
        // path.
        QVERIFY(!m.index(dir + "/.hidden").isValid());
    }

    void hidden_entries_follow_the_filter_but_the_way_to_the_root_stays()
    {
        const QString dir = make_dir(QStringLiteral("hidden"));
        QVERIFY(test::write_file(dir + "/.dot", "d"));
        QVERIFY(test::write_file(dir + "/plain", "p"));
        QVERIFY(QDir().mkpath(dir + "/.secret/inner"));
        QVERIFY(QFile::link(dir + "/nowhere", dir + "/broken"));
        QCOMPARE(::mkfifo(QFile::encodeName(dir + "/pipe").constData(), 0644), 0);
        Listed l(dir);
        FolderModel& m = *l.model;
        QCOMPARE(l.names(), QStringList({"plain"}));
        m.setFilter(folder_filters(true));
        // With hidden entries shown, a broken link, a named pipe and a hidden folder are listed
        // alongside the plain file.
        QCOMPARE(l.names(), QStringList({".dot", ".secret", "broken", "pipe", "plain"}));
        m.setFilter(folder_filters(false));
        QCOMPARE(l.names(), QStringList({"plain"}));

        // Opened, a hidden folder is on the way to the root and shown...
        const QModelIndex inner = m.setRootPath(dir + "/.secret/inner");
        QVERIFY(inner.isValid());
        // ".secret" is listed although hidden entries are filtered again, because the root now
        // lies inside it.
        QCOMPARE(l.names(), QStringList({".secret", "plain"}));
        // The persistent index checks that switching the filter on and off does not remove the
        // hidden folder's row or the rows below it.
        QPersistentModelIndex kept(inner);
        m.setFilter(folder_filters(true));
        m.setFilter(folder_filters(false));
        QVERIFY(kept.isValid());
        // ...until the root moves elsewhere.
        m.setRootPath(dir);
        QCOMPARE(l.names(), QStringList({"plain"}));
        // Once the root has moved out of ".secret", the filter removes it with its rows, and the
        // persistent index below it becomes invalid.
        QVERIFY(!kept.isValid());
    }

    // Both entries show the same text, so only the bytes of their names tell them apart.
    void names_that_are_not_utf8_stay_apart_and_rename_as_bytes()
    {
        const QString dir = make_dir(QStringLiteral("bytes"));
        QVERIFY(make_raw_file(dir, "bad\xff.txt", "raw"));
        QVERIFY(make_raw_file(dir, "bad\xef\xbf\xbd.txt", "look-alike"));
        Listed l(dir);
        FolderModel& m = *l.model;
        QCOMPARE(m.rowCount(l.root), 2);
        const QString shown = QString::fromUtf8("bad\xef\xbf\xbd.txt");
        QCOMPARE(l.names(), QStringList({shown, shown}));
        QSet<QByteArray> bytes;
        for (int r = 0; r < 2; ++r) {
            const QModelIndex at = m.index(r, 0, l.root);
            bytes.insert(m.name_bytes(at));
            // The path finds the same entry again.
            QCOMPARE(m.index(m.filePath(at)), at);
        }
        // Both byte forms are in the set, so each row keeps its own name bytes rather than bytes
        // re-encoded from the shown text.
        QCOMPARE(bytes, (QSet<QByteArray>{"bad\xff.txt", "bad\xef\xbf\xbd.txt"}));

        QModelIndex raw;
        for (int r = 0; r < 2; ++r) {
            if (m.name_bytes(m.index(r, 0, l.root)) == "bad\xff.txt")
                raw = m.index(r, 0, l.root);
        }
        // The content checks after the rename show that it acted on the raw entry by its bytes:
        // "raw" is now under good.txt, the look-alike file is untouched, and the old raw name is
        // gone.
        QVERIFY(m.setData(raw, QStringLiteral("good.txt")));
        const QByteArray folder = QFile::encodeName(dir);
        QCOMPARE(raw_read(folder + "/good.txt"), QByteArray("raw"));
        QCOMPARE(raw_read(folder + "/bad\xef\xbf\xbd.txt"), QByteArray("look-alike"));
        QVERIFY(raw_read(folder + "/bad\xff.txt").isEmpty());
        QCOMPARE(l.names(), QStringList({shown, "good.txt"}));
    }

    void changes_by_other_programs_are_followed()
    {
        const QString dir = make_dir(QStringLiteral("changes"));
        // Names run f000 to f019, padded to three digits, so that later lookups by name are exact.
        for (int i = 0; i < 20; ++i)
            QVERIFY(test::write_file(QStringLiteral("%1/f%2").arg(dir).arg(i, 3, 10, QChar('0')), "x"));
        Listed l(dir);
        FolderModel& m = *l.model;
        QCOMPARE(m.rowCount(l.root), 20);
        QVERIFY(test::write_file(dir + "/new", "n"));
        QTRY_VERIFY(m.index(dir + "/new").isValid());
        QVERIFY(QFile::remove(dir + "/f003"));
        QVERIFY(QFile::rename(dir + "/f004", dir + "/moved"));
        // Rewriting f005 with 5000 bytes changes only its size; its row stays and the new size has
        // to be read again.
        QVERIFY(test::write_file(dir + "/f005", QByteArray(5000, 'y')));
        QTRY_VERIFY(!m.index(dir + "/f003").isValid());
        QTRY_VERIFY(m.index(dir + "/moved").isValid());
        QVERIFY(!m.index(dir + "/f004").isValid());
        QTRY_COMPARE(m.size(m.index(dir + "/f005")), qint64(5000));
        // Still 20 rows: one file added, one removed, and one renamed (20 + 1 − 1).
        QCOMPARE(m.rowCount(l.root), 20);

        // Many at once: the folder is read again, and a row that stayed is
        // still the row it was.
        const QPersistentModelIndex stays(m.index(dir + "/f010"));
        for (int i = 0; i < 400; ++i)
            QVERIFY(test::write_file(QStringLiteral("%1/many%2").arg(dir).arg(i), ""));
        // Removes f012, f014, f016 and f018, leaving f010 among the rows that stay.
        for (int i = 12; i < 20; i += 2)
            QVERIFY(QFile::remove(QStringLiteral("%1/f%2").arg(dir).arg(i, 3, 10, QChar('0'))));
        // 416 = 20 + 400 − 4; the longer timeout allows the whole folder to be read again.
        QTRY_COMPARE_WITH_TIMEOUT(m.rowCount(l.root), 416, 10000);
        // The persistent index still pointing at f010 shows that the reread kept that row rather
        // than replacing it.
        QVERIFY(stays.isValid());
        QCOMPARE(m.fileName(stays), QStringLiteral("f010"));
        QVERIFY(!m.index(dir + "/f012").isValid());
    }

    void a_folder_removed_takes_its_listed_rows_along()
    {
        const QString dir = make_dir(QStringLiteral("removed"));
        QVERIFY(test::write_file(dir + "/sub/inner.txt", "i"));
        Listed l(dir + "/sub");
        FolderModel& m = *l.model;
        const QPersistentModelIndex inner(m.index(dir + "/sub/inner.txt"));
        QVERIFY(inner.isValid());
        // The root moves up to the parent; the rows already listed under "sub" stay in the model.
        m.setRootPath(dir);
        QTRY_VERIFY(m.index(dir + "/sub").isValid() && m.rowCount(m.index(dir)) == 1);
        QVERIFY(QDir(dir + "/sub").removeRecursively());
        // Removing the folder on disk drops its row, and with it the rows listed beneath it, which
        // is why the persistent index to inner.txt becomes invalid.
        QTRY_COMPARE(m.rowCount(m.index(dir)), 0);
        QVERIFY(!inner.isValid());
        QVERIFY(!m.index(dir + "/sub/inner.txt").isValid());
    }

    void renames_in_place_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("done");
        QTest::addColumn<QString>("refusal");  // a part of the message, or empty for none
        QTest::newRow("to a free name") << "z.txt" << true << "";
        // Blanks around the new name are trimmed: this row also ends as "z.txt", as the checks
        // after setData expect.
        QTest::newRow("blanks around it") << "  z.txt " << true << "";
        QTest::newRow("to a taken name") << "b.txt" << false << "already";
        QTest::newRow("with a slash") << "x/y" << false << "\"/\"";
        QTest::newRow("dot dot") << ".." << false << "cannot be used";
        // Giving the current name is not a rename: setData returns false but no refusal is sent.
        QTest::newRow("unchanged") << "a.txt" << false << "";
    }
    void renames_in_place()
    {
        QFETCH(QString, name);
        QFETCH(bool, done);
        QFETCH(QString, refusal);
        const QString dir = make_dir(QStringLiteral("rename"));
        QVERIFY(test::write_file(dir + "/a.txt", "a"));
        QVERIFY(test::write_file(dir + "/b.txt", "b"));
        Listed l(dir);
        FolderModel& m = *l.model;
        QSignalSpy renamed(&m, &FolderModel::fileRenamed);
        QSignalSpy refused(&m, &FolderModel::rename_refused);
        const QPersistentModelIndex a(m.index(dir + "/a.txt"));
        // While read-only, setData refuses and the row is not editable; setReadOnly(false) has to
        // come before any rename.
        m.setReadOnly(true);
        QVERIFY(!m.setData(a, QStringLiteral("z.txt")));
        QVERIFY(!(m.flags(a) & Qt::ItemIsEditable));
        m.setReadOnly(false);
        QVERIFY(m.flags(a) & Qt::ItemIsEditable);
        QCOMPARE(m.setData(a, name), done);
        if (done) {
            QCOMPARE(renamed.count(), 1);
            // fileRenamed carries the folder, the old name and the new name, in that order.
            QCOMPARE(renamed.at(0), (QList<QVariant>{dir, "a.txt", "z.txt"}));
            QCOMPARE(l.names(), QStringList({"b.txt", "z.txt"}));
            QCOMPARE(m.fileName(a), QStringLiteral("z.txt"));  // the index follows its row
            QVERIFY(QFileInfo::exists(dir + "/z.txt"));
        } else {
            QCOMPARE(renamed.count(), 0);
            QCOMPARE(l.names(), QStringList({"a.txt", "b.txt"}));
            QCOMPARE(refused.count(), refusal.isEmpty() ? 0 : 1);
            if (!refusal.isEmpty())
                QVERIFY(refused.at(0).at(0).toString().contains(refusal));
        }
        // b.txt keeps its one byte in every case, so a refused rename onto it never overwrote it.
        QCOMPARE(QFile(dir + "/b.txt").size(), qint64(1));
    }

    // Two names of one file (hard links): renaming one onto the other would
    // do nothing on the disk, so it is refused and both rows stay.
    void renaming_onto_another_link_of_the_file_is_refused_data()
    {
        QTest::addColumn<QString>("link");
        QTest::newRow("another name") << "b.txt";
        QTest::newRow("only the letter case differs") << "A.txt";
    }
    void renaming_onto_another_link_of_the_file_is_refused()
    {
        QFETCH(QString, link);
        const QString dir = make_dir(QStringLiteral("links"));
        QVERIFY(test::write_file(dir + "/a.txt", "a"));
        // A second name for the same file, made from raw bytes of the paths.
        QCOMPARE(::link(encode_path(dir + "/a.txt").constData(), encode_path(dir + "/" + link).constData()), 0);
        Listed l(dir);
        FolderModel& m = *l.model;
        QSignalSpy refused(&m, &FolderModel::rename_refused);
        // Refused with the same "already" message as a rename onto a taken name.
        QVERIFY(!m.setData(m.index(dir + "/a.txt"), link));
        QCOMPARE(refused.count(), 1);
        QVERIFY(refused.at(0).at(0).toString().contains(QStringLiteral("already")));
        QStringList both{"a.txt", link};
        both.sort();  // the list's order: case ignored, then the exact text
        QCOMPARE(l.names(), both);
        QVERIFY(lexists(dir + "/a.txt") && lexists(dir + "/" + link));
    }

    void a_renamed_folder_keeps_its_listed_rows()
    {
        const QString dir = make_dir(QStringLiteral("rename_folder"));
        QVERIFY(test::write_file(dir + "/old/inner.txt", "i"));
        Listed l(dir + "/old");
        FolderModel& m = *l.model;
        const QPersistentModelIndex inner(m.index(dir + "/old/inner.txt"));
        // The root moves to the parent before "old" is renamed, so the renamed row and the rows
        // listed inside it are both in the model.
        m.setRootPath(dir);
        m.setReadOnly(false);
        QVERIFY(m.setData(m.index(dir + "/old"), QStringLiteral("new")));
        QVERIFY(inner.isValid());
        // The persistent index below the folder follows the rename: its path now runs through
        // "new", and a lookup by that path finds the same row.
        QCOMPARE(m.filePath(inner), dir + "/new/inner.txt");
        QCOMPARE(m.index(dir + "/new/inner.txt"), QModelIndex(inner));
    }

    // Let go while it lists a large folder: the listing threads stop first.
    void a_model_let_go_while_it_lists()
    {
        const QString dir = make_dir(QStringLiteral("big"));
        // 20000 empty files, made just by opening each one for writing, so that listing takes long
        // enough to be caught midway.
        for (int i = 0; i < 20000; ++i) {
            QFile f(QStringLiteral("%1/f%2").arg(dir).arg(i));
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        // At once; once the names have come; once details have come.
        for (int round = 0; round < 3; ++round) {
            // Each round makes a new model and drops it at a later stage: round 0 right after
            // setRootPath, round 1 after the first rows arrive, round 2 after the first details
            // arrive.
            auto model = std::unique_ptr<FolderModel>(make_folder_model());
            QSignalSpy names(model.get(), &QAbstractItemModel::rowsInserted);
            QSignalSpy details(model.get(), &QAbstractItemModel::dataChanged);
            model->setRootPath(dir);
            if (round == 1)
                QTRY_VERIFY(!names.isEmpty());
            if (round == 2)
                QTRY_VERIFY(!details.isEmpty());
            // Deleting the model while its listing may still be under way.
            model.reset();
        }
        // A fresh model listing the same folder afterwards still finds all 20000 entries.
        Listed l(dir);
        QCOMPARE(l.model->rowCount(l.root), 20000);
    }
};

CORVEL_TEST_MAIN(TestFolderModel)
#include "test_folder_model.moc"
