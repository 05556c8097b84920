// Engine code as it should be: Qt Core and Gui and the engine's own units.
#include <QImage>
#include <QtGui/QColor>

#include "fileops/job.h"
#include "system/paths.h"

int probe_control() { return corvel::BAR_STEPS + QImage().width() + QColor().red(); }
