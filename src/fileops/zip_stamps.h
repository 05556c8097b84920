// What a zip entry keeps of its file besides the data: the file's time and
// its permission bits. Written as the format's local date and time, the
// extended timestamp field (0x5455, seconds since the epoch) and the Unix
// mode in the external attributes; read back from any of them, and put on
// what is unpacked. Set-id and sticky bits are never stored or restored.
#pragma once

#include <QByteArray>
#include <QString>

#include <zip.h>
#include <unzip.h>

namespace corvel::detail {

// The header's "made by" of every entry we write: Unix, format version 2.0.
inline constexpr uLong MADE_ON_UNIX = (3u << 8) | 20u;

// What an entry says about its file.
struct EntryStamp {
    bool has_time = false;
    qint64 mtime = 0;       // seconds since the epoch
    bool has_mode = false;
    quint32 mode = 0;       // permission bits only (within 0777)
};

// ---- Writing

// The zip_fileinfo of an entry for a file or folder modified at `mtime`
// (seconds since the epoch) with mode `st_mode`: its local date and time
// (kept within 1980 to 2107, the format's years) and its type and
// permission bits as a Unix tool stores them.
zip_fileinfo entry_info(qint64 mtime, quint32 st_mode, bool folder);
// The extended timestamp field holding `mtime`, the same in the local and
// the central header; empty when the time does not fit it (before 1970 or
// after 2038).
QByteArray time_field(qint64 mtime);

// ---- Reading

// The stamp of the entry minizip stands on, from its central header and the
// extra field stored there. An entry of a Unix tool gives its mode, but a
// link gives none (it is unpacked as a file); the extended timestamp wins
// over the local date and time. The fixed stamp our earlier versions wrote
// on every entry (1 January 1980, mode 0600, no timestamp field) says
// nothing about the file and gives neither.
EntryStamp entry_stamp(const unz_file_info64& info, const QByteArray& central_extra);

// Puts the time of `stamp` on an open file or folder; the mode is the
// caller's (a new file takes it when it is made, a folder after its
// entries). False when the system refused.
bool put_time(int fd, const EntryStamp& stamp);

}  // namespace corvel::detail
