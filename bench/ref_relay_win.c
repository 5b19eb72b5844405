/* The least that a Winsock relay can do, for comparison with Lanvoy.exe: one
 * select loop, recvfrom and sendto, the same direction rule, no window, no
 * log. Built with the same mingw-w64 toolchain and run under the same Wine.
 *   ref_relay_win.exe SERVER_IP */
#include <winsock2.h>
#include <stdio.h>
#include <stdlib.h>

/* Binds on every local address, since the zeroed sin_addr equals INADDR_ANY; a failed bind ends
   the program, so callers always get a bound socket. */
static SOCKET open_endpoint(unsigned short port) {
    SOCKET s = socket(AF_INET, SOCK_DGRAM, 0);
    BOOL on = TRUE;
    int buf = 4 << 20;
    u_long nonblocking = 1;
    struct sockaddr_in sin;
    setsockopt(s, SOL_SOCKET, SO_BROADCAST, (const char*)&on, sizeof on);
    setsockopt(s, SOL_SOCKET, SO_RCVBUF, (const char*)&buf, sizeof buf);
    /* The drain loop in main ends on WSAEWOULDBLOCK; a blocking socket would hang there and starve
       the other one. */
    ioctlsocket(s, FIONBIO, &nonblocking);
    memset(&sin, 0, sizeof sin);
    sin.sin_family = AF_INET;
    sin.sin_port = htons(port);
    if (bind(s, (struct sockaddr*)&sin, sizeof sin) != 0) {
        fprintf(stderr, "bind %u failed: %d\n", port, WSAGetLastError());
        exit(1);
    }
    return s;
}

int main(int argc, char** argv) {
    WSADATA wsa;
    SOCKET client_side, server_side;
    unsigned long server;
    if (argc < 2 || WSAStartup(MAKEWORD(2, 2), &wsa) != 0) {
        fprintf(stderr, "usage: ref_relay_win.exe SERVER_IP\n");
        return 2;
    }
    /* Already in network byte order, so it is compared with and stored in s_addr without
       conversion. */
    server = inet_addr(argv[1]);
    client_side = open_endpoint(9920);
    server_side = open_endpoint(9921);
    for (;;) {
        fd_set fds;
        int i;
        /* select overwrites the set with the ready sockets, so it is refilled on each pass. */
        FD_ZERO(&fds);
        FD_SET(client_side, &fds);
        FD_SET(server_side, &fds);
        if (select(0, &fds, NULL, NULL, NULL) <= 0) continue;
        for (i = 0; i < 2; ++i) {
            SOCKET from = i == 0 ? client_side : server_side;
            /* Sending from the opposite socket keeps the source port: a request from 9921 leaves
               from 9921, an answer from 9920. */
            SOCKET to = i == 0 ? server_side : client_side;
            if (!FD_ISSET(from, &fds)) continue;
            for (;;) { /* everything waiting, as Winsock's readiness says nothing more */
                char rec[512];
                struct sockaddr_in sender, dest;
                int len = sizeof sender;
                int n = recvfrom(from, rec, sizeof rec, 0, (struct sockaddr*)&sender, &len);
                if (n == SOCKET_ERROR) {
                    if (WSAGetLastError() == WSAEWOULDBLOCK) break;
                    /* One failed read, such as WSAEMSGSIZE for a datagram over 512 bytes, drops
                       only that datagram. */
                    continue;
                }
                if (n <= 0) continue;
                /* Records leave at exactly 122 bytes: 50 received bytes gain 72 zeros, while 300
                   are cut to the first 122. */
                if (n < 122) memset(rec + n, 0, (size_t)(122 - n));
                memset(&dest, 0, sizeof dest);
                dest.sin_family = AF_INET;
                if (i == 0 && ntohs(sender.sin_port) == 9921) {
                    dest.sin_addr.s_addr = server;
                    dest.sin_port = htons(9920);
                } else if (i == 1 && ntohs(sender.sin_port) == 9920 &&
                           sender.sin_addr.s_addr == server) {
                    dest.sin_addr.s_addr = htonl(INADDR_BROADCAST);
                    dest.sin_port = htons(9921);
                } else {
                    /* Also drops the relay's own broadcasts looping back to 9921, whose source
                       address is not the server's. */
                    continue;
                }
                sendto(to, rec, 122, 0, (struct sockaddr*)&dest, sizeof dest);
            }
        }
    }
}
