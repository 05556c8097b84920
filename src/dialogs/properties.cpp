/*
 * Builds the Properties dialog and runs its background size count. The constructor lays out the
 * facts known at once: the icon and name of the first target, the targets' distinct parent
 * folders, and for a single item its kind, dates, permissions and path. It then starts a
 * SizeWorker on the job runner, with no progress window, cancelled when the dialog goes. The
 * worker sums bytes, files and folders on its own thread. The completion handler writes them into
 * the size label only if the worker is still the dialog's current one and was not cancelled.
 * Closing or finishing the dialog clears that worker and cancels it, so a late result is dropped.
 * The text helpers for dates, permissions and sizes live here too.
 */
#include "dialogs/properties.h"

#include "dialogs/job_runner.h"
#include "pane/file_icons.h"
#include "system/paths.h"
#include "system/services.h"
#include "system/texts.h"

#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <sys/stat.h>

#include <ctime>

namespace corvel {

namespace {

QLabel* plain_label(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(parent);
    // Names are whatever their makers chose: never markup.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    return label;
}

// The parent folder of a path as given ("/a/b" -> "/a", "/a" -> "/").
QString parent_text(const QString& path)
{
    return parent_of(absolute_path(path));
}

}  // namespace

// ---- Texts --------------------------------------------------------------------

QString _stamp(qint64 seconds)
{
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm local {};
    // A time the C library cannot convert yields an empty string.
    if (!::localtime_r(&t, &local))
        return {};
    char text[128];
    // strftime returns 0 when the text does not fit, which also gives an empty string.
    const std::size_t n = std::strftime(text, sizeof text, "%d %b %Y, %H:%M", &local);
    return QString::fromLocal8Bit(text, static_cast<qsizetype>(n));
}

QString mode_text(quint32 mode)
{
    // Starts as ten dashes: a regular file or an unknown type keeps '-' as its first character,
    // and every bit left unset stays '-'.
    QString out(10, QLatin1Char('-'));
    switch (mode & S_IFMT) {
    case S_IFDIR: out[0] = QLatin1Char('d'); break;
    case S_IFLNK: out[0] = QLatin1Char('l'); break;
    case S_IFIFO: out[0] = QLatin1Char('p'); break;
    case S_IFSOCK: out[0] = QLatin1Char('s'); break;
    case S_IFBLK: out[0] = QLatin1Char('b'); break;
    case S_IFCHR: out[0] = QLatin1Char('c'); break;
    default: break;
    }
    // One row each for owner, group and others, each pairing its special bit with its execute bit.
    const struct {
        quint32 read, write, exec, special;
        char set, unset;
    } parts[] = {
        {S_IRUSR, S_IWUSR, S_IXUSR, S_ISUID, 's', 'S'},
        {S_IRGRP, S_IWGRP, S_IXGRP, S_ISGID, 's', 'S'},
        {S_IROTH, S_IWOTH, S_IXOTH, S_ISVTX, 't', 'T'},
    };
    int at = 1;
    for (const auto& p : parts) {
        if (mode & p.read)
            out[at] = QLatin1Char('r');
        if (mode & p.write)
            out[at + 1] = QLatin1Char('w');
        // The special bit takes the execute slot: 04755 gives "-rwsr-xr-x", and 04644 (set-id
        // without execute) gives "-rwSr--r--".
        if (mode & p.special)
            out[at + 2] = QLatin1Char((mode & p.exec) ? p.set : p.unset);
        else if (mode & p.exec)
            out[at + 2] = QLatin1Char('x');
        // The slots start at 1, 4 and 7, after the type letter.
        at += 3;
    }
    return out;
}

QString size_text(qint64 total, qint64 files, qint64 folders)
{
    QString text = human_size(total) + QStringLiteral("  (") + grouped_count(total) + QStringLiteral(" bytes)");
    // A single file with no folder gets one line only.
    if (folders > 0 || files > 1) {
        text += QLatin1Char('\n') + grouped_count(files) + QStringLiteral(" files, ") + grouped_count(folders)
            + QStringLiteral(" folders");
    }
    return text;
}

// ---- The count ------------------------------------------------------------------

namespace {
std::function<void()>& size_hook()
{
    // One hook for the whole process, empty until set, and read by every count's thread.
    static std::function<void()> hook;
    return hook;
}
}  // namespace

void detail::set_size_hook(std::function<void()> hook) { size_hook() = std::move(hook); }

SizeWorker::SizeWorker(const QStringList& targets, QObject* parent)
    : Job(ProgressUnit::entries, parent), _targets(targets)
{
}

SizeWorker::~SizeWorker()
{
    // Cancel first so that wait() returns soon; a QThread must not be destroyed while it still
    // runs.
    cancel();
    wait();
}

void SizeWorker::run()
{
    FolderSize sum;
    // The same test runs before each target and serves as folder_size's stop test; the hook runs
    // before the flag is read.
    const auto stop_hook = [this] {
        if (size_hook())
            size_hook()();
        return cancelled();
    };
    for (const QString& target : _targets) {
        // Returning here skips the stores at the end, so the public sums keep their earlier
        // values.
        if (stop_hook())
            return;
        struct stat st {};
        // lstat does not follow links, so a link to a folder counts as one file of the link's own
        // size.
        const bool known = ::lstat(encode_path(target).constData(), &st) == 0;
        if (known && S_ISDIR(st.st_mode)) {
            const FolderSize below = folder_size(target, stop_hook);
            // The target folder counts itself: one holding two subfolders adds 3 folders.
            sum.folders += 1 + below.folders;
            sum.files += below.files;
            sum.bytes += below.bytes;
        } else {
            // A file, a link of any kind (its own size), or an item that has gone.
            sum.files += 1;
            sum.bytes += known ? static_cast<qint64>(st.st_size) : 0;
        }
    }
    // Stored only after the loop; the runner waits for the thread before the handler reads them.
    total = sum.bytes;
    files = sum.files;
    folders = sum.folders;
}

// ---- The window -------------------------------------------------------------------

PropertiesDialog::PropertiesDialog(const QStringList& targets, QWidget* parent)
    : QDialog(parent), _targets(targets)
{
    setWindowTitle(QStringLiteral("Properties"));
    setMinimumWidth(420);
    const QString first = targets.value(0);

    // Head: the icon of the first item and the title.
    auto* head = new QHBoxLayout;
    auto* icon = new QLabel(this);
    icon->setPixmap(ExtensionIconProvider().icon(QFileInfo(first)).pixmap(48, 48));
    head->addWidget(icon, 0, Qt::AlignTop);
    QString title = shown_name(first);
    // Several targets are titled by their count, as in "3 items".
    if (targets.size() > 1)
        title = QString::number(targets.size()) + QStringLiteral(" items");
    QLabel* title_label = plain_label(title, this);
    QFont bold = title_label->font();
    bold.setBold(true);
    title_label->setFont(bold);
    title_label->setWordWrap(true);
    title_label->setObjectName(QStringLiteral("title"));
    head->addWidget(title_label, 1);

    auto* form = new QFormLayout;
    // Stays as is when the count is cancelled or its thread never starts.
    size_label = plain_label(QStringLiteral("Calculating..."), this);
    form->addRow(plain_label(QStringLiteral("Size:"), this), size_label);

    QStringList places;
    // Distinct folders in first-seen order: two files side by side give one line and the singular
    // label.
    for (const QString& target : targets) {
        const QString place = parent_text(target);
        if (!places.contains(place))
            places.append(place);
    }
    QLabel* where = plain_label(places.join(QLatin1Char('\n')), this);
    where->setWordWrap(true);
    where->setTextInteractionFlags(Qt::TextSelectableByMouse);
    form->addRow(plain_label(places.size() > 1 ? QStringLiteral("Locations:") : QStringLiteral("Location:"), this),
                 where);

    if (targets.size() == 1) {
        form->addRow(plain_label(QStringLiteral("Kind:"), this), plain_label(kind_text(shown_name(first), QFileInfo(first).isDir()), this));
        // Without a status the dates, permissions and full path are left out, and the kind row
        // stays.
        if (const std::optional<EntryStatus> st = entry_status(first)) {
            form->addRow(plain_label(QStringLiteral("Modified:"), this), plain_label(_stamp(st->modified), this));
            form->addRow(plain_label(QStringLiteral("Created:"), this), plain_label(_stamp(st->created), this));
            form->addRow(plain_label(QStringLiteral("Permissions:"), this), plain_label(mode_text(st->mode), this));
            QLabel* full = plain_label(first, this);
            full->setWordWrap(true);
            full->setTextInteractionFlags(Qt::TextSelectableByMouse);
            form->addRow(plain_label(QStringLiteral("Full path:"), this), full);
        }
    }

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(head);
    layout->addLayout(form);
    layout->addStretch(1);
    layout->addWidget(buttons);

    // The job layer keeps the count past this window: a window closed or
    // destroyed meanwhile cancels it, and it ends alone at its next folder.
    JobView view;
    // With no title there is no progress window, and the runner cancels the count when the dialog
    // is hidden by the program or deleted.
    view.stop_with_owner = true;
    // Null when the thread could not start, and the size label then stays "Calculating...".
    _worker = start_job(new SizeWorker(targets), this, view, [this](SizeWorker& ended) {
        // Comparing with _worker drops a result that arrives after _stop_worker has cleared it.
        if (_worker == &ended && !ended.cancelled())
            _on_measured(ended.total, ended.files, ended.folders);
    });
}

PropertiesDialog::~PropertiesDialog()
{
    // Only cancels: the runner owns the running job, and no wait is needed here.
    if (_worker)
        _worker->cancel();
}

void PropertiesDialog::_on_measured(qint64 total, qint64 files, qint64 folders)
{
    // Cleared first so that a later close does not cancel a count that has already ended.
    _worker = nullptr;
    size_label->setText(size_text(total, files, folders));
}

void PropertiesDialog::_stop_worker()
{
    SizeWorker* worker = _worker;
    // Cleared before cancelling, so the handler's identity check rejects whatever this count still
    // delivers.
    _worker = nullptr;
    if (!worker)
        return;
    worker->cancel();
}

void PropertiesDialog::done(int result)
{
    // done covers the Close button and Escape, through reject.
    _stop_worker();
    QDialog::done(result);
}

void PropertiesDialog::closeEvent(QCloseEvent* event)
{
    // The window's own close button arrives here rather than through done.
    _stop_worker();
    QDialog::closeEvent(event);
}

}  // namespace corvel
