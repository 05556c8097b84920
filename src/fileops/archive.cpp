#include "fileops/archive.h"

#include "fileops/archive_read.h"
#include "fileops/archive_write.h"
#include "fileops/remove.h"
#include "system/paths.h"
#include "system/services.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <variant>

namespace corvel {

using namespace detail;

namespace {

// Entries of at least this size are offered to the thread beside the
// reader; smaller ones cost more to hand over than to pour here.
constexpr quint64 POURED_BESIDE = 262144;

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
        if (is_dot(n))
            continue;
        const QByteArray full = (dir == "/" ? QByteArray() : dir) + '/' + n;
        const QString decoded = QFile::decodeName(n);
        const bool bad = lossy || encode_path(decoded) != QByteArray(n);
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
    for (const Sub& sub : std::as_const(subfolders)) {
        const qsizetype before = out.size();
        walk(sub.full, sub.name, sub.lossy, out);
        // A folder that gave nothing (empty, or holding only links to
        // folders) is kept as a folder entry, so that it comes back.
        if (out.size() == before)
            out.append({QFile::decodeName(sub.full), sub.name, sub.lossy ? NOT_UTF8 : QString(), true});
    }
}

qint64 measured_size(const QString& path)
{
    struct stat st {};
    if (::lstat(encode_path(path).constData(), &st) != 0)
        return 0;
    return st.st_size;
}

bool exists_no_follow(const QString& path)
{
    struct stat st {};
    return ::lstat(encode_path(path).constData(), &st) == 0;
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

bool is_archive(const QString& path)
{
    const QString name = last_name(path);
    if (split_name(name).ext.toLower() != QLatin1String(zip::ZIP_EXT))
        return false;
    struct stat st {};
    return ::stat(encode_path(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

// ---- Listing ---------------------------------------------------------------

QList<ArchiveEntry> _files_under(const QString& source)
{
    const QString full = absolute_path(source);
    const QString name = last_name(full);
    QList<ArchiveEntry> out;
    struct stat st {};
    const QByteArray encoded = encode_path(full);
    if (::lstat(encoded.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        out.append({full, name});
        return out;
    }
    walk(encoded, name, false, out);
    return out;
}

// ---- What a job makes --------------------------------------------------------

QStringList _existing_items(const QStringList& sources)
{
    QStringList kept;
    for (const QString& s : sources) {
        if (exists_no_follow(s))
            kept.append(absolute_path(s));
    }
    return kept;
}

QString _archive_path_for(const QStringList& kept)
{
    const QString first = kept.first();
    const QString folder = QFileInfo(first).absolutePath();
    QString wanted;
    if (kept.size() == 1) {
        const QString name = last_name(first);
        wanted = (QFileInfo(first).isDir() ? name : split_name(name).stem) + QLatin1String(zip::ZIP_EXT);
    } else {
        wanted = QStringLiteral("Archive.zip");
    }
    return folder + QLatin1Char('/') + unique_name(folder, wanted);
}

qint64 _entries_size(const QList<ArchiveEntry>& entries)
{
    qint64 total = 0;
    for (const ArchiveEntry& e : entries) {
        if (!e.folder)
            total += measured_size(e.path);
    }
    return qMax<qint64>(total, 1);
}

QString _folder_for_archive(const QString& zip_path)
{
    const QString path = absolute_path(zip_path);
    const QString folder = QFileInfo(path).absolutePath();
    const QString wanted = split_name(last_name(path)).stem;
    return folder + QLatin1Char('/') + unique_name(folder, wanted);
}

// ---- Workers ---------------------------------------------------------------

ZipWorker::ZipWorker(QList<ArchiveEntry> entries, QString zip_path, qint64 total, QObject* parent)
    : Job(ProgressUnit::bytes, parent), _entries(std::move(entries)), _zip_path(std::move(zip_path)), _total(total)
{
}

void ZipWorker::run()
{
    QStringList errors;
    const auto end = [&](const QString& made) {
        report_now(_done, _total, latest_progress().name);
        if (!made.isEmpty())
            _rows_done = QStringList{made};
        _errors = errors;
        Q_EMIT finished_zip(made, errors);
    };
    ZipWriter writer;
    if (!writer.create(_zip_path)) {
        errors.append(writer.error());
        end(QString());
        return;
    }
    PackHooks hooks;
    hooks.file_started = [this](const QString& file) { report(_done, _total, file); };
    hooks.step = [this](qint64 bytes, const QString& file) {
        _done += bytes;
        report(_done, _total, file);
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
        ::unlink(encode_path(_zip_path).constData());
        end(QString());
        return;
    }
    end(_zip_path);
}

UnzipWorker::UnzipWorker(QString zip_path, QString target, qint64 total, QObject* parent)
    : Job(ProgressUnit::bytes, parent), _zip_path(std::move(zip_path)), _target(std::move(target)), _total(total)
{
}

void UnzipWorker::_end(const QString& made, const QStringList& errors)
{
    report_now(_done, qMax<qint64>(_total, 1), latest_progress().name);
    if (!made.isEmpty())
        _rows_done = QStringList{made};
    _errors = errors;
    Q_EMIT finished_unzip(made, errors);
}

void UnzipWorker::run()
{
    QStringList errors;
    ZipReader reader;
    if (!reader.open(_zip_path, &_cancel)) {
        // The directory is read here rather than before the job: a directory
        // of many entries takes a while, and Cancel works meanwhile.
        if (!_cancel.load())
            errors.append(QStringLiteral("Cannot read the zip:\n") + reader.error());
        _end(QString(), errors);
        return;
    }
    if (_total <= 0)
        _total = qMax<qint64>(reader.total(), 1);
    // Nothing is unpacked that the disk cannot hold.
    if (const QString full = room_to_unpack(QFileInfo(_target).absolutePath(), reader.total()); !full.isEmpty()) {
        _end(QString(), {full});
        return;
    }
    // The folder is new: an existing one (made meanwhile by someone else) is
    // never written into.
    QDir().mkpath(QFileInfo(_target).absolutePath());
    TargetFolder folder;
    if (!folder.create(_target)) {
        errors.append(folder.error());
        _end(QString(), errors);
        return;
    }
    // Large entries are poured on a thread beside this one while this one
    // goes on; failures are put back in the order of the entries.
    MemberPourer pourer;
    PourPool pool(reader.fd(), _cancel);
    const auto stop = [this] { return _cancel.load(); };
    QString leaf;
    const auto step = [this, &leaf, &pool](qint64 n) {
        _done += n;
        report(_done + pool.poured(), _total, leaf);
    };
    std::vector<std::pair<int, QString>> failures;
    QStringList after;  // what ends the reading, after every entry's line
    int index = 0;
    bool more = reader.first();
    while (more) {
        if (_cancel.load())
            break;
        const MemberInfo info = reader.current();
        if (!info.ok) {
            after.append(reader.error());
            break;
        }
        ++index;
        const std::optional<QString> inside = _safe_member(info.name);
        if (!inside) {
            failures.emplace_back(index, info.name + QStringLiteral(": unsafe name, skipped"));
        } else if (info.is_folder) {
            QString err;
            if (!folder.make_folder(*inside, &err))
                failures.emplace_back(index, info.name + QStringLiteral(": ") + err);
            else
                folder.stamp_later(*inside, info.stamp);
        } else {
            leaf = last_name(*inside);
            report(_done + pool.poured(), _total, leaf);
            std::variant<OpenMember, QString> opened = folder.open_member(reader, info, *inside);
            if (!reader.refusal().isEmpty())
                break;
            QString err;
            if (auto* member = std::get_if<OpenMember>(&opened)) {
                if (info.size < POURED_BESIDE || !pool.offer(*member, index))
                    err = pourer.pour(std::move(*member), reader.fd(), stop, step);
            } else {
                err = std::get<QString>(opened);
            }
            if (!err.isEmpty())
                failures.emplace_back(index, info.name + QStringLiteral(": ") + err);
        }
        more = reader.next();
        if (!more && !reader.error().isEmpty())
            after.append(reader.error());
    }
    if (!reader.refusal().isEmpty())
        pool.abandon();
    else
        pool.finish([this, &leaf, &pool] { report(_done + pool.poured(), _total, leaf); });
    _done += pool.poured();
    for (auto& failure : pool.take_failures())
        failures.push_back(std::move(failure));
    std::stable_sort(failures.begin(), failures.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [n, line] : failures)
        errors.append(line);
    errors += after;
    if (!reader.refusal().isEmpty())
        errors = QStringList{reader.refusal()};
    reader.close();
    if (!_cancel.load() && reader.refusal().isEmpty())
        folder.apply_folder_stamps();
    folder.close();
    if (_cancel.load() || !reader.refusal().isEmpty()) {
        _remove(_target);  // never follows links, any depth
        _end(QString(), errors);
        return;
    }
    _end(_target, errors);
}

}  // namespace corvel
