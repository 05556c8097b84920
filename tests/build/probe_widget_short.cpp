// Engine code that reaches for Qt Widgets by its short name.
#include <QWidget>
