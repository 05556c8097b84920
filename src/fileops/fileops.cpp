// Starting copy and move jobs: the checks before a job, the conflict
// question, the progress window and the end of a job.
#include "fileops/fileops.h"

#include "system/paths.h"

#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QScreen>
#include <QSet>
#include <QTimer>
#include <QWidget>

#include <sys/stat.h>

#include <algorithm>

namespace corvel {
namespace {

const QString APP_TITLE = QStringLiteral("corvel-explorer");
const QString INTO_ITSELF = QStringLiteral("You cannot move or copy a folder into itself.");

JobQuestions g_box_questions;
JobQuestions* g_questions = nullptr;

JobQuestions& questions() { return g_questions ? *g_questions : g_box_questions; }

QString last_name(const QString& path) { return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1); }

QString join(const QString& folder, const QString& name)
{
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

QString parent_of(const QString& absolute)
{
    const qsizetype slash = absolute.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : absolute.left(slash);
}

bool exists(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0;
}

bool lexists(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// True when the folder `source` is `dest` or one of the folders above it,
// after resolving every link on the way to `dest`.
bool holds_destination(const QString& source, const QString& dest)
{
    struct stat src {};
    if (::lstat(QFile::encodeName(source).constData(), &src) != 0 || !S_ISDIR(src.st_mode))
        return false;
    QString at = QFileInfo(dest).canonicalFilePath();
    if (at.isEmpty())
        return false;
    for (;;) {
        struct stat st {};
        if (::stat(QFile::encodeName(at).constData(), &st) == 0 && st.st_dev == src.st_dev && st.st_ino == src.st_ino)
            return true;
        if (at == QLatin1String("/"))
            return false;
        at = parent_of(at);
    }
}

// A name for `name` in `folder` that is free on disk and not yet given to
// another row of the same plan.
QString free_name(const QString& folder, const QString& name, const QString& style, const QSet<QString>& planned)
{
    const auto taken = [&](const QString& candidate) {
        const QString path = join(folder, candidate);
        struct stat st {};
        return planned.contains(path) || ::lstat(QFile::encodeName(path).constData(), &st) == 0;
    };
    const QString first = unique_name(folder, name, style);
    if (!taken(first))
        return first;
    const NameParts parts = split_name(name);
    const bool copy_style = style == QLatin1String("copy");
    for (qint64 n = 2;; ++n) {
        const QString candidate = parts.stem + (copy_style ? QStringLiteral(" - Copy (") : QStringLiteral(" ("))
            + QString::number(n) + QLatin1Char(')') + parts.ext;
        if (!taken(candidate))
            return candidate;
    }
}

// Counts the jobs that have not ended and keeps the program from leaving
// before they have: when the application quits, it waits for them (with
// their progress windows still answering) before the event loop returns.
class JobKeeper : public QObject {
    Q_OBJECT
public:
    static JobKeeper& instance()
    {
        static QPointer<JobKeeper> keeper;
        if (!keeper) {
            keeper = new JobKeeper(QCoreApplication::instance());
            connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, keeper.data(),
                    &JobKeeper::_on_about_to_quit);
        }
        return *keeper;
    }
    void started() { ++_running; }
    void ended()
    {
        if (--_running == 0)
            Q_EMIT all_ended();
    }
    int running() const { return _running; }

Q_SIGNALS:
    void all_ended();

private:
    using QObject::QObject;
    void _on_about_to_quit()
    {
        if (_running == 0)
            return;
        QEventLoop loop;
        connect(this, &JobKeeper::all_ended, &loop, &QEventLoop::quit);
        loop.exec();
    }
    int _running = 0;
};

// The user-interface side of one job: the progress window, the end handler
// and the caller's completion handler.
class JobView : public QObject {
    Q_OBJECT
public:
    JobView(QWidget* window, FileOpWorker* worker, JobDone on_done)
        : QObject(&JobKeeper::instance()),
          _window(window),
          _had_window(window != nullptr),
          _worker(worker),
          _on_done(std::move(on_done)),
          _title(worker->operation() == QLatin1String("move") ? QStringLiteral("Moving...")
                                                              : QStringLiteral("Copying..."))
    {
        // The progress window is its own top-level window so that it stays
        // with its job when the window that started it closes. It does not
        // keep the application running by itself.
        auto* dialog = new QProgressDialog(_title, QStringLiteral("Cancel"), 0, BAR_STEPS);
        dialog->setAttribute(Qt::WA_QuitOnClose, false);
        dialog->setWindowTitle(APP_TITLE);
        dialog->setMinimumDuration(400);
        dialog->setAutoClose(true);
        dialog->setValue(0);
        if (window) {
            dialog->adjustSize();
            const QRect frame = window->frameGeometry();
            dialog->move(frame.center() - QPoint(dialog->width() / 2, dialog->height() / 2));
        }
        _dialog = dialog;
        connect(dialog, &QProgressDialog::canceled, worker, &FileOpWorker::cancel);
        connect(worker, &FileOpWorker::progress, this, &JobView::_on_progress, Qt::QueuedConnection);
        connect(worker, &FileOpWorker::finished_job, this, &JobView::_on_finished, Qt::QueuedConnection);
        JobKeeper::instance().started();
    }

private:
    void _on_progress(qint64 done, qint64 whole, const QString& name)
    {
        // Many small files send many reports: the window shows the latest
        // once the reports waiting in the queue have been read.
        _done = done;
        _whole = whole;
        _name = name;
        if (_pending)
            return;
        _pending = true;
        QTimer::singleShot(0, this, [this] {
            _pending = false;
            if (!_dialog || _ended)
                return;
            _dialog->setValue(bar_value(_done, _whole));
            _dialog->setLabelText(progress_label(_title, _name, _done, _whole));
        });
    }

    void _on_finished(const QStringList& written)
    {
        _ended = true;
        if (_dialog) {
            _dialog->setValue(BAR_STEPS);
            _dialog->hide();
            _dialog->deleteLater();
        }
        // The thread is leaving run(); let it end before anything else.
        _worker->wait();
        const QStringList errors = _worker->errors();
        if (!errors.isEmpty())
            questions().warn(_window, QStringLiteral("Some items failed"), errors.mid(0, 10).join(QLatin1Char('\n')));
        if (_on_done && (_window || !_had_window)) {
            const QSet<QString> wrote(written.cbegin(), written.cend());
            QList<PlanRow> done_plan;
            for (const PlanRow& row : _worker->plan())
                if (wrote.contains(row.target))
                    done_plan.append(row);
            _on_done(written, done_plan, _worker->operation());
        }
        // The finished worker stays with its window, as the latest job's worker.
        if (_window)
            _worker->setParent(_window);
        else
            _worker->deleteLater();
        deleteLater();
        JobKeeper::instance().ended();
    }

    QPointer<QWidget> _window;
    const bool _had_window;
    FileOpWorker* const _worker;
    QPointer<QProgressDialog> _dialog;
    JobDone _on_done;
    const QString _title;
    qint64 _done = 0;
    qint64 _whole = 1;
    QString _name;
    bool _pending = false;
    bool _ended = false;
};

}  // namespace

std::optional<ConflictPolicy> JobQuestions::ask_conflict(QWidget* window, int count, const QString& text,
                                                        const QString& details)
{
    Q_UNUSED(count);
    QMessageBox box(window);
    box.setIcon(QMessageBox::Warning);
    box.setWindowTitle(QStringLiteral("Replace or Skip Files"));
    box.setText(text);
    box.setInformativeText(details);
    QPushButton* replace = box.addButton(QStringLiteral("Replace"), QMessageBox::AcceptRole);
    QPushButton* keep = box.addButton(QStringLiteral("Keep both"), QMessageBox::AcceptRole);
    QPushButton* skip = box.addButton(QStringLiteral("Skip"), QMessageBox::DestructiveRole);
    box.addButton(QMessageBox::Cancel);
    box.exec();
    const QAbstractButton* clicked = box.clickedButton();
    if (clicked == replace)
        return ConflictPolicy::replace;
    if (clicked == keep)
        return ConflictPolicy::keep_both;
    if (clicked == skip)
        return ConflictPolicy::skip;
    return std::nullopt;
}

void JobQuestions::warn(QWidget* window, const QString& title, const QString& text)
{
    QMessageBox::warning(window, title, text);
}

void set_job_questions(JobQuestions* q) { g_questions = q; }

QString progress_label(const QString& title, const QString& name, qint64 done, qint64 whole)
{
    return title + QLatin1Char('\n') + name + QLatin1Char('\n') + human_size(done) + QStringLiteral(" of ")
        + human_size(whole);
}

int bar_value(qint64 done, qint64 whole)
{
    const qint64 value = done * BAR_STEPS / std::max<qint64>(whole, 1);
    return static_cast<int>(std::clamp<qint64>(value, 0, BAR_STEPS));
}

std::optional<QList<PlanRow>> build_plan(QWidget* window, const QStringList& sources, const QString& dest)
{
    const QString to = absolute_path(dest);
    QStringList conflicts;
    for (const QString& source : sources) {
        const QString name = last_name(absolute_path(source));
        if (exists(join(to, name)))
            conflicts.append(name);
    }
    ConflictPolicy policy = ConflictPolicy::keep_both;
    if (!conflicts.isEmpty()) {
        const int n = static_cast<int>(conflicts.size());
        const QString text = QStringLiteral("The destination already has ") + QString::number(n)
            + QStringLiteral(" item(s) with the same name.");
        QString details = conflicts.mid(0, 3).join(QStringLiteral(", "));
        if (n > 3)
            details += QStringLiteral(", and ") + QString::number(n - 3) + QStringLiteral(" more");
        const auto answer = questions().ask_conflict(window, n, text, details);
        if (!answer)
            return std::nullopt;
        policy = *answer;
    }

    QList<PlanRow> plan;
    QSet<QString> planned;
    for (const QString& given : sources) {
        const QString source = absolute_path(given);
        QString name = last_name(source);
        QString target = join(to, name);
        bool replace = false;
        if (exists(target)) {
            if (policy == ConflictPolicy::skip)
                continue;
            replace = policy == ConflictPolicy::replace;
            if (policy == ConflictPolicy::keep_both) {
                const QString style = parent_of(source) == to ? QStringLiteral("copy") : QStringLiteral("number");
                target = join(to, free_name(to, name, style, planned));
            }
        }
        if (source == target)
            continue;
        // A broken link of that name is not asked about; it is kept, and the
        // item takes a numbered name beside it.
        if (!exists(target) && lexists(target))
            target = join(to, free_name(to, name, QStringLiteral("number"), planned));
        // Two sources with one name: the later never lands on what the
        // earlier brings; it takes the next free number.
        if (planned.contains(target))
            target = join(to, free_name(to, name, QStringLiteral("number"), planned));
        planned.insert(target);
        plan.append({source, target, replace && target == join(to, name)});
    }
    return plan;
}

FileOpWorker* run_job(QWidget* window, const QStringList& sources, const QString& dest, const QString& operation,
                      JobDone on_done)
{
    QStringList present;
    for (const QString& source : sources) {
        const QString full = absolute_path(source);
        if (exists(full) && !present.contains(full))
            present.append(full);
    }
    if (present.isEmpty())
        return nullptr;

    const QString to = absolute_path(dest);
    for (const QString& source : present) {
        struct stat st {};
        if (::lstat(QFile::encodeName(source).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
            continue;
        if (to == source || to.startsWith(source + QLatin1Char('/')) || source == QLatin1String("/")
            || holds_destination(source, to)) {
            questions().warn(window, APP_TITLE, INTO_ITSELF);
            return nullptr;
        }
    }

    const auto plan = build_plan(window, present, to);
    if (!plan || plan->isEmpty())
        return nullptr;

    qint64 total = 0;
    for (const PlanRow& row : *plan)
        total += _entry_size(row.source);

    auto* worker = new FileOpWorker(*plan, operation, std::max<qint64>(total, 1));
    new JobView(window, worker, std::move(on_done));
    worker->start();
    return worker;
}

namespace detail {
int running_jobs() { return JobKeeper::instance().running(); }
}  // namespace detail

}  // namespace corvel

#include "fileops.moc"
