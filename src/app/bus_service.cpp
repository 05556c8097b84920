#include "app/bus_service.h"

#include "app/mainwindow.h"
#include "app/start_args.h"
#include "pane/views.h"
#include "system/paths.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QPointer>
#include <QTimer>

namespace corvel {
namespace {

QStringList local_paths(const QStringList& uris)
{
    QStringList paths;
    for (const QString& uri : uris) {
        // File URIs, and absolute paths from callers that send those; a
        // relative path means nothing to a program that runs elsewhere.
        const QByteArray bytes = uri.toUtf8();
        if (!bytes.startsWith('/') && !bytes.toLower().startsWith("file:"))
            continue;
        if (const auto path = local_path_of(bytes, QDir::rootPath()))
            paths.append(*path);
    }
    return paths;
}

struct FolderItems {
    QString folder;
    QStringList items;
};

// The items grouped by their folder, folders in the order they first come;
// folders that are not there are left out, items that are not there are
// not selected.
QList<FolderItems> by_folder(const QStringList& items)
{
    QList<FolderItems> groups;
    for (const QString& item : items) {
        // The root folder has no folder above it: it is shown itself.
        const bool root = item == QLatin1String("/");
        const QString folder = root ? item : parent_of(item);
        if (!QFileInfo(folder).isDir())
            continue;
        auto it = std::find_if(groups.begin(), groups.end(), [&](const FolderItems& g) { return g.folder == folder; });
        if (it == groups.end()) {
            groups.append({folder, {}});
            it = std::prev(groups.end());
        }
        if (!root && (QFileInfo::exists(item) || QFileInfo(item).isSymLink()))
            it->items.append(item);
    }
    return groups;
}

void bring_to_front(MainWindow* window)
{
    window->raise();
    window->activateWindow();
}

// Selects `items` in `pane`, and once the folder is listed in full shows
// the first of them (the rows move while the listing sorts itself).
void select_in(MainWindow* window, FilePane* pane, const FolderItems& group)
{
    if (group.items.isEmpty())
        return;
    pane->select_paths(group.items);
    QPointer<FilePane> guard(pane);
    const QString folder = QDir::cleanPath(group.folder);
    QObject::connect(
        window->model, &QFileSystemModel::directoryLoaded, pane,
        [guard, folder](const QString& loaded) {
            if (!guard || QDir::cleanPath(loaded) != folder)
                return;
            QAbstractItemView* view = guard->focus_view();
            if (view->currentIndex().isValid())
                view->scrollTo(view->currentIndex());
        });
}

}  // namespace

MainWindow* show_folders(const QStringList& folders)
{
    QStringList there;
    for (const QString& folder : folders) {
        if (QFileInfo(folder).isDir())
            there.append(folder);
    }
    if (there.isEmpty())
        return nullptr;
    MainWindow* window = MainWindow::open_new_window(there.first());
    for (qsizetype i = 1; i < there.size(); ++i)
        window->new_tab(there.at(i), false);
    bring_to_front(window);
    return window;
}

MainWindow* show_items(const QStringList& items)
{
    const QList<FolderItems> groups = by_folder(items);
    if (groups.isEmpty())
        return nullptr;
    MainWindow* window = MainWindow::open_new_window(groups.first().folder);
    select_in(window, window->pane(), groups.first());
    for (qsizetype i = 1; i < groups.size(); ++i)
        select_in(window, window->new_tab(groups.at(i).folder, false), groups.at(i));
    bring_to_front(window);
    return window;
}

MainWindow* show_item_properties(const QStringList& items)
{
    MainWindow* window = show_items(items);
    if (!window)
        return nullptr;
    QStringList there;
    for (const FolderItems& group : by_folder(items))
        there += group.items;
    // The Properties window waits for the user; the caller's call has its
    // answer before it opens.
    if (!there.isEmpty()) {
        QTimer::singleShot(0, window, [window, there] {
            if (window->isVisible())
                window->_do_properties(there);
        });
    }
    return window;
}

// ---- org.freedesktop.FileManager1 ------------------------------------------

void FileManagerObject::ShowFolders(const QStringList& URIs, const QString&)
{
    if (!show_folders(local_paths(URIs)) && calledFromDBus())
        sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("None of the URIs names a local folder that is there."));
}

void FileManagerObject::ShowItems(const QStringList& URIs, const QString&)
{
    if (!show_items(local_paths(URIs)) && calledFromDBus())
        sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("None of the URIs names a local item in a folder that is there."));
}

void FileManagerObject::ShowItemProperties(const QStringList& URIs, const QString&)
{
    if (!show_item_properties(local_paths(URIs)) && calledFromDBus())
        sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("None of the URIs names a local item in a folder that is there."));
}

// ---- The program's own interface --------------------------------------------

void StartObject::Open(const QStringList& URIs, const QString&)
{
    show_folders(start_folders(local_paths(URIs)));
}

// ---- The service --------------------------------------------------------------

BusService::BusService(const QDBusConnection& bus, QObject* parent) : QObject(parent), _bus(bus) {}

BusService::~BusService()
{
    stop();
}

bool BusService::start()
{
    if (_started)
        return true;
    if (!_bus.isConnected())
        return false;
    const auto exported = QDBusConnection::ExportScriptableSlots;
    if (!_bus.registerObject(FILE_MANAGER_PATH, FILE_MANAGER_NAME, &_file_manager, exported))
        return false;
    if (!_bus.registerObject(BUS_PATH, BUS_NAME, &_start, exported)) {
        _bus.unregisterObject(FILE_MANAGER_PATH);
        return false;
    }
    _started = true;
    QDBusConnectionInterface* names = _bus.interface();
    names->registerService(BUS_NAME, QDBusConnectionInterface::DontQueueService,
                           QDBusConnectionInterface::DontAllowReplacement);
    names->registerService(FILE_MANAGER_NAME, QDBusConnectionInterface::QueueService,
                           QDBusConnectionInterface::AllowReplacement);
    return true;
}

void BusService::stop()
{
    if (!_started)
        return;
    _started = false;
    QDBusConnectionInterface* names = _bus.interface();
    // Also takes the file-manager name out of the queue when it waits there.
    names->unregisterService(FILE_MANAGER_NAME);
    names->unregisterService(BUS_NAME);
    _bus.unregisterObject(BUS_PATH);
    _bus.unregisterObject(FILE_MANAGER_PATH);
}

bool BusService::has_own_name() const
{
    return _started && _bus.interface()->serviceOwner(BUS_NAME).value() == _bus.baseService();
}

bool BusService::has_file_manager_name() const
{
    return _started && _bus.interface()->serviceOwner(FILE_MANAGER_NAME).value() == _bus.baseService();
}

bool hand_off(const QDBusConnection& bus, const QStringList& paths, const QString& startup_id, int timeout_ms)
{
    if (!bus.isConnected())
        return false;
    QStringList uris;
    for (const QString& path : paths)
        uris.append(file_uri(path));
    QDBusMessage call = QDBusMessage::createMethodCall(BUS_NAME, BUS_PATH, BUS_NAME, QStringLiteral("Open"));
    call << uris << startup_id;
    // Only a program that runs already takes it; the bus starts none for it.
    call.setAutoStartService(false);
    const QDBusMessage reply = bus.call(call, QDBus::Block, timeout_ms);
    return reply.type() == QDBusMessage::ReplyMessage;
}

}  // namespace corvel
