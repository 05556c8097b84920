// The words of the program that name the machine, a place or a program of
// the system. macOS has its own (This Mac, Macintosh HD, Finder); a Linux
// desktop knows none of them, so the same places get the words its file
// managers use. One table per platform; the build shows its own.
#pragma once

#include <QString>

namespace corvel {

struct SystemWords {
    QString this_computer;     // sidebar heading of the machine's own disks
    QString root_disk;         // the label of "/": its sidebar row and the first crumb
    QString reveal;            // File menu entry that shows an item in the system's file manager
    QString new_tab_tip;       // tool tip of the "+" button beside the tabs
    QString report_heading;    // heading of the version lines in a problem report
    QString copy_version_tip;  // tool tip of the About box's "Copy version info"
    QString no_mail_hint;      // the problem report's hint for when no mail app opens
    QString no_type_name;      // "Always open with" for a file the system has no type for
    QString no_app_id;         // follows an application's name when it has no id to register
};

const SystemWords& mac_words();
const SystemWords& linux_words();
// The table of the platform this build runs on.
const SystemWords& words();

}  // namespace corvel
