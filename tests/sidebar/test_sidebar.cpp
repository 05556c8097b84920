// The navigation tree: Quick access in the settings store, disks and
// locations opened one level at a time, following the open folder, clicks,
// context menus and drops on folder rows.
#include "sidebar/sidebar.h"
#include "system/services.h"
#include "system/words.h"
#include "testkit.h"

#include <QContextMenuEvent>
#include <QCursor>
#include <QDir>
#include <QMimeData>
#include <QRect>
#include <QSettings>
#include <QSignalSpy>
#include <QTreeWidget>
#include <QUrl>

#include <functional>
#include <memory>

using namespace corvel;

namespace {
// A drop as another program sends it: without keys held, it proposes "move".
class ProposedDrop : public QDropEvent {
public:
    ProposedDrop(const QPointF& at, Qt::DropActions actions, const QMimeData* data, Qt::KeyboardModifiers mods)
        : QDropEvent(at, actions, data, Qt::LeftButton, mods)
    {
        if (mods == Qt::NoModifier)
            m_defaultAction = m_dropAction = Qt::MoveAction;
    }
};

}  // namespace

namespace {

// Reads the path stored under the sidebar's PATH role in column 0. A null row gives an empty
// string, so a missing current item or a lookup that found nothing can be compared without a
// separate check.
QString path_of(const QTreeWidgetItem* row)
{
    return row ? row->data(0, Sidebar::PATH).toString() : QString();
}

// Same as path_of, but for the KIND role. The values seen in these tests are "quick", "volume",
// "location", "folder", "trash" and "loading".
QString kind_of(const QTreeWidgetItem* row)
{
    return row ? row->data(0, Sidebar::KIND).toString() : QString();
}

// The heading a row sits under ("Trash" for the Trash row itself).
QString section_of(const QTreeWidgetItem* row)
{
    // Climbs to the top-level row. A top-level row has no parent and reports its own text, so a
    // heading names itself and the Trash row returns "Trash".
    while (row && row->parent())
        row = row->parent();
    return row ? row->text(0) : QString();
}

// Linear search of the top-level rows by their visible text, returning the first match. It returns
// nullptr when no heading has that text, which the test for an absent Locations section relies on.
QTreeWidgetItem* top_row(QTreeWidget* tree, const QString& text)
{
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        if (tree->topLevelItem(i)->text(0) == text)
            return tree->topLevelItem(i);
    }
    return nullptr;
}

// The first row in tree order with this path and kind.
QTreeWidgetItem* find_row(QTreeWidget* tree, const QString& path, const QString& kind)
{
    // std::function lets the lambda call itself. The walk is depth-first in tree order and stops
    // at the first match. Both path and kind must match, because the same folder can appear twice,
    // e.g. Documents as a "quick" row under Quick access and as a "folder" row under the disk.
    const std::function<QTreeWidgetItem*(QTreeWidgetItem*)> search =
        [&](QTreeWidgetItem* row) -> QTreeWidgetItem* {
        if (path_of(row) == path && kind_of(row) == kind)
            return row;
        for (int i = 0; i < row->childCount(); ++i) {
            if (QTreeWidgetItem* found = search(row->child(i)))
                return found;
        }
        return nullptr;
    };
    // Quick access is searched first, so without the kind filter a Quick access row would shadow
    // the disk's folder row of the same path.
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        if (QTreeWidgetItem* found = search(tree->topLevelItem(i)))
            return found;
    }
    return nullptr;
}

QStringList child_labels(const QTreeWidgetItem* row)
{
    QStringList labels;
    // The null check sits in the loop condition, so a null row yields an empty list instead of
    // crashing.
    for (int i = 0; row && i < row->childCount(); ++i)
        labels.append(row->child(i)->text(0));
    return labels;
}

QStringList child_paths(const QTreeWidgetItem* row)
{
    QStringList paths;
    // Collects PATH values, not labels, so a comparison with expected paths is independent of how
    // each row is titled.
    for (int i = 0; row && i < row->childCount(); ++i)
        paths.append(path_of(row->child(i)));
    return paths;
}

void store_quick(const QVariant& value)
{
    // Uses the same organisation and application names for every access, so the sidebar built
    // afterwards sees exactly what the test wrote.
    QSettings store(QStringLiteral("corvel"), QStringLiteral("corvel-explorer"));
    // An invalid QVariant removes the key entirely, which is different from storing an empty list:
    // with no key the defaults apply, with an empty list nothing is shown.
    if (value.isValid())
        store.setValue(QStringLiteral("quick_access"), value);
    else
        store.remove(QStringLiteral("quick_access"));
    // Flushes to the backing store, so a QSettings opened later by the sidebar reads the new
    // value.
    store.sync();
}

bool quick_stored()
{
    // Tells a key that was never written from one holding an empty list; stored_list() alone
    // cannot, since both read as empty.
    return QSettings(QStringLiteral("corvel"), QStringLiteral("corvel-explorer"))
        .contains(QStringLiteral("quick_access"));
}

QStringList stored_list()
{
    // A missing key, or a value that cannot convert, reads as an empty list.
    return QSettings(QStringLiteral("corvel"), QStringLiteral("corvel-explorer"))
        .value(QStringLiteral("quick_access"))
        .toStringList();
}

}  // namespace

class TestSidebar : public QObject {
    Q_OBJECT

    QString _home, _root;
    QString _ext;    // a disk listed under "This Mac" and under "Locations"
    QString _cloud;  // a cloud folder under "Locations"
    QString _trash;
    // Counts calls to the refresh_network_roots source, so the refresh test can check that one
    // refresh() makes exactly one call.
    int _refreshes = 0;

    std::unique_ptr<Sidebar> make()
    {
        // The sources are fixed. The external disk appears both as a volume and as a location, and
        // the cloud folder only as a location, so one path is reachable from two sections.
        SidebarSources sources;
        // The lambdas capture this and read the fields on each call, so they see the values set in
        // initTestCase, not those at capture time. The row order here is the order the section
        // tests expect.
        sources.volumes = [this] {
            return QList<LocationRow>{{QStringLiteral("Macintosh HD"), QStringLiteral("/")},
                                      {QStringLiteral("Ext"), _ext}};
        };
        sources.network_locations = [this] {
            return QList<LocationRow>{{QStringLiteral("Ext"), _ext},
                                      {QStringLiteral("Google Drive - me"), _cloud}};
        };
        sources.refresh_network_roots = [this] { ++_refreshes; };
        sources.trash = [this] { return _trash; };
        auto sidebar = std::make_unique<Sidebar>(nullptr, sources);
        // Fixes the widget's size before any row is turned into a point for clicks, menus or
        // drops.
        sidebar->resize(360, 900);
        return sidebar;
    }

    // Joins with a single slash: home("Documents") gives _home + "/Documents"; a trailing slash in
    // the argument is kept.
    QString home(const QString& relative) const { return _home + QLatin1Char('/') + relative; }

    // The platform's applications folder when it is among the defaults (on
    // macOS, last) and exists on this machine.
    static QStringList applications()
    {
        // The folder is expected only when it is the last default and exists as a directory.
        // Otherwise an empty list is returned, so adding it to an expected list changes nothing.
        const QString apps = applications_folder();
        const bool listed = QUICK_ACCESS().last().path == apps;
        return listed && QFileInfo(apps).isDir() ? QStringList{apps} : QStringList{};
    }

    QTreeWidgetItem* folder_row(Sidebar& sidebar, const QString& path)
    {
        // Opens the way down to the path so that its folder row exists. With false as the second
        // argument, the drops test shows the current row stays where it was.
        sidebar.show_path(path, false);
        // Asks for the "folder" kind so a Quick access row with the same path is skipped.
        return find_row(sidebar.tree(), path, QStringLiteral("folder"));
    }

    static QPoint centre_of(QTreeWidget* tree, QTreeWidgetItem* row)
    {
        // Scrolls first, since visualItemRect of a row outside the visible area lies outside the
        // viewport and events sent there would miss it.
        tree->scrollToItem(row);
        // The point is in viewport coordinates, which is what every event below is sent to.
        return tree->visualItemRect(row).center();
    }

private Q_SLOTS:
    void initTestCase()
    {
        // All paths live under the test's sandbox. The external disk sits under the sandbox root,
        // outside the home folder, so it is reached only through its own rows.
        _home = test::home();
        _root = test::sandbox_root();
        _ext = _root + QStringLiteral("/Volumes/Ext");
        _cloud = home(QStringLiteral("Library/CloudStorage/GoogleDrive-me"));
        _trash = home(QStringLiteral(".Trash"));
        // "sorting" gets a folder with a subfolder, a folder with only a file, a folder with only
        // a hidden folder, a hidden folder, a file and a link. The folder-filling test needs each
        // of these cases.
        for (const char* folder :
             {"Desktop", "Documents/deep/deeper", "Downloads", ".Trash/old", ".config/app",
              "sorting/alpha/inner", "sorting/Beta", "sorting/gamma/.only_hidden",
              "sorting/.hidden", "Library/CloudStorage/GoogleDrive-me/work"})
            QVERIFY(QDir().mkpath(home(QString::fromLatin1(folder))));
        QVERIFY(test::write_file(home(QStringLiteral("sorting/Beta/file.txt"))));
        QVERIFY(test::write_file(home(QStringLiteral("sorting/afile.txt"))));
        // A link to a folder inside "sorting"; the filling test expects it not to be listed.
        QVERIFY(QFile::link(home(QStringLiteral("sorting/alpha")), home(QStringLiteral("sorting/link"))));
        // A link to Documents at the top of home, used to show that show_path does not follow
        // links.
        QVERIFY(QFile::link(home(QStringLiteral("Documents")), home(QStringLiteral("linkdir"))));
        QVERIFY(test::write_file(home(QStringLiteral("Documents/one.txt"))));
        QVERIFY(test::write_file(home(QStringLiteral("Documents/two.txt"))));
        // Gives the external disk one first-level folder, "data", which has one child, so it
        // starts closed with a placeholder under it.
        QVERIFY(QDir().mkpath(_ext + QStringLiteral("/data/inside")));
        // The dragged file sits outside every drop target, so a move of it is never skipped as
        // already in place.
        QVERIFY(test::write_file(_root + QStringLiteral("/outside/x.txt")));
        QVERIFY(QDir().mkpath(_root + QStringLiteral("/relative")));
    }

    // Runs before each test function and each data row, so every case starts with no stored list
    // and the defaults.
    void init() { store_quick(QVariant()); }

    // ---- Quick access --------------------------------------------------------------

    void default_quick_access()
    {
        const auto sidebar = make();
        QTreeWidgetItem* quick = top_row(sidebar->tree(), QStringLiteral("Quick access"));
        QVERIFY(quick);
        // The defaults that exist, in order; the home folder shows as the login name.
        const QStringList expected = QStringList{_home, home("Desktop"), home("Documents"), home("Downloads")}
            + applications();
        // The sidebar's own list and the rows under the heading are checked separately; they must
        // agree.
        QCOMPARE(sidebar->quick_paths(), expected);
        QCOMPARE(child_paths(quick), expected);
        // The home folder's row is labelled with the last part of its path, here the sandbox
        // home's folder name.
        QStringList labels{QFileInfo(_home).fileName(), "Desktop", "Documents", "Downloads"};
        if (!applications().isEmpty())
            labels.append(QStringLiteral("Applications"));
        QCOMPARE(child_labels(quick), labels);
        QCOMPARE(kind_of(quick->child(0)), QStringLiteral("quick"));
        // The heading cannot be selected and is bold; the Trash row is checked later to be the
        // opposite on both counts.
        QVERIFY(!(quick->flags() & Qt::ItemIsSelectable));
        QVERIFY(quick->font(0).bold());
    }

    void stored_quick_access_data()
    {
        // Each row stores a raw value, then compares the resulting paths and, when given, the
        // labels.
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QStringList>("paths");   // "@" stands for the home folder
        QTest::addColumn<QStringList>("labels");  // empty: not checked
        // The fallback list for the rows whose stored value has an unusable type.
        const QStringList defaults = QStringList{"@", "@/Desktop", "@/Documents", "@/Downloads"} + applications();
        // A single string rather than a list is read as a list with one entry.
        QTest::newRow("lone text is a list of one")
            << QVariant(home("Documents")) << QStringList{"@/Documents"} << QStringList{"Documents"};
        // The folder that does not exist is left out, while the others keep their stored order:
        // Downloads before Desktop.
        QTest::newRow("stored order, missing folders hidden")
            << QVariant(QStringList{home("Downloads"), home("gone"), home("Desktop")})
            << QStringList{"@/Downloads", "@/Desktop"} << QStringList{"Downloads", "Desktop"};
        // The root keeps "/" as its label. A trailing separator stays in the path, while the label
        // is the last name: "Documents".
        QTest::newRow("root and trailing separator labels")
            << QVariant(QStringList{"/", home("Documents/")}) << QStringList{"/", "@/Documents/"}
            << QStringList{"/", "Documents"};
        // The system's folder of applications by the name people know it by,
        // also where the folder is named otherwise ("applications" on Linux).
        if (QFileInfo(applications_folder()).isDir())
            QTest::newRow("the applications folder by its name")
                << QVariant(QStringList{applications_folder() + "/", home("Desktop")})
                << QStringList{applications_folder() + "/", "@/Desktop"} << QStringList{"Applications", "Desktop"};
        // An empty list is honoured and does not fall back to the defaults.
        QTest::newRow("empty list stays empty")
            << QVariant(QStringList{}) << QStringList{} << QStringList{};
        // The relative entry is dropped while the absolute one is kept; labels are not checked
        // here.
        QTest::newRow("relative entry is not used")
            << QVariant(QStringList{"relative", home("Desktop")}) << QStringList{"@/Desktop"}
            << QStringList{};
        // A map, raw bytes, or a list holding any non-text element falls back to the whole default
        // list. A valid path elsewhere in such a list does not save it.
        QTest::newRow("a map reads as the defaults")
            << QVariant(QVariantMap{{"a", home("Desktop")}}) << defaults << QStringList{};
        QTest::newRow("bytes read as the defaults")
            << QVariant(QByteArray("\x01\x02")) << defaults << QStringList{};
        QTest::newRow("a list holding a non-text reads as the defaults")
            << QVariant(QVariantList{QRect(1, 2, 3, 4), home("Desktop")}) << defaults
            << QStringList{};
    }
    void stored_quick_access()
    {
        QFETCH(QVariant, stored);
        QFETCH(QStringList, paths);
        QFETCH(QStringList, labels);
        // Expands "@" to the home folder, e.g. "@/Desktop" becomes _home + "/Desktop". The stored
        // values already hold real paths.
        for (QString& path : paths)
            path.replace(QLatin1Char('@'), _home);
        // Must be written before make(), since the sidebar reads the list when it is built.
        store_quick(stored);
        const auto sidebar = make();
        QCOMPARE(sidebar->quick_paths(), paths);
        QTreeWidgetItem* quick = top_row(sidebar->tree(), QStringLiteral("Quick access"));
        QVERIFY(quick);
        QCOMPARE(child_paths(quick), paths);
        if (!labels.isEmpty())
            QCOMPARE(child_labels(quick), labels);
    }

    void removing_last_entry_leaves_the_heading()
    {
        store_quick(QStringList{home("Documents")});
        const auto sidebar = make();
        // The trailing-slash spelling matches the entry stored without one.
        QVERIFY(sidebar->is_quick(home("Documents/")));
        sidebar->remove_quick(home("Documents/"));
        QTreeWidgetItem* quick = top_row(sidebar->tree(), QStringLiteral("Quick access"));
        QVERIFY(quick);
        QCOMPARE(quick->childCount(), 0);
        // After the last entry is removed the key still exists, holding an empty list, which is
        // why the next sidebar shows no defaults.
        QVERIFY(quick_stored());
        // The defaults do not come back, in this window or the next one.
        QCOMPARE(make()->quick_paths(), QStringList{});
    }

    void adding_quick_entries()
    {
        const auto sidebar = make();
        QTreeWidgetItem* quick = top_row(sidebar->tree(), QStringLiteral("Quick access"));
        // Marks the current heading row with a private role value. A rebuilt section would have a
        // fresh row without it, so finding the mark still there at the next check proves no
        // rebuild happened.
        quick->setData(0, Qt::UserRole + 9, QStringLiteral("before"));

        // Already listed in another spelling: nothing written, nothing rebuilt.
        sidebar->add_quick(_home + QStringLiteral("/./Documents/"));
        QVERIFY(!quick_stored());
        QCOMPARE(quick->data(0, Qt::UserRole + 9).toString(), QStringLiteral("before"));

        const QString deep = home("Documents/deep");
        // Added with a trailing slash, but stored and shown without it, as the next comparisons
        // expect.
        sidebar->add_quick(deep + QStringLiteral("/"));
        // Once the list is first written, it holds all the defaults that were shown, with the new
        // entry appended at the end.
        const QStringList stored = QStringList{_home, home("Desktop"), home("Documents"), home("Downloads")}
            + applications() + QStringList{deep};
        QCOMPARE(stored_list(), stored);
        // Fetched again, since the rebuild replaced the heading row and the old pointer may no
        // longer be in the tree.
        quick = top_row(sidebar->tree(), QStringLiteral("Quick access"));
        QCOMPARE(path_of(quick->child(quick->childCount() - 1)), deep);
        QVERIFY(sidebar->is_quick(deep));
        // Membership is by exact path; a subfolder of a listed entry is not a Quick access entry.
        QVERIFY(!sidebar->is_quick(home("Documents/deep/deeper")));
    }

    // ---- Rows and their children -----------------------------------------------------

    void sections_and_trash_row()
    {
        const auto sidebar = make();
        QTreeWidget* tree = sidebar->tree();
        // Four headings when locations exist: Quick access, this computer, Locations and the Trash
        // row.
        QCOMPARE(tree->topLevelItemCount(), 4);
        QCOMPARE(tree->topLevelItem(0)->text(0), QStringLiteral("Quick access"));
        QCOMPARE(tree->topLevelItem(1)->text(0), words().this_computer);
        QCOMPARE(tree->topLevelItem(2)->text(0), QStringLiteral("Locations"));
        QTreeWidgetItem* trash = tree->topLevelItem(3);
        QCOMPARE(trash->text(0), QStringLiteral("Trash"));
        QCOMPARE(kind_of(trash), QStringLiteral("trash"));
        QCOMPARE(path_of(trash), _trash);
        // Unlike the headings, the Trash row is selectable and not bold.
        QVERIFY(trash->flags() & Qt::ItemIsSelectable);
        QVERIFY(!trash->font(0).bold());
        QCOMPARE(child_labels(tree->topLevelItem(1)), (QStringList{"Macintosh HD", "Ext"}));
        QCOMPARE(child_labels(tree->topLevelItem(2)), (QStringList{"Ext", "Google Drive - me"}));
        // Disks open with their first level filled; those folders stay closed.
        QTreeWidgetItem* ext = tree->topLevelItem(1)->child(1);
        QVERIFY(ext->isExpanded());
        QCOMPARE(child_paths(ext), QStringList{_ext + QStringLiteral("/data")});
        QVERIFY(!ext->child(0)->isExpanded());
        // The "data" row has a single "loading" child instead of its real folders, which gives it
        // an open arrow without reading the folder.
        QCOMPARE(kind_of(ext->child(0)->child(0)), QStringLiteral("loading"));
    }

    // Without stand-ins the rows come from the platform layer.
    void platform_rows()
    {
        // Built with the default constructor, so its rows come from the platform.
        Sidebar sidebar;
        QTreeWidgetItem* mac = top_row(sidebar.tree(), words().this_computer);
        QVERIFY(mac);
        // Only the first row, the root disk, is fixed; how many other disks appear depends on the
        // machine.
        QVERIFY(mac->childCount() >= 1);
        QCOMPARE(mac->child(0)->text(0), words().root_disk);
        QCOMPARE(path_of(mac->child(0)), QStringLiteral("/"));
        QTreeWidgetItem* trash = top_row(sidebar.tree(), QStringLiteral("Trash"));
        QVERIFY(trash);
        QCOMPARE(path_of(trash), TRASH());
    }

    void no_locations_leaves_the_section_out()
    {
        SidebarSources sources;
        sources.volumes = [] { return QList<LocationRow>{{"Macintosh HD", "/"}}; };
        // An empty location list leaves the heading out entirely, so three top rows remain.
        sources.network_locations = [] { return QList<LocationRow>{}; };
        sources.trash = [this] { return _trash; };
        Sidebar sidebar(nullptr, sources);
        QVERIFY(!top_row(sidebar.tree(), QStringLiteral("Locations")));
        QCOMPARE(sidebar.tree()->topLevelItemCount(), 3);
    }

    void filling_a_folder_data()
    {
        QTest::addColumn<bool>("hidden");
        QTest::addColumn<QStringList>("labels");
        QTest::addColumn<QStringList>("with_arrow");
        // With hidden items off, ".hidden" is not listed, and "gamma" gets no arrow because its
        // only child is hidden.
        QTest::newRow("hidden items not shown")
            << false << QStringList{"alpha", "Beta", "gamma"} << QStringList{"alpha"};
        // With hidden items on, ".hidden" sorts first and "gamma" gains an arrow for its hidden
        // child.
        QTest::newRow("hidden items shown")
            << true << QStringList{".hidden", "alpha", "Beta", "gamma"}
            << QStringList{"alpha", "gamma"};
    }
    void filling_a_folder()
    {
        QFETCH(bool, hidden);
        QFETCH(QStringList, labels);
        QFETCH(QStringList, with_arrow);
        const auto sidebar = make();
        // Set before finding the row, so the filling that follows uses this setting.
        sidebar->set_show_hidden(hidden);
        QTreeWidgetItem* sorting = folder_row(*sidebar, home("sorting"));
        QVERIFY(sorting);
        // folder_row only opened the way to "sorting", not the folder itself.
        QVERIFY(!sorting->isExpanded());
        sorting->setExpanded(true);  // fills it
        // Folders only, by lower-case name; files and links to folders are left out.
        QCOMPARE(child_labels(sorting), labels);
        QStringList arrows;
        for (int i = 0; i < sorting->childCount(); ++i) {
            QTreeWidgetItem* child = sorting->child(i);
            QCOMPARE(kind_of(child), QStringLiteral("folder"));
            // A child counts as having an arrow when it holds exactly one "loading" placeholder;
            // any other child must have no rows at all.
            if (child->childCount() == 1 && kind_of(child->child(0)) == QLatin1String("loading"))
                arrows.append(child->text(0));
            else
                QCOMPARE(child->childCount(), 0);
        }
        QCOMPARE(arrows, with_arrow);
        // A second opening does not list twice.
        sorting->setExpanded(false);
        sorting->setExpanded(true);
        QCOMPARE(child_labels(sorting), labels);
    }

    // Names that differ only in case come in one order, whatever order the
    // folder is read in: by their exact text after the lower-case name.
    void names_equal_but_for_case_keep_one_order()
    {
        // Created in a scrambled order, so the result cannot depend on the order the folder is
        // read in.
        for (const char* name : {"b", "aB", "B", "a", "Ab", "A"})
            QVERIFY(QDir().mkpath(home(QStringLiteral("cases/") + QLatin1String(name))));
        const auto sidebar = make();
        QTreeWidgetItem* cases = folder_row(*sidebar, home("cases"));
        QVERIFY(cases);
        cases->setExpanded(true);
        // Worked order: "Ab" and "aB" share the lower-case name "ab"; by exact text 'A' (65) sorts
        // before 'a' (97), so "Ab" comes first. "A" and "a" sort before both, being shorter.
        QCOMPARE(child_labels(cases), (QStringList{"A", "a", "Ab", "aB", "B", "b"}));
    }

    // ---- Following the open folder ------------------------------------------------------

    void show_path_data()
    {
        // "&" expands to the external disk. An empty section means the lookup must fail and leave
        // the current row unchanged.
        QTest::addColumn<QString>("path");     // "@" stands for the home folder
        QTest::addColumn<QString>("section");  // empty: nothing found, current row stays
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("row_path");
        QTest::newRow("folder under Macintosh HD")
            << "@/Documents/deep" << words().this_computer << "folder" << "@/Documents/deep";
        // ".." and the trailing slash are resolved, so the Downloads folder row is found.
        QTest::newRow("absolute form") << "@/Documents/../Downloads/" << words().this_computer << "folder"
                                       << "@/Downloads";
        QTest::newRow("the disk root") << "/" << words().this_computer << "volume" << "/";
        // The cloud folder lies inside home, yet rows inside it are found under Locations.
        QTest::newRow("inside a cloud folder goes to Locations")
            << "@/Library/CloudStorage/GoogleDrive-me/work" << "Locations" << "folder"
            << "@/Library/CloudStorage/GoogleDrive-me/work";
        QTest::newRow("the cloud folder itself") << "@/Library/CloudStorage/GoogleDrive-me"
                                                 << "Locations" << "location"
                                                 << "@/Library/CloudStorage/GoogleDrive-me";
        // The disk appears under both sections, and its rows are found under this computer.
        QTest::newRow("disk under both sections goes to This Mac")
            << "&/data/inside" << words().this_computer << "folder" << "&/data/inside";
        QTest::newRow("that disk itself") << "&" << words().this_computer << "volume" << "&";
        // The link itself exists, but the path through it is not followed.
        QTest::newRow("through a link is not found") << "@/linkdir/deep" << "" << "" << "";
        // Path matching is by exact letter case.
        QTest::newRow("other letter case is not found") << "@/DOCUMENTS" << "" << "" << "";
        QTest::newRow("missing folder is not found") << "@/Documents/gone" << "" << "" << "";
        QTest::newRow("empty path changes nothing") << "" << "" << "" << "";
    }
    void show_path()
    {
        QFETCH(QString, path);
        QFETCH(QString, section);
        QFETCH(QString, kind);
        QFETCH(QString, row_path);
        // Pointers to both strings let one loop expand the markers in each.
        for (QString* text : {&path, &row_path}) {
            text->replace(QLatin1Char('@'), _home);
            text->replace(QLatin1Char('&'), _ext);
        }
        const auto sidebar = make();
        QSignalSpy navigate(sidebar.get(), &Sidebar::navigate);
        // Starts from Desktop, so a failed lookup shows up as the current row still being
        // Desktop's.
        sidebar->show_path(home("Desktop"));
        QTreeWidgetItem* before = sidebar->tree()->currentItem();
        QCOMPARE(path_of(before), home("Desktop"));

        sidebar->show_path(path);
        QTreeWidgetItem* current = sidebar->tree()->currentItem();
        if (section.isEmpty()) {
            QCOMPARE(current, before);
        } else {
            QCOMPARE(section_of(current), section);
            QCOMPARE(kind_of(current), kind);
            QCOMPARE(path_of(current), row_path);
            // Exactly the found row is selected, not the previous one as well.
            QCOMPARE(sidebar->tree()->selectedItems(), QList<QTreeWidgetItem*>{current});
        }
        // Following the open folder must never emit navigate, whatever the path.
        QCOMPARE(navigate.count(), 0);
    }

    void trash_row_and_hidden_items()
    {
        const auto sidebar = make();
        // With hidden items off, ".Trash" cannot be reached as a folder, so the Trash row is
        // chosen.
        sidebar->show_path(_trash);
        QCOMPARE(kind_of(sidebar->tree()->currentItem()), QStringLiteral("trash"));
        // With hidden items shown the walk reaches the folder itself.
        sidebar->set_show_hidden(true);
        QTreeWidgetItem* current = sidebar->tree()->currentItem();
        QCOMPARE(kind_of(current), QStringLiteral("folder"));
        QCOMPARE(path_of(current), _trash);
        // The folder row lies under this computer, inside the home folder's tree.
        QCOMPARE(section_of(current), words().this_computer);
    }

    void hidden_path_part()
    {
        const QString hidden = home(".config/app");
        const auto sidebar = make();
        sidebar->show_path(home("Desktop"));
        sidebar->show_path(hidden);
        // The way opens down to the hidden part; nothing else is selected.
        QCOMPARE(path_of(sidebar->tree()->currentItem()), home("Desktop"));
        QTreeWidgetItem* home_row = find_row(sidebar->tree(), _home, QStringLiteral("folder"));
        QVERIFY(home_row);
        // The home folder was opened on the way down, even though the hidden part itself was not
        // reached.
        QVERIFY(home_row->isExpanded());
        // A Quick access row of exactly that path is found.
        sidebar->add_quick(hidden);
        // With an exact Quick access entry present, that row is chosen over the unreachable
        // folder.
        sidebar->show_path(hidden);
        QCOMPARE(kind_of(sidebar->tree()->currentItem()), QStringLiteral("quick"));
        QCOMPARE(path_of(sidebar->tree()->currentItem()), hidden);
    }

    void open_rows_survive_refresh()
    {
        const auto sidebar = make();
        QTreeWidgetItem* deep = folder_row(*sidebar, home("Documents/deep"));
        QVERIFY(deep);
        // Opened by hand, outside the path to the current folder, so only the refresh's memory of
        // open rows can keep it open.
        deep->setExpanded(true);  // opened by hand, away from the current folder
        sidebar->show_path(home("Downloads"));
        // Taken after show_path, so only the refresh() call below is counted.
        const int refreshes = _refreshes;

        sidebar->refresh();
        QCOMPARE(_refreshes, refreshes + 1);
        // Looked up again, since the refresh rebuilds the rows.
        deep = find_row(sidebar->tree(), home("Documents/deep"), QStringLiteral("folder"));
        QVERIFY(deep);
        QVERIFY(deep->isExpanded());
        // The reopened row is filled with real folders, not left with a placeholder.
        QCOMPARE(child_paths(deep), QStringList{home("Documents/deep/deeper")});
        // Every ancestor up to the heading must be open too, otherwise the row would be hidden
        // despite being expanded.
        for (QTreeWidgetItem* above = deep->parent(); above; above = above->parent())
            QVERIFY2(above->isExpanded(), qPrintable(above->text(0)));
        QTreeWidgetItem* current = sidebar->tree()->currentItem();
        QCOMPARE(path_of(current), home("Downloads"));
        // The current row returns as the disk's folder row, not the Quick access row with the same
        // path.
        QCOMPARE(kind_of(current), QStringLiteral("folder"));
    }

    // ---- Clicks and context menus -----------------------------------------------------------

    void clicking_rows()
    {
        const auto sidebar = make();
        sidebar->show();
        // Waits until the window is on screen, so mouse events reach the viewport.
        QVERIFY(QTest::qWaitForWindowExposed(sidebar.get()));
        QTreeWidget* tree = sidebar->tree();
        QSignalSpy navigate(sidebar.get(), &Sidebar::navigate);
        const auto click = [&](QTreeWidgetItem* row) {
            QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, centre_of(tree, row));
        };

        click(top_row(tree, words().this_computer));
        // Clicking a heading sends nothing.
        QCOMPARE(navigate.count(), 0);
        click(top_row(tree, QStringLiteral("Trash")));
        QCOMPARE(navigate.count(), 1);
        // The Trash row sends its own path.
        QCOMPARE(navigate.takeFirst().at(0).toString(), _trash);

        // A Quick access row sends its folder; the window's answer moves the
        // highlight to the folder's row in the disk's tree.
        QTreeWidgetItem* documents = find_row(tree, home("Documents"), QStringLiteral("quick"));
        click(documents);
        QCOMPARE(navigate.count(), 1);
        QCOMPARE(navigate.takeFirst().at(0).toString(), home("Documents"));
        // Plays the window's answer to the click.
        sidebar->show_path(home("Documents"));
        QCOMPARE(kind_of(tree->currentItem()), QStringLiteral("folder"));
        QCOMPARE(section_of(tree->currentItem()), words().this_computer);
        // Clicking the current row navigates again.
        click(tree->currentItem());
        // The count is 1 again because takeFirst emptied the spy above.
        QCOMPARE(navigate.count(), 1);
        navigate.clear();

        // The placeholder does nothing.
        QTreeWidgetItem* closed = find_row(tree, _ext + QStringLiteral("/data"), QStringLiteral("folder"));
        QCOMPARE(kind_of(closed->child(0)), QStringLiteral("loading"));
        // The signal is emitted directly, since the placeholder sits under a closed row and has no
        // place on screen to click.
        Q_EMIT tree->itemClicked(closed->child(0), 0);
        QCOMPARE(navigate.count(), 0);
    }

    void context_menus_data()
    {
        QTest::addColumn<QString>("row");  // which row is asked
        QTest::addColumn<QString>("kind");  // expected kind; empty: no signal
        QTest::newRow("quick") << "quick" << "quick";
        QTest::newRow("volume") << "volume" << "volume";
        QTest::newRow("location") << "location" << "location";
        QTest::newRow("folder") << "folder" << "folder";
        QTest::newRow("trash") << "trash" << "trash";
        // Headings, the placeholder and empty space emit no signal and leave the current row
        // alone.
        QTest::newRow("section") << "section" << "";
        QTest::newRow("placeholder") << "loading" << "";
        QTest::newRow("empty space") << "" << "";
    }
    void context_menus()
    {
        QFETCH(QString, row);
        QFETCH(QString, kind);
        const auto sidebar = make();
        sidebar->show();
        QVERIFY(QTest::qWaitForWindowExposed(sidebar.get()));
        QTreeWidget* tree = sidebar->tree();
        sidebar->show_path(home("Desktop"));
        QTreeWidgetItem* before = tree->currentItem();

        QTreeWidgetItem* data = find_row(tree, _ext + QStringLiteral("/data"), QStringLiteral("folder"));
        {
            // Show a placeholder without filling its row.
            const QSignalBlocker blocker(tree);
            data->setExpanded(true);
        }
        const QHash<QString, QTreeWidgetItem*> rows = {
            {"quick", find_row(tree, home("Documents"), "quick")},
            {"volume", find_row(tree, _ext, "volume")},
            {"location", find_row(tree, _cloud, "location")},
            {"folder", data},
            {"trash", top_row(tree, "Trash")},
            {"section", top_row(tree, words().this_computer)},
            {"loading", data->child(0)},
        };
        QTreeWidgetItem* target = rows.value(row);
        if (!target) {
            // Leave room below the rows.
            top_row(tree, words().this_computer)->setExpanded(false);
            top_row(tree, QStringLiteral("Locations"))->setExpanded(false);
        }
        const QPoint at = target ? centre_of(tree, target)
                                 : tree->viewport()->rect().bottomLeft() + QPoint(10, -10);
        // Confirms the point is really empty before the event is sent.
        if (!target)
            QVERIFY(!tree->itemAt(at));

        QSignalSpy menu(sidebar.get(), &Sidebar::context_menu);
        // Carries both the viewport position and its screen position; the signal must report the
        // screen position.
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, tree->viewport()->mapToGlobal(at));
        QApplication::sendEvent(tree->viewport(), &event);
        if (kind.isEmpty()) {
            QCOMPARE(menu.count(), 0);
            QCOMPARE(tree->currentItem(), before);
            return;
        }
        QCOMPARE(menu.count(), 1);
        const QList<QVariant> args = menu.takeFirst();
        QCOMPARE(args.at(0).toString(), path_of(target));
        QCOMPARE(args.at(1).toString(), kind);
        QCOMPARE(args.at(2).toPoint(), tree->viewport()->mapToGlobal(at));
        // A menu on a row also makes that row current.
        QCOMPARE(tree->currentItem(), target);
    }

    // ---- Drops ------------------------------------------------------------------------------

    void drops_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QStringList>("items");    // "@" the home folder, "!" a web link
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QStringList>("sources");  // expected; empty: nothing sent
        QTest::addColumn<Transfer>("action");  // when something is sent
        QTest::addColumn<bool>("taken");           // the drag is taken over the row
        // "%" expands to the sandbox root; this file is outside every target.
        const QString x = QStringLiteral("%/outside/x.txt");
        const QString one = QStringLiteral("@/Documents/one.txt"), two = QStringLiteral("@/Documents/two.txt");
        const QString web = QStringLiteral("!");
        // Qt maps the Command key to ControlModifier on macOS, hence the row names.
        const int ctrl = Qt::ControlModifier;
        QTest::newRow("folder row") << "folder" << QStringList{x} << 0 << QStringList{x} << Transfer::Move << true;
        QTest::newRow("quick row") << "quick" << QStringList{x} << 0 << QStringList{x} << Transfer::Move << true;
        QTest::newRow("volume row") << "volume" << QStringList{x} << 0 << QStringList{x} << Transfer::Move << true;
        QTest::newRow("Command copies") << "folder" << QStringList{x} << ctrl << QStringList{x} << Transfer::Copy << true;
        // Moving files into the folder that already holds them sends nothing; the action column is
        // not checked here.
        QTest::newRow("move into the folder holding them sends nothing")
            << "folder" << QStringList{one, two} << 0 << QStringList{} << Transfer::Copy << true;
        QTest::newRow("copy into the folder holding them is sent")
            << "folder" << QStringList{one, two} << ctrl << QStringList{one, two} << Transfer::Copy << true;
        // The file already in Documents is removed from the list, and only the one from elsewhere
        // is sent.
        QTest::newRow("only the items from elsewhere are moved")
            << "folder" << QStringList{one, x} << 0 << QStringList{x} << Transfer::Move << true;
        // The web link is dropped and the local file kept.
        QTest::newRow("mixed drag passes only local files")
            << "folder" << QStringList{web, x} << 0 << QStringList{x} << Transfer::Move << true;
        QTest::newRow("web links only are refused")
            << "folder" << QStringList{web} << 0 << QStringList{} << Transfer::Copy << true;
        // Drops on the Trash row, a heading, the placeholder, empty space or a vanished folder are
        // refused while moving.
        QTest::newRow("trash row refused") << "trash" << QStringList{x} << 0 << QStringList{} << Transfer::Copy << false;
        QTest::newRow("heading refused") << "section" << QStringList{x} << 0 << QStringList{} << Transfer::Copy << false;
        QTest::newRow("placeholder refused") << "loading" << QStringList{x} << 0 << QStringList{} << Transfer::Copy << false;
        QTest::newRow("empty space refused") << "" << QStringList{x} << 0 << QStringList{} << Transfer::Copy << false;
        QTest::newRow("missing folder refused")
            << "missing" << QStringList{x} << 0 << QStringList{} << Transfer::Copy << false;
    }
    void drops()
    {
        QFETCH(QString, target);
        QFETCH(QStringList, items);
        QFETCH(int, modifiers);
        QFETCH(QStringList, sources);
        QFETCH(Transfer, action);
        QFETCH(bool, taken);
        // Takes the list by value and returns the expanded copy.
        const auto expand = [&](QStringList paths) {
            for (QString& p : paths) {
                p.replace(QLatin1Char('@'), _home);
                p.replace(QLatin1Char('%'), _root);
            }
            return paths;
        };
        items = expand(items);
        sources = expand(sources);

        const QString gone = home("vanishing");
        QVERIFY(QDir().mkpath(gone));
        store_quick(QStringList{home("Documents"), gone});
        const auto sidebar = make();
        // Removed after the sidebar is built, so the Quick access row for a missing folder still
        // exists when the drop arrives.
        QVERIFY(QDir(gone).removeRecursively());  // its row stays until the next rebuild
        sidebar->show();
        QVERIFY(QTest::qWaitForWindowExposed(sidebar.get()));
        QTreeWidget* tree = sidebar->tree();
        sidebar->show_path(home("Desktop"));
        QTreeWidgetItem* before = tree->currentItem();

        QTreeWidgetItem* data = find_row(tree, _ext + QStringLiteral("/data"), QStringLiteral("folder"));
        {
            const QSignalBlocker blocker(tree);
            data->setExpanded(true);
        }
        // Taken after before was recorded; the later check that the current row is unchanged also
        // covers this call.
        QTreeWidgetItem* documents = folder_row(*sidebar, home("Documents"));
        const QHash<QString, QTreeWidgetItem*> rows = {
            {"folder", documents},
            {"quick", find_row(tree, home("Documents"), "quick")},
            {"volume", find_row(tree, _ext, "volume")},
            {"trash", top_row(tree, "Trash")},
            {"section", top_row(tree, words().this_computer)},
            {"loading", data->child(0)},
            {"missing", find_row(tree, gone, "quick")},
        };
        QTreeWidgetItem* row = rows.value(target);
        // Every named target must have a row; only the empty target may be null.
        QVERIFY(target.isEmpty() || row);
        if (!row) {
            // Leave room below the rows.
            top_row(tree, words().this_computer)->setExpanded(false);
            top_row(tree, QStringLiteral("Locations"))->setExpanded(false);
        }
        const QPoint at = row ? centre_of(tree, row)
                              : tree->viewport()->rect().bottomLeft() + QPoint(10, -10);
        // Without a row, the point must lie in empty space.
        QVERIFY(row || !tree->itemAt(at));

        QMimeData data_out;
        QList<QUrl> urls;
        for (const QString& item : items)
            urls.append(item == QLatin1String("!") ? QUrl(QStringLiteral("https://example.com/a"))
                                                   : QUrl::fromLocalFile(item));
        data_out.setUrls(urls);
        QSignalSpy dropped(sidebar.get(), &Sidebar::files_dropped);
        const auto mods = Qt::KeyboardModifiers(modifiers);
        const Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction;

        QDragEnterEvent enter(at, actions, &data_out, Qt::LeftButton, mods);
        QApplication::sendEvent(tree->viewport(), &enter);
        // Entering is accepted for any URL data, even over rows that refuse; refusal is decided on
        // the move event.
        QVERIFY(enter.isAccepted());
        QDragMoveEvent move(at, actions, &data_out, Qt::LeftButton, mods);
        QApplication::sendEvent(tree->viewport(), &move);
        QCOMPARE(move.isAccepted(), taken);
        // The target row is lit by the selection; the current row stays.
        QCOMPARE(tree->selectedItems(),
                 taken ? QList<QTreeWidgetItem*>{row} : QList<QTreeWidgetItem*>{before});
        QCOMPARE(tree->currentItem(), before);

        ProposedDrop drop(at, actions, &data_out, mods);
        // Checks the helper really proposes a move when no key is held.
        if (mods == Qt::NoModifier)
            QCOMPARE(drop.proposedAction(), Qt::MoveAction);
        QApplication::sendEvent(tree->viewport(), &drop);
        // The earlier selection comes back.
        QCOMPARE(tree->selectedItems(), QList<QTreeWidgetItem*>{before});
        if (drop.isAccepted()) {
            // Our job moves, if anything: the program the items came from is
            // told they were copied, so it never removes them itself.
            QCOMPARE(drop.dropAction(), Qt::CopyAction);
        }
        // Nothing sent can mean a refused drop or an accepted one whose list became empty.
        if (sources.isEmpty()) {
            QCOMPARE(dropped.count(), 0);
            return;
        }
        QVERIFY(drop.isAccepted());
        QCOMPARE(dropped.count(), 1);
        const QList<QVariant> args = dropped.takeFirst();
        // The signal carries the remaining local paths, the target row's path and the chosen
        // transfer.
        QCOMPARE(args.at(0).toStringList(), sources);
        QCOMPARE(args.at(1).toString(), path_of(row));
        QCOMPARE(args.at(2).value<Transfer>(), action);
    }

    // A drag that rests on a closed folder row opens (and fills) it.
    void resting_drag_opens_a_folder_row()
    {
        const auto sidebar = make();
        sidebar->show();
        QVERIFY(QTest::qWaitForWindowExposed(sidebar.get()));
        QTreeWidget* tree = sidebar->tree();
        QTreeWidgetItem* data = find_row(tree, _ext + QStringLiteral("/data"), QStringLiteral("folder"));
        QVERIFY(data);
        QVERIFY(!data->isExpanded());
        QMimeData urls;
        urls.setUrls({QUrl::fromLocalFile(_root + QStringLiteral("/outside/x.txt"))});
        const QPoint at = centre_of(tree, data);
        // Puts the real cursor over the same point the events name.
        QCursor::setPos(tree->viewport()->mapToGlobal(at));
        QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, &urls, Qt::LeftButton, {});
        QApplication::sendEvent(tree->viewport(), &enter);
        QDragMoveEvent move(at, Qt::CopyAction | Qt::MoveAction, &urls, Qt::LeftButton, {});
        QApplication::sendEvent(tree->viewport(), &move);
        QVERIFY(move.isAccepted());
        // Polls while running the event loop, allowing the row to open some time after the move
        // event.
        QTRY_VERIFY(data->isExpanded());
        QCOMPARE(child_paths(data), QStringList{_ext + QStringLiteral("/data/inside")});
        // Ends the drag, so nothing is left pending after the test.
        QDragLeaveEvent leave;
        QApplication::sendEvent(tree->viewport(), &leave);
    }

    void drag_leave_restores_selection()
    {
        const auto sidebar = make();
        sidebar->show();
        QVERIFY(QTest::qWaitForWindowExposed(sidebar.get()));
        QTreeWidget* tree = sidebar->tree();
        sidebar->show_path(home("Desktop"));
        QTreeWidgetItem* before = tree->currentItem();
        QTreeWidgetItem* documents = find_row(tree, home("Documents"), QStringLiteral("quick"));
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(_root + QStringLiteral("/outside/x.txt"))});
        const QPoint at = centre_of(tree, documents);
        QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(tree->viewport(), &enter);
        QDragMoveEvent move(at, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(tree->viewport(), &move);
        // The hovered Quick access row is shown as selected while the drag is over it.
        QCOMPARE(tree->selectedItems(), QList<QTreeWidgetItem*>{documents});
        QDragLeaveEvent leave;
        QApplication::sendEvent(tree->viewport(), &leave);
        // Leaving restores both the selection and the current row from before the drag.
        QCOMPARE(tree->selectedItems(), QList<QTreeWidgetItem*>{before});
        QCOMPARE(tree->currentItem(), before);

        // Data without URLs is refused at once.
        QMimeData text;
        text.setText(QStringLiteral("plain"));
        QDragEnterEvent refused(at, Qt::CopyAction, &text, Qt::LeftButton, {});
        QApplication::sendEvent(tree->viewport(), &refused);
        // Plain text with no URLs is refused on entry, before any move event.
        QVERIFY(!refused.isAccepted());
    }
};

CORVEL_TEST_MAIN(TestSidebar)
#include "test_sidebar.moc"
