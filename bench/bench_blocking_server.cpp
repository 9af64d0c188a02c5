// A reference point for the quote service's throughput benchmark: the plainest
// server Winsock allows, four threads each blocking in accept, reading the request
// head, sending a file's bytes and closing. Under Wine every socket call is a round
// trip to the Wine server, so this is about as fast as any Winsock server can
// answer there; bench/process.sh measures it beside QuoteServer.exe and nginx.
// Usage: bench_blocking_server PORT FILE   (serves FILE as a whole HTTP answer to
// every request, until killed)
#include <winsock2.h>
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

namespace {

const int kThreads = 4;
SOCKET listener = INVALID_SOCKET;
std::string answer;

DWORD WINAPI Serve(LPVOID)
{
    for (;;) {
        SOCKET s = accept(listener, NULL, NULL);
        if (s == INVALID_SOCKET)
            continue;
        char head[4096];
        int got = 0;
        while (got < (int)sizeof head - 1) {
            int n = recv(s, head + got, (int)sizeof head - 1 - got, 0);
            if (n <= 0)
                break;
            got += n;
            head[got] = '\0';
            if (strstr(head, "\r\n\r\n"))
                break;
        }
        for (size_t sent = 0; sent < answer.size();) {
            int n = send(s, answer.data() + sent, (int)(answer.size() - sent), 0);
            if (n <= 0)
                break;
            sent += (size_t)n;
        }
        shutdown(s, SD_SEND);
        closesocket(s);
    }
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: bench_blocking_server PORT FILE\n");
        return 2;
    }
    FILE *file = fopen(argv[2], "rb");
    if (!file) {
        fprintf(stderr, "cannot open %s\n", argv[2]);
        return 1;
    }
    std::string body;
    char piece[4096];
    size_t n;
    while ((n = fread(piece, 1, sizeof piece, file)) > 0)
        body.append(piece, n);
    fclose(file);
    char header[160];
    snprintf(header, sizeof header, "HTTP/1.0 200 OK\r\nContent-Type: application/json\r\nContent-Length: %u\r\n\r\n",
             (unsigned)body.size());
    answer = header + body;

    WSADATA wsa;
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0)
        return 1;
    listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in addr;
    memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons((u_short)atoi(argv[1]));
    if (listener == INVALID_SOCKET || bind(listener, (sockaddr *)&addr, sizeof addr) != 0 || listen(listener, 128) != 0) {
        fprintf(stderr, "cannot listen on port %s\n", argv[1]);
        return 1;
    }
    for (int i = 0; i < kThreads; i++)
        CloseHandle(CreateThread(NULL, 0, Serve, NULL, 0, NULL));
    Sleep(INFINITE);
    return 0;
}
