// A pipe the test fills and leaves unread, so that every write to it waits: the
// stand-in for a log nobody reads (a console with a QuickEdit selection, a pipe
// whose reader stopped). Windows test code only.
#ifndef QUOTARION_TESTS_SUPPORT_STUCK_PIPE_H
#define QUOTARION_TESTS_SUPPORT_STUCK_PIPE_H

#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <stdio.h>

#include <functional>
#include <string>
#include <thread>

#include "support/wait.h"

struct StuckPipe {
    HANDLE readEnd = NULL;
    HANDLE filler = NULL;   // a second handle to the write end, the filling thread's
    FILE *file = nullptr;   // the write end as a stdio stream, for the code under test
    char fillByte = '~';
    std::thread fill;
    std::thread reader;

    // Makes the pipe, opens file on its write end and fills it with more than any
    // pipe holds, from a thread that then waits in its write; returns once bytes
    // wait in the pipe. false when a step failed (the test then stops).
    bool Open(char byte)
    {
        fillByte = byte;
        HANDLE writeEnd = NULL;
        if (!CreatePipe(&readEnd, &writeEnd, NULL, 4096) ||
            !DuplicateHandle(GetCurrentProcess(), writeEnd, GetCurrentProcess(), &filler, 0, FALSE,
                             DUPLICATE_SAME_ACCESS))
            return false;
        file = _fdopen(_open_osfhandle((intptr_t)writeEnd, _O_WRONLY), "w");
        if (!file)
            return false;
        fill = std::thread([this] {
            std::string block(4 << 20, fillByte);
            DWORD written = 0;
            WriteFile(filler, block.data(), (DWORD)block.size(), &written, NULL);
        });
        return testsupport::WaitFor(
            [this] {
                DWORD available = 0;
                return PeekNamedPipe(readEnd, NULL, 0, NULL, &available, NULL) && available > 0;
            },
            30000);
    }

    // The pipe is read again, on a thread of its own, until its writers are
    // gone: each read is handed to seen without the filler's bytes.
    void StartReading(std::function<void(const std::string &)> seen)
    {
        reader = std::thread([this, seen] {
            char buffer[65536];
            DWORD got = 0;
            while (ReadFile(readEnd, buffer, sizeof buffer, &got, NULL) && got > 0) {
                std::string bytes;
                for (DWORD i = 0; i < got; i++)
                    if (buffer[i] != fillByte)
                        bytes += buffer[i];
                if (!bytes.empty())
                    seen(bytes);
            }
        });
    }

    // Once reading has started: closes the stream (unless the caller did) and
    // the filler's handle, the pipe's last writers, and waits for both threads.
    void Close()
    {
        if (fill.joinable())
            fill.join();
        if (file)
            fclose(file);
        file = nullptr;
        CloseHandle(filler);
        if (reader.joinable())
            reader.join();
        CloseHandle(readEnd);
    }
};

#endif
