/* The program's background services, started and stopped as one: the socket
 * layer (its I/O and listener threads), the hand-over of calls to the
 * user-interface thread, the stock list lock and the timer service (its thread).
 * Start-up calls ServicesStart after the store has opened and before the main
 * window exists; shutdown calls ServicesStop once the message loop has ended.
 * The tests call the same pair, so they run the program's own order. */
#ifndef QUOTARION_APP_SERVICES_H
#define QUOTARION_APP_SERVICES_H

/* Clears the run-state flags and starts, in this order, the socket layer (with
 * the shared receive buffer, SSL off), the call hand-over (the calling thread
 * becomes the UI thread), the stock list lock (with the rows' refresh as the
 * stocks' quote hook) and the timer service. Main thread. Returns the socket layer's start result (SOCK_OK when it started);
 * the other services start whatever that result, so a caller that goes on
 * running has every lock it needs, and one that gives up still calls
 * ServicesStop. A timer service that cannot start reports it itself. */
int ServicesStart(void);

/* Sets bShuttingDown, then stops in this order: the socket layer (open
 * connections close without events), the timer service (a refresh firing until
 * then is refused by the stopped socket layer), the call hand-over (calls still
 * queued run while the stock list lock exists), the stock list lock, and last
 * frees StockList, when no other thread is left to touch it. Main thread, once
 * per ServicesStart. */
void ServicesStop(void);

#endif
