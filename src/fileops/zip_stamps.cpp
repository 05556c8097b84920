#include "fileops/zip_stamps.h"

#include <sys/stat.h>

#include <cerrno>
#include <ctime>
#include <limits>
#include <optional>

namespace corvel::detail {

namespace {

constexpr quint16 TIME_FIELD = 0x5455;  // "UT": Info-ZIP's extended timestamp
constexpr quint8 HAS_MTIME = 0x01;
// The date and time our earlier versions put on every entry whatever the
// file: 1 January 1980, 00:00:00.
constexpr uLong OLD_FIXED_DATE = 0x00210000u;
constexpr quint32 OLD_FIXED_MODE = S_IFREG | 0600;
// The hosts whose tools store a Unix mode: Unix and macOS.
constexpr uLong HOST_UNIX = 3;
constexpr uLong HOST_MACOS = 19;
// The attribute of a folder in the DOS byte of the external attributes.
constexpr uLong DOS_FOLDER = 0x10;

quint16 le16(const char* p)
{
    return static_cast<quint16>(static_cast<quint8>(p[0]) | static_cast<quint8>(p[1]) << 8);
}

quint32 le32(const char* p)
{
    return static_cast<quint32>(le16(p)) | static_cast<quint32>(le16(p + 2)) << 16;
}

// The seconds of a local date and time, or no value when it is no date.
std::optional<qint64> local_seconds(const tm_unz& d)
{
    if (d.tm_year < 1980 || d.tm_mon > 11 || d.tm_mday < 1 || d.tm_mday > 31 || d.tm_hour > 23 || d.tm_min > 59
        || d.tm_sec > 59)
        return std::nullopt;
    std::tm t {};
    t.tm_year = static_cast<int>(d.tm_year) - 1900;
    t.tm_mon = static_cast<int>(d.tm_mon);
    t.tm_mday = static_cast<int>(d.tm_mday);
    t.tm_hour = static_cast<int>(d.tm_hour);
    t.tm_min = static_cast<int>(d.tm_min);
    t.tm_sec = static_cast<int>(d.tm_sec);
    t.tm_isdst = -1;  // whatever the rules said on that day
    const std::time_t s = std::mktime(&t);
    if (s == static_cast<std::time_t>(-1))
        return std::nullopt;
    return static_cast<qint64>(s);
}

// The modification time of an extended timestamp field in `extra`.
std::optional<qint64> field_time(const QByteArray& extra)
{
    qsizetype at = 0;
    while (at + 4 <= extra.size()) {
        const quint16 id = le16(extra.constData() + at);
        const quint16 size = le16(extra.constData() + at + 2);
        const qsizetype data = at + 4;
        if (data + size > extra.size())
            break;
        if (id == TIME_FIELD && size >= 5 && (static_cast<quint8>(extra.at(data)) & HAS_MTIME))
            return static_cast<qint64>(le32(extra.constData() + data + 1));
        at = data + size;
    }
    return std::nullopt;
}

}  // namespace

zip_fileinfo entry_info(qint64 mtime, quint32 st_mode, bool folder)
{
    zip_fileinfo info {};
    // The format counts years from 1980 in seven bits: a time outside is
    // kept at the nearest end.
    std::tm t {};
    const std::time_t s = static_cast<std::time_t>(mtime);
    const bool known = localtime_r(&s, &t) != nullptr;
    if (!known || t.tm_year < 80) {
        info.tmz_date = {0, 0, 0, 1, 0, 1980};
    } else if (t.tm_year > 207) {
        info.tmz_date = {58, 59, 23, 31, 11, 2107};
    } else {
        info.tmz_date.tm_sec = static_cast<uInt>(t.tm_sec > 59 ? 59 : t.tm_sec);
        info.tmz_date.tm_min = static_cast<uInt>(t.tm_min);
        info.tmz_date.tm_hour = static_cast<uInt>(t.tm_hour);
        info.tmz_date.tm_mday = static_cast<uInt>(t.tm_mday);
        info.tmz_date.tm_mon = static_cast<uInt>(t.tm_mon);
        info.tmz_date.tm_year = static_cast<uInt>(t.tm_year + 1900);
    }
    const quint32 type = folder ? S_IFDIR : S_IFREG;
    info.external_fa = static_cast<uLong>(type | (st_mode & 0777)) << 16;
    if (folder)
        info.external_fa |= DOS_FOLDER;
    return info;
}

QByteArray time_field(qint64 mtime)
{
    if (mtime < 0 || mtime > std::numeric_limits<qint32>::max())
        return {};
    const auto t = static_cast<quint32>(mtime);
    const char field[] = {
        static_cast<char>(TIME_FIELD & 0xFF), static_cast<char>(TIME_FIELD >> 8), 5, 0, static_cast<char>(HAS_MTIME),
        static_cast<char>(t & 0xFF), static_cast<char>(t >> 8 & 0xFF), static_cast<char>(t >> 16 & 0xFF),
        static_cast<char>(t >> 24 & 0xFF),
    };
    return QByteArray(field, sizeof field);
}

EntryStamp entry_stamp(const unz_file_info64& info, const QByteArray& central_extra)
{
    EntryStamp stamp;
    const uLong host = info.version >> 8 & 0xFF;
    const bool unix_mode = host == HOST_UNIX || host == HOST_MACOS;
    const auto mode = static_cast<quint32>(info.external_fa >> 16);
    const std::optional<qint64> field = field_time(central_extra);
    if (unix_mode && !field && mode == OLD_FIXED_MODE && info.dosDate == OLD_FIXED_DATE)
        return stamp;
    if (field) {
        stamp.has_time = true;
        stamp.mtime = *field;
    } else if (const std::optional<qint64> local = local_seconds(info.tmu_date)) {
        stamp.has_time = true;
        stamp.mtime = *local;
    }
    // A link is unpacked as a file holding its text: its 0777 says nothing
    // about that file. A tool that stores no bits leaves the defaults.
    const quint32 type = mode & S_IFMT;
    if (unix_mode && (type == S_IFREG || type == S_IFDIR || type == 0) && (mode & 0777) != 0) {
        stamp.has_mode = true;
        stamp.mode = mode & 0777;
    }
    return stamp;
}

bool put_time(int fd, const EntryStamp& stamp)
{
    if (!stamp.has_time)
        return true;
    struct timespec times[2] {};
    times[0].tv_nsec = UTIME_OMIT;  // the access time stays
    times[1].tv_sec = static_cast<time_t>(stamp.mtime);
    return ::futimens(fd, times) == 0;
}

}  // namespace corvel::detail
