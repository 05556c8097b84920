// "Choose an app": the installed applications by name and icon, a filter box
// over their names, and "Use a custom command", which makes an application
// of a command line the user types (on Linux a desktop entry of the user's
// own, as other file managers make them). Shown by the question interface
// (dialogs/questions.h) for Open with > Other... and Always open with >
// Other....
#pragma once

#include "system/records.h"

#include <QDialog>
#include <QString>

#include <optional>

class QDialogButtonBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;

namespace corvel {

class AppChooser : public QDialog {
    Q_OBJECT
public:
    // Roles of the list's rows: the application's path and its icon as the
    // application names it (a theme name or a file; empty: the path's own).
    static constexpr int PATH_ROLE = Qt::UserRole;
    static constexpr int ICON_ROLE = Qt::UserRole + 1;

    // For opening `target`; the applications are read now.
    explicit AppChooser(const QString& target, QWidget* parent = nullptr);

    // The application picked, once the dialog was accepted.
    std::optional<AppRow> chosen() const { return _chosen; }

    // Shows the applications whose names hold `text` (blanks around it and
    // letter case do not count).
    void set_filter(const QString& text);
    // The rows shown now, in order.
    QList<QListWidgetItem*> shown_rows() const;

    QLineEdit* filter = nullptr;
    QListWidget* list = nullptr;
    QGroupBox* custom = nullptr;    // checkable: "Use a custom command"
    QLineEdit* command = nullptr;
    QLabel* problem = nullptr;      // why the command could not be used
    QDialogButtonBox* buttons = nullptr;

public Q_SLOTS:
    // OK: the current application, or an application made of the command.
    // The dialog stays open, saying why, when the command cannot be used.
    void accept() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _update_ok();

    QString _target;
    std::optional<AppRow> _chosen;
};

}  // namespace corvel
