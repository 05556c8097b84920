// What the program is asked to show: its command line, and the file URIs that
// other programs (or a second start) send over the session bus.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace corvel {

// The local path that a command-line argument or a URI names, absolute and
// normalised (see absolute_path). "file:" URLs are decoded ("%20" is a
// blank, "%C3%A9" an "é"); a plain path is taken against `cwd` when it is
// relative. No value for anything that is not one local path as it stands:
// another scheme, another host, a query or fragment (an unescaped "#" or "?"
// in a name), an escaped "/" or NUL inside a name, and names whose bytes
// would not come back the same from the text the program holds.
std::optional<QString> local_path_of(const QByteArray& arg, const QString& cwd);

// A local path as a file URI, every byte that needs it escaped.
QString file_uri(const QString& path);

struct StartRequest {
    // --bus-service: started by the session bus to answer a call; no window
    // of its own until a call asks for one.
    bool bus_service = false;
    bool help = false;
    bool version = false;
    // An option the program does not know, as given.
    QString unknown_option;
    // The local paths of the arguments, in order; arguments that name none
    // are left out.
    QStringList paths;
};

// The arguments after the program's name. "--" ends the options: what
// follows is taken as paths even when it starts with "-".
StartRequest parse_start(const QList<QByteArray>& args, const QString& cwd);

// The folders a start opens, one tab each: those of `paths` that are
// folders; the home folder when none is.
QStringList start_folders(const QStringList& paths);

// The usage text of --help.
QString usage_text();

}  // namespace corvel
