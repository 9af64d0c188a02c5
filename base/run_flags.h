/* The two run-state flags that threads other than the user-interface thread
 * read: whether the window is hidden in the notification area (no quotes are
 * fetched then) and whether shutdown has begun (nothing re-arms work then).
 * Plain 32-bit values, written by one thread and read by any without a lock. */
#ifndef QUOTARION_BASE_RUN_FLAGS_H
#define QUOTARION_BASE_RUN_FLAGS_H

/* 1 while the main window is hidden in the notification area. Written by the
 * main window (UI thread), read by the quote refresh on the timer thread. */
extern volatile long bHiddenInTray;

/* Set when shutdown begins, before the socket layer stops, so that nothing
 * re-arms work that can no longer run. Written on the main thread. */
extern volatile long bShuttingDown;

#endif
