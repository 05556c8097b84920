// Faults made for real in the file-work tests: a full disk, another disk,
// another user, a small disk of its own, a bind mount, and names whose bytes
// are not UTF-8.
#pragma once

#include "fileops/remove.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QString>
#include <QTemporaryDir>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <grp.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace corvel::test {

// Lowers the file-size limit of the process while it lives: writes beyond it
// fail with EFBIG (SIGXFSZ is ignored), as on a full disk.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &_saved);
        rlimit lower = _saved;
        lower.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &lower);
    }
    ~FileSizeLimit() { ::setrlimit(RLIMIT_FSIZE, &_saved); }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit _saved {};
};

inline bool is_root() { return ::geteuid() == 0; }

// The user that root becomes for tests of rights; a non-root run keeps its own.
inline constexpr uid_t OTHER_ID = 65534;

// While it lives, a process running as root acts as another user (root is
// not stopped by permission bits); any other process stays as it is.
class AsOtherUser {
public:
    AsOtherUser()
    {
        if (!is_root())
            return;
        _groups.resize(::getgroups(0, nullptr));
        _groups.resize(std::max(0, ::getgroups(static_cast<int>(_groups.size()), _groups.data())));
        _dropped = ::setgroups(0, nullptr) == 0 && ::setegid(OTHER_ID) == 0 && ::seteuid(OTHER_ID) == 0;
    }
    ~AsOtherUser()
    {
        if (!is_root() && !_dropped)
            return;
        (void)::seteuid(0);
        (void)::setegid(0);
        (void)::setgroups(_groups.size(), _groups.data());
    }
    AsOtherUser(const AsOtherUser&) = delete;
    AsOtherUser& operator=(const AsOtherUser&) = delete;

private:
    bool _dropped = false;
    std::vector<gid_t> _groups;
};

// A fresh folder that the user of AsOtherUser owns and can reach.
inline QString folder_for_other_user(const QString& sandbox, const QString& name)
{
    // The sandbox is private to its owner: let others pass through it.
    ::chmod(QFile::encodeName(sandbox).constData(), 0711);
    const QString dir = sandbox + QLatin1Char('/') + name;
    QDir().mkpath(dir);
    if (is_root())
        (void)::chown(QFile::encodeName(dir).constData(), OTHER_ID, OTHER_ID);
    return dir;
}

// A fresh folder on another file system than `here` (in /dev/shm), removed
// with everything in it (whatever the bytes of its names) when it goes.
class OtherDisk {
public:
    explicit OtherDisk(const QString& here)
    {
        struct stat a {}, b {};
        if (::stat("/dev/shm", &a) != 0 || ::stat(QFile::encodeName(here).constData(), &b) != 0
            || a.st_dev == b.st_dev || ::access("/dev/shm", W_OK) != 0)
            return;
        QByteArray templ = "/dev/shm/corvel-test-XXXXXX";
        if (::mkdtemp(templ.data()))
            _path = QFile::decodeName(templ);
    }
    ~OtherDisk()
    {
        if (!_path.isEmpty())
            (void)corvel::_remove(_path);
    }
    OtherDisk(const OtherDisk&) = delete;
    OtherDisk& operator=(const OtherDisk&) = delete;
    // Empty when there is no other disk here.
    const QString& path() const { return _path; }

private:
    QString _path;
};

inline std::unique_ptr<OtherDisk> other_disk(const QString& here)
{
    auto disk = std::make_unique<OtherDisk>(here);
    return disk->path().isEmpty() ? nullptr : std::move(disk);
}

// A tmpfs of its own, of `bytes`, mounted on `dir` while it lives (root only).
class SmallDisk {
public:
    SmallDisk(const QString& dir, qint64 bytes) : _dir(QFile::encodeName(dir))
    {
        QDir().mkpath(dir);
        const QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0755";
        _mounted = is_root() && ::mount("tmpfs", _dir.constData(), "tmpfs", 0, options.constData()) == 0;
    }
    ~SmallDisk()
    {
        if (_mounted)
            (void)::umount2(_dir.constData(), MNT_DETACH);
    }
    bool mounted() const { return _mounted; }

private:
    QByteArray _dir;
    bool _mounted = false;
};

// `from` shown again at `at` while it lives (root only).
class BindMount {
public:
    BindMount(const QString& from, const QString& at) : _at(QFile::encodeName(at))
    {
        QDir().mkpath(at);
        _mounted = is_root() && ::mount(QFile::encodeName(from).constData(), _at.constData(), nullptr, MS_BIND, nullptr) == 0;
    }
    ~BindMount()
    {
        if (_mounted)
            (void)::umount2(_at.constData(), MNT_DETACH);
    }
    bool mounted() const { return _mounted; }

private:
    QByteArray _at;
    bool _mounted = false;
};

// ---- Names as bytes ----------------------------------------------------------

inline bool write_raw(const QByteArray& path, const QByteArray& data)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, data.constData(), static_cast<size_t>(data.size())) == data.size();
    return ::close(fd) == 0 && ok;
}

inline QByteArray read_raw(const QByteArray& path)
{
    const int fd = ::open(path.constData(), O_RDONLY);
    if (fd < 0)
        return "<missing>";
    QByteArray out;
    char buf[65536];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
        out.append(buf, n);
    ::close(fd);
    return out;
}

// The names in a folder as the bytes they are, sorted.
inline QList<QByteArray> raw_names(const QByteArray& folder)
{
    QList<QByteArray> out;
    if (DIR* d = ::opendir(folder.constData())) {
        while (const dirent* e = ::readdir(d)) {
            const QByteArray n(e->d_name);
            if (n != "." && n != "..")
                out.append(n);
        }
        ::closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace corvel::test
