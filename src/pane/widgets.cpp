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

QString menu_text(const QString& name)
{
    QString text = name;
    text.replace(QLatin1Char('&'), QLatin1String("&&"));
    text.replace(QLatin1Char('\t'), QLatin1Char(' '));
    return text;
}

QString plain_tip(const QString& text)
{
    if (text.isEmpty())
        return text;
    return QStringLiteral("<p style=\"white-space:pre\">") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

QString title_text(const QString& title)
{
    QString text = title;
    // A doubled marker is shown once; a single one would be taken away.
    text.replace(QLatin1String("[*]"), QLatin1String("[*][*]"));
    return text;
}

QString isolated(const QString& name)
{
    bool directed = false;
    int open = 0;   // isolates the name starts and does not close
    int stray = 0;  // isolate ends without a start in the name
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        if (u == 0x200E || u == 0x200F || u == 0x061C || (u >= 0x202A && u <= 0x202E))
            directed = true;
        if (u >= 0x2066 && u <= 0x2068) {
            directed = true;
            ++open;
        } else if (u == 0x2069) {
            directed = true;
            if (open > 0)
                --open;
            else
                ++stray;
        }
    }
    if (!directed)
        return name;
    // First strong isolate ... pop directional isolate, with one more of
    // each for every isolate the name leaves unbalanced; the closing one
    // also ends every embedding and override the name opened.
    return QString(stray + 1, QChar(0x2068)) + name + QString(open + 1, QChar(0x2069));
}

}  // namespace corvel
