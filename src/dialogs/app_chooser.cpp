/*
 * Offers the installed applications for opening one target, or a command line the user types, and
 * gives back the pick as an AppRow. The filter box hides rows whose names lack its text;
 * set_filter, the key filter and the toggles all end in _update_ok, which enables OK only when
 * there is something to take. accept turns the current row, or the command through
 * command_application, into _chosen, and keeps the dialog open with the reason shown when the
 * command is refused.
 */
#include "dialogs/app_chooser.h"

#include "system/paths.h"
#include "system/services.h"

#include <QDialogButtonBox>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace corvel {

namespace {

QIcon app_icon(const AppChoice& app, const QFileIconProvider& provider)
{
    // An application with no icon name gets the icon of its own file.
    if (app.icon.isEmpty())
        return provider.icon(QFileInfo(app.path));
    // An absolute icon name is read as an image file; any other is a theme name, with the generic
    // executable icon when the theme lacks it.
    if (app.icon.startsWith(QLatin1Char('/')))
        return QIcon(app.icon);
    return QIcon::fromTheme(app.icon, QIcon::fromTheme(QStringLiteral("application-x-executable")));
}

QLabel* plain_label(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(parent);
    // Plain text, so an application or file name holding markup is shown as written.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setText(text);
    return label;
}

}  // namespace

AppChooser::AppChooser(const QString& target, QWidget* parent)
    : QDialog(parent), _target(target)
{
    setWindowTitle(QStringLiteral("Choose an app"));
    setMinimumWidth(420);
    auto* layout = new QVBoxLayout(this);

    layout->addWidget(plain_label(QStringLiteral("Choose the application to open \u201C") + shown_name(target)
                                      + QStringLiteral("\u201D with:"),
                                  this));

    filter = new QLineEdit(this);
    filter->setPlaceholderText(QStringLiteral("Filter"));
    filter->setAccessibleName(QStringLiteral("Filter"));
    filter->setClearButtonEnabled(true);
    // Lets eventFilter see the filter box's keys before the box does.
    filter->installEventFilter(this);
    layout->addWidget(filter);

    list = new QListWidget(this);
    list->setAccessibleName(QStringLiteral("Applications"));
    list->setUniformItemSizes(true);
    list->setIconSize(QSize(24, 24));
    list->setMinimumHeight(260);
    // One provider serves every row without an icon name.
    const QFileIconProvider provider;
    for (const AppChoice& app : installed_applications()) {
        auto* row = new QListWidgetItem(app_icon(app, provider), app.name, list);
        row->setData(PATH_ROLE, app.path);
        row->setData(ICON_ROLE, app.icon);
        row->setToolTip(app.path);
    }
    layout->addWidget(list, 1);

    custom = new QGroupBox(QStringLiteral("&Use a custom command"), this);
    custom->setCheckable(true);
    custom->setChecked(false);
    auto* custom_layout = new QVBoxLayout(custom);
    command = new QLineEdit(custom);
    command->setAccessibleName(QStringLiteral("Custom command"));
    command->setPlaceholderText(QStringLiteral("program --option %f"));
    custom_layout->addWidget(command);
    custom_layout->addWidget(
        plain_label(QStringLiteral("%f stands for the file; without it, the file comes last."), custom));
    layout->addWidget(custom);
#if defined(Q_OS_MACOS)
    custom->hide();  // an application of macOS is a bundle, never a command line
#endif

    // Empty and hidden until accept has a reason to show.
    problem = plain_label(QString(), this);
    problem->hide();
    layout->addWidget(problem);

    buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &AppChooser::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    connect(filter, &QLineEdit::textChanged, this, &AppChooser::set_filter);
    connect(list, &QListWidget::currentItemChanged, this, &AppChooser::_update_ok);
    connect(list, &QListWidget::itemActivated, this, [this] {
        // Activation only accepts while the list is the choice; with the custom command on, the
        // command is what OK would take.
        if (!custom->isChecked())
            accept();
    });
    connect(custom, &QGroupBox::toggled, this, [this](bool on) {
        list->setEnabled(!on);
        filter->setEnabled(!on);
        // The reason shown belonged to the earlier choice.
        problem->hide();
        // Later: the box's own shortcut (Alt+U) gives itself the focus
        // after it has toggled.
        if (on)
            QTimer::singleShot(0, command, [this] { command->setFocus(Qt::OtherFocusReason); });
        _update_ok();
    });
    connect(command, &QLineEdit::textChanged, this, [this] {
        problem->hide();
        _update_ok();
    });

    // The first row starts current, so OK is ready at once when any application is listed.
    if (list->count() > 0)
        list->setCurrentRow(0);
    filter->setFocus();
    _update_ok();
}

void AppChooser::set_filter(const QString& text)
{
    const QString needle = text.trimmed();
    for (int i = 0; i < list->count(); ++i) {
        QListWidgetItem* row = list->item(i);
        // An empty needle shows every row; "  fire " shows "Firefox" because the blanks are
        // trimmed and case is ignored.
        row->setHidden(!needle.isEmpty() && !row->text().contains(needle, Qt::CaseInsensitive));
    }
    // The first row shown is the one Return takes.
    const QList<QListWidgetItem*> shown = shown_rows();
    if (!shown.contains(list->currentItem()))
        list->setCurrentItem(shown.isEmpty() ? nullptr : shown.first());
    _update_ok();
}

QList<QListWidgetItem*> AppChooser::shown_rows() const
{
    QList<QListWidgetItem*> rows;
    for (int i = 0; i < list->count(); ++i) {
        if (!list->item(i)->isHidden())
            rows.append(list->item(i));
    }
    return rows;
}

void AppChooser::_update_ok()
{
    // With the custom command on, a command of blanks only is not enough; otherwise the current
    // row must exist and still be shown.
    const bool ready = custom->isChecked() ? !command->text().trimmed().isEmpty()
                                           : list->currentItem() && !list->currentItem()->isHidden();
    buttons->button(QDialogButtonBox::Ok)->setEnabled(ready);
}

void AppChooser::accept()
{
    // Return and row activation reach accept without the OK button, so its enabled state is
    // checked here too.
    if (!buttons->button(QDialogButtonBox::Ok)->isEnabled())
        return;
    if (custom->isChecked()) {
        const CommandApp made = command_application(command->text(), _target);
        // A non-empty error means no application was made: the dialog stays open with the reason
        // under the command.
        if (!made.error.isEmpty()) {
            problem->setText(made.error);
            problem->show();
            return;
        }
        _chosen = made.app;
    } else {
        const QListWidgetItem* row = list->currentItem();
        // The row's name and the path stored under PATH_ROLE; the icon role is not carried over.
        _chosen = AppRow{row->text(), row->data(PATH_ROLE).toString()};
    }
    QDialog::accept();
}

bool AppChooser::eventFilter(QObject* watched, QEvent* event)
{
    // Up and Down in the filter box walk the rows shown, so the keys never
    // have to leave the box.
    if (watched == filter && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Up || key == Qt::Key_Down) {
            const QList<QListWidgetItem*> shown = shown_rows();
            if (!shown.isEmpty()) {
                // When the current row is not among those shown, the index is -1 and either key
                // goes to the first row shown.
                const qsizetype at = shown.indexOf(list->currentItem());
                const qsizetype step = key == Qt::Key_Down ? 1 : -1;
                // The clamp stops at the ends: with three rows shown and the third current, Down
                // gives clamp(3, 0, 2), the third again.
                const qsizetype next = at < 0 ? 0 : std::clamp<qsizetype>(at + step, 0, shown.size() - 1);
                list->setCurrentItem(shown.at(next));
            }
            // The key is consumed even when no row is shown, so the box's own cursor never moves
            // on Up or Down.
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

}  // namespace corvel
