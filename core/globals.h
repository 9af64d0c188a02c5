/* Process-wide globals of start-up: the single-instance mutex, the instance and
 * main window handles, the shared drawing objects and the one receive buffer of
 * the socket layer. All are set on the main thread before any other thread reads
 * them; the drawing objects belong to start-up and are deleted by the main
 * window when it is destroyed. */
#ifndef QUOTARION_CORE_GLOBALS_H
#define QUOTARION_CORE_GLOBALS_H

#include <windows.h>
#include <stdint.h>

#define RECEIVE_BUFFER_SIZE 2048

extern HANDLE hReenterMutex;  /* the single-instance mutex, null when not held */
extern HINSTANCE hInst;       /* set by CreateMainWindow */
extern HWND hMainWnd;         /* the main window */
extern HBRUSH hBrushWhite;    /* RGB(255,255,255); deleted by the main window */
extern HBRUSH hBrushGrey;     /* RGB(188,194,200); deleted by the main window */
extern HPEN hPenRed;          /* solid, 1 pixel, RGB(255,0,0); deleted by the main window */

/* The one buffer into which the socket layer reads every received block. Written
 * on the I/O thread; each event callback copies its block out before returning. */
extern char acReceiveBuffer[RECEIVE_BUFFER_SIZE];

/* The socket layer's buffer provider: the shared receive buffer for up to
 * RECEIVE_BUFFER_SIZE bytes, null (the read waits) for more or for a negative count.
 * Any socket-layer thread; cannot fail otherwise. */
void *GetReceiveBuffer(intptr_t userData, int count);

#endif
