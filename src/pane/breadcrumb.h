// The address bar: the current folder as a row of clickable path parts, each
// followed by an arrow that opens a menu of that part's sub folders; a click
// on empty space in the row turns it into a text box for typing a path. The
// bar only asks for navigation; the window decides and calls set_path.
#pragma once

#include <QFrame>
#include <QList>
#include <QStackedWidget>
#include <QString>
#include <QStringList>

class QHBoxLayout;
class QLineEdit;
class QToolButton;

namespace corvel {

class ClickThroughMenu;

// One path part of the bar: its text and the folder it leads to.
struct Crumb {
    QString label;
    QString target;
    friend bool operator==(const Crumb&, const Crumb&) = default;
};

// At most this many crumbs are shown; longer paths start with "...".
inline constexpr int MAX_CRUMBS = 6;
// At most this many entries in a sub-folder menu.
inline constexpr int MAX_SUB_FOLDERS = 60;

// The crumbs for a path: the disk's name for "/" ("Macintosh HD" on macOS,
// "File System" on Linux), or "Trash" for the Trash folder, then one per
// part; paths
// deeper than MAX_CRUMBS start with "..." leading just above the first shown.
QList<Crumb> crumb_list(const QString& path);

// The names of the folders directly inside `folder` (links to folders count),
// without dot names, in the list's order of names (letter case ignored), at
// most MAX_SUB_FOLDERS. Empty when the folder cannot be listed.
QStringList sub_folder_names(const QString& folder);

// A leading "~" or "~/" becomes the home folder, "~name" that user's home
// folder; an unknown user leaves the text as it is.
QString expand_tilde(const QString& text);

namespace detail {

// The crumb row. A press where it has no child widget asks for edit mode.
class CrumbStrip : public QFrame {
    Q_OBJECT
public:
    explicit CrumbStrip(QWidget* parent = nullptr);

Q_SIGNALS:
    void edit_requested();

protected:
    void mousePressEvent(QMouseEvent* event) override;
};

}  // namespace detail

class Breadcrumb : public QStackedWidget {
    Q_OBJECT
public:
    explicit Breadcrumb(QWidget* parent = nullptr);

    void set_path(const QString& path);
    QString path() const { return _path; }
    void start_edit();
    void stop_edit();
    bool editing() const { return currentIndex() == 1; }

    // The sub-folder menu of `folder`, with this bar as parent; choosing an
    // entry emits navigate. The caller shows it.
    ClickThroughMenu* _sibling_menu(const QString& folder);

Q_SIGNALS:
    void navigate(const QString& path);
    // The user ended typing with Return or Escape: the keys go back to the
    // file list.
    void edit_done();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void _rebuild();
    void _show_siblings(const QString& folder, QToolButton* anchor);
    void _commit_edit();

    detail::CrumbStrip* _strip;
    QHBoxLayout* _row;
    QLineEdit* _edit;
    QString _path;
};

}  // namespace corvel
