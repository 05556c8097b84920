// The plain keys of the file lists. The window filters the key presses of the
// four views of every pane; the rules below are tried in order, the first
// that fits handles the key and the view never sees it. Keys that fit no rule
// go on to the view.
#include "app/mainwindow.h"

#include "pane/views.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>

#include <array>

namespace corvel {

namespace {

struct KeyRule {
    // Whether the rule is about this key with these modifiers (the keypad
    // flag already taken away).
    bool (*fits)(int key, Qt::KeyboardModifiers mods);
    // Whether it applies to the pane as it is now; none means always.
    bool (*applies)(const FilePane& pane);
    void (*run)(MainWindow& window, FilePane& pane, Qt::KeyboardModifiers mods);
};

bool is_return(int key) { return key == Qt::Key_Return || key == Qt::Key_Enter; }

bool shows_results(const FilePane& pane) { return pane.in_results; }

bool shows_folder(const FilePane& pane) { return !pane.in_results; }

const std::array<KeyRule, 7>& key_rules()
{
    static const std::array<KeyRule, 7> rules{{
        // Esc in the search results: clearing the box ends them.
        {[](int key, Qt::KeyboardModifiers) { return key == Qt::Key_Escape; }, shows_results,
         [](MainWindow& w, FilePane&, Qt::KeyboardModifiers) {
             if (w.search)
                 w.search->clear();
         }},
        // Return in the search results: a folder opens in the pane, a file is opened.
        {[](int key, Qt::KeyboardModifiers mods) { return is_return(key) && mods == Qt::NoModifier; },
         shows_results, [](MainWindow&, FilePane& p, Qt::KeyboardModifiers) { p.open_current(); }},
        // Return in a folder: a folder is entered, a file is opened.
        {[](int key, Qt::KeyboardModifiers mods) { return is_return(key) && mods == Qt::NoModifier; },
         shows_folder, [](MainWindow&, FilePane& p, Qt::KeyboardModifiers) { p.open_current(); }},
        // Delete, and Ctrl+Backspace (Command+Backspace on a Mac): to the
        // Trash at once; with Shift for good, after one question.
        {[](int key, Qt::KeyboardModifiers mods) {
             return key == Qt::Key_Delete || (key == Qt::Key_Backspace && mods.testFlag(Qt::ControlModifier));
         },
         nullptr,
         [](MainWindow& w, FilePane&, Qt::KeyboardModifiers mods) {
             w.delete_selection(mods.testFlag(Qt::ShiftModifier));
         }},
        // F2, with any modifier keys: the name editor in the list, or the
        // dialog where the list has none.
        {[](int key, Qt::KeyboardModifiers) { return key == Qt::Key_F2; }, nullptr,
         [](MainWindow& w, FilePane&, Qt::KeyboardModifiers) { w.rename_selection(); }},
        // Backspace in the search results does nothing: there is no level up.
        {[](int key, Qt::KeyboardModifiers mods) { return key == Qt::Key_Backspace && mods == Qt::NoModifier; },
         shows_results, [](MainWindow&, FilePane&, Qt::KeyboardModifiers) {}},
        {[](int key, Qt::KeyboardModifiers mods) { return key == Qt::Key_Backspace && mods == Qt::NoModifier; },
         shows_folder, [](MainWindow& w, FilePane&, Qt::KeyboardModifiers) { w.go_up(); }},
    }};
    return rules;
}

}  // namespace

bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress)
        return QMainWindow::eventFilter(watched, event);
    // Only the views of the current pane, and only while the view is on
    // show: a key that reaches a tab behind, a closed window or a view the
    // pane has put away does nothing here.
    FilePane* p = pane();
    auto* view = qobject_cast<QWidget*>(watched);
    if (!p || !view || !view->isVisible()
        || (view != p->details && view != p->icons && view != p->results && view != p->results_icons))
        return QMainWindow::eventFilter(watched, event);

    // A key the name editor inside the list did not take comes up to the
    // list: it is the editor's (Return there ends the edit and must not
    // also open the item being renamed).
    if (QWidget* focus = QApplication::focusWidget(); focus && focus != view && view->isAncestorOf(focus))
        return QMainWindow::eventFilter(watched, event);

    const auto* key = static_cast<QKeyEvent*>(event);
    // The keypad flag comes with Enter and is not a modifier the user holds.
    const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
    for (const KeyRule& rule : key_rules()) {
        if (!rule.fits(key->key(), mods) || (rule.applies && !rule.applies(*p)))
            continue;
        rule.run(*this, *p, mods);
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

}  // namespace corvel
