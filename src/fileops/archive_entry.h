// What the zip reader and writer share with the archive unit above them:
// the block size, one file to pack, and how a stored member name reads as
// text.
#pragma once

#include <QByteArray>
#include <QString>

#include <utility>

namespace corvel {

namespace zip {
inline constexpr qint64 CHUNK = 1048576;  // bytes read and written per step
inline constexpr char ZIP_EXT[] = ".zip"; // the only archive kind handled
}  // namespace zip

// One file, or one empty folder, to pack: its full path on disk and its
// name inside the archive ("/" between parts, relative, the first part being
// the selected item; a folder's name is stored with a "/" after it).
struct ArchiveEntry {
    ArchiveEntry() = default;
    ArchiveEntry(QString path_, QString name_, QString problem_ = {}, bool folder_ = false)
        : path(std::move(path_)), name(std::move(name_)), problem(std::move(problem_)), folder(folder_)
    {
    }
    QString path;
    QString name;
    QString problem;  // why the file cannot be packed, found while listing
    bool folder = false;  // an empty folder, kept as a folder entry
    friend bool operator==(const ArchiveEntry&, const ArchiveEntry&) = default;
};

// A stored member name as text: UTF-8 when the bytes are valid UTF-8 (flagged
// or not, as common tools write them unflagged), else code page 437.
QString _decode_member_name(const QByteArray& raw);

}  // namespace corvel
