/*
 * Builds two fixed tables of SystemWords, one with the macOS names and one with the Linux desktop
 * names. Each is a function-local static, made on its first call and returned by reference, so
 * callers may hold the reference for the rest of the program. words() picks the table of the
 * build's platform at compile time.
 */
#include "system/words.h"

namespace corvel {

const SystemWords& mac_words()
{
    // The values fill SystemWords' fields by position, so a field added to or moved in that struct
    // must be matched here and in the Linux table.
    static const SystemWords w{
        QStringLiteral("This Mac"),
        QStringLiteral("Macintosh HD"),
        QStringLiteral("Reveal in Finder"),
        QStringLiteral("New tab (Cmd+T)"),
        QStringLiteral("My Mac:"),
        QStringLiteral("Copy the version, the macOS version and the chip, for a bug report"),
        QStringLiteral("If Open Mail App does nothing, your Mac has no mail app for e-mail links. "
                       "Use Copy report instead, and paste the report into an e-mail."),
        QStringLiteral("macOS has no type name for this file."),
        QStringLiteral(" has no bundle id."),
    };
    return w;
}

const SystemWords& linux_words()
{
    static const SystemWords w{
        QStringLiteral("This Computer"),
        QStringLiteral("File System"),
        QStringLiteral("Show in File Manager"),
        QStringLiteral("New tab (Ctrl+T)"),
        QStringLiteral("My Computer:"),
        QStringLiteral("Copy the version, the system and the processor, for a bug report"),
        QStringLiteral("If Open Mail App does nothing, your computer has no mail app for e-mail links. "
                       "Use Copy report instead, and paste the report into an e-mail."),
        QStringLiteral("The system has no type name for this file."),
        QStringLiteral(" is not an installed application."),
    };
    return w;
}

const SystemWords& words()
{
#if defined(Q_OS_MACOS)
    return mac_words();
#else
    // Every build that is not macOS gets the Linux words.
    return linux_words();
#endif
}

}  // namespace corvel
