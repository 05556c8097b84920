// Pictures are decoded in helper processes, never in the file manager: a
// picture made to crash a decoder, keep it busy or make it take all memory
// costs a helper, not the program. Each helper (corvel-preview-helper) runs
// under limits of memory (HELPER_MEMORY_BYTES) and processor time
// (HELPER_CPU_SECONDS, granted again for each picture) and the wall time-out
// of the caller, without network, and works in a private work folder of its
// own. It stays running and is fed one path at a time, so the cost of
// starting one is paid once per helper, not once per picture.
#pragma once

#include "previews/thumbs_system.h"

#include <QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace corvel {

class Helper;

inline constexpr qint64 HELPER_MEMORY_BYTES = 512LL * 1024 * 1024;
inline constexpr int HELPER_CPU_SECONDS = 10;
// The largest preview file a helper may hand back.
inline constexpr qint64 HELPER_OUTPUT_BYTES = 16LL * 1024 * 1024;

// The helper program: $CORVEL_PREVIEW_HELPER when set (the tests' build),
// else corvel-preview-helper beside the running program, else in
// ../libexec/corvel-explorer/ from there. Empty when there is none.
QString picture_helper_program();

// The helpers of one preview cache: at most as many as run at once, each
// kept between pictures. Safe to use from several threads.
class PictureReaders {
public:
    explicit PictureReaders(QString program = picture_helper_program());
    ~PictureReaders();
    PictureReaders(const PictureReaders&) = delete;
    PictureReaders& operator=(const PictureReaders&) = delete;

    // The preview of one picture file. `attempted` is false when no helper
    // could be had or `stop` cut it short: that is not the picture's fault.
    // A helper that crashes, passes a limit or the time-out gives no image
    // and is ended with its work folder.
    MadePreview read(const QString& path, int timeout_ms, const std::atomic<bool>& stop);
    // Ends the helpers that wait for work; busy ones end when they are done.
    void end_idle();
    // Helpers waiting for work.
    int idle_count();

private:
    struct Reader {
        std::unique_ptr<Helper> helper;
        QString folder;
    };
    std::optional<Reader> _take();
    static void _end(Reader& reader);

    const QString _program;
    std::mutex _lock;
    std::vector<Reader> _idle;
};

}  // namespace corvel
