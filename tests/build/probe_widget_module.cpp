// Engine code that reaches for the whole Qt Widgets module.
#include <QtWidgets>
