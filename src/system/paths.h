// Paths: an absolute POSIX path held as text, or as the bytes the system
// takes (encode_path). These helpers cut, join and name paths; only
// exists(), lexists() and make_folders() go to the disk, and nothing keeps a
// file open.
#pragma once

#include <QByteArray>
#include <QString>

namespace corvel {

// A file name split at its last dot; `ext` keeps the dot.
struct NameParts {
    QString stem;
    QString ext;
    friend bool operator==(const NameParts&, const NameParts&) = default;
};

// The path made absolute against the working folder and normalised (doubled
// separators, "." and ".." parts and a trailing separator removed), without
// resolving links or changing letter case.
QString absolute_path(const QString& path);

// The bytes the system takes for a path held as text. A name read from a
// folder keeps each byte that is not UTF-8 as an escape of its own (see
// decode_name), and gets exactly those bytes back here; any other text is
// UTF-8. Every path handed to the system goes through here, so that an
// item whose name is not UTF-8 is never taken for another.
QByteArray encode_path(const QString& path);

// Whether a name or path (bytes) is valid UTF-8, so that it reads back as
// text.
bool valid_utf8(const QByteArray& bytes);

// The last component of an absolute path ("/a/b" gives "b", "/" gives "").
QString last_name(const QString& absolute);
QByteArray last_name(const QByteArray& absolute);

// The folder that holds an absolute path: "/a/b" gives "/a"; "/a" and "/"
// give "/".
QString parent_of(const QString& absolute);
QByteArray parent_of(const QByteArray& absolute);

// `name` inside `folder`, one separator between them ("/" and "a" give "/a").
QString join_path(const QString& folder, const QString& name);
QByteArray join_path(const QByteArray& folder, const QByteArray& name);

// Whether something is at `path`: exists() follows a link (a broken link is
// nothing), lexists() counts a link as itself.
bool exists(const QString& path);
bool lexists(const QString& path);
bool lexists(const QByteArray& path);

// The last component of a path ("/a/b/" gives "b"), or the path itself when
// it has none ("/"): how messages and titles name an item.
QString shown_name(const QString& path);

// "report.txt" -> ("report", ".txt"); ".bashrc" -> (".bashrc", "").
NameParts split_name(const QString& name);


// Whether a name read from a folder is "." or "..".
inline bool is_dot(const char* name)
{
    return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

// Makes the folder `path` (bytes) and its missing parents with `mode`
// (narrowed by the user's defaults). 0 when it stands as a folder, else an
// errno value (ENOTDIR when something else has a name on the way).
int make_folders(const QByteArray& path, unsigned mode = 0777);

// Opens the folder `name` (relative to the open folder `at`, or AT_FDCWD)
// for reading without leaving a mark on it: listing it through this
// descriptor keeps its access time as it was, where the system lets this
// user (the owner; else it opens as usual). For walks that only look, such
// as adding up sizes before a copy: the copy then takes the folder's times
// as they were, not as the walk left them. A descriptor, or -1 with errno.
int open_folder_unmarked(int at, const char* name);

// `count` random lower-case letters and digits: the part of a new name that
// makes it one no one else has chosen.
QByteArray random_letters(int count);

// Renames `from` to `to` (each relative to its folder descriptor, or
// AT_FDCWD) without ever replacing what is at `to`. Returns 0 or an errno
// value; EEXIST when the name is taken. With `kernel` false, or where the
// file system cannot promise it (EINVAL), a file is linked under the new name
// and unlinked under the old one, and a folder is renamed over an empty
// folder made for it.
int rename_noreplace(int from_dir, const char* from, int to_dir, const char* to, bool kernel = true);
// The same for two paths (bytes).
int rename_noreplace(const QByteArray& from, const QByteArray& to);

// For a rename that rename_noreplace() refused with EEXIST where the new
// name differs from the old only in letter case: renames `from` to `to` if
// `to` is `from` itself, seen through a disk that ignores case. 0 when
// renamed; EEXIST when `to` is another item, or another link of the same
// file on a disk that heeds case (where a rename does nothing at all).
int rename_letter_case(const QByteArray& from, const QByteArray& to);
}  // namespace corvel
