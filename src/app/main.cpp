#include "app/mainwindow.h"
#include "app/start_args.h"
#include "dialogs/job_runner.h"

#if CORVEL_SESSION_BUS
#include "app/bus_service.h"
#include <QDBusConnection>
#endif

#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QTimer>

#include <cstdio>
#include <memory>

namespace {

// How long a program that the bus started waits for a call that opens a
// window before it ends.
constexpr int BUS_START_IDLE_MS = 30000;

QList<QByteArray> arguments(int argc, char** argv)
{
    QList<QByteArray> out;
    for (int i = 1; i < argc; ++i)
        out.append(QByteArray(argv[i]));
    return out;
}

bool any_window_shown()
{
    for (corvel::MainWindow* window : corvel::MainWindow::open_windows()) {
        if (window->isVisible())
            return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_LOGGING_RULES"))
        qputenv("QT_LOGGING_RULES", "qt.accessibility.*=false");

    // --help and --version answer without a display.
    {
        const corvel::StartRequest early = corvel::parse_start(arguments(argc, argv), QString());
        if (early.help || early.version) {
            const QString text = early.help ? corvel::usage_text()
                                            : corvel::APP_ID + QLatin1Char(' ') + corvel::APP_VERSION + QLatin1Char('\n');
            std::fputs(text.toLocal8Bit().constData(), stdout);
            return 0;
        }
    }
    // The desktop's token for the window a launch should bring up; the
    // application object takes it out of the environment.
    const QString startup_id = qEnvironmentVariableIsSet("XDG_ACTIVATION_TOKEN")
                                   ? qEnvironmentVariable("XDG_ACTIVATION_TOKEN")
                                   : qEnvironmentVariable("DESKTOP_STARTUP_ID");
    corvel::set_app_name(corvel::APP_NAME);

    QApplication app(argc, argv);
    QApplication::setApplicationName(corvel::APP_ID);
#if defined(Q_OS_MACOS)
    QApplication::setApplicationDisplayName(corvel::APP_NAME);
#else
    // Qt on X11 and Wayland adds the display name to every window title that
    // does not end with it ("Rename — Corvel Explorer"), so a dialog would
    // not show its own title. Every window of the program has a title of
    // its own; the desktop names the program from its desktop entry.
#endif
    QApplication::setApplicationVersion(corvel::APP_VERSION);
    QApplication::setOrganizationName(QStringLiteral("corvel"));
    QGuiApplication::setDesktopFileName(corvel::APP_DESKTOP_ID);
    if (const auto icon = corvel::app_icon_file())
        QApplication::setWindowIcon(QIcon(*icon));
    // The program leaves with its last window, but only once its jobs have
    // ended: Qt's own quit would close the progress windows, which cancels
    // their jobs.
    QApplication::setQuitOnLastWindowClosed(false);
    QObject::connect(&app, &QGuiApplication::lastWindowClosed, &app, [] { corvel::quit_when_jobs_end(); });

    // Qt has taken its own options out of argv by now.
    const corvel::StartRequest request = corvel::parse_start(arguments(argc, argv), QDir::currentPath());
    if (!request.unknown_option.isEmpty()) {
        const QString text = corvel::APP_ID + QStringLiteral(": unknown option ") + request.unknown_option
                             + QStringLiteral("\n\n") + corvel::usage_text();
        std::fputs(text.toLocal8Bit().constData(), stderr);
        return 2;
    }
    // A screenshot run is a program of its own: it neither hands off nor serves.
    const bool screenshot = !qEnvironmentVariableIsEmpty("PELLO_SHOT");

#if CORVEL_SESSION_BUS
    std::unique_ptr<corvel::BusService> service;
    if (!screenshot) {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!request.bus_service && corvel::hand_off(bus, request.paths, startup_id))
            return 0;
        service = std::make_unique<corvel::BusService>(bus);
        if (!service->start() && request.bus_service)
            return 1;
    }
    auto stop_serving = [&service] { service.reset(); };
#else
    Q_UNUSED(startup_id);
    auto stop_serving = [] {};
#endif

    int status = 0;
    if (request.bus_service) {
        // Started by the bus to answer a call: the windows come from the
        // calls, and the program ends with the last of them.
        QTimer::singleShot(BUS_START_IDLE_MS, &app, [] {
            if (!any_window_shown())
                QCoreApplication::quit();
        });
        status = app.exec();
        stop_serving();
        corvel::MainWindow::close_all_windows();
        return status;
    }

    const QStringList folders = corvel::start_folders(request.paths);
    {
        corvel::MainWindow window(folders.first());
        for (qsizetype i = 1; i < folders.size(); ++i)
            window.new_tab(folders.at(i), false);
        window.show();
        corvel::arm_screenshot_hook(&window);
        status = app.exec();
        // A later start opens its own window from here on, rather than
        // handing its folders to a program that is ending.
        stop_serving();
        // Further windows go first; each waits for its own running jobs.
        corvel::MainWindow::close_all_windows();
    }
    return status;
}
