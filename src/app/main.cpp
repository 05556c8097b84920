#include "app/mainwindow.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_LOGGING_RULES"))
        qputenv("QT_LOGGING_RULES", "qt.accessibility.*=false");
    corvel::set_app_name(corvel::APP_NAME);

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("corvel-explorer"));
    QApplication::setApplicationDisplayName(corvel::APP_NAME);
    QApplication::setApplicationVersion(corvel::APP_VERSION);
    QApplication::setOrganizationName(QStringLiteral("corvel"));
    if (const auto icon = corvel::app_icon_file())
        QApplication::setWindowIcon(QIcon(*icon));

    const QStringList args = QApplication::arguments();
    const QString start = args.size() > 1 ? args.at(1) : QString();
    int status = 0;
    {
        corvel::MainWindow window(start);
        window.show();
        corvel::arm_screenshot_hook(&window);
        status = app.exec();
        // Further windows go first; each waits for its own running jobs.
        corvel::MainWindow::close_all_windows();
    }
    return status;
}
