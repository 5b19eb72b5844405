/* The least that a user-space relay can do, for comparison: one epoll loop,
 * the same direction rule, no log and no status.
 *   ref_relay [--unconnected] [--mmsg] SERVER_IP
 * By default recvfrom and sendto, one datagram per call, with the
 * server-side socket connect()ed to the server: the kernel then hands it only
 * the server's datagrams, and the relay never reads its own broadcasts that
 * loop back to port 9921. --unconnected leaves that socket unconnected (what
 * the loop-back costs shows against the default); --mmsg reads and sends up
 * to BATCH datagrams per call with recvmmsg and sendmmsg. */
#define _GNU_SOURCE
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

#include "bench_udp.h"

#define BATCH 64
#define RECORD 122

static int open_endpoint(unsigned short port) {
    return bench_udp_endpoint(port, SOCK_DGRAM | SOCK_NONBLOCK, 4 << 20, 0);
}

static volatile sig_atomic_t stop;
static void on_term(int s) { (void)s; stop = 1; }

static struct sockaddr_in server, bcast;
static int cfd, sfd;
static unsigned long relayed;

/* Where a datagram from `from` on `fd` goes, or NULL. */
static const struct sockaddr_in* route(int fd, const struct sockaddr_in* from) {
    if (fd == cfd && ntohs(from->sin_port) == 9921) return &server;
    if (fd == sfd && ntohs(from->sin_port) == 9920 &&
        from->sin_addr.s_addr == server.sin_addr.s_addr)
        return &bcast;
    return NULL;
}

static void drain_single(int fd) {
    for (;;) {
        unsigned char buf[512], rec[RECORD];
        struct sockaddr_in from;
        socklen_t len = sizeof from;
        const struct sockaddr_in* to;
        ssize_t got = recvfrom(fd, buf, sizeof buf, MSG_TRUNC, (struct sockaddr*)&from, &len);
        if (got < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) break;
            continue; /* an ICMP error on the connected socket */
        }
        if (got == 0 || got > 512) continue;
        memset(rec, 0, sizeof rec);
        memcpy(rec, buf, got < RECORD ? (size_t)got : RECORD);
        if ((to = route(fd, &from)) != NULL) {
            sendto(fd == cfd ? sfd : cfd, rec, RECORD, 0, (const struct sockaddr*)to, sizeof *to);
            ++relayed;
        }
    }
}

static void drain_batched(int fd) {
    static unsigned char in[BATCH][513], out[BATCH][RECORD];
    static struct mmsghdr ih[BATCH], oh[BATCH];
    static struct iovec iiov[BATCH], oiov[BATCH];
    static struct sockaddr_in from[BATCH];
    for (;;) {
        int n, i, k = 0;
        for (i = 0; i < BATCH; ++i) {
            memset(&ih[i], 0, sizeof ih[i]);
            iiov[i].iov_base = in[i];
            iiov[i].iov_len = sizeof in[i];
            ih[i].msg_hdr.msg_iov = &iiov[i];
            ih[i].msg_hdr.msg_iovlen = 1;
            ih[i].msg_hdr.msg_name = &from[i];
            ih[i].msg_hdr.msg_namelen = sizeof from[i];
        }
        n = recvmmsg(fd, ih, BATCH, MSG_DONTWAIT, NULL);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) break;
            continue;
        }
        for (i = 0; i < n; ++i) {
            unsigned got = ih[i].msg_len;
            const struct sockaddr_in* to;
            if (got == 0 || got > 512 || (to = route(fd, &from[i])) == NULL) continue;
            memset(out[k], 0, RECORD);
            memcpy(out[k], in[i], got < RECORD ? got : RECORD);
            memset(&oh[k], 0, sizeof oh[k]);
            oiov[k].iov_base = out[k];
            oiov[k].iov_len = RECORD;
            oh[k].msg_hdr.msg_iov = &oiov[k];
            oh[k].msg_hdr.msg_iovlen = 1;
            oh[k].msg_hdr.msg_name = (void*)to;
            oh[k].msg_hdr.msg_namelen = sizeof *to;
            ++k;
        }
        for (i = 0; i < k;) {
            int sent = sendmmsg(fd == cfd ? sfd : cfd, oh + i, (unsigned)(k - i), 0);
            if (sent <= 0) break;
            i += sent;
        }
        relayed += (unsigned long)k;
        if (n < BATCH) break;
    }
}

int main(int argc, char** argv) {
    int ep, a, connected = 1, batched = 0;
    const char* ip = NULL;
    struct epoll_event ev, events[2];
    for (a = 1; a < argc; ++a) {
        if (strcmp(argv[a], "--unconnected") == 0) connected = 0;
        else if (strcmp(argv[a], "--mmsg") == 0) batched = 1;
        else ip = argv[a];
    }
    if (ip == NULL) {
        fprintf(stderr, "usage: ref_relay [--unconnected] [--mmsg] SERVER_IP\n");
        return 2;
    }
    server = bench_sockaddr(ip, 9920);
    bcast = bench_sockaddr("255.255.255.255", 9921);
    cfd = open_endpoint(9920);
    sfd = open_endpoint(9921);
    if (connected && connect(sfd, (struct sockaddr*)&server, sizeof server) != 0) {
        perror("connect");
        return 1;
    }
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
            if (batched) drain_batched(events[i].data.fd);
            else drain_single(events[i].data.fd);
        }
    }
    fprintf(stderr, "relayed %lu\n", relayed);
    return 0;
}
