// Commands on the selection and on dropped files.
#include "app/mainwindow.h"

namespace corvel {

void MainWindow::_on_files_dropped(const QStringList& sources, const QString& destination,
                                   const QString& action)
{
    // The copy and move jobs run dropped files; until they exist a drop does nothing.
    Q_UNUSED(sources);
    Q_UNUSED(destination);
    Q_UNUSED(action);
}

}  // namespace corvel
