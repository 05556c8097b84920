// The plain keys of the file lists. The window filters the key presses of the
// four views of every pane; keys it does not handle go on to the view.
#include "app/mainwindow.h"

#include "pane/views.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>

namespace corvel {

bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress)
        return QMainWindow::eventFilter(watched, event);
    FilePane* p = pane();
    auto* view = qobject_cast<QWidget*>(watched);
    if (!p || !p->isAncestorOf(view))
        return QMainWindow::eventFilter(watched, event);
    // A key that an open name editor passed on (its Return, say) is the
    // editor's, not the list's.
    if (QWidget* focus = QApplication::focusWidget(); focus && focus != view && view->isAncestorOf(focus))
        return QMainWindow::eventFilter(watched, event);

    const auto* key = static_cast<QKeyEvent*>(event);
    // The keypad flag comes with Enter and is not a modifier the user holds.
    const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
    switch (key->key()) {
    case Qt::Key_Escape:
        if (p->in_results && search) {
            search->clear();
            return true;
        }
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (mods == Qt::NoModifier) {
            // A folder is entered (without a Back entry), a file is opened;
            // in the search results the current row is activated.
            p->open_current();
            return true;
        }
        break;
    case Qt::Key_Delete:
        // To the Trash at once; with Shift for good, after one question.
        delete_selection(mods.testFlag(Qt::ShiftModifier));
        return true;
    case Qt::Key_F2:
        // With any modifier keys.
        rename_selection();
        return true;
    case Qt::Key_Backspace:
        if (mods.testFlag(Qt::ControlModifier)) {
            delete_selection(mods.testFlag(Qt::ShiftModifier));
            return true;
        }
        if (mods == Qt::NoModifier) {
            if (!p->in_results)
                go_up();
            return true;
        }
        break;
    default:
        break;
    }
    return QMainWindow::eventFilter(watched, event);
}

}  // namespace corvel
