#include "fileops/search.h"

#include "system/paths.h"

#include <QFile>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace corvel {

namespace {

enum class Kind : unsigned char { folder, link, file };

// One entry of the folder being gone through: its name lies in a buffer
// shared by the whole listing.
struct Entry {
    qsizetype at = 0;
    qsizetype size = 0;
    Kind kind = Kind::file;
};

// A folder still to visit, and how deep it lies below the root.
struct Pending {
    QByteArray path;
    int depth = 0;
};

Kind kind_of(int dir_fd, const char* name, unsigned char type)
{
    switch (type) {
    case DT_DIR:
        return Kind::folder;
    case DT_LNK:
        return Kind::link;
    case DT_UNKNOWN:
        break;
    default:
        return Kind::file;
    }
    // The listing did not say: the entry itself tells (an entry that cannot
    // be examined counts as a file).
    struct stat st {};
    if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return Kind::file;
    if (S_ISDIR(st.st_mode))
        return Kind::folder;
    return S_ISLNK(st.st_mode) ? Kind::link : Kind::file;
}

bool leads_to_folder(int dir_fd, const char* name)
{
    struct stat st {};
    return ::fstatat(dir_fd, name, &st, 0) == 0 && S_ISDIR(st.st_mode);
}

// The entry's own size and time from its status.
void read_status(SearchHit& hit, const struct stat& own)
{
    hit.size = own.st_size;
#ifdef Q_OS_MACOS
    hit.modified = static_cast<double>(own.st_mtimespec.tv_sec) + own.st_mtimespec.tv_nsec / 1e9;
#else
    hit.modified = static_cast<double>(own.st_mtim.tv_sec) + own.st_mtim.tv_nsec / 1e9;
#endif
}

}  // namespace

const QStringList& SKIP_DIRS()
{
    static const QStringList dirs = [] {
        QStringList d{QStringLiteral("/.Spotlight-V100"), QStringLiteral("/private/var/folders"),
                      QStringLiteral("/Volumes/.timemachine"), QStringLiteral("/System/Volumes"),
                      QStringLiteral("/.fseventsd")};
#ifndef Q_OS_MACOS
        d << QStringLiteral("/proc") << QStringLiteral("/sys") << QStringLiteral("/dev");
#endif
        return d;
    }();
    return dirs;
}

SearchHit search_hit(const QByteArray& path)
{
    SearchHit hit;
    hit.path = path;
    struct stat own {};
    if (::lstat(path.constData(), &own) != 0)
        return hit;
    read_status(hit, own);
    struct stat target {};
    hit.folder = S_ISDIR(own.st_mode)
        || (S_ISLNK(own.st_mode) && ::stat(path.constData(), &target) == 0 && S_ISDIR(target.st_mode));
    return hit;
}

bool skipped_folder(const QByteArray& folder, const QList<QByteArray>& prefixes)
{
    for (const QByteArray& prefix : prefixes) {
        if (prefix.isEmpty() || !folder.startsWith(prefix))
            continue;
        if (folder.size() == prefix.size() || prefix.endsWith('/') || folder.at(prefix.size()) == '/')
            return true;
    }
    return false;
}

NameMatch::NameMatch(const QString& needle) : _needle(needle.toLower())
{
    for (const QChar c : _needle) {
        if (c.unicode() >= 0x80) {
            _is_ascii = false;
            break;
        }
    }
    if (_is_ascii)
        _ascii = _needle.toLatin1();
}

bool NameMatch::operator()(const char* name, qsizetype size) const
{
    if (_needle.isEmpty())
        return true;
    // Most names are plain ASCII: lower-cased byte by byte and searched as
    // bytes. The lower case of ASCII text is ASCII, so a needle that is not
    // cannot occur in it.
    char small[256];
    std::string large;
    char* lower = small;
    if (size > static_cast<qsizetype>(sizeof small)) {
        large.resize(static_cast<size_t>(size));
        lower = large.data();
    }
    for (qsizetype i = 0; i < size; ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (c >= 0x80) {
            // Decoded as every name is shown (invalid bytes give replacement
            // characters), lower-cased in full.
            return QFile::decodeName(QByteArray::fromRawData(name, size)).toLower().contains(_needle);
        }
        lower[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : static_cast<char>(c);
    }
    if (!_is_ascii || _ascii.size() > size)
        return false;
    return ::memmem(lower, static_cast<size_t>(size), _ascii.constData(), static_cast<size_t>(_ascii.size()))
        != nullptr;
}

SearchWorker::SearchWorker(const QString& root, const QString& needle, bool show_hidden, int limit,
                           QObject* parent)
    : Job(ProgressUnit::entries, parent),
      _root(root),
      _needle(needle.toLower()),
      _show_hidden(show_hidden),
      _limit(limit)
{
    set_skip_dirs(SKIP_DIRS());
}

SearchWorker::~SearchWorker()
{
    wait();
}

void SearchWorker::set_skip_dirs(const QStringList& prefixes)
{
    _skip.clear();
    for (const QString& prefix : prefixes)
        _skip.append(encode_path(prefix));
}

void SearchWorker::run()
{
    int total = 0;
    bool truncated = false;
    QList<SearchHit> batch;
    const NameMatch match(_needle);

    // Adds a match, read relative to its open folder; false once the limit
    // is reached.
    const auto add = [&](const QByteArray& folder, int dir_fd, const char* name, qsizetype size, bool is_folder) {
        SearchHit hit;
        hit.path = join_path(folder, QByteArray::fromRawData(name, size));
        hit.folder = is_folder;
        struct stat own {};
        if (::fstatat(dir_fd, name, &own, AT_SYMLINK_NOFOLLOW) == 0)
            read_status(hit, own);
        batch.append(std::move(hit));
        ++total;
        if (batch.size() >= BATCH) {
            Q_EMIT found(batch);
            batch = QList<SearchHit>();
        }
        if (total >= _limit) {
            truncated = true;
            return false;
        }
        return true;
    };

    std::vector<Pending> todo{{encode_path(absolute_path(_root)), 0}};
    // The folders from the root down to the one being gone through, as
    // (device, inode): a folder met again below itself is not entered twice.
    std::vector<std::pair<dev_t, ino_t>> chain;
    std::vector<Entry> entries;
    QByteArray names;
    qint64 visited = 0;
    bool ended = false;

    while (!todo.empty() && !ended && !cancelled()) {
        const Pending at = std::move(todo.back());
        todo.pop_back();
        if (skipped_folder(at.path, _skip))
            continue;
        // Only the root may be reached through a link; below it a folder that
        // became a link meanwhile is not followed.
        const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (at.depth > 0 ? O_NOFOLLOW : 0);
        const int fd = ::open(at.path.constData(), flags);
        if (fd < 0)
            continue;
        struct stat own {};
        if (::fstat(fd, &own) != 0) {
            ::close(fd);
            continue;
        }
        chain.resize(static_cast<size_t>(at.depth));
        const std::pair<dev_t, ino_t> id{own.st_dev, own.st_ino};
        if (std::find(chain.begin(), chain.end(), id) != chain.end()) {
            ::close(fd);
            continue;
        }
        chain.push_back(id);
        DIR* dir = ::fdopendir(fd);
        if (!dir) {
            ::close(fd);
            continue;
        }
        report(++visited, 0, QString());

        entries.clear();
        names.clear();
        while (const dirent* e = ::readdir(dir)) {
            if (cancelled())
                break;
            const char* name = e->d_name;
            if (is_dot(name))
                continue;
            // Hidden names are neither matched nor entered unless shown.
            if (name[0] == '.' && !_show_hidden)
                continue;
            const auto size = static_cast<qsizetype>(std::strlen(name));
            entries.push_back({names.size(), size, kind_of(::dirfd(dir), name, e->d_type)});
            names.append(name, size + 1);
        }

        // Sub folders first (links to folders among them), then files.
        for (Entry& entry : entries) {
            if (entry.kind == Kind::file)
                continue;
            if (cancelled())
                break;
            const char* name = names.constData() + entry.at;
            if (!match(name, entry.size))
                continue;
            if (entry.kind == Kind::link && !leads_to_folder(::dirfd(dir), name)) {
                entry.kind = Kind::file;  // matched again among the files
                continue;
            }
            if (!add(at.path, ::dirfd(dir), name, entry.size, true)) {
                ended = true;
                break;
            }
        }
        for (const Entry& entry : entries) {
            if (ended || entry.kind != Kind::file)
                continue;
            if (cancelled())
                break;
            const char* name = names.constData() + entry.at;
            if (match(name, entry.size) && !add(at.path, ::dirfd(dir), name, entry.size, false))
                ended = true;
        }
        ::closedir(dir);

        // Depth first, in listing order: the first sub folder is taken next.
        // Links are never entered.
        for (auto it = entries.crbegin(); it != entries.crend(); ++it) {
            if (it->kind != Kind::folder)
                continue;
            const QByteArray name = QByteArray::fromRawData(names.constData() + it->at, it->size);
            todo.push_back({join_path(at.path, name), at.depth + 1});
        }
    }

    if (!batch.isEmpty() && !cancelled())
        Q_EMIT found(batch);
    Q_EMIT done(total, truncated);
}

}  // namespace corvel
