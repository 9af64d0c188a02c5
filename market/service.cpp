/* The quote service's address; see service.h.
 *
 * A name look-up may block for seconds, so it never runs on the user-interface
 * thread and never under the address lock: the lock only guards copying the
 * dotted text in and out, and a flag lets one look-up run at a time. */
#include "market/service.h"

#include <windows.h>
#include <string.h>

#include "net/sock.h"

char szServiceAddr[SERVICE_ADDR_SIZE];
volatile long nServiceLookups;

static SRWLOCK srwServiceAddr = SRWLOCK_INIT;   /* guards szServiceAddr */
static volatile long bServiceLookupBusy;        /* 1 while a look-up runs */

int ServiceAddrGet(char *out)
{
    AcquireSRWLockShared(&srwServiceAddr);
    memcpy(out, szServiceAddr, SERVICE_ADDR_SIZE);
    ReleaseSRWLockShared(&srwServiceAddr);
    out[SERVICE_ADDR_SIZE - 1] = '\0';
    return out[0] != '\0';
}

int ServiceAddrLookup(char *out)
{
    if (ServiceAddrGet(out))
        return 1;
    if (InterlockedExchange(&bServiceLookupBusy, 1) != 0)
        return 0;  /* another thread is looking it up */
    char found[SERVICE_ADDR_SIZE];
    memset(found, 0, sizeof found);
    InterlockedIncrement(&nServiceLookups);
    SockResolve(SERVICE_HOST, found);  /* a failure leaves it empty: tried again next time */
    AcquireSRWLockExclusive(&srwServiceAddr);
    if (!szServiceAddr[0] && found[0])
        memcpy(szServiceAddr, found, SERVICE_ADDR_SIZE);
    memcpy(out, szServiceAddr, SERVICE_ADDR_SIZE);
    ReleaseSRWLockExclusive(&srwServiceAddr);
    InterlockedExchange(&bServiceLookupBusy, 0);
    return out[0] != '\0';
}
