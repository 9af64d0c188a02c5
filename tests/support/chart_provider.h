// A plain-HTTP provider on a loopback port of this process, for the live
// cache's tests and benchmark: every GET of Yahoo's chart path gets a two-bar
// chart of the symbol (keep-alive, as WinHTTP likes), after an optional delay,
// or no answer at all while it hangs (SetHang). SetMeta adds members to the
// charts' meta (a trading period), Answer gives paths of a prefix an answer of
// their own. It records every request path.
// Test and benchmark code only.
#ifndef QUOTARION_TESTS_SUPPORT_CHART_PROVIDER_H
#define QUOTARION_TESTS_SUPPORT_CHART_PROVIDER_H

#include <winsock2.h>
#include <windows.h>

#include <stdio.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct ChartProvider {
    SOCKET listener = INVALID_SOCKET;
    uint16_t port = 0;
    std::thread acceptor;
    std::atomic<bool> stopping{false};
    std::atomic<int> delayMs{0};
    // Manual-reset events the serving threads wait on instead of polling: set at
    // Stop, and set while requests are answered (cleared while it hangs).
    HANDLE hStopped = CreateEventW(NULL, TRUE, FALSE, NULL);
    HANDLE hAnswering = CreateEventW(NULL, TRUE, TRUE, NULL);

    ~ChartProvider()
    {
        CloseHandle(hStopped);
        CloseHandle(hAnswering);
    }

    // While on, requests are taken and recorded but never answered.
    void SetHang(bool on)
    {
        if (on)
            ResetEvent(hAnswering);
        else
            SetEvent(hAnswering);
    }
    std::mutex lock;
    std::vector<std::string> paths;   // guarded by lock
    std::vector<std::thread> servers; // guarded by lock
    std::string meta;                 // guarded by lock: ",\"name\":value..." added to every chart's meta
    struct Fixed {
        std::string prefix;
        int status;
        std::string body;
    };
    std::vector<Fixed> fixed;         // guarded by lock: the first whose prefix starts the path answers

    void SetMeta(const std::string &members)
    {
        std::lock_guard<std::mutex> hold(lock);
        meta = members;
    }

    void Answer(const std::string &prefix, int status, const std::string &body)
    {
        std::lock_guard<std::mutex> hold(lock);
        fixed.insert(fixed.begin(), Fixed{prefix, status, body});
    }

    void ClearAnswers()
    {
        std::lock_guard<std::mutex> hold(lock);
        fixed.clear();
    }

    static std::string Chart(const std::string &symbol, const std::string &meta = "")
    {
        char body[1024];
        _snprintf(body, sizeof body,
                  "{\"chart\":{\"result\":[{\"meta\":{\"currency\":\"USD\",\"symbol\":\"%s\",\"exchangeName\":"
                  "\"NMS\",\"regularMarketPrice\":123.45,\"regularMarketTime\":1765486800,\"gmtoffset\":-18000,"
                  "\"timezone\":\"EST\"%s},\"timestamp\":[1765377000,1765463400],\"indicators\":{\"quote\":[{"
                  "\"open\":[120,121],\"high\":[125,126],\"low\":[119,120],\"close\":[121.5,123.45],"
                  "\"volume\":[1000,2000]}]}}],\"error\":null}}",
                  symbol.c_str(), meta.c_str());
        body[sizeof body - 1] = '\0';
        return body;
    }

    // Listens on a free loopback port. False when it cannot.
    bool Start()
    {
        WSADATA wsa;
        WSAStartup(MAKEWORD(2, 2), &wsa);
        listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in addr = {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int size = sizeof addr;
        if (listener == INVALID_SOCKET || bind(listener, (sockaddr *)&addr, sizeof addr) != 0 ||
            listen(listener, 64) != 0 || getsockname(listener, (sockaddr *)&addr, &size) != 0)
            return false;
        port = ntohs(addr.sin_port);
        acceptor = std::thread([this] { Accept(); });
        return true;
    }

    std::string Url() const { return "http://127.0.0.1:" + std::to_string(port); }

    std::vector<std::string> Paths()
    {
        std::lock_guard<std::mutex> hold(lock);
        return paths;
    }

    void Stop()
    {
        stopping = true;
        SetEvent(hStopped);
        closesocket(listener);
        if (acceptor.joinable())
            acceptor.join();
        std::vector<std::thread> running;
        {
            std::lock_guard<std::mutex> hold(lock);
            running.swap(servers);
        }
        for (std::thread &t : running)
            t.join();
        WSACleanup();
    }

private:
    void Accept()
    {
        while (!stopping) {
            SOCKET s = accept(listener, NULL, NULL);
            if (s == INVALID_SOCKET)
                return;
            DWORD wait = 200;  // lets a connection's thread notice the stop
            setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, (const char *)&wait, sizeof wait);
            std::lock_guard<std::mutex> hold(lock);
            servers.emplace_back([this, s] { Serve(s); });
        }
    }

    void Serve(SOCKET s)
    {
        std::string pending;
        char buf[4096];
        while (!stopping) {
            size_t end = pending.find("\r\n\r\n");
            if (end == std::string::npos) {
                int n = recv(s, buf, sizeof buf, 0);
                if (n == SOCKET_ERROR && WSAGetLastError() == WSAETIMEDOUT)
                    continue;
                if (n <= 0)
                    break;
                pending.append(buf, n);
                continue;
            }
            std::string head = pending.substr(0, end);
            pending.erase(0, end + 4);
            size_t start = head.find(' ') + 1;
            std::string path = head.substr(start, head.find(' ', start) - start);
            {
                std::lock_guard<std::mutex> hold(lock);
                paths.push_back(path);
            }
            // Wait until answering is allowed again, or the stop; then the delay,
            // which the stop also ends.
            HANDLE either[2] = {hStopped, hAnswering};
            if (WaitForMultipleObjects(2, either, FALSE, INFINITE) != WAIT_OBJECT_0 + 1)
                break;
            if (delayMs > 0 && WaitForSingleObject(hStopped, (DWORD)delayMs) != WAIT_TIMEOUT)
                break;
            size_t chart = path.find("/chart/");
            std::string symbol = chart == std::string::npos ? "X" : path.substr(chart + 7, path.find('?') - chart - 7);
            int status = 200;
            std::string body;
            {
                std::lock_guard<std::mutex> hold(lock);
                body = Chart(symbol, meta);
                for (const Fixed &f : fixed) {
                    if (path.compare(0, f.prefix.size(), f.prefix) == 0) {
                        status = f.status;
                        body = f.body;
                        break;
                    }
                }
            }
            std::string answer = "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: application/json\r\n"
                                 "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
            if (send(s, answer.data(), (int)answer.size(), 0) != (int)answer.size())
                break;
        }
        closesocket(s);
    }
};

#endif
