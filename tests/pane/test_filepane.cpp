// The file pane: opening folders, filtering, sorting, selection, view modes,
// activation, renaming in place and refreshing.
#include "pane/views.h"
#include "system/folder_listing.h"
#include "system/texts.h"
#include "shown.h"
#include "pane_fixture.h"
#include "testkit.h"

#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QLineEdit>
#include <QMimeData>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QUrl>

#include <memory>

using namespace corvel;

namespace {

using Fixture = test::PaneFixture;

// A fresh folder below the sandbox holding the given files (a trailing "/"
// makes a folder) with the given sizes.
QString make_tree(const QString& name, const QList<QPair<QString, int>>& entries)
{
    // The folder goes under the shared sandbox and is wiped first, so files left by an earlier run
    // cannot change the row counts the tests expect.
    const QString dir = test::sandbox_root() + QStringLiteral("/") + name;
    QDir(dir).removeRecursively();
    QDir().mkpath(dir);
    // Entries are made in the order given, so a folder listed before the files inside it, as
    // "deep/" before "deep/keep.md", exists when they are written. Each file holds size bytes of
    // 'x', and the size-sorting tests rely on those sizes.
    for (const auto& [entry, size] : entries) {
        if (entry.endsWith(QLatin1Char('/')))
            QDir().mkpath(dir + QLatin1Char('/') + entry);
        else
            test::write_file(dir + QLatin1Char('/') + entry, QByteArray(size, 'x'));
    }
    // The path comes back without a trailing slash, the same form current_path() is expected to
    // report.
    return dir;
}

}  // namespace

// Qt Test runs each private slot as one test. A slot ending in _data fills the row table for the
// slot of the same name without the suffix, which then runs once per row and reads the columns
// with QFETCH.
class TestFilePane : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void human_data();
    void human();
    void compare_lower_data();
    void compare_lower();
    void icon_cache_keys_data();
    void icon_cache_keys();
    void icon_cache_asks_once_per_kind();
    void kind_comes_from_the_name_only();
    void opens_a_folder();
    void set_path_ignores_files_and_missing_paths();
    void filter_keeps_matching_files_and_folders();
    void filter_follows_into_sub_folders();
    void folders_first_in_both_orders();
    void names_compare_by_code_and_case_ties_by_exact_text();
    void tooltip_names_file_and_folder();
    void selection_survives_view_mode_switch();
    void selection_made_in_icons_is_seen_in_details();
    void select_paths_skips_what_is_not_listed();
    void selection_is_cleared_on_folder_change();
    void view_modes_data();
    void view_modes();
    void activation_opens_folders_and_asks_for_files();
    void rename_in_place_resorts_the_row();
    void rename_in_results_opens_no_editor();
    void refresh_keeps_folder_and_mode();
    void refresh_of_a_vanished_folder_moves_up();
    void root_survives_changes_around_it();
    void folder_hidden_by_the_filter_stays_open();
    void folder_removed_under_a_pane_behind();
    void drops_never_reach_the_model();
    void rows_by_number_match_rows_by_path();
    void changed_size_is_sorted_anew();
    void rows_added_after_a_sort_take_their_place();
};

// Worked cases: 1280 bytes is 1.25 KB, printed "1.2 KB" because the tie goes to the even digit.
// 1048575 bytes is 1023.999 KB; the unit is picked before rounding, so it reads "1024.0 KB", not
// "1.0 MB". 3 × 1024^5 bytes stays in TB as 3072.0, TB being the largest unit. Whole bytes get no
// decimal and no singular form.
void TestFilePane::human_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << qint64(0) << "0 bytes";
    QTest::newRow("one") << qint64(1) << "1 bytes";
    QTest::newRow("kb") << qint64(1024) << "1.0 KB";
    QTest::newRow("half to even") << qint64(1280) << "1.2 KB";
    QTest::newRow("1.5 KB") << qint64(1536) << "1.5 KB";
    QTest::newRow("unit before rounding") << qint64(1024 * 1024 - 1) << "1024.0 KB";
    QTest::newRow("no unit above TB") << qint64(3) * 1024 * 1024 * 1024 * 1024 * 1024 << "3072.0 TB";
}

// The internal _human and the public human_size must give the same text for every row.
void TestFilePane::human()
{
    QFETCH(qint64, bytes);
    QFETCH(QString, text);
    QCOMPARE(_human(bytes), text);
    QCOMPARE(human_size(bytes), text);
}

// The sign column is -1, 0 or 1. Characters compare by lowered code point, so "file10" precedes
// "file2" because '1' is below '2'. "_a" precedes "A" because "A" lowers to 'a' (0x61), which is
// above '_' (0x5F); unlowered, 'A' (0x41) would come first. "z" (0x7A) precedes "é" (0xE9).
void TestFilePane::compare_lower_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<int>("sign");
    QTest::newRow("digits are text") << "file10" << "file2" << -1;
    QTest::newRow("case ignored") << "Report" << "report" << 0;
    QTest::newRow("underscore before letters") << "_a" << "A" << -1;
    QTest::newRow("prefix first") << "abc" << "abcd" << -1;
    QTest::newRow("non-ascii lowered") << QString::fromUtf8("Ärger") << QString::fromUtf8("ärger") << 0;
    QTest::newRow("by code point") << QString::fromUtf8("z") << QString::fromUtf8("é") << -1;
}

// Only the sign of the result is specified, so (r > 0) - (r < 0) folds any magnitude to -1, 0 or
// 1. Swapping the arguments must flip that sign, which keeps the order antisymmetric as a sort
// needs.
void TestFilePane::compare_lower()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(int, sign);
    const int r = corvel::compare_lower(a, b);
    QCOMPARE((r > 0) - (r < 0), sign);
    const int back = corvel::compare_lower(b, a);
    QCOMPARE((back > 0) - (back < 0), -sign);
}

void TestFilePane::icon_cache_keys_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("dir");
    QTest::addColumn<QString>("key");
    QTest::newRow("folder") << "/x/Photos.app" << true << "<dir>";
    QTest::newRow("last extension") << "/x/a.tar.gz" << false << ".gz";
    QTest::newRow("lower-cased") << "/x/REPORT.PDF" << false << ".pdf";
    QTest::newRow("trailing dot") << "/x/name." << false << ".";
    QTest::newRow("dot file") << "/x/.profile" << false << "<file>";
    QTest::newRow("dots then word") << "/x/..x" << false << "<file>";
    QTest::newRow("no extension") << "/x/Makefile" << false << "<file>";
}

// key is called on the class with no cache object, so its result depends only on the path and the
// folder flag.
void TestFilePane::icon_cache_keys()
{
    QFETCH(QString, path);
    QFETCH(bool, dir);
    QFETCH(QString, key);
    QCOMPARE(detail::IconCache::key(path, dir), key);
}

// Five lookups give three keys. "a.txt" and "b.TXT" share ".txt", "c.pdf" has ".pdf", and the sub
// folder and the tree's own folder share "<dir>", so the cache ends with three entries.
void TestFilePane::icon_cache_asks_once_per_kind()
{
    detail::IconCache cache;
    const QString dir = make_tree(QStringLiteral("iconcache"), {{"a.txt", 1}, {"b.TXT", 1}, {"c.pdf", 1}, {"d/", 0}});
    cache.icon(dir + "/a.txt", false);
    cache.icon(dir + "/b.TXT", false);
    cache.icon(dir + "/c.pdf", false);
    cache.icon(dir + "/d", true);
    cache.icon(dir, true);
    QCOMPARE(cache.size(), 3);
}

void TestFilePane::kind_comes_from_the_name_only()
{
    // Contents that look like a PDF must not change what a file is called:
    // listing never opens files.
    const QString dir = make_tree(QStringLiteral("kinds"), {});
    test::write_file(dir + "/notes", "%PDF-1.4\n%fake\n");
    test::write_file(dir + "/real.pdf", "plain text");
    // "real.pdf" holding plain text is named a PDF, while "notes", which begins with a PDF header,
    // is not. A folder is "Folder", and the extensionless "notes" still gets an icon that is not
    // null.
    ExtensionIconProvider provider;
    const QString pdf = provider.type(QFileInfo(dir + "/real.pdf"));
    QVERIFY(pdf.contains(QStringLiteral("PDF"), Qt::CaseInsensitive));
    QVERIFY(!provider.type(QFileInfo(dir + "/notes")).contains(QStringLiteral("PDF"), Qt::CaseInsensitive));
    QCOMPARE(provider.type(QFileInfo(dir)), QStringLiteral("Folder"));
    QVERIFY(!provider.icon(QFileInfo(dir + "/notes")).isNull());
}

// The spies are attached before set_path, so they count the single path_changed and single
// selection_changed it sends. The path passed ends in "//" and is reported without it.
void TestFilePane::opens_a_folder()
{
    Fixture f;
    const QString dir = make_tree(QStringLiteral("open"), {{"a.txt", 1}, {"b/", 0}});
    QSignalSpy changed(f.pane.get(), &FilePane::path_changed);
    QSignalSpy selection(f.pane.get(), &FilePane::selection_changed);
    f.pane->set_path(dir + "//");
    QCOMPARE(f.pane->current_path(), dir);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.at(0).at(0).toString(), dir);
    QCOMPARE(selection.count(), 1);
    // The rows are polled with QTRY_COMPARE, which runs the event loop until they match or its
    // timeout passes. Folders list first, so "b" precedes "a.txt", and both views take the proxy's
    // index of the open folder as their root.
    QTRY_COMPARE(f.rows(), 2);
    QCOMPARE(f.names(), QStringList({"b", "a.txt"}));
    QCOMPARE(f.pane->details->rootIndex(), f.root());
    QCOMPARE(f.pane->icons->rootIndex(), f.root());
    // "." and ".." parts are resolved.
    f.pane->set_path(dir + "/b/../b/.");
    QCOMPARE(f.pane->current_path(), dir + "/b");
}

void TestFilePane::set_path_ignores_files_and_missing_paths()
{
    Fixture f;
    const QString dir = make_tree(QStringLiteral("ignore"), {{"file.txt", 3}});
    // This first set_path runs before the spies exist, so only the three refused calls below are
    // counted. A file, a missing path and an empty string must each leave the folder and both
    // signals untouched.
    f.pane->set_path(dir);
    QSignalSpy changed(f.pane.get(), &FilePane::path_changed);
    QSignalSpy selection(f.pane.get(), &FilePane::selection_changed);
    for (const QString& bad : {dir + "/file.txt", dir + "/missing", QString()})
        f.pane->set_path(bad);
    QCOMPARE(f.pane->current_path(), dir);
    QCOMPARE(changed.count(), 0);
    QCOMPARE(selection.count(), 0);
}

void TestFilePane::filter_keeps_matching_files_and_folders()
{
    Fixture f;
    const QString dir = make_tree(QStringLiteral("filter"),
                                  {{"report.pdf", 1}, {"PDFs/", 0}, {"notes.txt", 1}, {"other/", 0}});
    f.pane->set_path(dir);
    QTRY_COMPARE(f.rows(), 4);
    // The text is trimmed and lower-cased before use, so "  PDF " becomes "pdf". Matching ignores
    // case, so the folder "PDFs" stays, listed first, beside "report.pdf", while "notes.txt" and
    // "other" go.
    f.pane->set_filter_text(QStringLiteral("  PDF "));
    QCOMPARE(f.pane->filter_text(), QStringLiteral("pdf"));
    QTRY_COMPARE(f.names(), QStringList({"PDFs", "report.pdf"}));
    // The folders above the open one stay mapped, or the view would lose its root.
    QVERIFY(f.root().isValid());
    // An empty text lifts the filter, and all four entries return.
    f.pane->set_filter_text(QString());
    QTRY_COMPARE(f.rows(), 4);
}

void TestFilePane::filter_follows_into_sub_folders()
{
    Fixture f;
    const QString dir = make_tree(QStringLiteral("filtersub"),
                                  {{"deep/", 0}, {"deep/keep.md", 1}, {"deep/drop.txt", 1}, {"x.md", 1}});
    f.pane->set_path(dir);
    QTRY_COMPARE(f.rows(), 2);
    // "deep" does not match the text but is opened all the same.
    f.pane->set_filter_text(QStringLiteral("md"));
    QTRY_COMPARE(f.names(), QStringList({"x.md"}));
    // Opening "deep" while the filter is still set must give a valid root and list only "keep.md".
    // The filter stays on across the move and applies to the new folder's entries.
    f.pane->set_path(dir + "/deep");
    QVERIFY(f.root().isValid());
    QTRY_COMPARE(f.names(), QStringList({"keep.md"}));
}

void TestFilePane::folders_first_in_both_orders()
{
    Fixture f;
    const QString dir = make_tree(QStringLiteral("sort"),
                                  {{"alpha/", 0}, {"zeta/", 0}, {"small.txt", 10}, {"big.txt", 500}, {"mid.txt", 100}});
    f.pane->set_path(dir);
    QTRY_COMPARE(f.rows(), 5);
    // The default order is by name, ascending, with folders first: "alpha" and "zeta", then the
    // files by name.
    QCOMPARE(f.names(), QStringList({"alpha", "zeta", "big.txt", "mid.txt", "small.txt"}));
    // Sorting by size keeps folders on top in both directions, and the folders reverse with the
    // order ("zeta", "alpha" when descending). The files go 500, 100, 10 bytes descending and 10,
    // 100, 500 ascending.
    f.pane->details->sortByColumn(COL_SIZE, Qt::DescendingOrder);
    QCOMPARE(f.names(), QStringList({"zeta", "alpha", "big.txt", "mid.txt", "small.txt"}));
    f.pane->details->sortByColumn(COL_SIZE, Qt::AscendingOrder);
    QCOMPARE(f.names(), QStringList({"alpha", "zeta", "small.txt", "mid.txt", "big.txt"}));
    // Descending by name reverses the folders and the files separately, without mixing the two
    // groups.
    f.pane->details->sortByColumn(COL_NAME, Qt::DescendingOrder);
    QCOMPARE(f.names(), QStringList({"zeta", "alpha", "small.txt", "mid.txt", "big.txt"}));
    // Kinds compare lower-cased: "PDF document" before "plain text document".
    test::write_file(dir + "/paper.pdf", "x");
    QTRY_COMPARE(f.rows(), 6);
    f.pane->details->sortByColumn(COL_TYPE, Qt::AscendingOrder);
    // After the two folders, position 2 holds the first file. With kinds ascending, the PDF kind
    // sorts ahead of the text files' kind.
    QCOMPARE(f.names().mid(2, 1), QStringList({"paper.pdf"}));
    // The extra file is removed again so the date check below works on the same five entries.
    QVERIFY(QFile::remove(dir + "/paper.pdf"));
    QTRY_COMPARE(f.rows(), 5);

    // Dates: folders first, then oldest to newest.
    const QDateTime base = QDateTime::currentDateTimeUtc().addDays(-10);
    const QStringList by_age = {"mid.txt", "small.txt", "big.txt"};
    for (int i = 0; i < by_age.size(); ++i) {
        QFile file(dir + "/" + by_age[i]);
        // setFileTime needs an open file, hence the ReadWrite open. The QFile closes when it
        // leaves scope at the end of each loop turn.
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(base.addSecs(3600 * i), QFileDevice::FileModificationTime));
    }
    // refresh makes the pane read the entries again, so the new times are in place before the sort
    // by date.
    f.pane->refresh();
    f.pane->details->sortByColumn(COL_DATE, Qt::AscendingOrder);
    QTRY_COMPARE(f.names().mid(2), by_age);
}

// The sort's comparison itself, which the test asks about two rows.
class ProbeProxy : public FileFilterProxy {
public:
    using FileFilterProxy::FileFilterProxy;
    using FileFilterProxy::lessThan;
};

void TestFilePane::names_compare_by_code_and_case_ties_by_exact_text()
{
    Fixture f;
    const QString dir = make_tree(QStringLiteral("names"),
                                  {{"file2", 1}, {"file10", 1}, {"report", 1}, {"Report", 1}, {"Archive.zip", 1},
                                   {"archive.zip", 1}});
    f.pane->set_path(dir);
    QTRY_COMPARE(f.rows(), 6);
    const QStringList shown = f.names();
    // Digits compare as text, so "file10" precedes "file2".
    QVERIFY(shown.indexOf("file10") < shown.indexOf("file2"));
    // Names equal but for case: the exact text decides, whatever order the
    // folder was read in, so the listing is the same every time.
    QCOMPARE(shown, (QStringList{"Archive.zip", "archive.zip", "file10", "file2", "Report", "report"}));
    // Descending reverses the whole order, the case ties included: "report" precedes "Report" and
    // "archive.zip" precedes "Archive.zip".
    f.pane->details->sortByColumn(COL_NAME, Qt::DescendingOrder);
    QTRY_COMPARE(f.names(), (QStringList{"report", "Report", "file2", "file10", "archive.zip", "Archive.zip"}));

    // ProbeProxy only makes lessThan public, so a second proxy over the same model can be asked
    // about two rows directly, outside any view.
    ProbeProxy probe;
    probe.setSourceModel(f.model.get());
    const QModelIndex upper = f.model->index(dir + "/Archive.zip");
    const QModelIndex lower = f.model->index(dir + "/archive.zip");
    // "Archive.zip" is less than "archive.zip", and not the other way round. Lowered, the names
    // tie, so the exact text decides, and 'A' (0x41) is below 'a' (0x61).
    QVERIFY(probe.lessThan(upper, lower));
    QVERIFY(!probe.lessThan(lower, upper));
    // The kind column keeps equal kinds equal: only names get the second key.
    QVERIFY(!probe.lessThan(upper.siblingAtColumn(COL_TYPE), lower.siblingAtColumn(COL_TYPE)));
    QVERIFY(!probe.lessThan(lower.siblingAtColumn(COL_TYPE), upper.siblingAtColumn(COL_TYPE)));
}

void TestFilePane::tooltip_names_file_and_folder()
{
    Fixture f;
    const QString dir = make_tree(QStringLiteral("tips"), {{"a.txt", 1}});
    f.pane->set_path(dir);
    QTRY_COMPARE(f.rows(), 1);
    // Each tooltip goes through test::as_tip before comparison, so the expected texts below are in
    // that form.
    const auto tip = [](const QModelIndex& index) { return test::as_tip(index.data(Qt::ToolTipRole).toString()); };
    // A file's tip is its name, a line break, and the folder holding it. The open folder "tips"
    // shows its own name over the sandbox root, and "/", which has no parent, shows only itself.
    QCOMPARE(tip(f.pane->proxy->index(0, COL_NAME, f.root())), "a.txt\n" + dir);
    QCOMPARE(tip(f.root()), QStringLiteral("tips\n") + test::sandbox_root());
    const QModelIndex slash = f.pane->proxy->mapFromSource(f.model->index(QStringLiteral("/")));
    QCOMPARE(tip(slash), QStringLiteral("/"));
    // Other columns keep the model's own texts.
    QVERIFY(f.pane->proxy->index(0, COL_SIZE, f.root()).data(Qt::ToolTipRole).isNull());
}

void TestFilePane::selection_survives_view_mode_switch()
{
    Fixture f;
    const QString dir = make_tree(QStringLiteral("selmode"), {{"a.txt", 1}, {"b.txt", 1}, {"c.txt", 1}});
    f.pane->set_path(dir);
    QTRY_COMPARE(f.rows(), 3);
    // selected_paths reports the paths in the order given, "a.txt" then "c.txt". That order must
    // hold through a switch to an icon mode and back, with the open folder unchanged.
    const QStringList wanted = {dir + "/a.txt", dir + "/c.txt"};
    f.pane->select_paths(wanted);
    QCOMPARE(f.pane->selected_paths(), wanted);
    f.pane->set_view_mode(QStringLiteral("large"));
    QCOMPARE(f.pane->selected_paths(), wanted);
    f.pane->set_view_mode(QStringLiteral("details"));
    QCOMPARE(f.pane->selected_paths(), wanted);
    QCOMPARE(f.pane->current_path(), dir);
}

void TestFilePane::selection_made_in_icons_is_seen_in_details()
{
    Fixture f;
    const QString dir = make_tree(QStringLiteral("selicons"), {{"a.txt", 1}, {"b.txt", 1}});
    f.pane->set_path(dir);
    QTRY_COMPARE(f.rows(), 2);
    f.pane->set_view_mode(QStringLiteral("medium"));
    // A click in the icon view selects the name cell alone.
    const QModelIndex b = f.pane->proxy->index(1, COL_NAME, f.root());
    // The selection is made on the icon view's own selection model. selected_paths must report
    // "b.txt" both in that mode and after going back to the detailed list.
    f.pane->icons->selectionModel()->select(b, QItemSelectionModel::ClearAndSelect);
    QCOMPARE(f.pane->selected_paths(), QStringList({dir + "/b.txt"}));
    f.pane->set_view_mode(QStringLiteral("details"));
    QCOMPARE(f.pane->selected_paths(), QStringList({dir + "/b.txt"}));
}

void TestFilePane::select_paths_skips_what_is_not_listed()
{
    Fixture f;
    const QString dir = make_tree(QStringLiteral("selskip"), {{"a.txt", 1}, {"b.md", 1}});
    f.pane->set_path(dir);
    QTRY_COMPARE(f.rows(), 2);
    f.pane->set_filter_text(QStringLiteral("txt"));
    QTRY_COMPARE(f.rows(), 1);
    // Filtered out, missing, and the folder above: none can be selected.
    f.pane->select_paths({dir + "/b.md", dir + "/nothing", dir, dir + "/a.txt"});
    // Of the four paths only "a.txt" is still listed, so it alone ends up selected. The others are
    // passed over without stopping the call.
    QCOMPARE(f.pane->selected_paths(), QStringList({dir + "/a.txt"}));
}

void TestFilePane::selection_is_cleared_on_folder_change()
{
    Fixture f;
    const QString dir = make_tree(QStringLiteral("selclear"), {{"a.txt", 1}, {"sub/", 0}, {"sub/x", 1}});
    f.pane->set_path(dir);
    QTRY_COMPARE(f.rows(), 2);
    // One file is selected first so that the move into "sub" has something to clear.
    f.pane->select_paths({dir + "/a.txt"});
    QCOMPARE(f.pane->selected_paths().size(), 1);
    f.pane->set_path(dir + "/sub");
    // Nothing of the folder left behind may stay selected out of sight.
    QCOMPARE(f.pane->selected_paths(), QStringList());
}

void TestFilePane::view_modes_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("page");
    QTest::addColumn<int>("icon");
    QTest::addColumn<QSize>("grid");
    QTest::addColumn<int>("list_mode");
    // Page 0 of the stack is the detailed list and page 1 the icon view. An invalid QSize means no
    // grid, and -1 in list_mode marks the one row whose icon view is not checked. Any unknown name
    // falls back to the list layout with 16-pixel icons.
    QTest::newRow("details") << "details" << 0 << 0 << QSize() << -1;
    QTest::newRow("xlarge") << "xlarge" << 1 << 160 << QSize(215, 230) << int(QListView::IconMode);
    QTest::newRow("large") << "large" << 1 << 96 << QSize(150, 158) << int(QListView::IconMode);
    QTest::newRow("medium") << "medium" << 1 << 56 << QSize(112, 116) << int(QListView::IconMode);
    QTest::newRow("list") << "list" << 1 << 16 << QSize() << int(QListView::ListMode);
    QTest::newRow("unknown is list") << "whatever" << 1 << 16 << QSize() << int(QListView::ListMode);
}

void TestFilePane::view_modes()
{
    QFETCH(QString, mode);
    QFETCH(int, page);
    QFETCH(int, icon);
    QFETCH(QSize, grid);
    QFETCH(int, list_mode);
    Fixture f;
    // Starting from "xlarge" means every row except "xlarge" itself comes from a mode with a
    // 215x230 grid. The list rows therefore also check that the grid is cleared.
    f.pane->set_view_mode(QStringLiteral("xlarge"));  // start from another mode
    f.pane->set_view_mode(mode);
    // view_mode keeps the name exactly as passed, "whatever" included, even when the list layout
    // is used.
    QCOMPARE(f.pane->view_mode, mode);
    QCOMPARE(f.pane->stack->currentIndex(), page);
    // focus_view must return the detailed list on page 0 and the icon view otherwise.
    QCOMPARE(f.pane->focus_view(), page == 0 ? static_cast<QAbstractItemView*>(f.pane->details)
                                             : static_cast<QAbstractItemView*>(f.pane->icons));
    if (page == 1) {
        QCOMPARE(f.pane->icons->iconSize(), QSize(icon, icon));
        QCOMPARE(f.pane->icons->gridSize(), grid);
        QCOMPARE(int(f.pane->icons->viewMode()), list_mode);
        // Icons flow left to right in rows and the list flows top to bottom; both wrap.
        QCOMPARE(f.pane->icons->flow(), list_mode == QListView::IconMode ? QListView::LeftToRight
                                                                        : QListView::TopToBottom);
        QVERIFY(f.pane->icons->isWrapping());
        // Items are never placed by hand; files can still be dropped on them.
        QCOMPARE(f.pane->icons->movement(), QListView::Static);
        QVERIFY(f.pane->icons->viewport()->acceptDrops());
    }
}

void TestFilePane::activation_opens_folders_and_asks_for_files()
{
    Fixture f;
    const QString dir = make_tree(QStringLiteral("activate"), {{"sub/", 0}, {"doc.txt", 1}});
    f.pane->set_path(dir);
    QTRY_COMPARE(f.rows(), 2);
    QSignalSpy open(f.pane.get(), &FilePane::open_requested);
    QSignalSpy changed(f.pane.get(), &FilePane::path_changed);
    // Row 1 is "doc.txt", listed after the folder "sub". Activating its size cell rather than its
    // name still activates the file. A file is only requested through open_requested, so the path
    // stays the same.
    f.pane->_on_activate(f.pane->proxy->index(1, COL_SIZE, f.root()));
    QCOMPARE(open.count(), 1);
    QCOMPARE(open.at(0).at(0).toString(), dir + "/doc.txt");
    QCOMPARE(changed.count(), 0);
    f.pane->details->setCurrentIndex(f.pane->proxy->index(0, COL_NAME, f.root()));
    // A forward entry is planted first, so the test can see that opening a folder empties it.
    f.pane->future = {QStringLiteral("/somewhere")};
    f.pane->open_current();
    QCOMPARE(f.pane->current_path(), dir + "/sub");
    QCOMPARE(changed.count(), 1);
    QCOMPARE(open.count(), 1);
    // The folder left is on the Back list, as after any move.
    QCOMPARE(f.pane->history, QStringList{dir});
    QVERIFY(f.pane->future.isEmpty());
}

void TestFilePane::rename_in_place_resorts_the_row()
{
    // Only the view that opened the editor hears of it.
    QTest::failOnWarning(QRegularExpression(QStringLiteral("editor that does not belong")));
    Fixture f;
    const QString dir = make_tree(QStringLiteral("rename"), {{"a.txt", 1}, {"m.txt", 1}, {"z.txt", 1}});
    f.pane->set_path(dir);
    f.pane->show();
    QTRY_COMPARE(f.rows(), 3);
    f.pane->details->setCurrentIndex(QModelIndex());
    // With no current index, rename_current returns false and opens nothing.
    QCOMPARE(f.pane->rename_current(), false);  // no current item
    // The current index is the size cell, yet the editor must hold the name "a.txt", so renaming
    // works on the row's name whichever column is current.
    f.pane->details->setCurrentIndex(f.pane->proxy->index(0, COL_SIZE, f.root()));
    QVERIFY(f.pane->rename_current());
    auto* editor = f.pane->details->findChild<QLineEdit*>();
    QVERIFY(editor);
    QCOMPARE(editor->text(), QStringLiteral("a.txt"));
    // With NoEditTriggers, clicks and key presses open no editor in this view; here the editor
    // comes from rename_current.
    QCOMPARE(f.pane->details->editTriggers(), QAbstractItemView::NoEditTriggers);
    editor->setText(QStringLiteral("zz.txt"));
    // Return commits the editor and the file is renamed on disk. "zz.txt" then sorts after
    // "z.txt", since "z" is a prefix of "zz".
    QTest::keyClick(editor, Qt::Key_Return);
    QTRY_VERIFY(QFileInfo::exists(dir + "/zz.txt"));
    QTRY_COMPARE(f.names(), QStringList({"m.txt", "z.txt", "zz.txt"}));
    // And a filter sees the new name too.
    f.pane->set_filter_text(QStringLiteral("zz"));
    QTRY_COMPARE(f.names(), QStringList({"zz.txt"}));
}

void TestFilePane::rename_in_results_opens_no_editor()
{
    Fixture f;
    const QString dir = make_tree(QStringLiteral("renres"), {{"a.txt", 1}});
    f.pane->set_path(dir);
    QTRY_COMPARE(f.rows(), 1);
    // begin_results with an empty text records the open folder as the results root and shows the
    // results page. There, rename_current returns false and no line edit appears.
    f.pane->begin_results(QString());
    QCOMPARE(f.pane->_results_root, dir);
    QCOMPARE(f.pane->stack->currentWidget(), f.pane->results);
    QCOMPARE(f.pane->rename_current(), false);
    QVERIFY(!f.pane->results->findChild<QLineEdit*>());
    // Opening a folder leaves the results.
    f.pane->set_path(dir);
    QVERIFY(!f.pane->in_results);
    QCOMPARE(f.pane->stack->currentWidget(), f.pane->details);
}

void TestFilePane::refresh_keeps_folder_and_mode()
{
    Fixture f;
    const QString dir = make_tree(QStringLiteral("refresh"), {{"a.txt", 1}});
    f.pane->set_path(dir);
    f.pane->set_view_mode(QStringLiteral("large"));
    QTRY_COMPARE(f.rows(), 1);
    // The spy starts after set_path, so the one path_changed it counts comes from refresh and
    // carries the same folder.
    QSignalSpy changed(f.pane.get(), &FilePane::path_changed);
    test::write_file(dir + "/b.txt", "x");
    f.pane->refresh();
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.at(0).at(0).toString(), dir);
    QCOMPARE(f.pane->view_mode, QStringLiteral("large"));
    // The file written before refresh is listed, and the view mode chosen earlier is kept.
    QTRY_COMPARE(f.rows(), 2);
}

void TestFilePane::refresh_of_a_vanished_folder_moves_up()
{
    Fixture f;
    const QString dir = make_tree(QStringLiteral("vanish"), {{"deep/er/a.txt", 1}});
    f.pane->set_path(dir + "/deep/er");
    QTRY_COMPARE(f.rows(), 1);
    // Back holds "/" so the check below can see that refresh leaves it alone.
    f.pane->history = {QStringLiteral("/")};
    // Removing "deep" takes "deep/er" with it, so the nearest folder that still exists is the tree
    // itself, two levels up.
    QVERIFY(QDir(dir + "/deep").removeRecursively());
    QSignalSpy vanished(f.pane.get(), &FilePane::folder_vanished);
    f.pane->refresh();
    // The nearest folder above that exists; Back and Forward as they were.
    QCOMPARE(f.pane->current_path(), dir);
    QCOMPARE(vanished.count(), 1);
    // folder_vanished carries the folder that went and the one moved to, in that order, and
    // vanished_notice names the gone folder.
    QCOMPARE(vanished.at(0), (QList<QVariant>{dir + "/deep/er", dir}));
    QCOMPARE(f.pane->history, QStringList{QStringLiteral("/")});
    QVERIFY(f.pane->vanished_notice.contains(dir + "/deep/er"));
    // The tree is now empty, since "deep" was its only entry.
    QTRY_COMPARE(f.rows(), 0);
}

void TestFilePane::root_survives_changes_around_it()
{
    Fixture f;
    const QString parent = make_tree(QStringLiteral("around"), {{"mid/", 0}, {"mid/x.txt", 1}});
    f.pane->set_path(parent);
    QTRY_COMPARE(f.rows(), 1);
    f.pane->set_path(parent + "/mid");
    f.pane->set_filter_text(QStringLiteral("x"));
    QTRY_COMPARE(f.rows(), 1);
    // Siblings come and go in the folder above while "mid" is open.
    QDir().mkpath(parent + "/aaa");
    QDir().mkpath(parent + "/zzz");
    f.model->setRootPath(parent);  // let the model see the parent change
    // With "aaa" and "zzz" added, the parent holds three folders; removing "aaa" leaves two.
    // Through both changes the proxy's root must still be "mid", still valid and listing its one
    // filtered file.
    QTRY_COMPARE(f.model->rowCount(f.model->index(parent)), 3);
    QVERIFY(QDir(parent + "/aaa").removeRecursively());
    QTRY_COMPARE(f.model->rowCount(f.model->index(parent)), 2);
    QCOMPARE(f.pane->proxy->root_source(), f.model->index(parent + "/mid"));
    QVERIFY(f.root().isValid());
    QCOMPARE(f.names(), QStringList({"x.txt"}));
}

// Hidden entries switched off while the open folder lies inside a hidden one:
// the model lets go of the folder, and the pane lists it anew instead of
// falling back to the model's top level ("/").
void TestFilePane::folder_hidden_by_the_filter_stays_open()
{
    Fixture f;
    // Hidden entries are on at first, so ".secret" and everything under it can be listed and
    // opened.
    f.model->setFilter(QDir::AllEntries | QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Hidden);
    const QString dir = make_tree(QStringLiteral("hiding"), {{".secret/inner/a.txt", 1}, {"b.txt", 1}});
    f.pane->show();
    f.pane->set_path(dir);
    QTRY_COMPARE(f.rows(), 2);
    f.pane->set_path(dir + "/.secret/inner");
    QTRY_COMPARE(f.rows(), 1);
    // Once hidden entries are off, the checks poll until the pane again has a valid root on the
    // same path, and the details view uses it.
    f.model->setFilter(QDir::AllEntries | QDir::AllDirs | QDir::NoDotAndDotDot);
    QTRY_VERIFY(f.root().isValid());
    QCOMPARE(f.pane->current_path(), dir + "/.secret/inner");
    QTRY_COMPARE(f.pane->details->rootIndex(), f.root());
    QTRY_COMPARE(f.names(), QStringList{"a.txt"});
    // select_all must pick only "a.txt", never the folder itself or anything above it.
    f.pane->select_all();
    QCOMPARE(f.pane->selected_paths(), QStringList{dir + "/.secret/inner/a.txt"});
}

// A pane shows a folder while another pane of the same model shows the folder
// above it (so the model watches that one). When the folder is removed the
// model drops its row: the pane must never fall back to the model's top
// level, where Select All would select "/".
void TestFilePane::folder_removed_under_a_pane_behind()
{
    Fixture f;
    const QString parent = make_tree(QStringLiteral("under"), {{"child/a.txt", 1}, {"b.txt", 1}});
    const QString child = parent + "/child";
    // The second pane shares the fixture's model, so what one pane makes the model do reaches the
    // other.
    FilePane behind(f.model.get());
    behind.set_path(child);
    QTRY_COMPARE(behind.proxy->rowCount(behind.details->rootIndex()), 1);
    // f.pane opens the parent after "behind" has opened the child.
    f.pane->set_path(parent);
    QTRY_COMPARE(f.rows(), 2);
    QVERIFY(QDir(child).removeRecursively());
    QTRY_COMPARE(f.rows(), 1);  // the model saw the folder go
    // The root index of "behind" must stay valid; an invalid root index would show the model's top
    // level.
    QVERIFY(behind.details->rootIndex().isValid());
    // Nothing of the gone folder, and never "/", is selected or acted on.
    behind.select_all();
    QCOMPARE(behind.current_path(), parent);
    QCOMPARE(behind.history, QStringList());
    behind.select_all();
    QCOMPARE(behind.selected_paths(), QStringList{parent + "/b.txt"});
}

void TestFilePane::drops_never_reach_the_model()
{
    Fixture f;
    const QString dir = make_tree(QStringLiteral("drops"), {{"target/", 0}});
    const QString outside = make_tree(QStringLiteral("dropsrc"), {{"payload.txt", 4}});
    f.pane->set_path(dir);
    f.pane->show();
    QTRY_COMPARE(f.rows(), 1);
    // The test owns the mime data and deletes it once both views are done, since the events only
    // point to it.
    auto* mime = new QMimeData;
    mime->setUrls({QUrl::fromLocalFile(outside + "/payload.txt")});
    for (QAbstractItemView* view : {static_cast<QAbstractItemView*>(f.pane->details),
                                    static_cast<QAbstractItemView*>(f.pane->icons)}) {
        // Both events aim at the centre of the first row, the folder "target", in each view in
        // turn.
        const QPoint at = view->visualRect(f.pane->proxy->index(0, 0, f.root())).center();
        QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(view->viewport(), &enter);
        QDropEvent drop(QPointF(at), Qt::CopyAction | Qt::MoveAction, mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(view->viewport(), &drop);
        // Taken as a request for the window; the model does nothing itself.
        QVERIFY(drop.isAccepted());
    }
    delete mime;
    // After both drops the file is still in its source folder and appears in neither the open
    // folder nor "target".
    QVERIFY(QFileInfo::exists(outside + "/payload.txt"));
    QVERIFY(!QFileInfo::exists(dir + "/payload.txt"));
    QVERIFY(!QFileInfo::exists(dir + "/target/payload.txt"));
}

// The index of a row asked by its number is the index of the entry found by
// its path, in every column, and has the folder as its parent.
void TestFilePane::rows_by_number_match_rows_by_path()
{
    Fixture f;
    QList<QPair<QString, int>> entries;
    // Forty files, "f0.txt" to "f39.txt", each as many bytes as its number, plus the folder "d",
    // give 41 rows.
    for (int i = 0; i < 40; ++i)
        entries.append({QStringLiteral("f%1.txt").arg(i), i});
    entries.append({"d/", 0});
    const QString dir = make_tree(QStringLiteral("memo"), entries);
    f.pane->set_path(dir);
    QTRY_COMPARE(f.rows(), 41);
    FolderModel* model = f.model.get();
    const QModelIndex parent = model->index(dir);
    QCOMPARE(model->rowCount(parent), 41);
    for (int r = 0; r < model->rowCount(parent); ++r) {
        const QString path = model->filePath(model->index(r, 0, parent));
        // section(..., 0, -2) drops the last part of the path, leaving the folder the row belongs
        // to.
        QCOMPARE(path.section(QLatin1Char('/'), 0, -2), dir);
        for (int c = 0; c < 4; ++c) {
            const QModelIndex by_number = model->index(r, c, parent);
            QCOMPARE(by_number, model->index(path, c));
            QCOMPARE(model->parent(by_number), parent);
        }
    }
    // Row 41 and column 4 are one past the end, so both must give invalid indexes.
    QVERIFY(!model->index(model->rowCount(parent), 0, parent).isValid());
    QVERIFY(!model->index(0, 4, parent).isValid());
}

void TestFilePane::changed_size_is_sorted_anew()
{
    Fixture f;
    const QString dir = make_tree(QStringLiteral("grow"), {{"a", 10}, {"b", 20}, {"c", 30}});
    f.pane->set_path(dir);
    QTRY_COMPARE(f.rows(), 3);
    f.pane->details->sortByColumn(COL_SIZE, Qt::AscendingOrder);
    QCOMPARE(f.names(), QStringList({"a", "b", "c"}));
    // "a" grows from 10 to 40 bytes, past "c" at 30, so after refresh it moves from first to last
    // in the ascending size order.
    QVERIFY(test::write_file(dir + "/a", QByteArray(40, 'x')));
    f.pane->refresh();
    QTRY_COMPARE(f.names(), QStringList({"b", "c", "a"}));
}

void TestFilePane::rows_added_after_a_sort_take_their_place()
{
    Fixture f;
    const QString dir = make_tree(QStringLiteral("later"), {{"m", 30}, {"k", 10}, {"z", 10}, {"sub/", 0}});
    f.pane->set_path(dir);
    QTRY_COMPARE(f.rows(), 4);
    f.pane->details->sortByColumn(COL_SIZE, Qt::DescendingOrder);
    // Equal sizes keep the model's order in both directions.
    QCOMPARE(f.names(), QStringList({"sub", "m", "k", "z"}));
    // "n" (20 bytes) and "a" (40) arrive while the size sort is set. Without another sort call
    // they must land in place: "a" above "m", and "n" between "m" and "k".
    QVERIFY(test::write_file(dir + "/n", QByteArray(20, 'x')));
    QVERIFY(test::write_file(dir + "/a", QByteArray(40, 'x')));
    QTRY_COMPARE(f.names(), QStringList({"sub", "a", "m", "n", "k", "z"}));
    // Ascending, "k" stays before "z", so the tie is not reversed along with the rest.
    f.pane->details->sortByColumn(COL_SIZE, Qt::AscendingOrder);
    QCOMPARE(f.names(), QStringList({"sub", "k", "z", "n", "m", "a"}));
}

CORVEL_TEST_MAIN(TestFilePane)
#include "test_filepane.moc"
