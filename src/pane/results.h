// The result list of a deep search: its model's rows and cells, and the two
// views that show them in place of the folder. FilePane's result methods
// (begin_results, add_results, end_results, ...) are written in results.cpp.
//
// A row has five cells: name, size, kind, date modified and the folder that
// holds the match relative to the search's root. Name, size and date hold a
// hidden sort key where text order would be wrong; rows stay in the order
// they came until the user clicks a column header. Icons come from the name
// alone, so listing thousands of results never opens a file.
#pragma once

#include <Qt>

namespace corvel {

// The name cell: the full path (text).
inline constexpr int RESULT_PATH_ROLE = Qt::UserRole;
// The hidden sort key of the size and date cells (a number).
inline constexpr int RESULT_SORT_ROLE = Qt::UserRole + 1;
// The name cell: the path's bytes, only when they are not valid UTF-8 (the
// text path then shows replacement characters and names no file).
inline constexpr int RESULT_BYTES_ROLE = Qt::UserRole + 2;

// How many columns a result row has.
inline constexpr int RESULT_COLUMNS = 5;

}  // namespace corvel
