// What the folder model keeps of each folder (shared by its source files).
#pragma once

#include "pane/folder_model.h"

#include <climits>

namespace corvel {

// A bit of FolderEntry::flags that the model adds to the listing's own: the
// entry lies on the way to the root folder and is shown whatever the filter
// says.
inline constexpr quint16 ENTRY_PINNED = 1 << 15;
// The slot of an entry that no running listing read.
inline constexpr quint32 NO_SLOT = 0xFFFFFFFFu;
// A slot whose entry the folder no longer holds.
inline constexpr qint32 NO_PLACE = INT_MIN;

struct FolderModel::Folder {
    Folder* parent = nullptr;
    int row = -1;        // its entry's row in the parent; -1 while left out
    QString name;        // its entry's name
    QString path;
    QByteArray bytes;    // the path as bytes
    std::vector<FolderEntry> rows;  // shown, in name order
    std::vector<FolderEntry> held;  // left out by the filter, in name order
    std::vector<Folder*> subs;      // loaded sub-folders
    bool listed = false;  // a listing of it has completed
    bool dead = false;    // dropped; freed a little later
    int raw_names = 0;    // rows whose names are not UTF-8

    // The running listing.
    ListingJob* job = nullptr;
    quint64 ticket = 0;
    quint32 slots = 0;                // entries it read
    std::vector<qint32> slot_place;  // slot -> row, or -(held index + 1), or NO_PLACE
    bool slots_stale = true;
    // Rows whose details came in and were not told yet.
    int detail_lo = INT_MAX;
    int detail_hi = -1;

    // Changes the system reported.
    int watch = -1;
    QSet<QByteArray> pending;  // names to look at again
    bool relist = false;       // read it all again
};

}  // namespace corvel
