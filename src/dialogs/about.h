// The About box, the problem report and the Help menu's links. Nothing here
// goes on the network: links and the mail draft are handed to the system.
#pragma once

#include "dialogs/publisher.h"
#include "system/records.h"

#include <QDialog>
#include <QPixmap>
#include <QString>
#include <QUrl>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace corvel {

// Hands a link to the system's browser; `failed` hears when no browser
// could take it.
void open_url(const QString& url, const HandOffFailed& failed = {});

// "{APP_NAME} {version}", the running system ("macOS {version}" on a Mac) and
// the chip name, one a line.
QString version_info();
// "{APP_NAME} {version} - problem report".
QString report_subject();
// The headings the user fills in, then the machine's version lines.
QString report_body();
// "mailto:{SUPPORT_EMAIL}?subject=...&body=..." with both parts
// percent-encoded byte by byte (only letters, digits and "-._~" kept).
QUrl mailto_url(const QString& body = report_body());
// Hands the mail draft to the system's mail app.
void open_mail_draft(const QString& body = report_body());
// The program icon at `size` points, sharp on high-density screens; a null
// pixmap when the program has no icon file.
QPixmap app_pixmap(int size = 128);

// How long a button shows "Copied" before its caption comes back.
inline constexpr int COPIED_MS = 1500;

class AboutDialog : public QDialog {
    Q_OBJECT
public:
    explicit AboutDialog(QWidget* parent = nullptr);

    QPushButton* copy_button() const { return _copy_button; }

private:
    void _copy_version();

    QPushButton* _copy_button = nullptr;
};

class ReportDialog : public QDialog {
    Q_OBJECT
public:
    explicit ReportDialog(QWidget* parent = nullptr);

    QPlainTextEdit* editor() const { return _editor; }
    QPushButton* copy_button() const { return _copy_button; }
    QPushButton* mail_button() const { return _mail_button; }

private:
    void _copy();

    QPlainTextEdit* _editor = nullptr;
    QPushButton* _copy_button = nullptr;
    QPushButton* _mail_button = nullptr;
};

}  // namespace corvel
