#include "pane/widgets.h"
#include "testkit.h"

#include <QApplication>
#include <QListWidget>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <QWindow>

using namespace corvel;

namespace {

// Counts the mouse presses, releases and context-menu events a widget gets.
class Counter : public QObject {
public:
    int presses = 0;
    int releases = 0;
    int menus = 0;
    bool eventFilter(QObject*, QEvent* e) override
    {
        switch (e->type()) {
        case QEvent::MouseButtonPress:
            ++presses;
            break;
        case QEvent::MouseButtonRelease:
            ++releases;
            break;
        case QEvent::ContextMenu:
            ++menus;
            break;
        default:
            break;
        }
        return false;
    }
};

// Lets every posted event run, so that a second replay would have arrived.
void drain()
{
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

// Sends a press or release through the window system to a window, as a real
// mouse does (to the popup's own window while a popup holds the grab).
// Unlike QTest's helpers it runs no events afterwards, so a press and its
// release can both arrive before the menu's replay.
void mouse_via_window(QWidget* widget, QEvent::Type type, Qt::MouseButton button, QPoint global)
{
    QWindow* win = widget->windowHandle();
    const Qt::MouseButtons held = type == QEvent::MouseButtonPress ? Qt::MouseButtons(button) : Qt::NoButton;
    static int timestamp = 100000;
    timestamp += 1000;
    qt_handleMouseEvent(win, win->mapFromGlobal(QPointF(global)), QPointF(global), held, button, type, Qt::NoModifier,
                        timestamp);
}

void press_via_window(QWidget* popup, Qt::MouseButton button, QPoint global)
{
    mouse_via_window(popup, QEvent::MouseButtonPress, button, global);
}

void release_via_window(QWidget* widget, Qt::MouseButton button, QPoint global)
{
    mouse_via_window(widget, QEvent::MouseButtonRelease, button, global);
}

}  // namespace

class TestClickThrough : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<QWidget> window;
    QListWidget* list = nullptr;
    Counter counter;

    QPoint item_global(int row) const
    {
        return list->viewport()->mapToGlobal(list->visualItemRect(list->item(row)).center());
    }

private Q_SLOTS:
    void init()
    {
        window = std::make_unique<QWidget>();
        window->setGeometry(50, 50, 300, 300);
        auto* layout = new QVBoxLayout(window.get());
        list = new QListWidget;
        layout->addWidget(list);
        for (const char* name : {"one.txt", "two.txt", "three.txt"})
            list->addItem(QString::fromLatin1(name));
        list->setContextMenuPolicy(Qt::CustomContextMenu);
        list->viewport()->installEventFilter(&counter);
        counter.presses = counter.releases = counter.menus = 0;
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        list->setCurrentRow(0);
    }
    void cleanup()
    {
        window.reset();
        drain();
    }

    void click_outside_is_delivered_once_data()
    {
        QTest::addColumn<int>("button");
        QTest::addColumn<bool>("held");  // released only after the replay ran
        QTest::newRow("left, quick") << int(Qt::LeftButton) << false;
        QTest::newRow("left, held") << int(Qt::LeftButton) << true;
        QTest::newRow("right, quick") << int(Qt::RightButton) << false;
        QTest::newRow("right, held") << int(Qt::RightButton) << true;
    }
    void click_outside_is_delivered_once()
    {
        QFETCH(int, button);
        QFETCH(bool, held);
        const auto mouse = Qt::MouseButton(button);
        QSignalSpy menus(list, &QWidget::customContextMenuRequested);
        ClickThroughMenu menu;
        menu.addAction(QStringLiteral("Open"));
        menu.popup(QPoint(500, 60));
        QVERIFY(QTest::qWaitForWindowExposed(&menu));
        QCOMPARE(QApplication::activePopupWidget(), &menu);

        const QPoint target = item_global(2);
        press_via_window(&menu, mouse, target);
        if (!held)
            release_via_window(&menu, mouse, target);
        QVERIFY(!menu.isVisible());
        // Where Qt replays the closing press itself (Linux, with a pointer
        // grab) it must not do so as well.
        QVERIFY(menu.testAttribute(Qt::WA_NoMouseReplay));
        QCOMPARE(counter.presses, 0);  // not before the event loop runs again
        QTRY_COMPARE(counter.presses, 1);
        if (held)  // the real release arrives where the mouse is
            release_via_window(window.get(), mouse, target);
        drain();
        QCOMPARE(counter.presses, 1);
        QCOMPARE(counter.releases, 1);
        // The same click selected the item under the mouse.
        QCOMPARE(list->currentRow(), 2);
        if (mouse == Qt::RightButton) {
            QCOMPARE(menus.size(), 1);
            QCOMPARE(menus[0][0].toPoint(), list->viewport()->mapFromGlobal(target));
        } else {
            QCOMPARE(menus.size(), 0);
        }
    }

    void click_outside_the_program_is_dropped()
    {
        ClickThroughMenu menu;
        menu.addAction(QStringLiteral("Open"));
        menu.popup(QPoint(500, 60));
        QVERIFY(QTest::qWaitForWindowExposed(&menu));
        const QPoint nowhere(900, 700);
        QVERIFY(!window->geometry().contains(nowhere));
        press_via_window(&menu, Qt::LeftButton, nowhere);
        release_via_window(&menu, Qt::LeftButton, nowhere);
        QVERIFY(!menu.isVisible());
        drain();
        QCOMPARE(counter.presses, 0);
        QCOMPARE(list->currentRow(), 0);
    }

    void click_inside_is_a_normal_menu_click()
    {
        ClickThroughMenu menu;
        QAction* open = menu.addAction(QStringLiteral("Open"));
        QSignalSpy triggered(open, &QAction::triggered);
        menu.popup(QPoint(500, 60));
        QVERIFY(QTest::qWaitForWindowExposed(&menu));
        const QPoint at = menu.actionGeometry(open).center();
        QTest::mouseClick(menu.windowHandle(), Qt::LeftButton, {}, at);
        QCOMPARE(triggered.size(), 1);
        QVERIFY(!menu.isVisible());
        drain();
        QCOMPARE(counter.presses, 0);
    }

    void click_outside_a_submenu_closes_only_the_submenu()
    {
        ClickThroughMenu menu;
        QAction* first = menu.addAction(QStringLiteral("First"));
        ClickThroughMenu* sub = menu.add_submenu(QStringLiteral("More"));
        QCOMPARE(sub->parent(), &menu);
        QCOMPARE(sub->title(), QStringLiteral("More"));
        QCOMPARE(menu.actions().last()->menu(), sub);
        sub->addAction(QStringLiteral("Inner"));
        QSignalSpy triggered(first, &QAction::triggered);

        menu.popup(QPoint(500, 60));
        QVERIFY(QTest::qWaitForWindowExposed(&menu));
        sub->popup(QPoint(700, 60));
        QVERIFY(QTest::qWaitForWindowExposed(sub));
        QCOMPARE(QApplication::activePopupWidget(), sub);

        // Outside both: the submenu closes, its parent stays open.
        const QPoint empty_spot(900, 700);
        press_via_window(sub, Qt::LeftButton, empty_spot);
        release_via_window(sub, Qt::LeftButton, empty_spot);
        drain();
        QVERIFY(!sub->isVisible());
        QVERIFY(menu.isVisible());

        // On an entry of the parent: the entry is chosen with that one click.
        sub->popup(QPoint(700, 60));
        QVERIFY(QTest::qWaitForWindowExposed(sub));
        const QPoint on_first = menu.mapToGlobal(menu.actionGeometry(first).center());
        press_via_window(sub, Qt::LeftButton, on_first);
        release_via_window(sub, Qt::LeftButton, on_first);
        drain();
        QCOMPARE(triggered.size(), 1);
        QVERIFY(!menu.isVisible());
    }
};

CORVEL_TEST_MAIN(TestClickThrough)
#include "test_clickthrough.moc"
