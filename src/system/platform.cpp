/*
 * Chooses the live Platform, where a pointer set by set_platform() wins over the build's own, and
 * holds pieces both implementations share. A hand-off program is watched through the launcher, and
 * a failure becomes a message. Mountinfo text is read into rows, and the mount point above a path
 * is found by comparing device numbers up the tree.
 */
#include "system/platform.h"

#include "system/launcher.h"
#include "system/paths.h"
#include "system/records.h"

#include <QFile>

#include <sys/stat.h>

namespace corvel {

namespace {
Platform* g_platform = nullptr;
}

Platform& platform()
{
#if defined(Q_OS_MACOS)
    static MacPlatform own;
#else
    static LinuxPlatform own;
#endif
    // The build's own platform is made on the first call even while an override is set, and it
    // lives until the program ends.
    return g_platform ? *g_platform : own;
}

void set_platform(Platform* p) { g_platform = p; }

bool handoff_failed(const RunResult& r)
{
    // A program still running when the watch ends has taken the job over, so only an ended one can
    // fail.
    if (r.running)
        return false;
    return !r.started || !r.finished || r.exit_code != 0;
}

void start_handoff(const QString& program, const QStringList& arguments, const QString& working_folder,
                   const HandOffFailed& failed, std::function<QString(const RunResult&)> message)
{
    WatchOptions options;
    options.working_folder = working_folder;
    options.watch_ms = HANDOFF_WATCH_MS;
    launcher().start_watched(program, arguments, options, nullptr,
                             [failed, message = std::move(message)](const RunResult& r) {
                                 // `failed` may be empty; `message` runs only on a failure.
                                 if (failed && handoff_failed(r))
                                     failed(message(r));
                             });
}

namespace {

// mountinfo writes blanks, tabs, newlines and backslashes in paths as \ooo.
QString unescape_octal(const QByteArray& field)
{
    QByteArray out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        const char c = field.at(i);
        // Only a backslash followed by three octal digits is decoded, so "my\040disk" gives "my
        // disk"; any other backslash is kept as it is.
        if (c == '\\' && i + 3 < field.size()) {
            const QByteArray digits = field.mid(i + 1, 3);
            bool ok = digits.size() == 3;
            for (char d : digits)
                ok = ok && d >= '0' && d <= '7';
            if (ok) {
                out.append(static_cast<char>(digits.toInt(nullptr, 8)));
                i += 3;
                continue;
            }
        }
        out.append(c);
    }
    return QFile::decodeName(out);
}

}  // namespace

QList<MountRow> parse_mountinfo(const QByteArray& text)
{
    QList<MountRow> rows;
    for (const QByteArray& line : text.split('\n')) {
        // id parent major:minor root mount-point options [optional...] - type source super-options
        const QList<QByteArray> fields = line.split(' ');
        const qsizetype dash = fields.indexOf(QByteArray("-"));
        // Fields 0 to 5 are fixed, so the "-" must sit at index 6 or later, with the source two
        // fields after it; a blank line has no "-". For "21 1 8:1 / /home rw,relatime shared:1 -
        // ext4 /dev/sda1 rw" the dash is at index 7, giving /home, /dev/sda1 and [ext4, rw,
        // relatime].
        if (dash < 6 || dash + 2 >= fields.size())
            continue;
        MountRow row;
        row.mount_point = unescape_octal(fields.at(4));
        row.device = unescape_octal(fields.at(dash + 2));
        // The type goes first because callers read it as options.first(); the super-options after
        // the source are not kept.
        row.options.append(unescape_octal(fields.at(dash + 1)));
        for (const QByteArray& opt : fields.at(5).split(','))
            row.options.append(QString::fromUtf8(opt));
        if (!row.mount_point.startsWith(QLatin1Char('/')))
            continue;
        rows.append(row);
    }
    return rows;
}

const QStringList& NETWORK_FS_TYPES()
{
    // Each name is matched whole against a row's type, so every FUSE variant is listed by its full
    // name.
    static const QStringList types = {
        QStringLiteral("nfs"),        QStringLiteral("nfs4"),        QStringLiteral("cifs"),
        QStringLiteral("smb3"),       QStringLiteral("smbfs"),       QStringLiteral("sshfs"),
        QStringLiteral("fuse.sshfs"), QStringLiteral("fuse.rclone"), QStringLiteral("davfs"),
        QStringLiteral("fuse.davfs2"), QStringLiteral("afs"),        QStringLiteral("ceph"),
        QStringLiteral("glusterfs"),
    };
    return types;
}

QString mount_point_of(const QString& path)
{
    QString current = absolute_path(path);
    struct stat st {};
    // Start from the nearest part of the path that exists.
    while (::lstat(encode_path(current).constData(), &st) != 0) {
        if (current == QLatin1String("/"))
            return current;
        current = parent_of(current);
    }
    if (S_ISLNK(st.st_mode) && current != QLatin1String("/")) {
        // A link lives on the disk of its folder.
        current = parent_of(current);
        if (::stat(encode_path(current).constData(), &st) != 0)
            return QStringLiteral("/");
    }
    const dev_t dev = st.st_dev;
    // Suppose "/media/u/stick/a/none" is given, "none" is missing and the stick is its own device.
    // The climb starts at "/media/u/stick/a" and stops at "/media/u/stick", whose parent is on
    // another device or cannot be stat'd.
    while (current != QLatin1String("/")) {
        const QString parent = parent_of(current);
        struct stat pst {};
        if (::stat(encode_path(parent).constData(), &pst) != 0 || pst.st_dev != dev)
            return current;
        current = parent;
    }
    return current;
}

}  // namespace corvel
