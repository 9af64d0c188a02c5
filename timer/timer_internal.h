/* The timer service's seams for its tests and benchmarks: the count of taken
 * slots, passes run by the caller instead of the thread, and the thread's
 * launcher. Owners of timers use timer/timer.h only. */
#ifndef QUOTARION_TIMER_TIMER_INTERNAL_H
#define QUOTARION_TIMER_TIMER_INTERNAL_H

#include "timer/timer.h"

/* Number of taken slots (armed, firing, or removed but not yet swept); 0 when
 * the service is stopped. Any thread. Lets tests check that nothing stays armed. */
int TimerCountInUse(void);

/* ---- Pass-level control, for tests that count passes exactly ---- */

/* Starts the service like TimerInit but without its thread: nothing counts until
 * the caller runs TimerTick itself. TimerStop then has no thread to wait for.
 * Does nothing when the service already runs. */
void TimerInitWithoutThread(void);

/* One pass: adds 30 ms to every armed timer, calls the due ones in slot order
 * with the lock released, then frees the slots of fired and removed timers. Run
 * by the timer thread every 30 ms; a test that started the service with
 * TimerInitWithoutThread calls it directly (never beside a running timer
 * thread). Does nothing when the service is stopped. Never allocates. */
void TimerTick(void);

/* How TimerInit starts its thread: runs body on a new thread and returns 1, or
 * returns 0 when no thread could be created. The default uses CreateThread; a
 * test may swap it to provoke the creation failure, and must put it back. */
typedef int (*TimerThreadLauncher)(void (*body)(void));
extern TimerThreadLauncher pfnTimerLaunchThread;

#endif
