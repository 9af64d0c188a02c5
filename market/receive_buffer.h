/* The one receive buffer of the socket layer: every block the market's
 * connections receive is read into it. Set up before any other thread starts. */
#ifndef QUOTARION_MARKET_RECEIVE_BUFFER_H
#define QUOTARION_MARKET_RECEIVE_BUFFER_H

#include <stdint.h>

#define RECEIVE_BUFFER_SIZE 2048

/* The one buffer into which the socket layer reads every received block. Written
 * on the I/O thread; each event callback copies its block out before returning. */
extern char acReceiveBuffer[RECEIVE_BUFFER_SIZE];

/* The socket layer's buffer provider: the shared receive buffer for up to
 * RECEIVE_BUFFER_SIZE bytes, null (the read waits) for more or for a negative count.
 * Any socket-layer thread; cannot fail otherwise. */
void *GetReceiveBuffer(intptr_t userData, int count);

#endif
