// Single items the user names: renaming one, making a new folder or an empty
// file. A name is judged before it is used, and a name that is taken is
// never written over: the rename is refused, a new item takes "name (2)".
#pragma once

#include <QString>

#include <optional>

namespace corvel {

// Why `name` cannot name an item, or no value when it can: a "/" or a NUL
// in it, or "." or "..". An empty name is refused too (the callers treat it
// as no answer).
std::optional<QString> name_problem(const QString& name);

// The warning for a rename onto a name that is taken; `shown` is the name as
// the window shows it.
QString name_taken_text(const QString& shown);

// The outcome of making or renaming an item: where it is now, or the
// message to show.
struct ItemResult {
    QString path;   // the item's path, empty on failure
    QString error;  // empty on success
    bool taken = false;  // a rename refused because the name is taken
    bool ok() const { return error.isEmpty(); }
};

// Renames the item at `path` to `new_name` in the same folder, never
// replacing an entry of that name (refused with `taken` set, and the
// error name_taken_text).
ItemResult rename_item(const QString& path, const QString& new_name);

// Makes a folder, or an empty file, named `name` in `parent`; when the name
// is taken (also by a broken link, or by another program at that moment),
// "name (2)", "name (3)" and so on. The error is the system's description.
ItemResult make_folder(const QString& parent, const QString& name);
ItemResult make_file(const QString& parent, const QString& name);

}  // namespace corvel
