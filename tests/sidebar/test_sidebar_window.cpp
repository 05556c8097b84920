// The sidebar inside the main window: the left side of the splitter, opening
// folders by its rows, following the current tab, Refresh and hidden items.
#include "app/mainwindow.h"
#include "pane/views.h"
#include "sidebar/sidebar.h"
#include "testkit.h"

#include <QDir>
#include <QSplitter>
#include <QTabWidget>
#include <QTreeWidget>

#include <functional>

using namespace corvel;

namespace {

QString path_of(const QTreeWidgetItem* row)
{
    return row ? row->data(0, Sidebar::PATH).toString() : QString();
}

QString kind_of(const QTreeWidgetItem* row)
{
    return row ? row->data(0, Sidebar::KIND).toString() : QString();
}

QTreeWidgetItem* find_row(QTreeWidget* tree, const QString& path, const QString& kind)
{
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
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        if (QTreeWidgetItem* found = search(tree->topLevelItem(i)))
            return found;
    }
    return nullptr;
}

}  // namespace

class TestSidebarWindow : public QObject {
    Q_OBJECT

    QString home(const QString& relative) const { return test::home() + QLatin1Char('/') + relative; }

private Q_SLOTS:
    void initTestCase()
    {
        for (const char* folder : {"Desktop", "Documents/deep", "Downloads", ".secret"})
            QVERIFY(QDir().mkpath(home(QString::fromLatin1(folder))));
    }

    void sidebar_is_the_left_side()
    {
        MainWindow window(home("Documents/deep"));
        auto* splitter = qobject_cast<QSplitter*>(window.centralWidget());
        QVERIFY(splitter);
        QCOMPARE(splitter->widget(0), window.sidebar);
        QCOMPARE(splitter->widget(1), window.tabs);
        // Only the tabs grow with the window.
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const int left = splitter->sizes().at(0);
        window.resize(window.width() + 200, window.height());
        QTRY_COMPARE(splitter->sizes().at(0), left);
        // Drops from the sidebar and from the panes reach the window (a
        // disconnect succeeds only where a connection was made).
        QVERIFY(QObject::disconnect(window.sidebar, &Sidebar::files_dropped, &window,
                                    &MainWindow::_on_files_dropped));
        QVERIFY(QObject::disconnect(window.pane(), &FilePane::files_dropped, &window,
                                    &MainWindow::_on_files_dropped));
    }

    void sidebar_follows_and_opens_folders()
    {
        MainWindow window(home("Documents/deep"));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTreeWidget* tree = window.sidebar->tree();
        QCOMPARE(path_of(tree->currentItem()), home("Documents/deep"));
        QCOMPARE(kind_of(tree->currentItem()), QStringLiteral("folder"));

        // A click on a Quick access row opens its folder in the current tab;
        // the highlight then moves to the folder's row in the disk's tree.
        QTreeWidgetItem* desktop = find_row(tree, home("Desktop"), QStringLiteral("quick"));
        QVERIFY(desktop);
        tree->scrollToItem(desktop);
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(desktop).center());
        QCOMPARE(window.path(), home("Desktop"));
        QCOMPARE(path_of(tree->currentItem()), home("Desktop"));
        QCOMPARE(kind_of(tree->currentItem()), QStringLiteral("folder"));
        QCOMPARE(window.pane()->history, QStringList{home("Documents/deep")});

        // Another tab becoming current moves the highlight to its folder.
        window.new_tab(home("Downloads"));
        QCOMPARE(path_of(tree->currentItem()), home("Downloads"));
        window.tabs->setCurrentIndex(0);
        QCOMPARE(path_of(tree->currentItem()), home("Desktop"));

        // Refresh rebuilds the tree and keeps the current row.
        window.refresh();
        QCOMPARE(path_of(tree->currentItem()), home("Desktop"));
    }

    void hidden_items_switch_reaches_the_sidebar()
    {
        MainWindow window(test::home());
        QTreeWidget* tree = window.sidebar->tree();
        QVERIFY(!window.sidebar->show_hidden());
        QTreeWidgetItem* home_row = find_row(tree, test::home(), QStringLiteral("folder"));
        QVERIFY(home_row);
        home_row->setExpanded(true);
        QVERIFY(!find_row(tree, home(".secret"), QStringLiteral("folder")));
        window.toggle_hidden(true);
        QVERIFY(window.sidebar->show_hidden());
        QVERIFY(find_row(tree, home(".secret"), QStringLiteral("folder")));
    }
};

CORVEL_TEST_MAIN(TestSidebarWindow)
#include "test_sidebar_window.moc"
