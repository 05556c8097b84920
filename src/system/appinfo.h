// The program's identity: its name, version and icon. The main window, the
// About box and the job windows read them here.
#pragma once

#include <QString>

#include <optional>

namespace corvel {

// The program's name as people see it; also the title of its progress
// windows and of the boxes that name no command.
inline const QString APP_NAME = QStringLiteral("Corvel Explorer");
inline const QString APP_VERSION = QStringLiteral(CORVEL_VERSION);
// The program's file name (its command, settings and data folders); never
// a title.
inline const QString APP_ID = QStringLiteral("corvel-explorer");
// The program's id on the desktop: the name of its desktop entry and of its
// AppStream data, and its own name on the session bus.
inline const QString APP_DESKTOP_ID = QStringLiteral(CORVEL_DESKTOP_ID);

// The application's icon file, or no value when none is found.
std::optional<QString> app_icon_file();

}  // namespace corvel
