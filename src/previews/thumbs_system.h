// What the system offers the preview cache: thumbnails of documents, audio
// and video made by the system's own thumbnailers, and the thumbnail store
// that the desktop shares between programs. One implementation for macOS
// (Quick Look) and one for Linux (freedesktop.org thumbnailers and thumbnail
// cache); both are built everywhere, the build picks the live one.
//
// Every method is called on the cache's worker threads, several at once:
// implementations keep no state that changes after construction.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

namespace corvel {

// What identifies one version of a file: its modification time in whole
// seconds and its size in bytes.
struct FileStamp {
    qint64 mtime = 0;
    qint64 size = 0;
};

// A preview made by a thumbnailer. `attempted` tells that a thumbnailer really
// ran on the file, so a missing image is the file's failure (and may be
// remembered), not the lack of a thumbnailer.
struct MadePreview {
    QImage image;
    bool attempted = false;
};

// What the shared store knows of a file as it is now.
struct StoredPreview {
    QImage image;         // a thumbnail made earlier, by this or another program
    bool failed = false;  // ... or the record that making one failed
};

class SystemThumbnails {
public:
    virtual ~SystemThumbnails() = default;

    // A thumbnail made inside this process (a system framework), as PNG data.
    virtual std::optional<QByteArray> in_process(const QString& path, int timeout_ms,
                                                 const std::atomic<bool>& stop) const = 0;
    // A thumbnail made by a system command, killed after `timeout_ms` or once
    // `stop` is set. Its work folder is gone when this returns.
    virtual MadePreview by_command(const QString& path, int timeout_ms,
                                   const std::atomic<bool>& stop) const = 0;

    // The shared thumbnail store; systems without one know nothing and keep nothing.
    virtual std::optional<StoredPreview> stored(const QString& path, const FileStamp& stamp) const
    {
        return std::nullopt;
    }
    virtual void store(const QString& path, const FileStamp& stamp, const QImage& image) const {}
    virtual void store_failure(const QString& path, const FileStamp& stamp) const {}
};

// ---- macOS: Quick Look ------------------------------------------------------
// The QuickLookThumbnailing framework inside the process, then the command
// "qlmanage -t -s 256 -o FOLDER FILE", which writes FILE's name plus ".png"
// into a fresh "pellothumb-" folder. No shared store.
class MacThumbnails : public SystemThumbnails {
public:
    // `command`: the Quick Look command ("/usr/bin/qlmanage"); tests give another.
    MacThumbnails();
    explicit MacThumbnails(QString command);
    QString command() const { return _command; }

    std::optional<QByteArray> in_process(const QString& path, int timeout_ms,
                                         const std::atomic<bool>& stop) const override;
    MadePreview by_command(const QString& path, int timeout_ms,
                           const std::atomic<bool>& stop) const override;

private:
    QString _command;
};

// Whether the Quick Look framework's entry points could be loaded; asked once
// per process. Without a macOS build of them this is always false.
bool _quicklook_api();

// ---- Linux: freedesktop.org -------------------------------------------------

namespace freedesktop {

// A thumbnailer entry (thumbnailers/*.thumbnailer under the XDG data folders).
struct Thumbnailer {
    QString id;             // file name ("ffmpegthumbnailer.thumbnailer")
    QString path;
    QStringList exec;       // Exec split into arguments, field codes still in
    QStringList mime_types; // canonical names
};

// Reads one entry; no value when it is no usable [Thumbnailer Entry] (no Exec,
// Exec malformed, no MIME types, TryExec or the program not found).
std::optional<Thumbnailer> read_thumbnailer(const QString& path);
// The installed entries, once per file name, the user's own folder first.
QList<Thumbnailer> installed_thumbnailers();
// The first entry that lists the MIME type (aliases count as their type).
std::optional<Thumbnailer> thumbnailer_for(const QList<Thumbnailer>& entries, const QString& mime_type);
// The argument list of an entry for one file: %i the input path, %u its URI,
// %o the output path, %s the size, %% a percent sign. The first element is
// the program. No value when the program would come from a field code.
std::optional<QStringList> thumbnailer_command(const Thumbnailer& entry, const QString& input,
                                               const QString& output, int size);

// The file URI of a local path, escaped as GLib escapes it, so that the
// store's names match those of the other programs of the desktop.
QByteArray file_uri(const QString& path);
// MD5 of the URI in lower-case hexadecimal, plus ".png".
QString entry_name(const QString& path);
// $XDG_CACHE_HOME/thumbnails (HOME/.cache/thumbnails by default).
QString cache_root();
// Where this program records its failures: fail/<program>-<version>.
QString failure_folder();
// The name of that folder.
QString program_tag();

}  // namespace freedesktop

// The freedesktop.org thumbnailers for the kinds Quick Look would make, and the
// shared thumbnail cache ("large" entries of 256 pixels, failures under
// fail/corvel-explorer-VERSION/), which also holds the previews of pictures.
class LinuxThumbnails : public SystemThumbnails {
public:
    LinuxThumbnails() = default;

    std::optional<QByteArray> in_process(const QString& path, int timeout_ms,
                                         const std::atomic<bool>& stop) const override;
    MadePreview by_command(const QString& path, int timeout_ms,
                           const std::atomic<bool>& stop) const override;
    std::optional<StoredPreview> stored(const QString& path, const FileStamp& stamp) const override;
    void store(const QString& path, const FileStamp& stamp, const QImage& image) const override;
    void store_failure(const QString& path, const FileStamp& stamp) const override;

private:
    const QList<freedesktop::Thumbnailer>& _entries() const;
    // Read on first use, on a worker thread, once per instance.
    mutable std::once_flag _loaded;
    mutable QList<freedesktop::Thumbnailer> _thumbnailers;
};

// A new instance of the build's own implementation.
std::shared_ptr<SystemThumbnails> make_system_thumbnails();

// The PNG a thumbnailer wrote into its work folder (never through a link, at
// most a few MiB), fitted to the preview size. A null image when there is none.
QImage read_thumbnailer_output(const QString& file);

}  // namespace corvel
