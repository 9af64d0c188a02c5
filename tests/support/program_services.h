// Test helpers that set the program's pieces up the way start-up does, and tear
// them down the way shutdown does: a store in a temporary folder, and the
// background services through the program's own start and stop.
#ifndef QUOTARION_TESTS_PROGRAM_SERVICES_H
#define QUOTARION_TESTS_PROGRAM_SERVICES_H

#include <windows.h>

#include <string>

#include "app/services.h"
#include "market/history.h"
#include "net/sock.h"
#include "stocks/store.h"

namespace services {

// "quotarion.db" in a folder of its own under the temporary folder, opened by the store.
struct TempStore {
    std::string dir, path;

    // True when the store opened; error holds why not.
    bool Open(const char *name, char *error)
    {
        char temp[MAX_PATH];
        GetTempPathA(MAX_PATH, temp);
        dir = std::string(temp) + "quotarion-" + name + "-" + std::to_string(GetCurrentProcessId());
        CreateDirectoryA(dir.c_str(), NULL);
        path = dir + "\\quotarion.db";
        DeleteFileA(path.c_str());
        return StoreOpen(path.c_str(), error) == 1;
    }

    // Closes the store, runs between (to change the file), and opens it again.
    template <typename Between>
    void Reopen(Between between)
    {
        StoreClose();
        between();
        char error[STORE_ERROR_SIZE] = "";
        EXPECT_EQ(StoreOpen(path.c_str(), error), 1) << error;
    }

    void Close()
    {
        StoreClose();
        DeleteFileA(path.c_str());
        RemoveDirectoryA(dir.c_str());
    }
};

// The background services, started as start-up starts them before the main
// window exists; true when the socket layer started (the others start anyway,
// so Stop is due either way).
inline bool Start()
{
    return ServicesStart() == SOCK_OK;
}

// Closes the history connection while its handle is still valid (so the next
// test starts from the history's start state), then stops the services in
// shutdown's order, which also frees the stock list.
inline void Stop()
{
    HistoryReset(NULL);
    ServicesStop();
}

}  // namespace services

#endif
