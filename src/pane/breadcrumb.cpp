/*
 * Builds the address bar from four pieces: crumb_list turns a path into labelled targets, _rebuild
 * makes a button and an arrow for each crumb, and each arrow opens a menu filled by
 * sub_folder_names. The bar is a stack of two pages, with the strip at index 0 and the line edit
 * at index 1. set_path rebuilds the strip and shows it again, start_edit switches to the edit, and
 * Return or Escape leave it. Crumb clicks, menu entries and committed text only emit navigate;
 * _path changes only through set_path.
 */
#include "pane/breadcrumb.h"

#include "pane/filter_proxy.h"
#include "pane/widgets.h"
#include "system/folder_listing.h"
#include "system/paths.h"
#include "system/services.h"
#include "system/words.h"

#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLayoutItem>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QToolButton>

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace corvel {

namespace {

const QString ARROW = QStringLiteral("\u203A");

// The home folder of the named user, or no value when there is no such user.
std::optional<QString> home_of(const QString& user)
{
    // sysconf may answer -1 when the system states no size; the buffer then starts at 16384 bytes.
    long buf_size = sysconf(_SC_GETPW_R_SIZE_MAX);
    if (buf_size <= 0)
        buf_size = 16384;
    std::vector<char> buf(static_cast<size_t>(buf_size));
    struct passwd pw;
    struct passwd* found = nullptr;
    const QByteArray name = user.toUtf8();
    // ERANGE means the buffer was too small, so it doubles (16384, 32768, …) and stops growing
    // once it reaches 1 MiB; any other failure, or no such user, leaves found null.
    while (getpwnam_r(name.constData(), &pw, buf.data(), buf.size(), &found) == ERANGE && buf.size() < (1u << 20))
        buf.resize(buf.size() * 2);
    if (!found || !found->pw_dir)
        return std::nullopt;
    return QFile::decodeName(found->pw_dir);
}

}  // namespace

// "/a/b" gives the root crumb "/", then ("a", "/a") and ("b", "/a/b"). Under the Trash, "TRASH/x"
// gives ("Trash", TRASH) and then ("x", TRASH + "/x"), because only the remainder after the Trash
// path is split.
QList<Crumb> crumb_list(const QString& path)
{
    QList<Crumb> crumbs{{words().root_disk, QStringLiteral("/")}};
    QString so_far;
    QString rest = path;
    // The Trash starts its own row: "Trash", then what lies below it.
    const QString& trash = TRASH();
    if (path == trash || path.startsWith(trash + QLatin1Char('/'))) {
        crumbs = {{QStringLiteral("Trash"), trash}};
        so_far = trash;
        rest = path.mid(trash.size());
    }
    for (const QString& part : rest.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        so_far += QLatin1Char('/') + part;
        crumbs.append({part, so_far});
    }
    // With 8 crumbs (indices 0 to 7), keep is 5, so crumbs 3 to 7 stay and "..." targets crumb 2,
    // the folder just above the first shown; the result has exactly MAX_CRUMBS entries.
    if (crumbs.size() > MAX_CRUMBS) {
        const int keep = MAX_CRUMBS - 1;
        const Crumb up{QStringLiteral("..."), crumbs.at(crumbs.size() - MAX_CRUMBS).target};
        crumbs = crumbs.mid(crumbs.size() - keep);
        crumbs.prepend(up);
    }
    return crumbs;
}

QStringList sub_folder_names(const QString& folder)
{
    // Names only: the listing must stay quick in folders of many thousands of
    // entries, so no details beyond the entry's kind are read.
    QDir dir(folder);
    // Hidden is asked for so that entries are dropped only by the dot-name rule below; NoSort
    // leaves the ordering to listing_order.
    QStringList names = dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::NoSort);
    names.erase(std::remove_if(names.begin(), names.end(),
                               [](const QString& n) { return n.startsWith(QLatin1Char('.')); }),
                names.end());
    // In the order the list shows them: letter case ignored.
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) { return listing_order(a, b) < 0; });
    // The cut comes after sorting, so the menu keeps the first 60 names in shown order.
    if (names.size() > MAX_SUB_FOLDERS)
        names.resize(MAX_SUB_FOLDERS);
    return names;
}

// "~" and "~/x" have an empty user and become HOME() and HOME() + "/x"; "~name/x" looks up name
// and keeps "/x"; text without a leading "~" is returned unchanged.
QString expand_tilde(const QString& text)
{
    if (!text.startsWith(QLatin1Char('~')))
        return text;
    const qsizetype slash = text.indexOf(QLatin1Char('/'));
    const QString user = text.mid(1, slash < 0 ? -1 : slash - 1);
    const QString rest = slash < 0 ? QString() : text.mid(slash);
    if (user.isEmpty())
        return HOME() + rest;
    if (const auto home = home_of(user))
        return *home + rest;
    return text;
}

namespace detail {

CrumbStrip::CrumbStrip(QWidget* parent)
    : QFrame(parent)
{
    setFrameShape(QFrame::StyledPanel);
}

void CrumbStrip::mousePressEvent(QMouseEvent* event)
{
    // No child at the press point means the press hit margins or the trailing stretch, not a crumb
    // or arrow.
    if (!childAt(event->position().toPoint()))
        Q_EMIT edit_requested();
    QFrame::mousePressEvent(event);
}

}  // namespace detail

// The page order matters: editing() and keyPressEvent treat index 1 as the line edit.
Breadcrumb::Breadcrumb(QWidget* parent)
    : QStackedWidget(parent)
    , _strip(new detail::CrumbStrip(this))
    , _row(new QHBoxLayout(_strip))
    , _edit(new QLineEdit(this))
{
    _row->setContentsMargins(4, 1, 4, 1);
    _row->setSpacing(0);
    addWidget(_strip);
    addWidget(_edit);
    setCurrentIndex(0);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(26);

    connect(_strip, &detail::CrumbStrip::edit_requested, this, &Breadcrumb::start_edit);
    connect(_edit, &QLineEdit::returnPressed, this, &Breadcrumb::_commit_edit);
    // editingFinished also fires when the edit loses focus, so leaving it any way returns to the
    // strip without navigating.
    connect(_edit, &QLineEdit::editingFinished, this, &Breadcrumb::stop_edit);
}

void Breadcrumb::set_path(const QString& path)
{
    _path = path;
    _edit->setText(path);
    _rebuild();
    stop_edit();
}

void Breadcrumb::start_edit()
{
    // The edit is refilled from _path each time, so text left from an abandoned edit is discarded.
    _edit->setText(_path);
    setCurrentIndex(1);
    _edit->setFocus(Qt::OtherFocusReason);
    _edit->selectAll();
}

void Breadcrumb::stop_edit()
{
    setCurrentIndex(0);
}

void Breadcrumb::keyPressEvent(QKeyEvent* event)
{
    // Escape is taken only while the edit page shows; it leaves without navigating but still emits
    // edit_done.
    if (event->key() == Qt::Key_Escape && currentIndex() == 1) {
        stop_edit();
        event->accept();
        Q_EMIT edit_done();
        return;
    }
    QStackedWidget::keyPressEvent(event);
}

void Breadcrumb::_rebuild()
{
    // The rebuild often runs from inside a crumb button's click or an arrow's
    // menu, so the old buttons are only hidden now and freed later.
    while (QLayoutItem* item = _row->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    // An empty path leaves the strip with no buttons.
    if (_path.isEmpty())
        return;
    for (const Crumb& crumb : crumb_list(_path)) {
        auto* button = new QToolButton(_strip);
        button->setText(menu_text(crumb.label));
        button->setAutoRaise(true);
        button->setCursor(Qt::PointingHandCursor);
        button->setToolTip(plain_tip(crumb.target));
        // The target is copied into each lambda, because the crumb list is a temporary that is
        // gone by the time a button is clicked.
        const QString target = crumb.target;
        connect(button, &QToolButton::clicked, this, [this, target] { Q_EMIT navigate(target); });
        _row->addWidget(button);

        auto* arrow = new QToolButton(_strip);
        arrow->setText(ARROW);
        arrow->setAutoRaise(true);
        arrow->setFixedWidth(14);
        arrow->setPopupMode(QToolButton::InstantPopup);
        connect(arrow, &QToolButton::clicked, this, [this, target, arrow] { _show_siblings(target, arrow); });
        _row->addWidget(arrow);
    }
    // The stretch keeps the buttons at the left and leaves the empty space that CrumbStrip turns
    // into an edit request.
    _row->addStretch(1);
}

ClickThroughMenu* Breadcrumb::_sibling_menu(const QString& folder)
{
    auto* menu = new ClickThroughMenu(this);
    const QStringList names = sub_folder_names(folder);
    // The prefix avoids a double slash: for "/" an entry "a" leads to "/a", not "//a".
    const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    for (const QString& name : names) {
        QAction* action = menu->addAction(menu_text(name));
        const QString target = prefix + name;
        connect(action, &QAction::triggered, this, [this, target] { Q_EMIT navigate(target); });
    }
    if (names.isEmpty())
        menu->addAction(QStringLiteral("(no sub folders)"))->setEnabled(false);
    return menu;
}

void Breadcrumb::_show_siblings(const QString& folder, QToolButton* anchor)
{
    // The QPointer turns null if the menu is destroyed while exec runs, and the deleteLater below
    // is then skipped.
    QPointer<ClickThroughMenu> menu = _sibling_menu(folder);
    menu->exec(anchor->mapToGlobal(anchor->rect().bottomLeft()));
    // Freed later, back in the event loop: the entry just chosen may still be
    // running its handler.
    if (menu)
        menu->deleteLater();
}

void Breadcrumb::_commit_edit()
{
    // stop_edit runs before navigate, so a set_path called from that signal finds the strip
    // already shown; empty text just leaves edit mode.
    const QString text = expand_tilde(_edit->text().trimmed());
    stop_edit();
    if (!text.isEmpty())
        Q_EMIT navigate(absolute_path(text));
    Q_EMIT edit_done();
}

}  // namespace corvel
