// The program on the session bus, while it runs:
// - org.freedesktop.FileManager1, which other programs call to show folders
//   and files ("Show in folder"). Another file manager of the desktop may
//   hold that name already: the program then waits in the bus's queue for
//   it, takes it only once it is free, and lets a file manager that asks to
//   replace it have it.
// - the program's own name, held by the first program of the session, to
//   which a second start hands its folders; it answers whoever holds the
//   file-manager name.
#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QObject>
#include <QString>
#include <QStringList>

#include "system/appinfo.h"

namespace corvel {

class MainWindow;

// The program's own bus name, which is also its interface there, and its
// object ("/com/example/App" for "com.example.App").
inline const QString BUS_NAME = APP_DESKTOP_ID;
inline const QString BUS_PATH = QLatin1Char('/') + QString(APP_DESKTOP_ID).replace(QLatin1Char('.'), QLatin1Char('/'));
inline const QString FILE_MANAGER_NAME = QStringLiteral("org.freedesktop.FileManager1");
inline const QString FILE_MANAGER_PATH = QStringLiteral("/org/freedesktop/FileManager1");
// How long a second start waits for the running program to take its folders
// before it opens a window of its own.
inline constexpr int HAND_OFF_MS = 5000;

// What a request from the bus opens: one new window, brought to the front,
// or none (null) when nothing of the request is there to show.
// - a tab for each folder that exists;
MainWindow* show_folders(const QStringList& folders);
// - a tab for the folder of each item (in the order they first come), with
//   the items of that folder selected; an item that is gone leaves its
//   folder shown with nothing of it selected;
MainWindow* show_items(const QStringList& items);
// - as show_items, then the Properties window of the items that exist.
MainWindow* show_item_properties(const QStringList& items);

class FileManagerObject : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    using QObject::QObject;

    // The URIs are file URIs; other ones are passed over. A call of which
    // nothing can be shown is answered with an InvalidArgs error, so that
    // the caller can try something else.
public Q_SLOTS:
    Q_SCRIPTABLE void ShowFolders(const QStringList& URIs, const QString& StartupId);
    Q_SCRIPTABLE void ShowItems(const QStringList& URIs, const QString& StartupId);
    Q_SCRIPTABLE void ShowItemProperties(const QStringList& URIs, const QString& StartupId);
};

// Served as the interface BUS_NAME.
class StartObject : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

public Q_SLOTS:
    // A second start's paths, as file URIs: a new window as a first start
    // would open it (a tab for each folder, the home folder when none is).
    Q_SCRIPTABLE void Open(const QStringList& URIs, const QString& StartupId);
};

class BusService : public QObject {
    Q_OBJECT
public:
    explicit BusService(const QDBusConnection& bus, QObject* parent = nullptr);
    // Gives the names up.
    ~BusService() override;

    // Puts both objects on the bus and asks for both names. False when the
    // bus cannot be reached or the objects cannot be placed.
    bool start();
    // Gives both names up and takes the objects off the bus; the program
    // then answers no further call (it is about to end).
    void stop();
    // Whether this program holds its own name, and the file-manager name.
    bool has_own_name() const;
    bool has_file_manager_name() const;

private:
    QDBusConnection _bus;
    FileManagerObject _file_manager;
    StartObject _start;
    bool _started = false;
};

// A second start: hands `paths` to the program that holds the program's own
// name on `bus`, which opens a new window for them. True when it took them;
// false when no such program answers within `timeout_ms` (then this start
// opens its own window).
bool hand_off(const QDBusConnection& bus, const QStringList& paths, const QString& startup_id,
              int timeout_ms = HAND_OFF_MS);

}  // namespace corvel
