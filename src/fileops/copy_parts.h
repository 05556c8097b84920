// What the files of the copy engine share: byte paths and open folders,
// the identity and times of a file, the metadata that travels with a copy,
// and the names beside a target. Only the engine's own files include it.
#pragma once

#include "fileops/copy_engine.h"
#include "system/paths.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>
#include <vector>

namespace corvel::detail {

inline const QString SAME_FILE = QStringLiteral("the target is the item itself");

// "name (2)" up to "name (MAX_NUMBER)" are tried for a name that is taken.
inline constexpr int MAX_NUMBER = 100000;
// Attempts at a free temporary name before giving up.
inline constexpr int TEMP_TRIES = 100;

inline FileKey key_of(const struct stat& st) { return {st.st_dev, st.st_ino}; }

inline bool same_file(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

#ifdef __APPLE__
inline timespec atime_of(const struct stat& st) { return st.st_atimespec; }
inline timespec mtime_of(const struct stat& st) { return st.st_mtimespec; }
#else
inline timespec atime_of(const struct stat& st) { return st.st_atim; }
inline timespec mtime_of(const struct stat& st) { return st.st_mtim; }
#endif

// An open descriptor, closed when it goes.
struct Fd {
    int fd = -1;
    explicit Fd(int f = -1) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
    int release() { return std::exchange(fd, -1); }
};

// Where an entry goes: a name in an open folder, or a full path (AT_FDCWD).
struct Spot {
    int dir;
    QByteArray name;
    const char* c() const { return name.constData(); }
};

// `full` seen from the open folder `dir` that holds it (or as it is).
Spot spot(int dir, const QByteArray& full);

// ---- Names (copy_names.cpp)

// `target` itself for n = 1, else "target (n)", the number between the
// stem and the extension.
QByteArray name_at(const QByteArray& target, int n);

// A hidden name beside `target` for the file being written: ".NAME.xxxxxx".
QByteArray temp_beside(const QByteArray& target);

// Creates the file at `where` for writing, only if the name is free.
int create_new(const Spot& where, mode_t mode = 0600);

// Whether a file opened without a name (O_TMPFILE) can be given one.
bool can_link_open_files();

// Gives the open file without a name the name `to`, only if it is free.
// 0 or an errno value.
int link_open_file(int fd, const Spot& to);

// ---- Metadata (copy_data.cpp)

using Xattrs = std::vector<std::pair<QByteArray, QByteArray>>;

// Owner (where allowed, as cp -a does), permission bits and flags of `st`
// onto the open item `fd`. 0 or an errno value.
int copy_owner_and_mode(int fd, const struct stat& st);
// The access and modification times of `st` onto `fd`. 0 or an errno value.
int copy_times(int fd, const struct stat& st);
// The extended attributes that travel with a copy, of the open item `fd`,
// and setting them on another. 0 or an errno value.
int read_xattrs(int fd, Xattrs& out);
int write_xattrs(int fd, const Xattrs& attrs);

}  // namespace corvel::detail
