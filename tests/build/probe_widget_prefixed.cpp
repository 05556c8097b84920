// Engine code that reaches for Qt Widgets by its prefixed name.
#include <QtWidgets/QWidget>
