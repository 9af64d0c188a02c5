/* The price alerts' notification: one balloon from the notification-area icon
 * for the firings of one answer (Windows 10 and 11 show it as a notification),
 * respecting the user's quiet hours, and what a click on it does. UI thread,
 * but for NotifyAlertsPost. */
#ifndef QUOTARION_UI_NOTIFY_H
#define QUOTARION_UI_NOTIFY_H

#include <windows.h>
#include <shellapi.h>

#include "stocks/alert_rules.h"

#ifndef NIIF_RESPECT_QUIET_TIME
#define NIIF_RESPECT_QUIET_TIME 0x00000080
#endif

/* The shell call that shows the balloon: Shell_NotifyIconA, or a test's
 * recorder. UI thread. */
typedef BOOL(WINAPI *NotifyShellFn)(DWORD operation, PNOTIFYICONDATAA record);
extern NotifyShellFn pfnNotifyShell;

/* The alerts' hook (stocks/alerts.h): queues one NotifyAlertsNow on the UI
 * thread, however many answers end meanwhile. Any thread. */
void NotifyAlertsPost(void);

/* Commits the alerts' firings and states to the store and shows one balloon
 * for the firings, if any. UI thread. */
void NotifyAlertsNow(void);

/* Fills the icon record of the balloon for the firings: the tray icon's tip
 * and message, the title and text of AlertFormatNotice, the information icon
 * and NIIF_RESPECT_QUIET_TIME. */
void NotifyFillAlerts(NOTIFYICONDATAA *record, HWND window, const AlertFiring *firings, int count);

/* The balloon was clicked (NIN_BALLOONUSERCLICK): shows the window and selects
 * the row of the first stock it named, if that stock is still listed. */
void NotifyBalloonClicked(void);

/* A balloon of another kind replaces the alerts': its click selects no row. */
void NotifyForget(void);

#endif
