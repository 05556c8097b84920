// The recursive size of a folder, in one pass that never follows links.
//
// Each folder is read once; the type of an entry comes from the listing
// itself (d_type) where the file system gives it, so folders are never
// examined, and only a file's size or a link's target type costs a stat.
#include "system/paths.h"

#include <QFile>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace corvel {
namespace {

enum class Kind { folder, folder_link, other };

// Opens a folder by a path that may be longer than the system takes in one
// call, by walking it in pieces relative to the previous piece.
int open_folder(const std::string& path, int flags)
{
    constexpr std::size_t piece = 3000;
    if (path.size() < piece)
        return ::open(path.c_str(), flags);
    int at = AT_FDCWD;
    std::size_t from = 0;
    while (path.size() - from >= piece) {
        const std::size_t cut = path.rfind('/', from + piece);
        if (cut == std::string::npos || cut <= from) {
            if (at != AT_FDCWD)
                ::close(at);
            return -1;
        }
        const std::string part = path.substr(from, cut - from);
        const int next = ::openat(at, part.empty() ? "/" : part.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (at != AT_FDCWD)
            ::close(at);
        if (next < 0)
            return -1;
        at = next;
        from = cut + 1;
    }
    const int fd = ::openat(at, path.c_str() + from, flags);
    if (at != AT_FDCWD)
        ::close(at);
    return fd;
}

// Counts one folder's entries and queues its sub-folders; false when the
// folder cannot be read.
bool count_folder(const std::string& path, bool top, FolderSize& size, std::vector<std::string>& pending)
{
    // The folder given may be reached through a link; folders below it never.
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (top ? 0 : O_NOFOLLOW);
    const int fd = open_folder(path, flags);
    if (fd < 0)
        return false;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return false;
    }
    while (const dirent* e = ::readdir(dir)) {
        const char* name = e->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
            continue;
        unsigned char type = e->d_type;
        struct stat st {};
        bool have_stat = false;
        if (type == DT_UNKNOWN) {
            if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
                have_stat = true;
                type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
            }
        }
        Kind kind = Kind::other;
        if (type == DT_DIR) {
            kind = Kind::folder;
        } else if (type == DT_LNK) {
            struct stat target {};
            if (::fstatat(fd, name, &target, 0) == 0 && S_ISDIR(target.st_mode))
                kind = Kind::folder_link;
        }
        if (kind != Kind::other) {
            ++size.folders;
            if (kind == Kind::folder) {
                std::string child = path;
                if (child.empty() || child.back() != '/')
                    child += '/';
                child += name;
                pending.push_back(std::move(child));
            }
            continue;
        }
        ++size.files;
        if (!have_stat)
            have_stat = ::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
        if (have_stat)
            size.bytes += static_cast<qint64>(st.st_size);
    }
    ::closedir(dir);
    return true;
}

}  // namespace

FolderSize folder_size(const QString& folder, const std::function<bool()>& stop)
{
    FolderSize size;
    if (folder.isEmpty())
        return size;
    std::vector<std::string> pending;
    pending.push_back(QFile::encodeName(folder).toStdString());
    bool top = true;
    while (!pending.empty()) {
        if (stop && stop())
            break;
        const std::string path = std::move(pending.back());
        pending.pop_back();
        if (!count_folder(path, top, size, pending) && top)
            return {};
        top = false;
    }
    return size;
}

}  // namespace corvel
