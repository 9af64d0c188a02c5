/* The quote service's address; see service.h.
 *
 * The look-up runs under the address lock, so the timer and UI threads never
 * resolve at once or write the address while the other copies it. */
#include "market/service.h"

#include <windows.h>
#include <string.h>

#include "net/sock.h"

char szServiceAddr[SERVICE_ADDR_SIZE];
volatile long nServiceLookups;

static SRWLOCK srwServiceAddr = SRWLOCK_INIT;

void ServiceAddrGet(char *out)
{
    AcquireSRWLockExclusive(&srwServiceAddr);
    if (!szServiceAddr[0]) {
        InterlockedIncrement(&nServiceLookups);
        SockResolve(SERVICE_HOST, szServiceAddr);  /* a failure leaves it empty: tried again next time */
    }
    memcpy(out, szServiceAddr, SERVICE_ADDR_SIZE);
    ReleaseSRWLockExclusive(&srwServiceAddr);
}
