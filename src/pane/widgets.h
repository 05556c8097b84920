// Small widgets shared by the panes and the window.
#pragma once

#include <QMenu>
#include <QPoint>
#include <QString>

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

// ---- Names shown as they are
//
// File names hold whatever their makers chose. Every widget that shows one
// goes through these, so that no name is read as markup, a mnemonic, a title
// marker or a direction change of the text around it.

// A name as the text of a menu entry, tab or button: "&" stays an ampersand
// instead of marking a mnemonic, and a tab does not split off a menu's
// shortcut column (it shows as a blank).
QString menu_text(const QString& name);

// A tool tip showing `text` as it is. A tool tip takes text that looks like
// markup for rich text (and would load an image a name points to): this is
// always rich text with everything escaped, line breaks and blanks kept.
QString plain_tip(const QString& text);

// A window title shown as it is: "[*]" in it is not the modified marker.
QString title_text(const QString& title);

// A name isolated for the bidirectional text algorithm when it holds
// direction marks or overrides, so that they cannot turn around the text
// placed after it ("{name} - Corvel Explorer"). Other names come back as
// they are.
QString isolated(const QString& name);


// Replays a click at a point of the screen on the application's widget
// there: press and release (and, for the right button, a context-menu
// event). Nothing happens when no widget of the program is there.
void _forward_click(const QPoint& global_pos, Qt::MouseButton button, Qt::KeyboardModifiers modifiers);

}  // namespace corvel
