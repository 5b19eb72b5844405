/* Load generator and server for the benchmarks.
 *   peer client RELAY_IP RATE COUNT   send COUNT requests at RATE a second
 *                                     (0: flat out) from port 9921, count the
 *                                     answers, print figures
 *   peer listen SECONDS               count datagrams on port 9921 (a second client)
 *   peer server SECONDS               answer each request on 9920, count them
 *   peer sink SECONDS                 count requests on 9920, answer none
 *   peer answers RELAY_IP COUNT       send COUNT answers from port 9920 to the
 *                                     relay's port 9921, flat out
 * Each request carries its number and its send time; answers echo them, so
 * the client measures round trips. Every loop stops by itself. */
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "bench_udp.h"

static uint64_t now_ns(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000000000u + (uint64_t)ts.tv_nsec;
}

static int bound(unsigned short port) {
    return bench_udp_endpoint(port, SOCK_DGRAM, 16 << 20, 16 << 20);
}

static int cmp64(const void* a, const void* b) {
    uint64_t x = *(const uint64_t*)a, y = *(const uint64_t*)b;
    return x < y ? -1 : x > y;
}

static int client(const char* relay, double rate, long count) {
    int fd = bound(9921);
    struct sockaddr_in to;
    uint64_t* lat = calloc((size_t)count, sizeof *lat);
    unsigned char* seen = calloc((size_t)count, 1);
    long sent = 0, answers = 0, other = 0;
    uint64_t start, last_rx, last_answer = 0, t_end_send = 0;
    to = bench_sockaddr(relay, 9920);
    start = now_ns();
    last_rx = start;
    for (;;) {
        uint64_t t = now_ns();
        /* send what the schedule says is due */
        while (sent < count && (rate <= 0 || (double)(t - start) >= sent * 1e9 / rate)) {
            unsigned char rec[122];
            uint64_t ts = now_ns();
            uint32_t seq = (uint32_t)sent;
            memset(rec, 'q', sizeof rec);
            memcpy(rec, "REQ", 3);
            memcpy(rec + 4, &seq, 4);
            memcpy(rec + 8, &ts, 8);
            memcpy(rec + 100, "BENCH-PC", 9);
            if (sendto(fd, rec, sizeof rec, 0, (struct sockaddr*)&to, sizeof to) < 0 &&
                errno != ENOBUFS && errno != EAGAIN)
                perror("sendto");
            ++sent;
            if (rate <= 0 && sent % 64 != 0) continue;
            break;
        }
        if (sent == count && t_end_send == 0) t_end_send = now_ns();
        {
            struct pollfd p = {fd, POLLIN, 0};
            int wait_ms = sent < count ? 0 : 50;
            while (poll(&p, 1, wait_ms) > 0) {
                unsigned char buf[512];
                ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
                if (n < 0) break;
                if (n == 122 && memcmp(buf, "ANS", 3) == 0) {
                    uint32_t seq;
                    uint64_t ts;
                    memcpy(&seq, buf + 4, 4);
                    memcpy(&ts, buf + 8, 8);
                    if (seq < (uint32_t)count && !seen[seq]) {
                        seen[seq] = 1;
                        last_answer = now_ns();
                        lat[answers++] = last_answer - ts;
                    }
                } else {
                    ++other;
                }
                last_rx = now_ns();
                wait_ms = 0;
            }
        }
        if (sent == count && now_ns() - (last_rx > t_end_send ? last_rx : t_end_send) > 1000000000u)
            break;
        if (now_ns() - start > 120000000000u) break; /* never more than two minutes */
    }
    qsort(lat, (size_t)answers, sizeof *lat, cmp64);
    /* tail_ms: from the last request sent to the last answer received */
    printf("sent %ld send_seconds %.3f answers %ld p50_us %.1f p99_us %.1f tail_ms %.1f\n", sent,
           (t_end_send - start) / 1e9, answers, answers ? lat[answers / 2] / 1e3 : 0.0,
           answers ? lat[(long)(answers * 0.99)] / 1e3 : 0.0,
           last_answer > t_end_send ? (last_answer - t_end_send) / 1e6 : 0.0);
    return 0;
}

static int answers(const char* relay, long count) {
    int fd = bound(9920);
    struct sockaddr_in to;
    unsigned char rec[122];
    long sent = 0;
    uint64_t start = now_ns();
    to = bench_sockaddr(relay, 9921);
    memset(rec, 'a', sizeof rec);
    memcpy(rec, "ANS", 3);
    memcpy(rec + 100, "BENCH-PC", 9);
    while (sent < count && now_ns() - start < 60000000000u) {
        if (sendto(fd, rec, sizeof rec, 0, (struct sockaddr*)&to, sizeof to) >= 0) {
            ++sent;
        } else if (errno == ENOBUFS || errno == EAGAIN) {
            struct pollfd p = {fd, POLLOUT, 0};
            poll(&p, 1, 10);
        } else {
            perror("sendto");
            break;
        }
    }
    printf("sent %ld seconds %.3f\n", sent, (now_ns() - start) / 1e9);
    return 0;
}

/* answer: 0 counts on 9921 (a client), 1 answers on 9920 (the server), 2
 * counts on 9920 (a server that answers nothing). */
static int listen_for(double seconds, int answer) {
    int fd = bound(answer ? 9920 : 9921);
    long got = 0;
    uint64_t start = now_ns(), first = 0, last = 0;
    while (now_ns() - start < (uint64_t)(seconds * 1e9)) {
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        for (;;) {
            unsigned char buf[512];
            struct sockaddr_in from;
            socklen_t len = sizeof from;
            ssize_t n = recvfrom(fd, buf, sizeof buf, MSG_DONTWAIT, (struct sockaddr*)&from, &len);
            if (n < 0) break;
            if (!first) first = now_ns();
            last = now_ns();
            ++got;
            if (answer == 1 && n >= 3) {
                memcpy(buf, "ANS", 3);
                sendto(fd, buf, (size_t)n, 0, (struct sockaddr*)&from, len);
            }
        }
    }
    printf("received %ld seconds %.3f\n", got, first ? (last - first) / 1e9 : 0.0);
    return 0;
}

int main(int argc, char** argv) {
    setvbuf(stdout, NULL, _IOLBF, 0);
    if (argc >= 5 && strcmp(argv[1], "client") == 0)
        return client(argv[2], atof(argv[3]), atol(argv[4]));
    if (argc >= 3 && strcmp(argv[1], "listen") == 0) return listen_for(atof(argv[2]), 0);
    if (argc >= 3 && strcmp(argv[1], "server") == 0) return listen_for(atof(argv[2]), 1);
    if (argc >= 3 && strcmp(argv[1], "sink") == 0) return listen_for(atof(argv[2]), 2);
    if (argc >= 4 && strcmp(argv[1], "answers") == 0) return answers(argv[2], atol(argv[3]));
    fprintf(stderr,
            "usage: peer client RELAY RATE COUNT | listen SECONDS | server SECONDS |"
            " sink SECONDS | answers RELAY COUNT\n");
    return 2;
}
