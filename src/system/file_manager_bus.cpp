#include "system/file_manager_bus.h"

#include <QCoreApplication>
#include <QTimer>
#include <QUrl>

#if CORVEL_SESSION_BUS
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#endif

#include <unistd.h>

#include <memory>

namespace corvel {

namespace {

using Done = std::function<void(ShowItemsAnswer)>;

// `done` later, from the event loop, as a bus answer would come.
void tell_later(const Done& done, ShowItemsAnswer answer)
{
    QTimer::singleShot(0, QCoreApplication::instance(), [done, answer] { done(answer); });
}

#if CORVEL_SESSION_BUS

const QString FILE_MANAGER = QStringLiteral("org.freedesktop.FileManager1");

// Makes the call and hands its reply to `then`, on this thread.
void call_async(const QDBusConnection& bus, const QDBusMessage& call, int timeout_ms,
                std::function<void(const QDBusMessage&)> then)
{
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, timeout_ms), QCoreApplication::instance());
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [then = std::move(then)](QDBusPendingCallWatcher* w) {
                         w->deleteLater();
                         then(w->reply());
                     });
}

void call_show_items(const QDBusConnection& bus, const QString& path, int timeout_ms, const Done& done)
{
    QDBusMessage call = QDBusMessage::createMethodCall(FILE_MANAGER, QStringLiteral("/org/freedesktop/FileManager1"),
                                                       FILE_MANAGER, QStringLiteral("ShowItems"));
    const QString url = QString::fromLatin1(QUrl::fromLocalFile(path).toEncoded());
    call << QStringList{url} << QString();
    call_async(bus, call, timeout_ms, [done](const QDBusMessage& reply) {
        done(reply.type() == QDBusMessage::ReplyMessage ? ShowItemsAnswer::shown : ShowItemsAnswer::not_shown);
    });
}

#endif

}  // namespace

void show_items_on_bus(const QString& path, int timeout_ms, std::function<void(ShowItemsAnswer)> done)
{
#if CORVEL_SESSION_BUS
    const QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        tell_later(done, ShowItemsAnswer::not_shown);
        return;
    }
    // Who holds the name first: this program may serve it itself, and must
    // not wait on a call to its own process. A name nobody holds is called
    // all the same, so that the bus can start the desktop's file manager.
    QDBusMessage owner = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetConnectionUnixProcessID"));
    owner << FILE_MANAGER;
    call_async(bus, owner, timeout_ms, [bus, path, timeout_ms, done](const QDBusMessage& reply) {
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
            && reply.arguments().first().toUInt() == static_cast<uint>(::getpid())) {
            done(ShowItemsAnswer::ours);
            return;
        }
        call_show_items(bus, path, timeout_ms, done);
    });
#else
    Q_UNUSED(path);
    Q_UNUSED(timeout_ms);
    tell_later(done, ShowItemsAnswer::not_shown);
#endif
}

}  // namespace corvel
