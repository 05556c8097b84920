/*
 * Tests the path bar in three parts. The first is `crumb_list`, which splits a path into crumbs,
 * each with a label and a target folder, and folds the front into "..." once a path passes six
 * crumbs. The second is the button row the bar builds from those crumbs, together with the
 * sub-folder menus its arrows open. The third is edit mode, which `start_edit` or a click on empty
 * space enters and which Return, Escape, lost focus or `set_path` leaves. The helpers read
 * `widget(0)` as the button strip and `widget(1)` as the line edit.
 */
#include "pane/breadcrumb.h"
#include "pane/widgets.h"
#include "system/services.h"
#include "system/words.h"
#include "testkit.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLayout>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <sys/stat.h>

using namespace corvel;

namespace {

// Collects only the tool buttons in the strip's layout, in layout order, so stretches and other
// items are skipped.
QList<QToolButton*> row_buttons(Breadcrumb& bar)
{
    QList<QToolButton*> buttons;
    QLayout* row = bar.widget(0)->layout();
    for (int i = 0; i < row->count(); ++i)
        if (auto* b = qobject_cast<QToolButton*>(row->itemAt(i)->widget()))
            buttons.append(b);
    return buttons;
}

QStringList row_texts(Breadcrumb& bar)
{
    QStringList texts;
    for (QToolButton* b : row_buttons(bar))
        texts.append(b->text());
    return texts;
}

QStringList action_texts(QMenu* menu)
{
    QStringList texts;
    for (QAction* a : menu->actions())
        texts.append(a->text());
    return texts;
}

QLineEdit* edit_of(Breadcrumb& bar)
{
    // Gives null if the second widget is not a line edit.
    return qobject_cast<QLineEdit*>(bar.widget(1));
}

// The text of the arrow button that follows each crumb.
const QString ARROW = QStringLiteral("\u203A");
// The first crumb: the platform's name for "/" (File System on Linux).
const QString ROOT = corvel::words().root_disk;

}  // namespace

class TestBreadcrumb : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void crumbs_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QStringList>("labels");
        QTest::addColumn<QStringList>("targets");
        QTest::newRow("root") << "/" << QStringList{ROOT} << QStringList{"/"};
        QTest::newRow("home") << "/Users/me" << QStringList{ROOT, "Users", "me"}
                              << QStringList{"/", "/Users", "/Users/me"};
        // Six crumbs are shown whole.
        QTest::newRow("six crumbs whole") << "/a/b/c/d/e" << QStringList{ROOT, "a", "b", "c", "d", "e"}
                                          << QStringList{"/", "/a", "/a/b", "/a/b/c", "/a/b/c/d", "/a/b/c/d/e"};
        // Seven crumbs fold the first two into "...", which points at the last folded folder, /a;
        // the row stays at six crumbs.
        QTest::newRow("seven crumbs") << "/a/b/c/d/e/f" << QStringList{"...", "b", "c", "d", "e", "f"}
                                      << QStringList{"/a", "/a/b", "/a/b/c", "/a/b/c/d", "/a/b/c/d/e", "/a/b/c/d/e/f"};
        // With eight, the folded crumbs are ROOT, a and b, so "..." points at /a/b.
        QTest::newRow("eight crumbs") << "/a/b/c/d/e/f/g" << QStringList{"...", "c", "d", "e", "f", "g"}
                                      << QStringList{"/a/b", "/a/b/c", "/a/b/c/d", "/a/b/c/d/e", "/a/b/c/d/e/f", "/a/b/c/d/e/f/g"};
        // Empty segments and a trailing slash add no crumbs.
        QTest::newRow("doubled slashes") << "//x//y/" << QStringList{ROOT, "x", "y"}
                                         << QStringList{"/", "/x", "/x/y"};
    }
    void crumbs()
    {
        QFETCH(QString, path);
        QFETCH(QStringList, labels);
        QFETCH(QStringList, targets);
        QStringList got_labels, got_targets;
        for (const Crumb& c : crumb_list(path)) {
            got_labels.append(c.label);
            got_targets.append(c.target);
        }
        QCOMPARE(got_labels, labels);
        QCOMPARE(got_targets, targets);

        // The bar shows each crumb followed by its arrow.
        Breadcrumb bar;
        bar.set_path(path);
        QStringList expected;
        for (const QString& l : labels)
            expected << l << ARROW;
        QCOMPARE(row_texts(bar), expected);
    }

    void crumb_click_asks_for_its_folder_and_rebuild_frees_old_buttons()
    {
        Breadcrumb bar;
        QSignalSpy nav(&bar, &Breadcrumb::navigate);
        bar.set_path(QStringLiteral("/a/b/c/d/e/f"));
        QList<QToolButton*> buttons = row_buttons(bar);
        // Six crumbs, each with its arrow, make 12 buttons; index 1 is the first arrow and index 4
        // is "c".
        QCOMPARE(buttons.size(), 12);
        QCOMPARE(buttons[1]->width(), 14);
        QCOMPARE(buttons[1]->popupMode(), QToolButton::InstantPopup);
        QVERIFY(buttons[0]->autoRaise());
        buttons[0]->click();  // "..."
        buttons[4]->click();  // "c"
        QCOMPARE(nav.size(), 2);
        QCOMPARE(nav[0][0].toString(), QStringLiteral("/a"));
        QCOMPARE(nav[1][0].toString(), QStringLiteral("/a/b/c"));

        // Held by QPointer so that the old button's deletion can be seen; QTRY_VERIFY waits, since
        // it need not happen at once.
        QPointer<QToolButton> old = buttons[0];
        bar.set_path(QStringLiteral("/"));
        QCOMPARE(row_texts(bar), (QStringList{ROOT, ARROW}));
        QTRY_VERIFY(old.isNull());
        // Only the root crumb and its arrow remain as children of the bar.
        QCOMPARE(bar.findChildren<QToolButton*>().size(), 2);
    }

    void sub_folders()
    {
        const QString root = test::sandbox_root() + QStringLiteral("/subs");
        QDir().mkpath(root + QStringLiteral("/Zeta"));
        QDir().mkpath(root + QStringLiteral("/alpha"));
        QDir().mkpath(root + QStringLiteral("/.hidden"));
        QDir().mkpath(root + QStringLiteral("/Beta/inner"));
        QDir().mkpath(root + QStringLiteral("/Videos"));
        QDir().mkpath(root + QStringLiteral("/big20k"));
        test::write_file(root + QStringLiteral("/file.txt"));
        // A link to a folder is listed, but the link to a file, the broken link, the pipe, the
        // plain file and the hidden folder are not; Beta's own sub folder "inner" is not listed
        // here either.
        QFile::link(root + QStringLiteral("/Beta"), root + QStringLiteral("/linked"));
        QFile::link(root + QStringLiteral("/file.txt"), root + QStringLiteral("/filelink"));
        QFile::link(root + QStringLiteral("/gone"), root + QStringLiteral("/broken"));
        QVERIFY(::mkfifo(QFile::encodeName(root + QStringLiteral("/pipe")).constData(), 0600) == 0);
        // As the list sorts names: letter case ignored.
        const QStringList in_order{"alpha", "Beta", "big20k", "linked", "Videos", "Zeta"};
        QCOMPARE(sub_folder_names(root), in_order);

        Breadcrumb bar;
        QSignalSpy nav(&bar, &Breadcrumb::navigate);
        // The caller owns the menu that is returned, and unique_ptr deletes it.
        std::unique_ptr<QMenu> menu(bar._sibling_menu(root));
        QVERIFY(qobject_cast<ClickThroughMenu*>(menu.get()));
        QCOMPARE(action_texts(menu.get()), in_order);
        menu->actions().at(0)->trigger();
        QCOMPARE(nav.size(), 1);
        QCOMPARE(nav[0][0].toString(), root + QStringLiteral("/alpha"));

        // From the root folder the path has no doubled slash.
        std::unique_ptr<QMenu> top(bar._sibling_menu(QStringLiteral("/")));
        QVERIFY(!top->actions().isEmpty());
        top->actions().first()->trigger();
        QVERIFY(!nav.last()[0].toString().startsWith(QStringLiteral("//")));
    }

    void many_sub_folders_show_first_sixty()
    {
        const QString root = test::sandbox_root() + QStringLiteral("/many");
        // Every other name in capitals: the first sixty in the list's order.
        for (int i = 0; i < 75; ++i)
            QVERIFY(QDir().mkpath(root + (i % 2 ? QStringLiteral("/D%1") : QStringLiteral("/d%1")).arg(i, 3, 10, QLatin1Char('0'))));
        const QStringList names = sub_folder_names(root);
        QCOMPARE(names.size(), 60);
        QCOMPARE(names.first(), QStringLiteral("d000"));
        QCOMPARE(names.at(1), QStringLiteral("D001"));
        QCOMPARE(names.last(), QStringLiteral("D059"));
    }

    void no_sub_folders_data()
    {
        QTest::addColumn<QString>("folder");
        const QString root = test::sandbox_root();
        // Each row gives a single disabled placeholder: a folder with only a file and a dot
        // folder, a missing path, and a file.
        QDir().mkpath(root + QStringLiteral("/only-files/.dotdir"));
        test::write_file(root + QStringLiteral("/only-files/a.txt"));
        QTest::newRow("only files and dot folders") << root + QStringLiteral("/only-files");
        QTest::newRow("missing") << root + QStringLiteral("/missing");
        QTest::newRow("a file") << root + QStringLiteral("/only-files/a.txt");
    }
    void no_sub_folders()
    {
        QFETCH(QString, folder);
        Breadcrumb bar;
        std::unique_ptr<QMenu> menu(bar._sibling_menu(folder));
        QCOMPARE(action_texts(menu.get()), QStringList{"(no sub folders)"});
        QVERIFY(!menu->actions().first()->isEnabled());
    }

    void arrow_opens_the_menu_of_its_crumb()
    {
        const QString root = test::sandbox_root() + QStringLiteral("/arrow");
        QDir().mkpath(root + QStringLiteral("/one"));
        QDir().mkpath(root + QStringLiteral("/two"));
        Breadcrumb bar;
        bar.resize(600, 26);
        bar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&bar));
        bar.set_path(root);
        QSignalSpy nav(&bar, &Breadcrumb::navigate);
        QStringList seen;
        // Runs once the arrow's instant popup has opened inside `click()`: it reads the menu,
        // triggers "two" and hides it so that `click()` returns.
        QTimer::singleShot(0, this, [&seen] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu)
                return;
            seen = action_texts(menu);
            menu->actions().at(1)->trigger();
            menu->hide();
        });
        // The last button is the arrow of the last crumb, and its menu lists that folder's sub
        // folders.
        row_buttons(bar).last()->click();  // the last crumb's arrow
        QCOMPARE(seen, (QStringList{"one", "two"}));
        QCOMPARE(nav.size(), 1);
        QCOMPARE(nav[0][0].toString(), root + QStringLiteral("/two"));
    }

    void typed_path_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("expected");  // empty: nothing is asked for
        const QString home = HOME();
        const QString cwd = QDir::currentPath();
        QTest::newRow("home documents") << "~/Documents" << home + "/Documents";
        QTest::newRow("tilde alone") << "~" << home;
        // Blanks are trimmed, "." and ".." are resolved, and the trailing slash is dropped.
        QTest::newRow("blanks and dots") << "  /tmp/x/../y/./  " << "/tmp/y";
        QTest::newRow("relative to working folder") << "rel/dir" << cwd + "/rel/dir";
        QTest::newRow("other user") << "~root/x" << "/root/x";
        // An unknown user name is not expanded, so the text is taken as relative to the working
        // folder.
        QTest::newRow("unknown user left as typed") << "~no_such_user_zz/x" << cwd + "/~no_such_user_zz/x";
        // A tilde is expanded only at the start.
        QTest::newRow("tilde inside") << "/a/~/b" << "/a/~/b";
        // Blank or empty input emits no navigate but still leaves edit mode.
        QTest::newRow("blanks only") << "    " << "";
        QTest::newRow("empty") << "" << "";
    }
    void typed_path()
    {
        QFETCH(QString, typed);
        QFETCH(QString, expected);
        Breadcrumb bar;
        bar.set_path(QStringLiteral("/start"));
        QSignalSpy nav(&bar, &Breadcrumb::navigate);
        bar.start_edit();
        QVERIFY(bar.editing());
        QLineEdit* edit = edit_of(bar);
        QCOMPARE(edit->text(), QStringLiteral("/start"));
        edit->clear();
        QTest::keyClicks(edit, typed);
        QTest::keyClick(edit, Qt::Key_Return);
        QVERIFY(!bar.editing());
        if (expected.isEmpty()) {
            QCOMPARE(nav.size(), 0);
        } else {
            QCOMPARE(nav.size(), 1);
            QCOMPARE(nav[0][0].toString(), expected);
        }
        // The typed text is not kept.
        bar.start_edit();
        QCOMPARE(edit->text(), QStringLiteral("/start"));
    }

    void escape_leaves_edit_mode_without_asking()
    {
        Breadcrumb bar;
        bar.set_path(QStringLiteral("/usr"));
        QSignalSpy nav(&bar, &Breadcrumb::navigate);
        bar.start_edit();
        QLineEdit* edit = edit_of(bar);
        // `start_edit` selects the whole path, so typing replaces it.
        QCOMPARE(edit->selectedText(), QStringLiteral("/usr"));
        QTest::keyClicks(edit, QStringLiteral("/etc"));
        QTest::keyClick(edit, Qt::Key_Escape);
        QVERIFY(!bar.editing());
        QCOMPARE(nav.size(), 0);
        bar.start_edit();
        QCOMPARE(edit->text(), QStringLiteral("/usr"));
    }

    void click_on_empty_space_starts_editing_and_set_path_ends_it()
    {
        Breadcrumb bar;
        bar.resize(600, 26);
        bar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&bar));
        bar.set_path(QStringLiteral("/usr/share"));
        QWidget* strip = bar.widget(0);
        // A press on a crumb button does not start editing.
        QToolButton* first = row_buttons(bar).first();
        QTest::mouseClick(first, Qt::LeftButton);
        QVERIFY(!bar.editing());
        // A click 5 pixels from the strip's right edge lands past the crumbs, on empty space.
        QTest::mouseClick(strip, Qt::LeftButton, {}, QPoint(strip->width() - 5, strip->height() / 2));
        QVERIFY(bar.editing());
        QCOMPARE(edit_of(bar)->text(), QStringLiteral("/usr/share"));
        bar.set_path(QStringLiteral("/usr"));
        QVERIFY(!bar.editing());
        QCOMPARE(row_texts(bar), (QStringList{ROOT, ARROW, "usr", ARROW}));
    }

    void losing_focus_leaves_edit_mode_data()
    {
        QTest::addColumn<bool>("typed");
        QTest::newRow("untouched") << false;
        QTest::newRow("typed") << true;
    }
    void losing_focus_leaves_edit_mode()
    {
        QFETCH(bool, typed);
        // The bar shares a window with another line edit so that focus can move away; losing focus
        // leaves edit mode without a navigate, whether or not anything was typed.
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        auto* bar = new Breadcrumb;
        auto* other = new QLineEdit;
        layout->addWidget(bar);
        layout->addWidget(other);
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        bar->set_path(QStringLiteral("/usr"));
        QSignalSpy nav(bar, &Breadcrumb::navigate);
        bar->start_edit();
        QTRY_VERIFY(edit_of(*bar)->hasFocus());
        if (typed)
            QTest::keyClicks(edit_of(*bar), QStringLiteral("/x"));
        other->setFocus();
        QTRY_VERIFY(other->hasFocus());
        QVERIFY(!bar->editing());
        QCOMPARE(nav.size(), 0);
    }

    void geometry()
    {
        Breadcrumb bar;
        // A fixed height of 26 with horizontal stretch; the strip has tight margins and no spacing
        // between buttons.
        QCOMPARE(bar.height(), 26);
        QCOMPARE(bar.sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
        QCOMPARE(bar.sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
        QCOMPARE(bar.widget(0)->layout()->contentsMargins(), QMargins(4, 1, 4, 1));
        QCOMPARE(bar.widget(0)->layout()->spacing(), 0);
    }
};

CORVEL_TEST_MAIN(TestBreadcrumb)
#include "test_breadcrumb.moc"
