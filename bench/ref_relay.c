/* The least that a user-space relay can do, for comparison: one epoll loop,
 * recvfrom and sendto, the same direction rule, no log and no status.
 *   ref_relay SERVER_IP */
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

static int open_endpoint(unsigned short port) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    int on = 1, buf = 4 << 20;
    struct sockaddr_in sin;
    setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &buf, sizeof buf) != 0)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buf, sizeof buf);
    memset(&sin, 0, sizeof sin);
    sin.sin_family = AF_INET;
    sin.sin_port = htons(port);
    if (bind(fd, (struct sockaddr*)&sin, sizeof sin) != 0) {
        perror("bind");
        exit(1);
    }
    return fd;
}

static volatile sig_atomic_t stop;
static void on_term(int s) { (void)s; stop = 1; }

int main(int argc, char** argv) {
    struct sockaddr_in server, bcast;
    int cfd, sfd, ep;
    struct epoll_event ev, events[2];
    unsigned long relayed = 0;
    if (argc < 2) {
        fprintf(stderr, "usage: ref_relay SERVER_IP\n");
        return 2;
    }
    memset(&server, 0, sizeof server);
    server.sin_family = AF_INET;
    server.sin_port = htons(9920);
    inet_aton(argv[1], &server.sin_addr);
    memset(&bcast, 0, sizeof bcast);
    bcast.sin_family = AF_INET;
    bcast.sin_port = htons(9921);
    bcast.sin_addr.s_addr = htonl(INADDR_BROADCAST);
    cfd = open_endpoint(9920);
    sfd = open_endpoint(9921);
    signal(SIGTERM, on_term);
    signal(SIGINT, on_term);
    ep = epoll_create1(0);
    ev.events = EPOLLIN;
    ev.data.fd = cfd;
    epoll_ctl(ep, EPOLL_CTL_ADD, cfd, &ev);
    ev.data.fd = sfd;
    epoll_ctl(ep, EPOLL_CTL_ADD, sfd, &ev);
    fprintf(stderr, "ready\n");
    while (!stop) {
        int n = epoll_wait(ep, events, 2, -1), i;
        for (i = 0; i < n; ++i) {
            int fd = events[i].data.fd;
            for (;;) {
                unsigned char buf[512], rec[122];
                struct sockaddr_in from;
                socklen_t len = sizeof from;
                ssize_t got = recvfrom(fd, buf, sizeof buf, MSG_TRUNC, (struct sockaddr*)&from, &len);
                if (got < 0) break;
                if (got == 0 || got > 512) continue;
                memset(rec, 0, sizeof rec);
                memcpy(rec, buf, got < 122 ? (size_t)got : 122);
                if (fd == cfd && ntohs(from.sin_port) == 9921) {
                    sendto(sfd, rec, 122, 0, (struct sockaddr*)&server, sizeof server);
                    ++relayed;
                } else if (fd == sfd && ntohs(from.sin_port) == 9920 &&
                           from.sin_addr.s_addr == server.sin_addr.s_addr) {
                    sendto(cfd, rec, 122, 0, (struct sockaddr*)&bcast, sizeof bcast);
                    ++relayed;
                }
            }
        }
    }
    fprintf(stderr, "relayed %lu\n", relayed);
    return 0;
}
