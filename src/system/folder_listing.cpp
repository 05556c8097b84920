/*
 * Turns a folder's raw name bytes into text and back, orders names for listing, reads folders and
 * watches them for change. Bytes that are not valid UTF-8 are kept as lone surrogates from U+DC80
 * to U+DCFF; encode_path turns them back into the same bytes and shown_text into U+FFFD.
 * FolderReader holds an open folder descriptor and a packed buffer of NUL-terminated names;
 * read_names must run first, since read_details finds names by the sorted slot it assigns.
 * ListingJob runs a reader on its own thread and reports through signals tagged with its ticket:
 * names_read, then details_read per batch from several threads, then done. FolderChanges uses
 * inotify where it can and QFileSystemWatcher otherwise, counting watches per id; a watch a
 * listing thread adds keeps its events aside until adopt counts it.
 */
#include "system/folder_listing.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QSet>
#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <numeric>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__linux__)
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#endif

namespace corvel {

// ---- Names -----------------------------------------------------------------

namespace {

// A byte that cannot be decoded is stored as 0xDC00 plus the byte; only bytes from 0x80 up can
// fail, so every escape falls in this range.
constexpr char16_t ESCAPE_FIRST = 0xDC80;  // the byte 0x80
constexpr char16_t ESCAPE_LAST = 0xDCFF;   // the byte 0xFF

// A unit in the range right after a high surrogate is the second half of a real pair, not an
// escaped byte.
bool is_escape(const QChar* at, const QChar* begin)
{
    const char16_t u = at->unicode();
    return u >= ESCAPE_FIRST && u <= ESCAPE_LAST && (at == begin || !(at - 1)->isHighSurrogate());
}

// The length of the well-formed UTF-8 sequence at `p` (of `left` bytes), or
// 0 when it is not one; its code point in `cp`.
int utf8_sequence(const unsigned char* p, qsizetype left, char32_t& cp)
{
    // 0xC0 and 0xC1 could only start overlong two-byte forms, and lead bytes from 0xF5 up would
    // pass U+10FFFF, so both are refused here.
    const unsigned char b = p[0];
    int len = 0;
    char32_t min = 0;
    if (b >= 0xC2 && b <= 0xDF) {
        len = 2;
        cp = b & 0x1F;
        min = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
        len = 3;
        cp = b & 0x0F;
        min = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
        len = 4;
        cp = b & 0x07;
        min = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the name is not one.
    if (left < len)
        return 0;
    for (int i = 1; i < len; ++i) {
        // Every following byte must have the form 10xxxxxx; its six low bits are shifted in. For
        // C3 A9: 0x03, then (0x03 << 6) | 0x29 = 0xE9.
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    // `min` refuses overlong forms (E0 80 80 gives 0, below 0x800); surrogate code points are
    // refused so that decoded text never holds a lone surrogate but an escape.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return len;
}

char32_t lower_code(char32_t c)
{
    // ASCII is lowered here without a library call; other code points go through QChar.
    return c < 128 ? (c >= 'A' && c <= 'Z' ? c + 32 : c) : QChar::toLower(c);
}

}  // namespace

// Each byte that is not part of well-formed UTF-8 becomes one escape unit, and `raw` tells whether
// any did, so encode_path can give back the exact bytes.
QString decode_name(const char* bytes, qsizetype size, bool* raw)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes);
    qsizetype i = 0;
    // A name all in ASCII is returned as a plain Latin-1 copy with no decoding.
    while (i < size && p[i] < 0x80)
        ++i;
    // Cleared first, so the ASCII return above leaves it false.
    if (raw)
        *raw = false;
    if (i == size)
        return QString::fromLatin1(bytes, size);
    QString out;
    // No UTF-8 sequence yields more UTF-16 units than it has bytes, so `size` is enough.
    out.reserve(size);
    out.append(QLatin1String(bytes, i));
    bool bad = false;
    while (i < size) {
        if (p[i] < 0x80) {
            out.append(QChar(char16_t(p[i++])));
            continue;
        }
        char32_t cp = 0;
        const int len = utf8_sequence(p + i, size - i, cp);
        // Only the bad byte is used up, so the next one can still start a valid sequence; a lone
        // 0xFF becomes U+DCFF.
        if (len == 0) {
            out.append(QChar(char16_t(0xDC00 + p[i])));
            bad = true;
            ++i;
            continue;
        }
        // Code points above U+FFFF take a surrogate pair.
        if (cp > 0xFFFF) {
            out.append(QChar(QChar::highSurrogate(cp)));
            out.append(QChar(QChar::lowSurrogate(cp)));
        } else {
            out.append(QChar(char16_t(cp)));
        }
        i += len;
    }
    if (raw)
        *raw = bad;
    return out;
}

// Declared with the path helpers; written here, beside its inverse.
QByteArray encode_path(const QString& name)
{
    // A first pass looks for any escape; a name with none is plain UTF-8. Otherwise each run
    // between escapes is encoded and each escape is written back as its byte.
    const QChar* begin = name.constData();
    const QChar* end = begin + name.size();
    bool escaped = false;
    for (const QChar* c = begin; c != end && !escaped; ++c)
        escaped = is_escape(c, begin);
    if (!escaped)
        return name.toUtf8();
    QByteArray out;
    out.reserve(name.size() * 2);
    const QChar* run = begin;
    for (const QChar* c = begin; c != end; ++c) {
        if (!is_escape(c, begin))
            continue;
        out.append(QStringView(run, c).toUtf8());
        // 0xDCFF - 0xDC00 gives the byte 0xFF.
        out.append(char(c->unicode() - 0xDC00));
        run = c + 1;
    }
    out.append(QStringView(run, end).toUtf8());
    return out;
}

// Each escape becomes U+FFFD for display; the copy is made only at the first escape, so a name
// without one comes back as it was passed.
QString shown_text(const QString& name)
{
    const QChar* begin = name.constData();
    QString out;
    for (qsizetype i = 0; i < name.size(); ++i) {
        if (!is_escape(begin + i, begin))
            continue;
        if (out.isNull())
            out = name;
        out[i] = QChar::ReplacementCharacter;
    }
    return out.isNull() ? name : out;
}

// Compares by code point, joining surrogate pairs, and lowers only when two code points differ, so
// equal text takes no case mapping. "Readme" and "README" give 0; a name that is a prefix of the
// other sorts first.
int compare_lower(const QString& a, const QString& b)
{
    const auto* pa = reinterpret_cast<const char16_t*>(a.constData());
    const auto* pb = reinterpret_cast<const char16_t*>(b.constData());
    const qsizetype na = a.size();
    const qsizetype nb = b.size();
    qsizetype i = 0;
    qsizetype j = 0;
    const auto next = [](const char16_t* p, qsizetype n, qsizetype& k) -> char32_t {
        char32_t c = p[k++];
        // A high surrogate with no low one after it is compared by its own value, as are escapes.
        if (QChar::isHighSurrogate(c) && k < n && QChar::isLowSurrogate(p[k]))
            c = QChar::surrogateToUcs4(static_cast<char16_t>(c), p[k++]);
        return c;
    };
    while (i < na && j < nb) {
        char32_t ca = next(pa, na, i);
        char32_t cb = next(pb, nb, j);
        if (ca == cb)
            continue;
        ca = lower_code(ca);
        cb = lower_code(cb);
        if (ca != cb)
            return ca < cb ? -1 : 1;
    }
    if (i < na)
        return 1;
    if (j < nb)
        return -1;
    return 0;
}

// Returns -1, 0 or 1. "a.txt" and "A.txt" tie on compare_lower; then 'A' (0x41) is below 'a'
// (0x61), so "A.txt" comes first.
int listing_order(const QString& a, const QString& b)
{
    const int c = compare_lower(a, b);
    if (c != 0)
        return c;
    // Equal but for letter case: the exact text decides, so that an order
    // never depends on how the folder happened to be read.
    const int exact = QString::compare(a, b, Qt::CaseSensitive);
    return exact < 0 ? -1 : (exact > 0 ? 1 : 0);
}

// ---- Reading ---------------------------------------------------------------

void FolderEntry::take_details(const EntryDetails& d)
{
    size = d.size;
    mtime = d.mtime;
    mode = d.mode;
    // Bits in `decided` come only from the new details; the others, such as ENTRY_RAW and
    // ENTRY_HIDDEN, are kept.
    constexpr quint16 decided = ENTRY_DIR | ENTRY_SYSTEM | ENTRY_DETAILS | ENTRY_GONE | ENTRY_LINK;
    flags = static_cast<quint16>((flags & ~decided) | d.flags);
}

namespace {

qint64 ms_of(qint64 sec, qint64 nsec)
{
    // Milliseconds, rounded down: 2 s and 1 500 000 ns give 2001.
    return sec * 1000 + nsec / 1000000;
}

// The flags the type bits of an entry decide (a link's target not looked at).
quint16 type_flags(quint32 mode)
{
    // A link gets ENTRY_LINK alone; whether it leads to a folder is decided by looking at its
    // target.
    if (S_ISDIR(mode))
        return ENTRY_DIR;
    if (S_ISLNK(mode))
        return ENTRY_LINK;
    if (S_ISREG(mode))
        return 0;
    // A mode of 0 (type unknown) also lands here until it is looked up.
    return ENTRY_SYSTEM;  // socket, pipe, device
}

// The details of `name` in the open folder `fd`.
EntryDetails details_of(int fd, const char* name, ReadMethod method)
{
    // The entry itself is looked at first, not followed, and without triggering an automount; any
    // failure marks it gone and nothing else.
    EntryDetails d;
#if defined(__linux__) && defined(STATX_BASIC_STATS)
    if (method == ReadMethod::fast) {
        constexpr unsigned mask = STATX_TYPE | STATX_MODE | STATX_SIZE | STATX_MTIME;
        struct statx sx {};
        if (::statx(fd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, mask, &sx) != 0) {
            d.flags = ENTRY_GONE;
            return d;
        }
        d.mode = sx.stx_mode;
        d.size = static_cast<qint64>(sx.stx_size);
        d.mtime = ms_of(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
        d.flags = type_flags(sx.stx_mode) | ENTRY_DETAILS;
        // A link is followed in a second call: a target that cannot be read marks it ENTRY_SYSTEM,
        // otherwise it keeps its link type bits but takes the target's permissions, size and time,
        // plus ENTRY_DIR when the target is a folder.
        if (S_ISLNK(sx.stx_mode)) {
            struct statx to {};
            if (::statx(fd, name, AT_NO_AUTOMOUNT, mask, &to) != 0) {
                d.flags |= ENTRY_SYSTEM;
            } else {
                d.mode = (sx.stx_mode & S_IFMT) | (to.stx_mode & ~S_IFMT);
                d.size = static_cast<qint64>(to.stx_size);
                d.mtime = ms_of(to.stx_mtime.tv_sec, to.stx_mtime.tv_nsec);
                if (S_ISDIR(to.stx_mode))
                    d.flags |= ENTRY_DIR;
            }
        }
        return d;
    }
#endif
    (void)method;
    // The same rules through fstatat, for the portable method and for systems without statx.
    struct stat st {};
    if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        d.flags = ENTRY_GONE;
        return d;
    }
    d.mode = st.st_mode;
    d.size = static_cast<qint64>(st.st_size);
#if defined(Q_OS_MACOS)
    d.mtime = ms_of(st.st_mtimespec.tv_sec, st.st_mtimespec.tv_nsec);
#else
    d.mtime = ms_of(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
#endif
    d.flags = type_flags(st.st_mode) | ENTRY_DETAILS;
    if (S_ISLNK(st.st_mode)) {
        struct stat to {};
        if (::fstatat(fd, name, &to, 0) != 0) {
            d.flags |= ENTRY_SYSTEM;
        } else {
            d.mode = (st.st_mode & S_IFMT) | (to.st_mode & ~S_IFMT);
            d.size = static_cast<qint64>(to.st_size);
#if defined(Q_OS_MACOS)
            d.mtime = ms_of(to.st_mtimespec.tv_sec, to.st_mtimespec.tv_nsec);
#else
            d.mtime = ms_of(to.st_mtim.tv_sec, to.st_mtim.tv_nsec);
#endif
            if (S_ISDIR(to.st_mode))
                d.flags |= ENTRY_DIR;
        }
    }
    return d;
}

// A link's target or an entry of unknown type, looked at while the names
// are read: whether it is (or leads to) a folder decides where it sorts in
// the pane and what opening it does.
void resolve_type(int fd, const char* name, FolderEntry& entry, ReadMethod method)
{
    // Only type and flags are taken; size and time wait for the detail pass. A vanished entry is
    // marked gone and dropped once all names are read.
    const EntryDetails d = details_of(fd, name, method);
    if (d.flags & ENTRY_GONE) {
        entry.flags |= ENTRY_GONE;
        return;
    }
    entry.mode = d.mode & S_IFMT;
    entry.flags = static_cast<quint16>((entry.flags & ~(ENTRY_DIR | ENTRY_LINK | ENTRY_SYSTEM))
                                       | (d.flags & (ENTRY_DIR | ENTRY_LINK | ENTRY_SYSTEM)));
}

// Turns a d_type into S_IF type bits; DT_UNKNOWN and anything else give 0, which read_names then
// looks up.
quint32 mode_of_type(unsigned char type)
{
    switch (type) {
    case DT_DIR:
        return S_IFDIR;
    case DT_REG:
        return S_IFREG;
    case DT_LNK:
        return S_IFLNK;
    case DT_FIFO:
        return S_IFIFO;
    case DT_SOCK:
        return S_IFSOCK;
    case DT_CHR:
        return S_IFCHR;
    case DT_BLK:
        return S_IFBLK;
    default:
        return 0;
    }
}

// ASCII letters lower-cased; every other byte as it is.
struct LowerTable {
    unsigned char map[256];
    constexpr LowerTable() : map()
    {
        for (int i = 0; i < 256; ++i)
            map[i] = static_cast<unsigned char>(i >= 'A' && i <= 'Z' ? i + 32 : i);
    }
};
// Built at compile time; it lowers only A to Z, leaving every other byte as it is.
constexpr LowerTable LOWER;

}  // namespace

FolderReader::FolderReader(const QByteArray& folder, ReadMethod method) : _method(method)
{
    // On failure the errno is kept and _fd stays negative, so read_names returns false.
    _fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (_fd < 0)
        _error = errno;
}

FolderReader::~FolderReader()
{
    if (_fd >= 0)
        ::close(_fd);
}

bool FolderReader::read_names(const std::atomic<bool>* stop)
{
    // Earlier results are cleared first.
    _names.clear();
    _offsets.clear();
    _entries.clear();
    if (_fd < 0)
        return false;
    std::vector<unsigned char> types;
    const auto add = [&](const char* name, unsigned char type) {
        if (is_dot(name))
            return;
        const size_t len = std::strlen(name);
        _offsets.push_back(static_cast<quint32>(_names.size()));
        // The terminating NUL is copied too, so later strlen and strcmp calls work straight on the
        // buffer.
        _names.insert(_names.end(), name, name + len + 1);
        types.push_back(type);
    };
    // `stop` may be null; a relaxed load is enough for a flag that only ends the work.
    const auto stopped = [stop] { return stop && stop->load(std::memory_order_relaxed); };
#if defined(__linux__)
    if (_method == ReadMethod::fast) {
        // A 1 MiB buffer takes many records per call; a return of 0 means the folder is fully
        // read. The stop flag is checked once per buffer.
        std::vector<char> buffer(1 << 20);
        for (;;) {
            const ssize_t got = ::getdents64(_fd, buffer.data(), buffer.size());
            if (got < 0) {
                _error = errno;
                return false;
            }
            if (got == 0)
                break;
            if (stopped())
                return false;
            for (ssize_t at = 0; at < got;) {
                const auto* e = reinterpret_cast<const dirent64*>(buffer.data() + at);
                // Records differ in size; d_reclen is the step to the next one.
                at += e->d_reclen;
                add(e->d_name, e->d_type);
            }
        }
    } else
#endif
    {
        // closedir closes the descriptor given to fdopendir, and _fd must stay open for
        // read_details, so a copy is handed over.
        const int copy = ::fcntl(_fd, F_DUPFD_CLOEXEC, 0);
        DIR* dir = copy >= 0 ? ::fdopendir(copy) : nullptr;
        if (!dir) {
            _error = errno;
            if (copy >= 0)
                ::close(copy);
            return false;
        }
        // readdir returns null both at the end and on an error; only errno tells them apart.
        errno = 0;
        while (const dirent* e = ::readdir(dir)) {
            add(e->d_name, e->d_type);
            // Checked once every 4096 names, when the count is a multiple of 4096.
            if ((_offsets.size() & 4095) == 0 && stopped())
                break;
        }
        // Saved before closedir can change errno.
        const int err = errno;
        ::closedir(dir);
        if (err) {
            _error = err;
            return false;
        }
        // A list cut short by a stop is not taken.
        if (stopped())
            return false;
    }

    size_t n = _offsets.size();
    std::vector<FolderEntry> read(n);
    std::vector<char> ascii(n, 0);
    for (size_t i = 0; i < n; ++i) {
        const char* name = _names.data() + _offsets[i];
        const size_t len = std::strlen(name);
        FolderEntry& e = read[i];
        bool raw = false;
        e.name = decode_name(name, static_cast<qsizetype>(len), &raw);
        // The UTF-16 length equals the byte count only when no byte was part of a multi-byte
        // sequence, since those always shrink, so this marks names of pure ASCII.
        ascii[i] = !raw && static_cast<size_t>(e.name.size()) == len;
        e.mode = mode_of_type(types[i]);
        e.flags = type_flags(e.mode);
        if (raw)
            e.flags |= ENTRY_RAW;
        if (name[0] == '.')
            e.flags |= ENTRY_HIDDEN;
        // Only links and entries of unknown type cost an extra status call at this stage.
        if (e.mode == 0 || S_ISLNK(e.mode))
            resolve_type(_fd, name, e, _method);
        if ((i & 4095) == 4095 && stopped())
            return false;
    }
    // What went while the folder was read is not listed.
    size_t kept = 0;
    // Compacts in place, keeping `read`, `_offsets` and `ascii` aligned; the bytes of dropped
    // names stay in _names. With entry 1 of 3 gone, entry 2 moves to place 1 and `kept` ends at 2.
    for (size_t i = 0; i < n; ++i) {
        if (read[i].flags & ENTRY_GONE)
            continue;
        if (kept != i) {
            read[kept] = std::move(read[i]);
            _offsets[kept] = _offsets[i];
            ascii[kept] = ascii[i];
        }
        ++kept;
    }
    read.resize(kept);
    _offsets.resize(kept);

    n = kept;
    // By name: names all in ASCII compare their bytes, lower-cased on the way.
    std::vector<quint32> order(n);
    std::iota(order.begin(), order.end(), 0u);
    const char* names = _names.data();
    std::sort(order.begin(), order.end(), [&](quint32 a, quint32 b) {
        // Two ASCII names compare their lowered bytes, so '_' (0x5F) sorts before both 'a' and 'A'
        // (0x61), as listing_order would place them.
        if (ascii[a] && ascii[b]) {
            const auto* p = reinterpret_cast<const unsigned char*>(names + _offsets[a]);
            const auto* q = reinterpret_cast<const unsigned char*>(names + _offsets[b]);
            for (;; ++p, ++q) {
                const unsigned char x = LOWER.map[*p];
                const unsigned char y = LOWER.map[*q];
                if (x != y)
                    return x < y;
                // x equals y here, so 0 means both names ended together; strcmp then breaks the
                // tie by case.
                if (x == 0)
                    break;
            }
            return std::strcmp(names + _offsets[a], names + _offsets[b]) < 0;
        }
        return listing_order(read[a].name, read[b].name) < 0;
    });
    std::vector<quint32> offsets(n);
    _entries.resize(n);
    // `slot` is the sorted place, the same index read_details takes; _offsets is reordered to
    // match, so place i reads the name of entry i.
    for (size_t i = 0; i < n; ++i) {
        offsets[i] = _offsets[order[i]];
        _entries[i] = std::move(read[order[i]]);
        _entries[i].slot = static_cast<quint32>(i);
    }
    _offsets = std::move(offsets);
    return true;
}

// Fills out[0..count) for entries first..first+count-1 in sorted order; ListingJob calls it from
// several threads on separate ranges.
void FolderReader::read_details(size_t first, size_t count, EntryDetails* out) const
{
    for (size_t i = 0; i < count; ++i)
        out[i] = details_of(_fd, _names.data() + _offsets[first + i], _method);
}

std::optional<FolderEntry> read_entry(const QByteArray& folder, const QByteArray& name)
{
    // A name with a slash or a dot entry would reach outside the folder or name the folder itself,
    // so it is refused.
    if (name.isEmpty() || name.contains('/') || name == "." || name == "..")
        return std::nullopt;
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    const EntryDetails d = details_of(fd, name.constData(), ReadMethod::fast);
    ::close(fd);
    if (d.flags & ENTRY_GONE)
        return std::nullopt;
    FolderEntry e;
    bool raw = false;
    e.name = decode_name(name.constData(), name.size(), &raw);
    // Set before take_details, which keeps RAW and HIDDEN since they are not among the bits it
    // decides.
    e.flags = raw ? ENTRY_RAW : 0;
    if (name.startsWith('.'))
        e.flags |= ENTRY_HIDDEN;
    e.take_details(d);
    return e;
}

// Stops at the first folder (some); looks at no more than `look_at` entries, giving unknown when
// more remain. With look_at 2 and three plain files, the third makes `seen` 3 and gives unknown.
SubFolders sub_folders_in(const QByteArray& folder, bool hidden_too, int look_at)
{
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // fdopendir owns the descriptor once it succeeds, so closedir closes it; it is closed here by
    // hand only when fdopendir failed.
    DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!dir) {
        if (fd >= 0)
            ::close(fd);
        return SubFolders::none;
    }
    SubFolders found = SubFolders::none;
    int seen = 0;
    while (const dirent* e = ::readdir(dir)) {
        const char* name = e->d_name;
        // Skipped entries are not counted against `look_at`.
        if (is_dot(name) || (name[0] == '.' && !hidden_too))
            continue;
        if (++seen > look_at) {
            found = SubFolders::unknown;
            break;
        }
        bool is_dir = e->d_type == DT_DIR;
        // A link is never followed, so a link to a folder does not count.
        if (e->d_type == DT_UNKNOWN) {
            struct stat st {};
            is_dir = ::fstatat(::dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
        }
        if (is_dir) {
            found = SubFolders::some;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

// ---- ListingJob ------------------------------------------------------------

namespace {

// How much lower than the window's the listing's threads stand (a nice
// value): the window, taking in a batch of rows or painting, is never kept
// waiting for a processor by the listing it asked for, and a listing still
// goes at full speed while the window is idle.
constexpr int GIVE_WAY = 5;

// Lowers the calling thread's priority by GIVE_WAY; the threads it starts
// afterwards inherit it.
void give_way_to_the_window()
{
#if defined(__linux__)
    // On Linux, PRIO_PROCESS with a thread id changes that thread only. errno is cleared because
    // -1 is a valid priority; 19 is the highest nice value.
    const auto self = static_cast<id_t>(::syscall(SYS_gettid));
    errno = 0;
    const int now = ::getpriority(PRIO_PROCESS, self);
    if (errno == 0)
        (void)::setpriority(PRIO_PROCESS, self, std::min(now + GIVE_WAY, 19));
#endif
}

}  // namespace

// At least one thread, the job's own.
ListingJob::ListingJob(const QByteArray& folder, quint64 ticket, int threads, ReadMethod method, QObject* parent)
    : QThread(parent), _folder(folder), _ticket(ticket), _threads(std::max(1, threads)), _method(method)
{
}

ListingJob::~ListingJob()
{
    // Stops and waits so the thread never runs past the members it uses.
    stop();
    wait();
}

void ListingJob::run()
{
    // The watch is added before the names are read, so any change from then on is heard.
    give_way_to_the_window();
    if (_watch_first && !_stop.load(std::memory_order_relaxed))
        Q_EMIT watched(_ticket, _watch_first(_folder));
    FolderReader reader(_folder, _method);
    if (!reader.read_names(&_stop)) {
        // read_names leaves the error at 0 when it was stopped, which is reported as ECANCELED.
        Q_EMIT done(_ticket, reader.error() ? reader.error() : ECANCELED);
        return;
    }
    const size_t n = reader.count();
    Q_EMIT names_read(_ticket, std::make_shared<std::vector<FolderEntry>>(reader.take_entries()));

    // Batches of places taken in turn by each thread, in name order, so the
    // first rows of the list are filled in first.
    std::atomic<size_t> next{0};
    const auto work = [&] {
        for (;;) {
            if (_stop.load(std::memory_order_relaxed))
                return;
            // Each call claims the next DETAIL_BATCH places; the last batch is shorter.
            const size_t first = next.fetch_add(DETAIL_BATCH);
            if (first >= n)
                return;
            const size_t count = std::min(DETAIL_BATCH, n - first);
            // Shared, so the batch lives on after this thread moves on.
            auto batch = std::make_shared<std::vector<EntryDetails>>(count);
            reader.read_details(first, count, batch->data());
            Q_EMIT details_read(_ticket, static_cast<quint32>(first), batch);
        }
    };
    std::vector<std::thread> helpers;
    // One helper per batch beyond the first, capped at _threads - 1: with 2.5 batches and 4
    // threads, i=1 and i=2 pass, so two helpers plus this thread.
    for (int i = 1; i < _threads && static_cast<size_t>(i) * DETAIL_BATCH < n; ++i)
        helpers.emplace_back(work);
    // Called after the helpers have started, while they already read details.
    if (_after_names && !_stop.load(std::memory_order_relaxed))
        _after_names(n);
    // done is emitted only after every helper has returned.
    work();
    for (std::thread& t : helpers)
        t.join();
    Q_EMIT done(_ticket, _stop.load() ? ECANCELED : 0);
}

// ---- FolderChanges ---------------------------------------------------------

FolderChanges::FolderChanges(WatchMethod method, QObject* parent) : QObject(parent), _method(method)
{
#if defined(__linux__)
    // A non-blocking descriptor lets _read_kernel read until nothing is left. Without inotify,
    // _method becomes the watcher, so later calls take that path.
    if (_method == WatchMethod::kernel) {
        _fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (_fd >= 0) {
            _notifier = new QSocketNotifier(_fd, QSocketNotifier::Read, this);
            connect(_notifier, &QSocketNotifier::activated, this, &FolderChanges::_read_kernel);
            return;
        }
    }
#endif
    _method = WatchMethod::watcher;
    _watcher = new QFileSystemWatcher(this);
    // QFileSystemWatcher names no entries, so an empty list stands for the whole folder; a path no
    // longer a folder or dropped by the watcher is forgotten and reported gone.
    connect(_watcher, &QFileSystemWatcher::directoryChanged, this, [this](const QString& path) {
        const int id = _path_ids.value(path, -1);
        if (id < 0)
            return;
        if (QFileInfo(path).isDir() && _watcher->directories().contains(path)) {
            Q_EMIT entries_changed(id, {});
            return;
        }
        _watcher->removePath(path);
        _path_ids.remove(path);
        _watched_paths.remove(id);
        _counts.remove(id);
        Q_EMIT folder_gone(id);
    });
}

FolderChanges::~FolderChanges()
{
    // The notifier goes before its descriptor is closed.
    delete _notifier;
    if (_fd >= 0)
        ::close(_fd);
}

int FolderChanges::watched() const
{
    // Counts distinct ids, not how often each is held.
    return static_cast<int>(_counts.size());
}

// The callable captures only the descriptor, so a listing thread can add a watch; inotify returns
// the same id for a folder already watched. IN_ONLYDIR makes it fail on anything not a folder.
// With the watcher it is empty.
std::function<int(const QByteArray&)> FolderChanges::thread_watch() const
{
#if defined(__linux__)
    if (_method == WatchMethod::kernel) {
        const int fd = _fd;
        return [fd](const QByteArray& folder) {
            constexpr uint32_t mask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB | IN_MODIFY
                | IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
            return folder.isEmpty() ? -1 : ::inotify_add_watch(fd, folder.constData(), mask);
        };
    }
#endif
    return {};
}

// Counts a watch a listing thread added: events heard for it meanwhile are reported now, or, if
// its folder went meanwhile, the count is dropped again and folder_gone is emitted.
int FolderChanges::adopt(int id)
{
    if (id < 0)
        return -1;
    ++_counts[id];
    const QSet<QByteArray> heard = _unclaimed.take(id);
    if (_unclaimed_gone.remove(id)) {
        _counts.remove(id);
        Q_EMIT folder_gone(id);
        return id;
    }
    if (!heard.isEmpty())
        Q_EMIT entries_changed(id, QList<QByteArray>(heard.cbegin(), heard.cend()));
    return id;
}

// Each successful call adds one to the count, so each needs its own unwatch. With the watcher, one
// id stands for one path.
int FolderChanges::watch(const QByteArray& folder)
{
    if (folder.isEmpty())
        return -1;
    if (const auto add = thread_watch()) {
        const int wd = add(folder);
        if (wd < 0)
            return -1;
        ++_counts[wd];
        return wd;
    }
    const QString path = QFile::decodeName(folder);
    auto it = _path_ids.constFind(path);
    if (it != _path_ids.constEnd()) {
        ++_counts[*it];
        return *it;
    }
    if (!_watcher->addPath(path))
        return -1;
    const int id = _next_id++;
    _path_ids.insert(path, id);
    _watched_paths.insert(id, path);
    _counts.insert(id, 1);
    return id;
}

void FolderChanges::unwatch(int id)
{
    auto it = _counts.find(id);
    if (it == _counts.end())
        return;
    // Only the last unwatch of an id removes its watch.
    if (--*it > 0)
        return;
    _counts.erase(it);
#if defined(__linux__)
    if (_method == WatchMethod::kernel) {
        ::inotify_rm_watch(_fd, id);
        return;
    }
#endif
    const QString path = _watched_paths.take(id);
    _path_ids.remove(path);
    _watcher->removePath(path);
}

// Reads until nothing is left, gathering names per watch, then reports lost events first, changes
// of watches still held next, and gone folders last.
void FolderChanges::_read_kernel()
{
#if defined(__linux__)
    QHash<int, QSet<QByteArray>> changed;
    QList<int> gone;
    bool lost = false;
    alignas(struct inotify_event) char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(_fd, buffer, sizeof buffer);
        if (got <= 0)
            break;
        for (ssize_t at = 0; at < got;) {
            const auto* ev = reinterpret_cast<const struct inotify_event*>(buffer + at);
            // Each event is a header followed by `len` bytes of NUL-padded name.
            at += static_cast<ssize_t>(sizeof(struct inotify_event) + ev->len);
            // The kernel dropped events; listeners must read the folders again.
            if (ev->mask & IN_Q_OVERFLOW) {
                lost = true;
                continue;
            }
            if (ev->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED)) {
                // Ours no more (a watch given up here was counted out before).
                if (_counts.remove(ev->wd)) {
                    if (!gone.contains(ev->wd))
                        gone.append(ev->wd);
                } else if (!(ev->mask & IN_IGNORED)) {
                    _unclaimed_gone.insert(ev->wd);  // told when it is adopted
                }
                // The kernel keeps watching a moved folder, so the watch is removed here; the
                // IN_IGNORED that follows finds no count.
                if (ev->mask & IN_MOVE_SELF)
                    ::inotify_rm_watch(_fd, ev->wd);
                _unclaimed.remove(ev->wd);
                continue;
            }
            // Events on the folder itself carry no name.
            if (ev->len == 0)
                continue;
            // The name is padded with NULs up to `len`.
            const QByteArray name(ev->name, static_cast<qsizetype>(::strnlen(ev->name, ev->len)));
            if (_counts.contains(ev->wd)) {
                changed[ev->wd].insert(name);
            } else if (_unclaimed.size() < 64 || _unclaimed.contains(ev->wd)) {
                // A watch a listing thread added, not counted yet.
                QSet<QByteArray>& names = _unclaimed[ev->wd];
                // At most 64 unclaimed watches and 100000 names each are held, so watches never
                // adopted cannot grow without end.
                if (names.size() < 100000)
                    names.insert(name);
            }
        }
    }
    if (lost)
        Q_EMIT reports_lost();
    for (auto it = changed.cbegin(); it != changed.cend(); ++it) {
        // A folder gone in this same read is reported only as gone.
        if (!gone.contains(it.key()))
            Q_EMIT entries_changed(it.key(), QList<QByteArray>(it->cbegin(), it->cend()));
    }
    for (int id : gone)
        Q_EMIT folder_gone(id);
#endif
}

}  // namespace corvel
