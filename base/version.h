/* The program's version as the window title and the About dialog show it,
 * from the project version that CMake writes into quotarion_version.h. */
#ifndef QUOTARION_BASE_VERSION_H
#define QUOTARION_BASE_VERSION_H

#include "quotarion_version.h"

#define APP_VERSION QUOTARION_VERSION
#define APP_TITLE "Quotarion v" APP_VERSION

#endif
