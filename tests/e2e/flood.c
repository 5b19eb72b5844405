/* One stream of a flood: COUNT datagrams of random sizes and contents, sent
 * from a chosen local port to one address and port, at most RATE a second,
 * for at most SECONDS. Half the sizes are drawn from 0..600 (the edges of
 * what the relay takes: empty, 1..512, over-long), half from 0..MAX.
 *
 *   lanvoy_flood ADDR PORT FROM_PORT COUNT RATE SECONDS SEED [MAX]
 *
 * Prints "sent N small M failed F": datagrams sent, those of 1..512 bytes
 * among them, and sends that failed. Bound to FROM_PORT with SO_REUSEADDR
 * off; datagrams that come back to that port are read and dropped. */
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

static uint64_t g_state;

static uint64_t next_random(void) {
    /* splitmix64 */
    uint64_t z = (g_state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

static double now(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

int main(int argc, char** argv) {
    static uint8_t data[65507];
    static uint8_t sink[65536];
    struct sockaddr_in to, from;
    long count, rate, sent = 0, small = 0, failed = 0;
    double seconds, start, deadline;
    size_t max = sizeof data;
    int fd, on = 1;

    if (argc < 8) {
        fprintf(stderr, "usage: lanvoy_flood ADDR PORT FROM_PORT COUNT RATE SECONDS SEED [MAX]\n");
        return 2;
    }
    memset(&to, 0, sizeof to);
    to.sin_family = AF_INET;
    to.sin_port = htons((uint16_t)atoi(argv[2]));
    if (inet_pton(AF_INET, argv[1], &to.sin_addr) != 1) {
        fprintf(stderr, "bad address %s\n", argv[1]);
        return 2;
    }
    memset(&from, 0, sizeof from);
    from.sin_family = AF_INET;
    from.sin_port = htons((uint16_t)atoi(argv[3]));
    count = atol(argv[4]);
    rate = atol(argv[5]);
    seconds = atof(argv[6]);
    g_state = strtoull(argv[7], NULL, 10);
    if (argc > 8 && (size_t)atol(argv[8]) < max) max = (size_t)atol(argv[8]);

    fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    if (fd < 0 || bind(fd, (struct sockaddr*)&from, sizeof from) != 0) {
        perror("bind");
        return 1;
    }
    start = now();
    deadline = start + seconds;
    while (sent + failed < count) {
        size_t size, i;
        uint64_t r = next_random();
        size = (r & 1) ? (size_t)((r >> 1) % 601) : (size_t)((r >> 1) % (max + 1));
        if (size > max) size = max;
        for (i = 0; i < size; i += 8) {
            uint64_t v = next_random();
            memcpy(data + i, &v, size - i < 8 ? size - i : 8);
        }
        for (;;) {
            if (sendto(fd, data, size, 0, (struct sockaddr*)&to, sizeof to) >= 0) {
                ++sent;
                if (size >= 1 && size <= 512) ++small;
                break;
            }
            if (errno == EAGAIN || errno == ENOBUFS) {
                struct pollfd p = {fd, POLLOUT, 0};
                poll(&p, 1, 10);
                if (now() < deadline) continue;
            }
            ++failed;
            break;
        }
        while (recv(fd, sink, sizeof sink, MSG_DONTWAIT) >= 0) {
        }
        if (now() > deadline) break;
        if (rate > 0 && (sent + failed) % 16 == 0) {
            double ahead = start + (double)(sent + failed) / (double)rate - now();
            if (ahead > 0) {
                struct timespec ts = {(time_t)ahead, (long)((ahead - (double)(time_t)ahead) * 1e9)};
                nanosleep(&ts, NULL);
            }
        }
    }
    printf("sent %ld small %ld failed %ld\n", sent, small, failed);
    return 0;
}
