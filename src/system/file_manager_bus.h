// The desktop's file manager on the session bus: the ShowItems call of
// org.freedesktop.FileManager1, made without waiting.
#pragma once

#include <QString>

#include <functional>

namespace corvel {

enum class ShowItemsAnswer {
    shown,      // the file manager took the item
    not_shown,  // no session bus, no file manager, an error, or no answer in time
    ours,       // this very process holds the name: it was not called
};

// Asks whoever holds org.freedesktop.FileManager1 on the session bus to show
// `path` selected. A name that nobody holds yet may be started by the bus
// for the call. `done` hears the answer once, on the user-interface thread,
// at the latest `timeout_ms` after each of the two calls made (who holds the
// name, then ShowItems). Call it on that thread.
void show_items_on_bus(const QString& path, int timeout_ms, std::function<void(ShowItemsAnswer)> done);

}  // namespace corvel
