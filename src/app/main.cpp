#include <QApplication>
#include <QMainWindow>

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_LOGGING_RULES"))
        qputenv("QT_LOGGING_RULES", "qt.accessibility.*=false");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("corvel-explorer"));
    QApplication::setApplicationDisplayName(QStringLiteral("Corvel Explorer"));
    QApplication::setApplicationVersion(QStringLiteral(CORVEL_VERSION));
    QApplication::setOrganizationName(QStringLiteral("corvel"));
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Corvel Explorer"));
    window.resize(1180, 720);
    window.show();
    return app.exec();
}
