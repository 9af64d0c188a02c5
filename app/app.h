/* Start-up, message loop and shutdown: the entry point's own steps.
 *
 * AppMain starts in a fixed order (single-instance mutex, working directory,
 * store, the background services of services.h, then from ui/ the drawing
 * objects, window class and main window), runs the message loop, then stops in a
 * fixed order. The globals it sets live here, in ui/globals.h and in
 * base/run_flags.h; only the entry point and the tests include this header.
 * Main thread only. */
#ifndef QUOTARION_APP_APP_H
#define QUOTARION_APP_APP_H

#include <windows.h>

#include "base/instance.h"  /* APP_MUTEX_NAME */

#define APP_DATABASE_FILE "quotarion.db"

extern HANDLE hReenterMutex;  /* the single-instance mutex, null when not held */

/* 1 when another copy already runs (the caller must end), 0 otherwise. */
int CheckSingleInstance(void);

/* Makes the folder of the running program file the current directory, so that
 * "quotarion.db" lies beside the program however it was started. A path that
 * does not fit 512 bytes leaves the directory unchanged. */
void SetWorkingDirectory(void);

/* The whole life of the program: start-up, message loop, shutdown. A store that
 * cannot open or a socket layer that cannot start is reported in a message box
 * (no owner, no caption, OK) and ends the program with everything started so far
 * stopped again. Returns the exit code (0 on every path). Main thread. */
int AppMain(HINSTANCE instance, int showCommand);

#endif
