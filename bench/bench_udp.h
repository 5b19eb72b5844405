/* The UDP endpoints and addresses of the benchmark programs (peer.c,
 * ref_relay.c), written once so that the load and the reference relay open
 * their sockets alike.
 *
 * bench_udp_endpoint binds a socket of `type` (SOCK_DGRAM, with
 * SOCK_NONBLOCK where wanted) to `port` on every address, allows
 * broadcasts, and raises the kernel's receive buffer to `rcvbuf` bytes and,
 * unless `sndbuf` is 0, the send buffer to `sndbuf`: the *FORCE options
 * first, which root may use past net.core.rmem_max / wmem_max, then the
 * capped ones. A failed bind ends the program: a benchmark without its port
 * would measure nothing. */
#ifndef LANVOY_BENCH_UDP_H
#define LANVOY_BENCH_UDP_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>

static int bench_udp_endpoint(unsigned short port, int type, int rcvbuf, int sndbuf) {
    int fd = socket(AF_INET, type, 0), on = 1;
    struct sockaddr_in sin;
    setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &rcvbuf, sizeof rcvbuf) != 0)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    if (sndbuf > 0 && setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &sndbuf, sizeof sndbuf) != 0)
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
    memset(&sin, 0, sizeof sin);
    sin.sin_family = AF_INET;
    sin.sin_port = htons(port);
    if (bind(fd, (struct sockaddr*)&sin, sizeof sin) != 0) {
        perror("bind");
        exit(1);
    }
    return fd;
}

/* The address `ip` (dotted text, as inet_aton reads it) and `port`. */
static struct sockaddr_in bench_sockaddr(const char* ip, unsigned short port) {
    struct sockaddr_in sin;
    memset(&sin, 0, sizeof sin);
    sin.sin_family = AF_INET;
    sin.sin_port = htons(port);
    inet_aton(ip, &sin.sin_addr);
    return sin;
}

#endif
