// Base folders and the freedesktop.org Trash.
//
// An item goes to the Trash of its own file system, so that trashing is a
// rename and never a copy. Its name is claimed first by creating
// info/NAME.trashinfo with O_EXCL; only then is the item renamed to
// files/NAME, without replacing anything there. A name in use gives
// "{stem} 2{ext}", "{stem} 3{ext}" and so on. The record keeps the item's
// path as bytes; the Trash name is always valid text, cut short when the
// record's name would not fit, so that whatever reads the Trash as text
// finds the item under the name it was told.
#include "system/xdg.h"

#include "system/fd_io.h"
#include "system/paths.h"
#include "system/services.h"
#include "system/texts.h"
#include "system/platform.h"

#include <QDateTime>
#include <QFile>
#include <QUrl>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvel::xdg {

namespace {

QString env_folder(const char* name, const QString& fallback)
{
    const QString v = qEnvironmentVariable(name);
    return v.startsWith(QLatin1Char('/')) ? absolute_path(v) : fallback;
}

QStringList env_folders(const char* name, const QStringList& fallback)
{
    QStringList out;
    for (const QString& part : qEnvironmentVariable(name).split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        if (part.startsWith(QLatin1Char('/')) && !out.contains(absolute_path(part)))
            out.append(absolute_path(part));
    }
    return out.isEmpty() ? fallback : out;
}

QByteArray native(const QString& path) { return encode_path(path); }

// The device of the nearest existing folder on the way up from `path`.
bool device_of_nearest(const QString& path, dev_t& dev)
{
    QString current = absolute_path(path);
    struct stat st {};
    while (::stat(native(current).constData(), &st) != 0) {
        if (current == QLatin1String("/"))
            return false;
        current = parent_of(current);
    }
    dev = st.st_dev;
    return true;
}

bool is_sticky_folder(const QString& path)
{
    struct stat st {};
    return ::lstat(native(path).constData(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX);
}

// A folder (not a link) owned by us.
bool is_own_folder(const QString& path)
{
    struct stat st {};
    return ::lstat(native(path).constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid();
}

bool exists_no_follow(const QString& path)
{
    struct stat st {};
    return ::lstat(native(path).constData(), &st) == 0;
}

// Makes the missing folders of `path` with mode 0700; errno on failure.
int make_private_folders(const QString& path) { return make_folders(native(absolute_path(path)), 0700); }

QString uid_text() { return QString::number(::getuid()); }

struct TrashChoice {
    QString root;    // holds files/ and info/
    QString topdir;  // empty for the home Trash
};

TrashChoice topdir_choice(const QString& topdir)
{
    const QString base = topdir == QLatin1String("/") ? QString() : topdir;
    const QString shared = base + QStringLiteral("/.Trash");
    if (is_sticky_folder(shared)) {
        // Our folder in the shared Trash: when it is there, it must be ours;
        // when it is not, we must be able to make it.
        const QString own = shared + QLatin1Char('/') + uid_text();
        if (exists_no_follow(own) ? is_own_folder(own)
                                  : ::access(native(shared).constData(), W_OK | X_OK) == 0)
            return {own, topdir};
    }
    return {base + QStringLiteral("/.Trash-") + uid_text(), topdir};
}

// Which Trash an item at `full` goes to, decided by the disk of its folder
// (the item may already be gone). Trashing and every search for a trashed
// item ask this one function, so they never disagree.
TrashChoice choose_trash(const QString& full)
{
    dev_t item_dev {};
    const bool known = device_of_nearest(parent_of(full), item_dev);
    dev_t home_dev {};
    if (!known || (device_of_nearest(home_trash_root(), home_dev) && home_dev == item_dev))
        return {home_trash_root(), QString()};
    return topdir_choice(mount_point_of(full));
}

// Makes a Trash usable: its folders exist, and on another disk the Trash
// is ours and no link. An error text otherwise.
std::optional<QString> prepare(const TrashChoice& t)
{
    if (!t.topdir.isEmpty()) {
        struct stat st {};
        if (::lstat(native(t.root).constData(), &st) != 0) {
            if (::mkdir(native(t.root).constData(), 0700) != 0 && errno != EEXIST)
                return errno_text(errno);
        }
        if (!is_own_folder(t.root))
            return QStringLiteral("The Trash folder %1 is not safe to use").arg(t.root);
        for (const char* sub : {"/files", "/info"}) {
            const QString p = t.root + QLatin1String(sub);
            if (::mkdir(native(p).constData(), 0700) != 0 && errno != EEXIST)
                return errno_text(errno);
            if (!is_own_folder(p))
                return QStringLiteral("The Trash folder %1 is not safe to use").arg(p);
        }
        return std::nullopt;
    }
    for (const char* sub : {"/files", "/info"}) {
        if (const int err = make_private_folders(t.root + QLatin1String(sub)))
            return errno_text(err);
    }
    return std::nullopt;
}

// The bytes of the item a path names. A name that is not UTF-8 reaches us
// as text with U+FFFD where its bytes were, which names nothing: its folder
// is read for the one entry that reads as that text. When two entries read
// so, which one was meant cannot be told, and `doubt` is set.
QByteArray item_bytes(const QString& full, bool& doubt)
{
    doubt = false;
    const QByteArray plain = native(full);
    const QString name = last_name(full);
    if (!name.contains(QChar::ReplacementCharacter))
        return plain;
    const QByteArray folder = parent_of(plain);
    QList<QByteArray> found;
    if (DIR* dir = ::opendir(folder.constData())) {
        while (const dirent* e = ::readdir(dir)) {
            const QByteArray raw(e->d_name);
            if (QFile::decodeName(raw) == name && (raw == last_name(plain) || !valid_utf8(raw)))
                found.append(raw);
        }
        ::closedir(dir);
    }
    if (found.size() > 1)
        doubt = true;
    return found.size() == 1 ? join_path(folder, found.first()) : plain;
}

// Whole characters from the end of `text` until its UTF-8 form has at most
// `bytes` bytes.
QString cut_to(const QString& text, qsizetype bytes)
{
    QString out = text;
    while (!out.isEmpty() && out.toUtf8().size() > bytes) {
        out.chop(1);
        if (!out.isEmpty() && out.back().isHighSurrogate())
            out.chop(1);
    }
    return out;
}

}  // namespace

QString trash_name(const QString& name, qint64 n)
{
    // The record's name is the Trash name and ".trashinfo".
    constexpr qsizetype MOST = 255 - 10;
    const NameParts parts = split_name(name);
    const QString tail = (n == 1 ? QString() : QLatin1Char(' ') + QString::number(n)) + parts.ext;
    const QString whole = parts.stem + tail;
    if (whole.toUtf8().size() <= MOST)
        return whole;
    const qsizetype tail_bytes = tail.toUtf8().size();
    // An extension too long to keep goes with the rest.
    if (tail_bytes > MOST / 2)
        return cut_to(whole, MOST);
    return cut_to(parts.stem, MOST - tail_bytes) + tail;
}

QString data_home() { return env_folder("XDG_DATA_HOME", HOME() + QStringLiteral("/.local/share")); }

QStringList data_dirs()
{
    return env_folders("XDG_DATA_DIRS", {QStringLiteral("/usr/local/share"), QStringLiteral("/usr/share")});
}

QString config_home() { return env_folder("XDG_CONFIG_HOME", HOME() + QStringLiteral("/.config")); }

QStringList config_dirs() { return env_folders("XDG_CONFIG_DIRS", {QStringLiteral("/etc/xdg")}); }

QStringList current_desktops()
{
    QStringList out;
    for (const QString& d : qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        const QString lower = d.trimmed().toLower();
        // Used inside file names: plain words only.
        bool plain = !lower.isEmpty();
        for (QChar c : lower)
            plain = plain && (c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('-'));
        if (plain && !out.contains(lower))
            out.append(lower);
    }
    return out;
}

namespace {
TrashAttempt move_into(const QString& full, const QByteArray& bytes, const struct stat& st, const TrashChoice& trash);

TrashAttempt failed(const QString& line) { return {std::nullopt, line, false}; }

// The item at `path` as bytes, with its status; a failure line when it
// cannot be examined.
std::optional<QString> look_at(const QString& path, QString& full, QByteArray& bytes, struct stat& st)
{
    if (path.isEmpty())
        return failure_line(path, ENOENT);
    full = absolute_path(path);
    bool doubt = false;
    bytes = item_bytes(full, doubt);
    if (doubt)
        return failure_line(full, QStringLiteral("more than one item has this name when it is read as text"));
    if (::lstat(bytes.constData(), &st) != 0)
        return failure_line(full, errno);
    return std::nullopt;
}
}  // namespace

QString home_trash_root() { return data_home() + QStringLiteral("/Trash"); }

QString trash_root_for(const QString& path)
{
    return choose_trash(absolute_path(path)).root;
}

QByteArray encode_trash_path(const QByteArray& path) { return path.toPercentEncoding("/"); }

TrashAttempt trash_one(const QString& path)
{
    QString full;
    QByteArray bytes;
    struct stat st {};
    if (auto line = look_at(path, full, bytes, st))
        return failed(*line);
    return move_into(full, bytes, st, choose_trash(full));
}

TrashAttempt trash_on_disk(const QString& path, const QString& topdir)
{
    QString full;
    QByteArray bytes;
    struct stat st {};
    if (auto line = look_at(path, full, bytes, st))
        return failed(*line);
    return move_into(full, bytes, st, topdir_choice(absolute_path(topdir)));
}

namespace {

TrashAttempt move_into(const QString& full, const QByteArray& bytes, const struct stat& st, const TrashChoice& trash)
{
    const QString name = last_name(full);
    if (name.isEmpty())
        return failed(failure_line(full, EBUSY));  // the root folder
    if (auto err = prepare(trash))
        return failed(failure_line(full, *err));

    // Path= is absolute in the home Trash and relative to the disk's top
    // folder elsewhere; either way the item's own bytes.
    QByteArray recorded = bytes;
    if (!trash.topdir.isEmpty()) {
        const QByteArray base = trash.topdir == QLatin1String("/") ? QByteArray() : native(trash.topdir);
        if (bytes.startsWith(base + '/'))
            recorded = bytes.mid(base.size() + 1);
    }
    const QByteArray info_text = QByteArrayLiteral("[Trash Info]\nPath=") + encode_trash_path(recorded)
        + QByteArrayLiteral("\nDeletionDate=")
        + QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss")).toLatin1() + '\n';

    // The name as text; a name that is not UTF-8 shows U+FFFD in the Trash.
    const QString own = QFile::decodeName(last_name(bytes));
    const QByteArray files = native(trash.root) + "/files/";
    const QByteArray infos = native(trash.root) + "/info/";
    for (qint64 n = 1;; ++n) {
        const QString candidate = trash_name(own, n);
        const QByteArray info = infos + candidate.toUtf8() + ".trashinfo";
        const QByteArray target = files + candidate.toUtf8();
        const int fd = ::open(info.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return failed(failure_line(full, errno));
        }
        const int write_err = write_all(fd, info_text.constData(), size_t(info_text.size()));
        const bool written = write_err == 0;
        if (::close(fd) != 0 || !written) {
            ::unlink(info.constData());
            return failed(failure_line(full, written ? errno : write_err));
        }
        const int err = rename_noreplace(bytes, target);
        if (err == 0) {
            // A rename keeps the entry: what was examined is what went.
            TrashedItem item;
            item.origin = full;
            item.trashed = trash.root + QStringLiteral("/files/") + candidate;
            item.device = static_cast<quint64>(st.st_dev);
            item.inode = static_cast<quint64>(st.st_ino);
            item.size = static_cast<qint64>(st.st_size);
            return {item, std::nullopt, false};
        }
        ::unlink(info.constData());
        if (err == EEXIST || err == ENOTEMPTY)
            continue;  // an entry without its info file holds the name
        return {std::nullopt, failure_line(full, err), err == EXDEV};
    }
}

}  // namespace

}  // namespace corvel::xdg
