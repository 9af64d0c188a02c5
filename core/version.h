/* The program's version as the window title and the About dialog show it. */
#ifndef QUOTARION_CORE_VERSION_H
#define QUOTARION_CORE_VERSION_H

#define APP_VERSION "1.2"
#define APP_TITLE "Quotarion v" APP_VERSION

#endif
