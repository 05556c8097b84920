#include "fileops/archive.h"

#include "fileops/archive_io.h"
#include "fileops/fileops.h"
#include "system/paths.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QProgressDialog>
#include <QStringDecoder>
#include <QWidget>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace corvel {

using namespace detail;

namespace {

// ---- Keeping running jobs alive --------------------------------------------

// A running worker must never be destroyed. Workers are children of their
// window; when a window is about to be deleted (close with delete-on-close,
// deleteLater) its running workers are handed over to this keeper, which lets
// them finish and deletes them afterwards. At quit the application waits for
// every job still running, so an archive is never left half written.
class JobKeeper : public QObject {
public:
    static JobKeeper& instance()
    {
        static JobKeeper* keeper = [] {
            auto* k = new JobKeeper;
            k->setParent(QCoreApplication::instance());
            QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, k,
                             [k] { k->wait_all(); });
            return k;
        }();
        return *keeper;
    }

    void track(QThread* worker, QObject* window)
    {
        _workers.removeAll(nullptr);
        _windows.removeAll(nullptr);
        _workers.append(worker);
        if (window && !_windows.contains(window)) {
            _windows.append(window);
            window->installEventFilter(this);
        }
        QObject::connect(worker, &QThread::finished, this, [guard = QPointer<QThread>(worker)] {
            if (guard && !guard->parent())
                guard->deleteLater();
        });
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::DeferredDelete) {
            for (const QPointer<QThread>& w : std::as_const(_workers)) {
                if (w && w->parent() == watched && w->isRunning())
                    w->setParent(nullptr);
            }
        }
        return false;
    }

    void wait_all()
    {
        for (const QPointer<QThread>& w : std::as_const(_workers)) {
            if (w)
                w->wait();
        }
    }

private:
    QList<QPointer<QThread>> _workers;
    QList<QPointer<QObject>> _windows;
};

// ---- Names -----------------------------------------------------------------

// Code page 437, bytes 0x80 to 0xFF.
constexpr char16_t CP437_HIGH[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// ---- Listing ---------------------------------------------------------------

// A name whose bytes are not valid UTF-8 cannot be carried through text
// without loss; its entry fails with a clear reason rather than reaching a
// file of another name.
const QString NOT_UTF8 = QStringLiteral("the name is not valid UTF-8");
const QString LEFT_OUT = QStringLiteral(" (the folder and everything in it are left out)");

void walk(const QByteArray& dir, const QString& rel, bool lossy, QList<ArchiveEntry>& out)
{
    DIR* d = ::opendir(dir.constData());
    if (!d) {
        // A folder that cannot be opened (no right to, a path too long) is
        // named with what it leaves out; the rest is packed.
        out.append({QFile::decodeName(dir), rel, QString::fromLocal8Bit(std::strerror(errno)) + LEFT_OUT});
        return;
    }
    struct Sub {
        QByteArray full;
        QString name;
        bool lossy;
    };
    QList<Sub> subfolders;
    while (dirent* e = ::readdir(d)) {
        const char* n = e->d_name;
        if (std::strcmp(n, ".") == 0 || std::strcmp(n, "..") == 0)
            continue;
        const QByteArray full = (dir == "/" ? QByteArray() : dir) + '/' + n;
        const QString decoded = QFile::decodeName(n);
        const bool bad = lossy || QFile::encodeName(decoded) != QByteArray(n);
        const QString name = rel.isEmpty() ? decoded : rel + QLatin1Char('/') + decoded;
        unsigned char type = e->d_type;
        if (type == DT_UNKNOWN) {
            struct stat st {};
            if (::lstat(full.constData(), &st) != 0)
                continue;
            type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
        }
        if (type == DT_DIR) {
            subfolders.append({full, name, bad});
            continue;
        }
        if (type == DT_LNK) {
            // Links to folders are neither walked nor stored.
            struct stat st {};
            if (::stat(full.constData(), &st) == 0 && S_ISDIR(st.st_mode))
                continue;
        }
        out.append({QFile::decodeName(full), name, bad ? NOT_UTF8 : QString()});
    }
    ::closedir(d);
    for (const Sub& sub : std::as_const(subfolders))
        walk(sub.full, sub.name, sub.lossy, out);
}

qint64 measured_size(const QString& path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return st.st_size;
}

bool exists_no_follow(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// ---- Dialogs ---------------------------------------------------------------

QProgressDialog* make_progress(QWidget* parent, const QString& title)
{
    auto* dialog = new QProgressDialog(title, QStringLiteral("Cancel"), 0, zip::BAR_STEPS, parent);
    dialog->setWindowTitle(QStringLiteral("corvel-explorer"));
    dialog->setAutoClose(true);
    dialog->setAutoReset(true);
    dialog->setMinimumDuration(400);
    dialog->setValue(0);  // starts the show timer (a new dialog's value is -1)
    return dialog;
}

void show_progress(QProgressDialog* dialog, const QString& title, qint64 done, qint64 total,
                   const QString& name)
{
    if (!dialog)
        return;
    const qint64 whole = qMax<qint64>(total, 1);
    const qint64 value = qMin<qint64>(zip::BAR_STEPS, done * zip::BAR_STEPS / whole);
    dialog->setLabelText(title + QLatin1Char('\n') + name + QLatin1Char('\n') + human_size(done)
                         + QStringLiteral(" of ") + human_size(whole));
    dialog->setValue(static_cast<int>(value));
}

void finish_job(QWidget* parent, QPointer<QProgressDialog> dialog, const QString& box_title,
                const QString& made, const QStringList& errors, const ArchiveDone& on_done)
{
    if (dialog) {
        dialog->setValue(zip::BAR_STEPS);
        dialog->reset();
        dialog->deleteLater();
    }
    if (!errors.isEmpty())
        QMessageBox::warning(parent, box_title, errors.mid(0, 10).join(QLatin1Char('\n')));
    if (!made.isEmpty() && on_done)
        on_done(made);
}

}  // namespace

// ---- Names -----------------------------------------------------------------

std::optional<QString> _safe_member(const QString& name)
{
    QString n = name;
    n.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (n.contains(QChar(u'\0')))
        return std::nullopt;
    if (n.startsWith(QLatin1Char('/')))
        return std::nullopt;
    if (n.section(QLatin1Char('/'), 0, 0).contains(QLatin1Char(':')))
        return std::nullopt;
    QStringList parts;
    for (const QString& part : n.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String("."))
            continue;
        if (part == QLatin1String(".."))
            return std::nullopt;
        parts.append(part);
    }
    if (parts.isEmpty())
        return std::nullopt;
    return parts.join(QLatin1Char('/'));
}

QString _decode_member_name(const QByteArray& raw)
{
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom | QStringConverter::Flag::Stateless);
    QString text = utf8(raw);
    if (!utf8.hasError())
        return text;
    text.clear();
    text.reserve(raw.size());
    for (const char c : raw) {
        const auto b = static_cast<unsigned char>(c);
        text.append(b < 0x80 ? QChar(b) : QChar(CP437_HIGH[b - 0x80]));
    }
    return text;
}

bool is_archive(const QString& path)
{
    const QString name = QFileInfo(path).fileName();
    if (split_name(name).ext.toLower() != QLatin1String(zip::ZIP_EXT))
        return false;
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

// ---- Listing ---------------------------------------------------------------

QList<ArchiveEntry> _files_under(const QString& source)
{
    const QString full = absolute_path(source);
    const QString name = QFileInfo(full).fileName();
    QList<ArchiveEntry> out;
    struct stat st {};
    const QByteArray encoded = QFile::encodeName(full);
    if (::lstat(encoded.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        out.append({full, name});
        return out;
    }
    walk(encoded, name, false, out);
    return out;
}

// ---- Workers ---------------------------------------------------------------

ZipWorker::ZipWorker(QList<ArchiveEntry> entries, QString zip_path, qint64 total, QObject* parent)
    : QThread(parent), _entries(std::move(entries)), _zip_path(std::move(zip_path)), _total(total)
{
}

ZipWorker::~ZipWorker()
{
    // A worker deleted with its window lets its job end first.
    wait();
}

void ZipWorker::run()
{
    QStringList errors;
    ZipWriter writer;
    if (!writer.create(_zip_path)) {
        errors.append(writer.error());
        Q_EMIT finished_zip(QString(), errors);
        return;
    }
    PackHooks hooks;
    hooks.file_started = [this](const QString& file) { Q_EMIT progress(_done, _total, file); };
    hooks.step = [this](qint64 bytes, const QString& file) {
        _done += bytes;
        Q_EMIT progress(_done, _total, file);
    };
    hooks.failed = [&errors](const QString& line) { errors.append(line); };
    bool broken = !writer.pack(_entries, _cancel, hooks);
    if (!writer.finish() && !broken) {
        errors.append(writer.error());
        broken = true;
    }
    if (_cancel.load() || broken) {
        // A cancelled job, or an archive that could not be written to the
        // end, leaves nothing behind.
        ::unlink(QFile::encodeName(_zip_path).constData());
        Q_EMIT finished_zip(QString(), errors);
        return;
    }
    Q_EMIT finished_zip(_zip_path, errors);
}

UnzipWorker::UnzipWorker(QString zip_path, QString target, qint64 total, QObject* parent)
    : QThread(parent), _zip_path(std::move(zip_path)), _target(std::move(target)), _total(total)
{
}

UnzipWorker::~UnzipWorker()
{
    wait();
}

void UnzipWorker::run()
{
    QStringList errors;
    ZipReader reader;
    if (!reader.open(_zip_path, &_cancel)) {
        errors.append(reader.error());
        Q_EMIT finished_unzip(QString(), errors);
        return;
    }
    // Nothing is unpacked that the disk cannot hold.
    if (const QString full = room_to_unpack(QFileInfo(_target).absolutePath(), reader.total()); !full.isEmpty()) {
        Q_EMIT finished_unzip(QString(), {full});
        return;
    }
    // The folder is new: an existing one (made meanwhile by someone else) is
    // never written into.
    QDir().mkpath(QFileInfo(_target).absolutePath());
    TargetFolder folder;
    if (!folder.create(_target)) {
        errors.append(folder.error());
        Q_EMIT finished_unzip(QString(), errors);
        return;
    }
    QByteArray buffer(zip::CHUNK, Qt::Uninitialized);
    bool more = reader.first();
    while (more) {
        if (_cancel.load())
            break;
        const MemberInfo info = reader.current();
        if (!info.ok) {
            errors.append(reader.error());
            break;
        }
        const std::optional<QString> inside = _safe_member(info.name);
        if (!inside) {
            errors.append(info.name + QStringLiteral(": unsafe name, skipped"));
        } else if (info.is_folder) {
            QString err;
            if (!folder.make_folder(*inside, &err))
                errors.append(info.name + QStringLiteral(": ") + err);
        } else {
            const QString leaf = inside->section(QLatin1Char('/'), -1);
            Q_EMIT progress(_done, _total, leaf);
            const QString err = folder.write_member(reader, info, *inside, buffer, _cancel,
                                                    [this, &leaf](qint64 n) {
                                                        _done += n;
                                                        Q_EMIT progress(_done, _total, leaf);
                                                    });
            if (!reader.refusal().isEmpty()) {
                errors = QStringList{reader.refusal()};
                break;
            }
            if (!err.isEmpty())
                errors.append(info.name + QStringLiteral(": ") + err);
        }
        more = reader.next();
        if (!more && !reader.error().isEmpty())
            errors.append(reader.error());
    }
    reader.close();
    folder.close();
    if (_cancel.load() || !reader.refusal().isEmpty()) {
        _remove(_target);  // never follows links, any depth
        Q_EMIT finished_unzip(QString(), errors);
        return;
    }
    Q_EMIT finished_unzip(_target, errors);
}

// ---- Starting jobs ---------------------------------------------------------

ZipWorker* compress(QWidget* parent, const QStringList& sources, ArchiveDone on_done)
{
    QStringList kept;
    for (const QString& s : sources) {
        if (exists_no_follow(s))
            kept.append(absolute_path(s));
    }
    if (kept.isEmpty())
        return nullptr;

    const QString first = kept.first();
    const QString folder = QFileInfo(first).absolutePath();
    QString wanted;
    if (kept.size() == 1) {
        const QString name = QFileInfo(first).fileName();
        wanted = (QFileInfo(first).isDir() ? name : split_name(name).stem) + QLatin1String(zip::ZIP_EXT);
    } else {
        wanted = QStringLiteral("Archive.zip");
    }
    const QString zip_path = folder + QLatin1Char('/') + unique_name(folder, wanted);

    QList<ArchiveEntry> entries;
    for (const QString& s : std::as_const(kept))
        entries += _files_under(s);
    if (entries.isEmpty()) {
        QMessageBox::warning(parent, QStringLiteral("Compress"), QStringLiteral("There is nothing to compress."));
        return nullptr;
    }
    qint64 total = 0;
    for (const ArchiveEntry& e : std::as_const(entries))
        total += measured_size(e.path);
    total = qMax<qint64>(total, 1);

    const QString title = QStringLiteral("Compressing...");
    QPointer<QProgressDialog> dialog = make_progress(parent, title);
    auto* worker = new ZipWorker(entries, zip_path, total, parent);
    QObject::connect(dialog, &QProgressDialog::canceled, worker, &ZipWorker::cancel);
    QObject::connect(worker, &ZipWorker::progress, dialog,
                     [dialog, title](qint64 done, qint64 all, const QString& name) {
                         show_progress(dialog, title, done, all, name);
                     });
    QPointer<QWidget> window = parent;
    QObject::connect(worker, &ZipWorker::finished_zip, parent ? static_cast<QObject*>(parent) : worker,
                     [window, dialog, on_done](const QString& made, const QStringList& errors) {
                         finish_job(window, dialog, QStringLiteral("Compress"), made, errors, on_done);
                     });
    JobKeeper::instance().track(worker, parent);
    worker->start();
    return worker;
}

UnzipWorker* extract(QWidget* parent, const QString& zip_path, ArchiveDone on_done)
{
    if (!is_archive(zip_path)) {
        QMessageBox::warning(parent, QStringLiteral("Extract"), QStringLiteral("This is not a .zip file."));
        return nullptr;
    }
    const QString path = absolute_path(zip_path);
    QString error;
    const std::optional<qint64> listed = ZipReader::total_size(path, &error);
    if (!listed) {
        QMessageBox::warning(parent, QStringLiteral("Extract"),
                             QStringLiteral("Cannot read the zip:\n") + error);
        return nullptr;
    }
    const qint64 total = qMax<qint64>(*listed, 1);
    const QString folder = QFileInfo(path).absolutePath();
    const QString wanted = split_name(QFileInfo(path).fileName()).stem;
    const QString target = folder + QLatin1Char('/') + unique_name(folder, wanted);

    const QString title = QStringLiteral("Extracting...");
    QPointer<QProgressDialog> dialog = make_progress(parent, title);
    auto* worker = new UnzipWorker(path, target, total, parent);
    QObject::connect(dialog, &QProgressDialog::canceled, worker, &UnzipWorker::cancel);
    QObject::connect(worker, &UnzipWorker::progress, dialog,
                     [dialog, title](qint64 done, qint64 all, const QString& name) {
                         show_progress(dialog, title, done, all, name);
                     });
    QPointer<QWidget> window = parent;
    QObject::connect(worker, &UnzipWorker::finished_unzip,
                     parent ? static_cast<QObject*>(parent) : worker,
                     [window, dialog, on_done](const QString& made, const QStringList& errors) {
                         finish_job(window, dialog, QStringLiteral("Extract"), made, errors, on_done);
                     });
    JobKeeper::instance().track(worker, parent);
    worker->start();
    return worker;
}

}  // namespace corvel
