/* The names Quotarion and its launcher share, so that the launcher finds a
 * running Quotarion and calls its window back without including the program's
 * own headers. Names and numbers only: each is used where <windows.h> is
 * included (WM_USER comes from there). */
#ifndef QUOTARION_BASE_INSTANCE_H
#define QUOTARION_BASE_INSTANCE_H

/* Quotarion's single-instance mutex, held by the running program from its
 * first start-up step until its last shutdown step. Only the program creates
 * it: anyone else keeping a handle open makes a starting Quotarion believe
 * another copy runs, so others open it for a moment and close it at once. */
#define APP_MUTEX_NAME "QuotarionReenterCheck"

/* The launcher's own mutex, owned by one launcher at a time while it starts
 * (or stops) the quote service and Quotarion; a second launcher waits for it
 * before it looks at Quotarion or port 80. */
#define LAUNCHER_MUTEX_NAME "QuotarionLauncherTurn"

/* The main window's class name. */
#define APP_CLASS_NAME " "

/* The notification-area icon's callback message to the main window and the
 * icon's id; lParam is the mouse message (WM_LBUTTONDOWN brings it back). */
#define WM_TRAY_CALLBACK (WM_USER + 2)
#define TRAY_ICON_ID 1

#endif
