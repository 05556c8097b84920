// Writing a zip archive through minizip: a new file that never replaces an
// existing one, every file deflated as one entry, the blocks of many files
// deflated side by side. Used only by the archive unit.
#pragma once

#include <QList>
#include <QString>

#include <atomic>
#include <functional>

namespace corvel {
struct ArchiveEntry;
}

namespace corvel::detail {

// What the packer reports, in the order of the entries, on its own thread.
struct PackHooks {
    std::function<void(const QString& file)> file_started;    // a file is about to be packed
    std::function<void(qint64 bytes, const QString& file)> step;  // bytes of it were packed
    std::function<void(const QString& line)> failed;          // "{file}: {reason}"
};

class ZipWriter {
public:
    ZipWriter() = default;
    ~ZipWriter();
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    // Creates a new archive file; an existing file is never replaced.
    bool create(const QString& path);
    // Packs every file as one deflated entry, in order. A file that cannot
    // be read is reported and left out (or kept with what was read before the
    // failure); returns false when the archive itself could not be written,
    // which ends the packing. Stops early when `cancel` is set.
    bool pack(const QList<ArchiveEntry>& entries, const std::atomic<bool>& cancel, const PackHooks& hooks);
    // Writes the central directory and closes the file.
    bool finish();
    QString error() const { return _error; }

private:
    void* _zip = nullptr;
    QString _error;
};

}  // namespace corvel::detail
