/* The tests' name look-up guard: a Linux shared library that the test runs put
 * in LD_PRELOAD (the Windows programs run under Wine, whose name look-ups end in
 * these same C library calls). It lets through only names that stay on this
 * machine (localhost, this machine's own name, numeric addresses). Names that can
 * never be anyone's (the reserved .invalid and .test, numbers and dots only, as
 * the socket tests use for "not found") are refused as unknown without a word.
 * Any other name (a real provider's, say) is refused as unknown too, so it never
 * reaches a name server, and is written with the calling program's name to the
 * file named by QUOTARION_LOOKUP_LOG, which the test run checks is empty at its
 * end. */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

static int StaysHere(const char *name)
{
    if (!name || !name[0])
        return 1;
    size_t n = strlen(name);
    if (name[n - 1] == '.')
        n--; /* a fully qualified "localhost." */
    if ((n == 9 && strncasecmp(name, "localhost", 9) == 0) ||
        (n > 10 && strncasecmp(name + n - 10, ".localhost", 10) == 0) ||
        (n == 21 && strncasecmp(name, "localhost.localdomain", 21) == 0))
        return 1;
    unsigned char address[16];
    if (inet_pton(AF_INET, name, address) == 1 || inet_pton(AF_INET6, name, address) == 1)
        return 1;
    char own[256];
    if (gethostname(own, sizeof own) == 0 && strcasecmp(own, name) == 0)
        return 1;
    return 0;
}

static int NobodysName(const char *name)
{
    size_t n = strlen(name);
    if ((n > 8 && strcasecmp(name + n - 8, ".invalid") == 0) || (n > 5 && strcasecmp(name + n - 5, ".test") == 0))
        return 1;
    return strspn(name, "0123456789.") == n;
}

static void Record(const char *call, const char *name)
{
    if (NobodysName(name))
        return;
    const char *log = getenv("QUOTARION_LOOKUP_LOG");
    if (!log || !log[0])
        return;
    int saved = errno;
    int fd = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
        char self[256] = "?";
        ssize_t got = readlink("/proc/self/exe", self, sizeof self - 1);
        if (got > 0)
            self[got] = '\0';
        char line[1024];
        int len = snprintf(line, sizeof line, "%s(\"%s\") by %s, pid %d\n", call, name, self, (int)getpid());
        if (len > 0)
            (void)!write(fd, line, (size_t)len < sizeof line ? (size_t)len : sizeof line - 1);
        close(fd);
    }
    errno = saved;
}

int getaddrinfo(const char *node, const char *service, const struct addrinfo *hints, struct addrinfo **res)
{
    if (!StaysHere(node)) {
        Record("getaddrinfo", node);
        return EAI_NONAME;
    }
    int (*real)(const char *, const char *, const struct addrinfo *, struct addrinfo **) =
        (int (*)(const char *, const char *, const struct addrinfo *, struct addrinfo **))dlsym(RTLD_NEXT,
                                                                                               "getaddrinfo");
    return real ? real(node, service, hints, res) : EAI_FAIL;
}

struct hostent *gethostbyname(const char *name)
{
    if (!StaysHere(name)) {
        Record("gethostbyname", name);
        h_errno = HOST_NOT_FOUND;
        return NULL;
    }
    struct hostent *(*real)(const char *) = (struct hostent * (*)(const char *)) dlsym(RTLD_NEXT, "gethostbyname");
    return real ? real(name) : NULL;
}

struct hostent *gethostbyname2(const char *name, int af)
{
    if (!StaysHere(name)) {
        Record("gethostbyname2", name);
        h_errno = HOST_NOT_FOUND;
        return NULL;
    }
    struct hostent *(*real)(const char *, int) = (struct hostent * (*)(const char *, int)) dlsym(RTLD_NEXT,
                                                                                                "gethostbyname2");
    return real ? real(name, af) : NULL;
}

int gethostbyname_r(const char *name, struct hostent *ret, char *buf, size_t buflen, struct hostent **result,
                    int *h_errnop)
{
    if (!StaysHere(name)) {
        Record("gethostbyname_r", name);
        *result = NULL;
        *h_errnop = HOST_NOT_FOUND;
        return 0;
    }
    int (*real)(const char *, struct hostent *, char *, size_t, struct hostent **, int *) =
        (int (*)(const char *, struct hostent *, char *, size_t, struct hostent **, int *))dlsym(RTLD_NEXT,
                                                                                                 "gethostbyname_r");
    return real ? real(name, ret, buf, buflen, result, h_errnop) : ENOSYS;
}

int gethostbyname2_r(const char *name, int af, struct hostent *ret, char *buf, size_t buflen,
                     struct hostent **result, int *h_errnop)
{
    if (!StaysHere(name)) {
        Record("gethostbyname2_r", name);
        *result = NULL;
        *h_errnop = HOST_NOT_FOUND;
        return 0;
    }
    int (*real)(const char *, int, struct hostent *, char *, size_t, struct hostent **, int *) =
        (int (*)(const char *, int, struct hostent *, char *, size_t, struct hostent **, int *))dlsym(
            RTLD_NEXT, "gethostbyname2_r");
    return real ? real(name, af, ret, buf, buflen, result, h_errnop) : ENOSYS;
}
