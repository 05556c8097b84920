// The one way the program reads the small files that record things or hold
// settings (Trash records, mimeapps.list, desktop entries, thumbnailer
// entries, user-dirs.dirs) and the pictures handed to the preview reader.
//
// A file that is a pipe, a socket or a device is refused at once, without
// waiting for a writer (the open never blocks); so is a file over the cap,
// without reading it. A symbolic link is refused unless the caller allows
// it (the open is made with O_NOFOLLOW); where it is allowed, what it leads
// to must be a regular file too.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace corvel {

enum class Links {
    refuse,  // the file itself must not be a link (records)
    follow,  // a link to a regular file is read (entries the desktop installs as links)
};

// The whole content of a regular file of at most `cap` bytes. No value when
// it cannot be opened, is no regular file (after a link, where followed), is
// larger than `cap`, or a read fails; `err` then holds an errno value
// (EFBIG for a file over the cap, EINVAL for one that is no regular file).
std::optional<QByteArray> read_small_file(const QString& path, qint64 cap, Links links = Links::refuse,
                                          int* err = nullptr);

}  // namespace corvel
