/*
 * Builds the texts of the About box and the problem report (the version lines, the report's
 * subject and body, the mail link) and the two dialogs that show them. AboutDialog lays out the
 * icon, name, version, publisher and licence over a copy button; ReportDialog puts the report body
 * in an editor the user fills in, then copies it or hands it to the mail app. Both copy buttons go
 * through flash_copied, so each shows "Copied" for COPIED_MS before its own caption comes back.
 */
#include "dialogs/about.h"

#include "system/appinfo.h"
#include "system/services.h"
#include "system/words.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

namespace corvel {

namespace {

// Also passed to flash_copied as the caption to bring back, so the button's first text and its
// restored text are the same string.
const QString COPY_VERSION = QStringLiteral("Copy version info");
const QString COPY_REPORT = QStringLiteral("Copy report");
const QString COPIED = QStringLiteral("Copied");

// A centred, wrapping text line whose text can be selected with the mouse.
QLabel* _line(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setAlignment(Qt::AlignHCenter);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

// Shows "Copied" on the button and brings its caption back later; the
// delayed change belongs to the button and is dropped with it.
void flash_copied(QPushButton* button, const QString& caption)
{
    button->setText(COPIED);
    // The button is the timer's context object: if the dialog closes and the button goes within
    // the delay, the caption change is never run.
    QTimer::singleShot(COPIED_MS, Qt::PreciseTimer, button, [button, caption] { button->setText(caption); });
}

QByteArray encoded(const QString& text)
{
    // With no exclude or include set, "&", "=" and "#" are escaped too, so a subject or body
    // holding them cannot split the query into other fields.
    return QUrl::toPercentEncoding(text);
}

}  // namespace

void open_url(const QString& url, const HandOffFailed& failed)
{
    open_link(url, failed);
}

QString version_info()
{
    // Three lines: name and version, then system_name(), then chip_name().
    return APP_NAME + QLatin1Char(' ') + APP_VERSION + QLatin1Char('\n') + system_name() + QLatin1Char('\n')
        + chip_name();
}

QString report_subject()
{
    return APP_NAME + QLatin1Char(' ') + APP_VERSION + QStringLiteral(" - problem report");
}

QString report_body()
{
    // The body ends with the version lines under words().report_heading, so a report that is sent
    // untouched still says what it ran on.
    return QStringLiteral("What I did:\n\n\nWhat I expected:\n\n\nWhat happened:\n\n\n") + words().report_heading
        + QLatin1Char('\n') + version_info() + QLatin1Char('\n');
}

QUrl mailto_url(const QString& body)
{
    QUrl url(QStringLiteral("mailto:") + SUPPORT_EMAIL);
    // The query is put together already percent-encoded.
    const QByteArray query = "subject=" + encoded(report_subject()) + "&body=" + encoded(body);
    // StrictMode takes the escapes as written, so the encoding done by encoded() is the one that
    // goes out.
    url.setQuery(QString::fromLatin1(query), QUrl::StrictMode);
    return url;
}

void open_mail_draft(const QString& body)
{
    QDesktopServices::openUrl(mailto_url(body));
}

QPixmap app_pixmap(int size)
{
    // No icon file gives an empty QIcon, whose pixmap is null.
    const auto file = app_icon_file();
    const QIcon icon = file ? QIcon(*file) : QIcon();
    const QScreen* screen = QGuiApplication::primaryScreen();
    // With no primary screen the ratio is taken as 1.
    const qreal ratio = screen ? screen->devicePixelRatio() : 1.0;
    const int pixels = int(size * ratio);
    // The icon is asked for real pixels at ratio 1.0: for size 128 on a ratio-2 screen, 256 by 256
    // pixels.
    QPixmap pixmap = icon.pixmap(QSize(pixels, pixels), 1.0);
    if (!pixmap.isNull())
        pixmap.setDevicePixelRatio(ratio);
    return pixmap;
}

// ---- About box ---------------------------------------------------------------

AboutDialog::AboutDialog(QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("About ") + APP_NAME);
    setMinimumWidth(380);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(28, 24, 28, 20);
    layout->setSpacing(6);

    auto* icon = new QLabel(this);
    icon->setAlignment(Qt::AlignHCenter);
    icon->setAccessibleName(APP_NAME + QStringLiteral(" icon"));
    icon->setMinimumHeight(128);  // the icon's place stays when there is no icon
    icon->setPixmap(app_pixmap(128));
    layout->addWidget(icon);
    layout->addSpacing(10);

    QLabel* name = _line(APP_NAME, this);
    QFont big = name->font();
    big.setPointSizeF(big.pointSizeF() + 6);
    big.setBold(true);
    name->setFont(big);
    layout->addWidget(name);
    layout->addWidget(_line(QStringLiteral("Version ") + APP_VERSION, this));
    layout->addSpacing(12);
    layout->addWidget(_line(PUBLISHER, this));
    layout->addWidget(_line(LICENCE_LINE, this));
    layout->addSpacing(16);

    auto* buttons = new QDialogButtonBox(this);
    _copy_button = buttons->addButton(COPY_VERSION, QDialogButtonBox::ActionRole);
    _copy_button->setToolTip(words().copy_version_tip);
    // Not an auto default, so Return goes to Close, the default button, and not to the copy.
    _copy_button->setAutoDefault(false);
    QPushButton* close = buttons->addButton(QDialogButtonBox::Close);
    close->setDefault(true);
    connect(_copy_button, &QPushButton::clicked, this, &AboutDialog::_copy_version);
    // Close has the reject role, so this also closes the dialog when Close is pressed.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

void AboutDialog::_copy_version()
{
    QGuiApplication::clipboard()->setText(version_info());
    flash_copied(_copy_button, COPY_VERSION);
}

// ---- Problem report ----------------------------------------------------------

ReportDialog::ReportDialog(QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Report a Problem"));
    setMinimumWidth(460);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 18, 20, 16);
    layout->setSpacing(10);

    auto* intro = new QLabel(this);
    intro->setTextFormat(Qt::RichText);
    // The label is rich text, so the address is escaped before it goes into the markup.
    intro->setText(QStringLiteral("Fill in the three headings, then send the report to <b>%1</b>.")
                       .arg(SUPPORT_EMAIL.toHtmlEscaped()));
    intro->setWordWrap(true);
    intro->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(intro);

    _editor = new QPlainTextEdit(this);
    _editor->setPlainText(report_body());
    _editor->setAccessibleName(QStringLiteral("Problem report"));
    _editor->setMinimumHeight(220);
    layout->addWidget(_editor);

    auto* hint = new QLabel(words().no_mail_hint, this);
    hint->setWordWrap(true);
    layout->addWidget(hint);

    auto* buttons = new QDialogButtonBox(this);
    _copy_button = buttons->addButton(COPY_REPORT, QDialogButtonBox::ActionRole);
    _mail_button = buttons->addButton(QStringLiteral("Open Mail App"), QDialogButtonBox::ActionRole);
    _copy_button->setAutoDefault(false);
    _mail_button->setAutoDefault(false);
    QPushButton* close = buttons->addButton(QDialogButtonBox::Close);
    close->setDefault(true);
    connect(_copy_button, &QPushButton::clicked, this, &ReportDialog::_copy);
    // The draft carries the report as the user has filled it in.
    connect(_mail_button, &QPushButton::clicked, this, [this] { open_mail_draft(_editor->toPlainText()); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

void ReportDialog::_copy()
{
    // The editor's text as it is now, edits included, not the report_body() it started with.
    QGuiApplication::clipboard()->setText(report_subject() + QStringLiteral("\n\n") + _editor->toPlainText());
    flash_copied(_copy_button, COPY_REPORT);
}

}  // namespace corvel
