// Engine code that reaches up into a widget unit of the program.
#include "dialogs/questions.h"
