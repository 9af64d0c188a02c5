/* Process-wide globals of start-up, kept apart from the start-up code so that
 * every module (and its tests) can use them without pulling in the whole program. */
#include "core/globals.h"

HANDLE hReenterMutex;
HINSTANCE hInst;
HWND hMainWnd;
HBRUSH hBrushWhite;
HBRUSH hBrushGrey;
HPEN hPenRed;
char acReceiveBuffer[RECEIVE_BUFFER_SIZE];

void *GetReceiveBuffer(intptr_t userData, int count)
{
    (void)userData;
    /* The layer writes count bytes into what it gets: more than the buffer holds
     * would overrun it, so such a read waits (null) instead. */
    if (count < 0 || count > RECEIVE_BUFFER_SIZE)
        return NULL;
    return acReceiveBuffer;
}
