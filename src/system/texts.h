// The texts the program makes of sizes, counts and failures, the same in
// every locale.
#pragma once

#include <QString>

namespace corvel {

// "0 bytes", "1023 bytes", "1.0 KB", "1.5 KB", "1024.0 KB", ..., "3072.0 TB",
// whatever the user's locale.
QString human_size(qint64 bytes);

// A count with a comma between groups of three digits ("1,536"), whatever
// the user's locale.
QString grouped_count(qint64 count);

// What an item is, from its name: "Folder"; "{EXT} file" ("GZ file" for
// archive.tar.gz); "File" without an extension, with the dot alone, or for a
// name whose only dot leads it (".bashrc").
QString kind_text(const QString& name, bool folder);

// The system's description of an errno value ("No such file or directory").
QString errno_text(int err);

// "{last path component}: {reason}", the line a failed item adds to a job's
// failures; the second form gives the system's description of `err`.
QString failure_line(const QString& path, const QString& reason);
QString failure_line(const QString& path, int err);

}  // namespace corvel
