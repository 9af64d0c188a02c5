/* The socket layer's one receive buffer, kept apart from the connections that
 * read it so that the start-up can hand it to the layer (and tests can use it). */
#include "market/receive_buffer.h"

#include <stddef.h>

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
