// File names shown as they are in every place of the window that shows one:
// not read as a mnemonic (tabs, crumbs, menus), a title marker (the window
// title), markup (tool tips, message boxes) or a turn of the text around them
// (direction marks). One table of hostile names over all those places.
#include "app/mainwindow.h"
#include "pane/breadcrumb.h"
#include "pane/views.h"
#include "pane/widgets.h"
#include "shown.h"
#include "sidebar/sidebar.h"
#include "fake_questions.h"
#include "testkit.h"

#include <QAction>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QStatusBar>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeWidget>

using namespace corvel;

namespace {

const QString FSI = QString(QChar(0x2068));
const QString PDI = QString(QChar(0x2069));

// The crumb buttons of the address bar, in order (arrows left out).
QList<QToolButton*> crumb_buttons(Breadcrumb* bar)
{
    QList<QToolButton*> out;
    auto* row = bar->findChild<QHBoxLayout*>();
    for (int i = 0; row && i < row->count(); ++i) {
        auto* b = qobject_cast<QToolButton*>(row->itemAt(i)->widget());
        if (b && b->popupMode() != QToolButton::InstantPopup)
            out.append(b);
    }
    return out;
}

}  // namespace

class TestNames : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void every_place_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("set_apart");  // the name where text follows it
        const auto plain = [](const char* row, const QString& name) { QTest::newRow(row) << name << name; };
        plain("ampersand", QStringLiteral("Tom & Jerry"));
        plain("double ampersand", QStringLiteral("&&x&"));
        plain("title marker", QStringLiteral("draft[*]"));
        plain("bold tag", QStringLiteral("<b>bold"));
        plain("image tag", QStringLiteral("<img src=picture.png>"));
        plain("entity", QStringLiteral("a &lt; b"));
        plain("newline", QStringLiteral("two\nlines"));
        QTest::newRow("right-to-left mark") << QStringLiteral("abc\u200Fdef") << FSI + QStringLiteral("abc\u200Fdef") + PDI;
        QTest::newRow("right-to-left override")
            << QStringLiteral("photo\u202Egpj.exe") << FSI + QStringLiteral("photo\u202Egpj.exe") + PDI;
        QTest::newRow("stray isolate end")
            << QStringLiteral("x\u2069\u202Ey") << FSI + FSI + QStringLiteral("x\u2069\u202Ey") + PDI;
    }
    void every_place()
    {
        QFETCH(QString, name);
        QFETCH(QString, set_apart);
        static int n = 0;
        const QString parent = test::sandbox_root() + QStringLiteral("/names/%1").arg(++n);
        const QString folder = parent + QLatin1Char('/') + name;
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(test::write_file(folder + QLatin1Char('/') + name, "x"));

        MainWindow w(parent);
        w.show();
        w.navigate(folder);
        QCOMPARE(w.path(), folder);

        // The tab: its text, and the full path in its tool tip.
        const QString tab = w.tabs->tabText(0);
        QCOMPARE(test::as_drawn(tab), name.left(22).replace(QLatin1Char('\t'), QLatin1Char(' ')));
        QVERIFY(!test::has_mnemonic(tab));
        QCOMPARE(test::as_tip(w.tabs->tabToolTip(0)), folder);

        // The window title, as the window system shows it; the search box.
        QCOMPARE(test::shown_title(&w), set_apart + QStringLiteral(" - Corvel Explorer"));
        QCOMPARE(w.search->placeholderText(), QStringLiteral("Search ") + set_apart);

        // The address bar: the last crumb and its tool tip; the folder's entry
        // in the sub-folder menu of the crumb above it.
        const QList<QToolButton*> crumbs = crumb_buttons(w.crumbs);
        QVERIFY(!crumbs.isEmpty());
        QCOMPARE(test::as_drawn(crumbs.last()->text()), name);
        QVERIFY(!test::has_mnemonic(crumbs.last()->text()));
        QCOMPARE(test::as_tip(crumbs.last()->toolTip()), folder);
        ClickThroughMenu* menu = w.crumbs->_sibling_menu(parent);
        QCOMPARE(menu->actions().size(), 1);
        QCOMPARE(test::as_drawn(menu->actions().first()->text()), name);
        QVERIFY(!test::has_mnemonic(menu->actions().first()->text()));
        delete menu;

        // The sidebar row that follows the folder.
        QTreeWidgetItem* row = w.sidebar->tree()->currentItem();
        QVERIFY(row);
        QCOMPARE(row->text(0), name);
        QCOMPARE(test::as_tip(row->toolTip(0)), folder);

        // The tool tip of an item of the folder.
        FilePane* p = w.pane();
        QTRY_COMPARE(p->proxy->rowCount(p->details->rootIndex()), 1);
        const QModelIndex item = p->proxy->index(0, 0, p->details->rootIndex());
        QCOMPARE(test::as_tip(item.data(Qt::ToolTipRole).toString()), name + QLatin1Char('\n') + folder);

        // Status messages that name what was made.
        w._after_zip(folder + QLatin1Char('/') + name);
        QCOMPARE(w.statusBar()->currentMessage(), QStringLiteral("Made ") + set_apart);
        w._after_extract(folder + QLatin1Char('/') + name);
        QCOMPARE(w.statusBar()->currentMessage(), QStringLiteral("Extracted to ") + set_apart);

        // A message that names a path carries the name as it is (the boxes
        // show every text as plain text).
        test::FakeQuestions answers;
        w.navigate(folder + QStringLiteral("/missing ") + name);
        QCOMPARE(answers.of("warn").size(), 1);
        QCOMPARE(answers.asked.first().text, QStringLiteral("Cannot open:\n") + folder + QStringLiteral("/missing ") + name);
    }

    // The status bar's own labels never read markup.
    void status_labels_are_plain_text()
    {
        MainWindow w(test::home());
        QCOMPARE(w.status_left->textFormat(), Qt::PlainText);
        QCOMPARE(w.status_right->textFormat(), Qt::PlainText);
    }

    // The helpers on their own: the forms a widget needs.
    void shown_forms()
    {
        QCOMPARE(menu_text(QStringLiteral("a&b\tc")), QStringLiteral("a&&b c"));
        QCOMPARE(title_text(QStringLiteral("x[*] - y")), QStringLiteral("x[*][*] - y"));
        QCOMPARE(isolated(QStringLiteral("plain")), QStringLiteral("plain"));
        QCOMPARE(isolated(QStringLiteral("\u2067open")), FSI + QStringLiteral("\u2067open") + PDI + PDI);
        QCOMPARE(test::as_tip(plain_tip(QStringLiteral("<img src=x>\n  two  spaces"))),
                 QStringLiteral("<img src=x>\n  two  spaces"));
    }
};

CORVEL_TEST_MAIN(TestNames)
#include "test_names.moc"
