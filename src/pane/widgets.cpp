#include "pane/widgets.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QTimer>

namespace corvel {

ClickThroughMenu::ClickThroughMenu(QWidget* parent)
    : QMenu(parent)
{
}

ClickThroughMenu::ClickThroughMenu(const QString& title, QWidget* parent)
    : QMenu(title, parent)
{
}

ClickThroughMenu* ClickThroughMenu::add_submenu(const QString& title)
{
    auto* sub = new ClickThroughMenu(title, this);
    addMenu(sub);
    return sub;
}

void ClickThroughMenu::mousePressEvent(QMouseEvent* event)
{
    if (rect().contains(event->position().toPoint())) {
        QMenu::mousePressEvent(event);
        return;
    }
    const QPoint global_pos = event->globalPosition().toPoint();
    const Qt::MouseButton button = event->button();
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    // Qt on some platforms replays the closing press by itself; this menu
    // does it on every platform, so Qt's own replay must stay off or the
    // click would arrive twice.
    setAttribute(Qt::WA_NoMouseReplay);
    close();
    event->accept();
    // Once the menu is gone (and a modal exec() has returned), replay the
    // click. The application is the context: the menu may be freed by then.
    QTimer::singleShot(0, qApp, [global_pos, button, modifiers] {
        _forward_click(global_pos, button, modifiers);
    });
}

void _forward_click(const QPoint& global_pos, Qt::MouseButton button, Qt::KeyboardModifiers modifiers)
{
    QPointer<QWidget> target = QApplication::widgetAt(global_pos);
    if (!target)
        return;
    const QPointF local = target->mapFromGlobal(QPointF(global_pos));
    QMouseEvent press(QEvent::MouseButtonPress, local, QPointF(global_pos), button, button, modifiers);
    QCoreApplication::sendEvent(target, &press);
    // The real release, whenever it comes, finds no widget that saw the press
    // through the window system and is dropped, so the click counts once.
    if (target) {
        QMouseEvent release(QEvent::MouseButtonRelease, local, QPointF(global_pos), button, Qt::NoButton, modifiers);
        QCoreApplication::sendEvent(target, &release);
    }
    if (target && button == Qt::RightButton) {
        QContextMenuEvent menu_event(QContextMenuEvent::Mouse, local.toPoint(), global_pos, modifiers);
        QCoreApplication::sendEvent(target, &menu_event);
    }
}

}  // namespace corvel
