// Small widgets shared by the panes and the window.
#pragma once

#include <QMenu>
#include <QPoint>

namespace corvel {

// A popup menu that does not swallow the click that closes it: a press
// outside the menu closes this menu (a parent menu stays open) and the same
// click is then carried out on whatever lies under the mouse, so the user
// does not have to click twice. Used for every context menu and for the
// address bar's sub-folder menus.
class ClickThroughMenu : public QMenu {
    Q_OBJECT
public:
    explicit ClickThroughMenu(QWidget* parent = nullptr);
    ClickThroughMenu(const QString& title, QWidget* parent = nullptr);

    // A new ClickThroughMenu, child of this one, added as its submenu.
    ClickThroughMenu* add_submenu(const QString& title);

protected:
    void mousePressEvent(QMouseEvent* event) override;
};

// Replays a click at a point of the screen on the application's widget
// there: press and release (and, for the right button, a context-menu
// event). Nothing happens when no widget of the program is there.
void _forward_click(const QPoint& global_pos, Qt::MouseButton button, Qt::KeyboardModifiers modifiers);

}  // namespace corvel
