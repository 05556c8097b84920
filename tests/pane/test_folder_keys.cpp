// What keeps a large folder fast must not change what the pane shows: the
// per-row sort and filter keys follow the rows, rows arriving in a block are
// placed as the model's name order had them, clearing a filter gives back the
// order it took away, Select All is one range, the selection's size kept from
// each change equals a count made afresh, and kinds read from names match the
// MIME database.
#include "pane/file_icons.h"
#include "pane/views.h"
#include "system/folder_listing.h"
#include "pane_fixture.h"
#include "testkit.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QMimeDatabase>
#include <QRandomGenerator>
#include <QSignalSpy>

#include <algorithm>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace corvel;
using test::make_dir;

namespace {

using Fixture = test::PaneFixture;

// The selection counted afresh: the entries' own sizes as lstat gives them.
QPair<int, qint64> recount(const FilePane& pane)
{
    const QStringList paths = pane.selected_paths();
    qint64 total = 0;
    for (const QString& p : paths) {
        struct stat st {};
        if (::lstat(QFile::encodeName(p).constData(), &st) == 0)
            total += st.st_size;
    }
    return {static_cast<int>(paths.size()), total};
}

// The persistent indexes a model holds now (what a selection model keeps
// across a change of the layout shows there).
struct PersistentPeek : QAbstractItemModel {
    static qsizetype count(const QAbstractItemModel* model)
    {
        return (model->*&PersistentPeek::persistentIndexList)().size();
    }
};

bool set_mtime(const QString& path, const QDateTime& when)
{
    QFile file(path);
    return file.open(QIODevice::ReadWrite) && file.setFileTime(when, QFileDevice::FileModificationTime);
}

}  // namespace

class TestFolderKeys : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void kinds_match_the_database_data();
    void kinds_match_the_database();
    void select_all_is_one_range_data();
    void select_all_is_one_range();
    void selection_size_follows_each_change();
    void equal_keys_arrive_in_name_order_data();
    void equal_keys_arrive_in_name_order();
    void clearing_the_filter_gives_back_the_order();
    void a_renamed_row_is_filtered_and_sorted_anew();
    void a_sort_after_rows_change();
    void kinds_of_rows_follow_their_names();
    void a_large_selection_is_kept_across_a_sort();
    void a_large_folder_is_shown_step_by_step_data();
    void a_large_folder_is_shown_step_by_step();
};

void TestFolderKeys::kinds_match_the_database_data()
{
    QTest::addColumn<bool>("many_plain_names_first");
    QTest::newRow("looked up one by one") << false;
    // Past a few hundred names without a known ending the provider reads the
    // database's patterns and derives its keys from them.
    QTest::newRow("from the patterns") << true;
}

void TestFolderKeys::kinds_match_the_database()
{
    QFETCH(bool, many_plain_names_first);
    ExtensionIconProvider provider;
    if (many_plain_names_first) {
        for (int i = 0; i < 400; ++i)
            provider.type(QFileInfo(QStringLiteral("/nowhere/plain_name_%1").arg(i)));
    }
    const QMimeDatabase db;
    // (A name with one dot, not first, is known by its ending, as it always
    // was: those come from the database's suffix patterns alone.)
    const QStringList names = {
        "notes.txt",     "archive.tar.gz", "backup.2024-01-02.tar.gz", "Makefile", "README",
        "x.C",           "x.c",            "old~",                     "data,v",   "libz.so.1.2.13",
        "page.1",        ".bashrc",        "file_000009",              "Фото.JPG", "CMakeLists.txt.orig",
        "photo.v2.JPG",  "a.b.c.d",        "no_ending",                "CORE",     "Makefile.in.bak",
        "song.MP3",      "ChangeLog",      "x.pdf.gz",                 "..hidden", "trailing.",
    };
    for (const QString& name : names) {
        const QMimeType mime = db.mimeTypeForFile(name, QMimeDatabase::MatchExtension);
        const QString expected = mime.comment().isEmpty() ? mime.name() : mime.comment();
        QCOMPARE(provider.type(QFileInfo(QStringLiteral("/nowhere/") + name)), expected);
        // Asked twice in a row (icon, then kind): the same answer.
        QCOMPARE(provider.type(QFileInfo(QStringLiteral("/nowhere/") + name)), expected);
    }
}

void TestFolderKeys::select_all_is_one_range_data()
{
    QTest::addColumn<QString>("mode");
    QTest::newRow("details") << "details";
    QTest::newRow("icons") << "large";
}

void TestFolderKeys::select_all_is_one_range()
{
    QFETCH(QString, mode);
    Fixture f;
    const QString dir = make_dir(QStringLiteral("all"));
    for (int i = 0; i < 30; ++i)
        test::write_file(QStringLiteral("%1/f%2").arg(dir).arg(i), QByteArray(i, 'x'));
    QDir().mkpath(dir + "/sub");
    f.pane->set_path(dir);
    QTRY_COMPARE(f.rows(), 31);
    f.pane->set_view_mode(mode);
    f.pane->select_all();
    const QItemSelection selection = f.pane->details->selectionModel()->selection();
    QCOMPARE(selection.size(), 1);
    QCOMPARE(selection.first().top(), 0);
    QCOMPARE(selection.first().bottom(), 30);
    QCOMPARE(f.pane->selected_paths().size(), 31);
    QCOMPARE(f.pane->selection_count(), 31);
    QCOMPARE(f.pane->selection_size(), recount(*f.pane).second);
}

void TestFolderKeys::selection_size_follows_each_change()
{
    Fixture f;
    const QString dir = make_dir(QStringLiteral("sizes"));
    for (int i = 0; i < 12; ++i)
        test::write_file(QStringLiteral("%1/%2%3.bin").arg(dir, i % 2 ? "odd" : "even").arg(i), QByteArray(100 * i + 7, 'x'));
    QDir().mkpath(dir + "/folder");
    test::write_file(dir + "/folder/inside", QByteArray(5000, 'y'));
    QVERIFY(QFile::link(dir + "/even0.bin", dir + "/link"));
    f.pane->set_path(dir);
    QTRY_COMPARE(f.rows(), 14);
    QItemSelectionModel* sel = f.pane->details->selectionModel();
    const auto row = [&](int r) { return f.pane->proxy->index(r, COL_NAME, f.root()); };
    const auto check = [&](const char* step) {
        const auto [count, bytes] = recount(*f.pane);
        if (f.pane->selection_count() != count || f.pane->selection_size() != bytes)
            qWarning("after %s", step);
        QCOMPARE(f.pane->selection_count(), count);
        QCOMPARE(f.pane->selection_size(), bytes);
    };

    f.pane->select_paths({dir + "/even0.bin", dir + "/odd1.bin", dir + "/folder", dir + "/link"});
    check("select_paths");
    QCOMPARE(f.pane->selection_count(), 4);
    f.pane->select_all();
    check("select all");
    sel->select(row(3), QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
    check("deselect one");
    sel->select(QItemSelection(row(1), row(6)), QItemSelectionModel::Toggle | QItemSelectionModel::Rows);
    check("toggle a block");
    sel->select(row(3), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    check("select one more");
    // The filter takes selected rows away, and clearing it does not bring
    // their selection back.
    f.pane->set_filter_text(QStringLiteral("odd"));
    QCOMPARE(f.rows(), 6);
    check("filter");
    f.pane->set_filter_text(QString());
    check("filter cleared");
    f.pane->select_all();
    // A selected file grows on disk; once the model has read it again the
    // selection's size follows.
    QVERIFY(test::write_file(dir + "/odd1.bin", QByteArray(70000, 'z')));
    f.pane->refresh();
    QTRY_COMPARE(f.model->size(f.model->index(dir + "/odd1.bin")), qint64(70000));
    check("grown");
    QCOMPARE(f.pane->selection_size(), recount(*f.pane).second);
    // A selected file goes.
    QVERIFY(QFile::remove(dir + "/even2.bin"));
    QTRY_COMPARE(f.rows(), 13);
    check("removed");
    // Cells of the icon views count once per entry.
    f.pane->set_view_mode(QStringLiteral("medium"));
    sel->clearSelection();
    check("cleared");
    f.pane->select_all();
    check("select all in icons");
    sel->select(row(0), QItemSelectionModel::Toggle);
    check("one cell toggled");
}

void TestFolderKeys::equal_keys_arrive_in_name_order_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("order");
    QTest::newRow("size ascending") << COL_SIZE << int(Qt::AscendingOrder);
    QTest::newRow("size descending") << COL_SIZE << int(Qt::DescendingOrder);
    QTest::newRow("kind ascending") << COL_TYPE << int(Qt::AscendingOrder);
    QTest::newRow("date descending") << COL_DATE << int(Qt::DescendingOrder);
}

void TestFolderKeys::equal_keys_arrive_in_name_order()
{
    QFETCH(int, column);
    QFETCH(int, order);
    Fixture f;
    const QString dir = make_dir(QStringLiteral("ties"));
    // Names in an order the folder will not give back by itself.
    QStringList names;
    for (int i = 0; i < 60; ++i)
        names << QStringLiteral("n%1_%2.txt").arg(QRandomGenerator::global()->bounded(100000), 5, 10, QChar('0')).arg(i);
    const QDateTime base = QDateTime::currentDateTimeUtc().addDays(-3);
    for (int i = 0; i < names.size(); ++i) {
        QVERIFY(test::write_file(dir + "/" + names[i], QByteArray(i % 2 ? 10 : 20, 'x')));
        QVERIFY(set_mtime(dir + "/" + names[i], base.addSecs(i % 2 ? 0 : 60)));
    }
    f.pane->details->sortByColumn(column, Qt::SortOrder(order));
    f.pane->set_path(dir);
    QTRY_COMPARE(f.rows(), names.size());
    // Each group of equal keys in name order, whichever way the column runs,
    // once the sizes and dates have arrived (the names come first).
    QStringList odd, even;
    for (int i = 0; i < names.size(); ++i)
        (i % 2 ? odd : even) << names[i];
    std::sort(odd.begin(), odd.end());
    std::sort(even.begin(), even.end());
    // The odd files are the smaller and the older ones; all share one kind.
    QStringList expected = order == Qt::AscendingOrder ? odd + even : even + odd;
    if (column == COL_TYPE) {
        expected = names;
        std::sort(expected.begin(), expected.end());
    }
    QTRY_COMPARE(f.names(), expected);
}

void TestFolderKeys::clearing_the_filter_gives_back_the_order()
{
    Fixture f;
    const QString dir = make_dir(QStringLiteral("filter_order"));
    const QDateTime base = QDateTime::currentDateTimeUtc().addDays(-5);
    for (int i = 0; i < 40; ++i) {
        const QString p = QStringLiteral("%1/%2%3").arg(dir, i % 3 ? "keep" : "drop").arg(i);
        QVERIFY(test::write_file(p, QByteArray(i % 4, 'x')));
        QVERIFY(set_mtime(p, base.addSecs(3600 * ((i * 7) % 5))));
    }
    f.pane->set_path(dir);
    QTRY_COMPARE(f.rows(), 40);
    // Equal sizes end up in date order: an order no key gives by itself.
    f.pane->details->sortByColumn(COL_DATE, Qt::AscendingOrder);
    f.pane->details->sortByColumn(COL_SIZE, Qt::DescendingOrder);
    const QStringList before = f.names();
    f.pane->set_filter_text(QStringLiteral("keep"));
    QCOMPARE(f.rows(), 26);
    QStringList kept = before;
    kept.removeIf([](const QString& n) { return !n.startsWith(QLatin1String("keep")); });
    QCOMPARE(f.names(), kept);
    f.pane->set_filter_text(QStringLiteral("keep1"));
    f.pane->set_filter_text(QStringLiteral("e"));
    QCOMPARE(f.names(), kept);
    f.pane->set_filter_text(QStringLiteral("dro"));
    f.pane->set_filter_text(QString());
    QCOMPARE(f.names(), before);

    // What was selected under a filter stays selected when it is cleared,
    // and the list stays in its folder.
    f.pane->set_filter_text(QStringLiteral("keep"));
    const QStringList picked{dir + "/" + kept.at(3), dir + "/" + kept.at(17)};
    f.pane->select_paths(picked);
    f.pane->set_filter_text(QString());
    QCOMPARE(f.names(), before);
    QStringList selected = f.pane->selected_paths();
    selected.sort();
    QStringList want = picked;
    want.sort();
    QCOMPARE(selected, want);
    QCOMPARE(f.pane->current_path(), dir);
    QCOMPARE(f.pane->proxy->mapToSource(f.pane->details->rootIndex()), f.model->index(dir));
}

void TestFolderKeys::a_renamed_row_is_filtered_and_sorted_anew()
{
    Fixture f;
    const QString dir = make_dir(QStringLiteral("renamed"));
    for (const char* name : {"b.txt", "c.txt", "d.txt"})
        QVERIFY(test::write_file(dir + "/" + name, "x"));
    f.pane->set_path(dir);
    QTRY_COMPARE(f.rows(), 3);
    f.pane->set_filter_text(QStringLiteral("A"));
    QCOMPARE(f.rows(), 0);
    // Renamed in place to a name the filter lets through, and to the front
    // of the name order.
    QVERIFY(f.model->setData(f.model->index(dir + "/d.txt"), QStringLiteral("A.txt")));
    QCOMPARE(f.names(), QStringList({"A.txt"}));
    f.pane->set_filter_text(QString());
    QCOMPARE(f.names(), QStringList({"A.txt", "b.txt", "c.txt"}));
    QVERIFY(f.model->setData(f.model->index(dir + "/A.txt"), QStringLiteral("z.txt")));
    QCOMPARE(f.names(), QStringList({"b.txt", "c.txt", "z.txt"}));
    f.pane->set_filter_text(QStringLiteral("a"));
    QCOMPARE(f.rows(), 0);
}

void TestFolderKeys::a_sort_after_rows_change()
{
    Fixture f;
    const QString dir = make_dir(QStringLiteral("later_dates"));
    const QDateTime base = QDateTime::currentDateTimeUtc().addDays(-20);
    for (int i = 0; i < 8; ++i) {
        const QString p = QStringLiteral("%1/f%2").arg(dir).arg(i);
        QVERIFY(test::write_file(p, "x"));
        QVERIFY(set_mtime(p, base.addSecs(3600 * ((i * 5) % 8))));
    }
    QDir().mkpath(dir + "/sub");
    f.pane->set_path(dir);
    QTRY_COMPARE(f.rows(), 9);
    // The order of the dates as the disk has them, folders first.
    const auto by_date = [&] {
        QFileInfoList infos = QDir(dir).entryInfoList(QDir::Files);
        std::sort(infos.begin(), infos.end(), [](const QFileInfo& a, const QFileInfo& b) {
            return a.lastModified() < b.lastModified();
        });
        QStringList out{"sub"};
        for (const QFileInfo& info : infos)
            out << info.fileName();
        return out;
    };
    f.pane->details->sortByColumn(COL_DATE, Qt::AscendingOrder);
    QCOMPARE(f.names(), by_date());
    // New rows, a row gone, and a row whose date changed.
    for (int i = 0; i < 3; ++i) {
        const QString p = QStringLiteral("%1/new%2").arg(dir).arg(i);
        QVERIFY(test::write_file(p, "x"));
        QVERIFY(set_mtime(p, base.addSecs(3600 * i + 1800)));
    }
    QVERIFY(QFile::remove(dir + "/f3"));
    QTRY_COMPARE(f.rows(), 11);
    QTRY_COMPARE(f.names(), by_date());
    QVERIFY(set_mtime(dir + "/f0", base.addDays(5)));
    f.pane->refresh();
    QTRY_COMPARE(f.names(), by_date());
    // Sorting by another column and back reads the same keys.
    f.pane->details->sortByColumn(COL_NAME, Qt::AscendingOrder);
    f.pane->details->sortByColumn(COL_DATE, Qt::AscendingOrder);
    QCOMPARE(f.names(), by_date());
}

void TestFolderKeys::kinds_of_rows_follow_their_names()
{
    Fixture f;
    const QString dir = make_dir(QStringLiteral("kinds_by_row"));
    // Endings that differ only in case can be different kinds (".c" and
    // ".C"); a folder's name can end as a file's does.
    for (const char* name : {"one.c", "two.C", "three.h", "four.tar.gz", "five.gz", "Makefile", "six.TXT",
                             "seven.txt", "eight.txt"})
        QVERIFY(test::write_file(dir + "/" + name, "x"));
    QDir().mkpath(dir + "/sub.c");
    const QByteArray raw = QFile::encodeName(dir) + "/bad\xff.pdf";
    const int fd = ::open(raw.constData(), O_CREAT | O_WRONLY | O_EXCL, 0644);
    QVERIFY(fd >= 0);
    ::close(fd);
    f.pane->set_path(dir);
    QTRY_COMPARE(f.rows(), 11);
    ExtensionIconProvider provider;
    const QModelIndex folder = f.model->index(dir);
    for (int r = 0; r < f.model->rowCount(folder); ++r) {
        const QModelIndex index = f.model->index(r, COL_NAME, folder);
        const QString shown = shown_text(f.model->fileName(index));
        const QString expected = f.model->isDir(index) ? QStringLiteral("Folder") : provider.type_of_name(shown);
        QCOMPARE(f.model->type(index), expected);
        QCOMPARE(index.siblingAtColumn(COL_TYPE).data().toString(), expected);
    }
    QVERIFY(f.model->type(f.model->index(dir + "/one.c")) != f.model->type(f.model->index(dir + "/two.C")));

    // By kind: folders first, then the kinds' texts in lower-cased order.
    f.pane->details->sortByColumn(COL_TYPE, Qt::AscendingOrder);
    QStringList kinds;
    for (int r = 0; r < f.rows(); ++r)
        kinds << f.pane->proxy->index(r, COL_TYPE, f.root()).data().toString().toLower();
    QCOMPARE(kinds.first(), QStringLiteral("folder"));
    kinds.removeFirst();
    QVERIFY2(std::is_sorted(kinds.begin(), kinds.end()), qPrintable(kinds.join(", ")));
}

void TestFolderKeys::a_large_selection_is_kept_across_a_sort()
{
    Fixture f;
    const QString dir = make_dir(QStringLiteral("big_selection"));
    const int count = 600;
    for (int i = 0; i < count; ++i)
        QVERIFY(test::write_file(QStringLiteral("%1/f%2").arg(dir).arg(i, 3, 10, QChar('0')),
                                 QByteArray((i * 37) % count, 'x')));
    QSignalSpy loaded(f.model.get(), &FolderModel::directoryLoaded);
    f.pane->set_path(dir);
    QTRY_VERIFY(loaded.contains({dir}));
    QCOMPARE(f.rows(), count);
    QItemSelectionModel* sel = f.pane->details->selectionModel();
    const auto row = [&](int r) { return f.pane->proxy->index(r, COL_NAME, f.root()); };
    // Every third row and a block: more rows than the selection model is
    // left to keep by itself, and scattered anew by the sort.
    {
        QItemSelection picked;
        for (int r = 0; r < count; r += 3)
            picked.select(row(r), row(r));
        picked.select(row(300), row(449));
        sel->select(picked, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    QStringList before = f.pane->selected_paths();
    std::sort(before.begin(), before.end());
    QVERIFY(before.size() > 256);

    // The selection is not kept as an index for each row meanwhile.
    qsizetype held = -1;
    const auto peek = connect(f.pane->proxy, &QAbstractItemModel::layoutAboutToBeChanged, f.pane.get(),
                              [&] { held = PersistentPeek::count(f.pane->proxy); });
    f.pane->details->sortByColumn(COL_SIZE, Qt::DescendingOrder);
    disconnect(peek);
    QVERIFY2(held >= 0 && held < 16, qPrintable(QString::number(held)));
    QCOMPARE(QFileInfo(dir + "/" + f.names().first()).size(), qint64(count - 1));
    QStringList after = f.pane->selected_paths();
    std::sort(after.begin(), after.end());
    QCOMPARE(after, before);
    QCOMPARE(f.pane->selection_count(), int(before.size()));
    QCOMPARE(f.pane->selection_size(), recount(*f.pane).second);

    // Everything selected stays one range.
    f.pane->select_all();
    f.pane->details->sortByColumn(COL_NAME, Qt::DescendingOrder);
    QCOMPARE(sel->selection().size(), 1);
    QCOMPARE(f.pane->selection_count(), count);
}

void TestFolderKeys::a_large_folder_is_shown_step_by_step_data()
{
    // What comes while rows are still held back shows every row first.
    QTest::addColumn<QString>("meanwhile");
    QTest::newRow("nothing") << "";
    QTest::newRow("sort") << "sort";
    QTest::newRow("filter") << "filter";
    QTest::newRow("select all") << "select all";
    QTest::newRow("a file comes") << "add";
    QTest::newRow("a file goes") << "remove";
}

void TestFolderKeys::a_large_folder_is_shown_step_by_step()
{
    QFETCH(QString, meanwhile);
    Fixture f;
    f.pane->proxy->set_reveal_step(10);
    const QString dir = make_dir(QStringLiteral("steps"));
    QStringList names;
    for (int i = 0; i < 45; ++i) {
        names << QStringLiteral("f%1").arg(i, 2, 10, QChar('0'));
        QVERIFY(test::write_file(dir + "/" + names.last(), QByteArray(i, 'x')));
    }
    QDir().mkpath(dir + "/sub");
    // Rows as they are shown, each time the views are told of more; what
    // is done meanwhile is done when they are first told.
    QList<int> counts;
    connect(f.pane->proxy, &QAbstractItemModel::rowsInserted, f.pane.get(), [&](const QModelIndex& parent) {
        if (parent != f.root())
            return;
        counts << f.rows();
        if (counts.size() > 1)
            return;
        if (meanwhile == QLatin1String("sort")) {
            // (By name: sizes may not be read yet.)
            f.pane->details->sortByColumn(COL_NAME, Qt::DescendingOrder);
        } else if (meanwhile == QLatin1String("filter")) {
            f.pane->set_filter_text(QStringLiteral("f3"));
        } else if (meanwhile == QLatin1String("select all")) {
            f.pane->select_all();
        } else if (meanwhile == QLatin1String("add")) {
            QVERIFY(test::write_file(dir + "/f20a", "x"));
            names.insert(names.indexOf("f20") + 1, "f20a");
        } else if (meanwhile == QLatin1String("remove")) {
            QVERIFY(QFile::remove(dir + "/f40"));
            names.removeOne("f40");
        }
    });
    f.pane->set_path(dir);
    QTRY_VERIFY(!counts.isEmpty());
    QCOMPARE(counts.first(), 10);
    if (meanwhile == QLatin1String("sort")) {
        QCOMPARE(f.rows(), 46);
        QCOMPARE(f.names().at(1), QStringLiteral("f44"));
    } else if (meanwhile == QLatin1String("filter")) {
        QCOMPARE(f.names(), QStringList({"f30", "f31", "f32", "f33", "f34", "f35", "f36", "f37", "f38", "f39"}));
        QVERIFY(!f.pane->proxy->revealing());  // no later step brings rows back
        QCOMPARE(f.rows(), 10);
        f.pane->set_filter_text(QString());
    } else if (meanwhile == QLatin1String("select all")) {
        QCOMPARE(f.pane->selection_count(), 46);
    }
    QTRY_COMPARE(f.rows(), int(names.size()) + 1);
    if (meanwhile != QLatin1String("sort"))
        QCOMPARE(f.names(), QStringList{"sub"} + names);
    if (meanwhile.isEmpty())
        QCOMPARE(counts, QList<int>({10, 20, 30, 40, 46}));
    // Later changes are told as ever.
    QVERIFY(test::write_file(dir + "/late", "x"));
    QTRY_COMPARE(f.rows(), int(names.size()) + 2);
}

CORVEL_TEST_MAIN(TestFolderKeys)
#include "test_folder_keys.moc"
