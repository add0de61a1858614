/* Preloaded into the program to act out a suspend: the monotonic clocks stand
 * still by a held amount while CLOCK_BOOTTIME and CLOCK_REALTIME go on, as they
 * do across a real sleep.
 *   HR_HELD_CLOCK_FILE  a file of 8 bytes, the held amount in nanoseconds
 *                       (native int64), read at every call through a shared
 *                       mapping, so the test changes it while the program runs
 * Waits on the monotonic clock are moved by the same amount, so that they end
 * when the held clock reaches their deadline, as the kernel's would. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

static const volatile int64_t* held_ns;
static int (*real_clock_gettime)(clockid_t, struct timespec*);
static int (*real_cond_clockwait)(pthread_cond_t*, pthread_mutex_t*, clockid_t, const struct timespec*);

__attribute__((constructor)) static void held_clock_init(void) {
    real_clock_gettime = (int (*)(clockid_t, struct timespec*))dlsym(RTLD_NEXT, "clock_gettime");
    real_cond_clockwait = (int (*)(pthread_cond_t*, pthread_mutex_t*, clockid_t, const struct timespec*))dlsym(
        RTLD_NEXT, "pthread_cond_clockwait");
    const char* path = getenv("HR_HELD_CLOCK_FILE");
    if (!path || !*path) return;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    void* m = mmap(NULL, sizeof(int64_t), PROT_READ, MAP_SHARED, fd, 0);
    close(fd);
    if (m != MAP_FAILED) held_ns = (const volatile int64_t*)m;
}

static int held_clock(clockid_t id) {
    return id == CLOCK_MONOTONIC || id == CLOCK_MONOTONIC_RAW || id == CLOCK_MONOTONIC_COARSE;
}

static void shift(struct timespec* ts, int64_t by) {
    int64_t ns = (int64_t)ts->tv_sec * 1000000000 + ts->tv_nsec + by;
    ts->tv_sec = ns / 1000000000;
    ts->tv_nsec = ns % 1000000000;
}

int clock_gettime(clockid_t id, struct timespec* ts) {
    if (!real_clock_gettime) held_clock_init();
    int r = real_clock_gettime(id, ts);
    if (r == 0 && held_ns && held_clock(id)) shift(ts, -*held_ns);
    return r;
}

int pthread_cond_clockwait(pthread_cond_t* c, pthread_mutex_t* m, clockid_t id, const struct timespec* at) {
    if (!real_cond_clockwait) held_clock_init();
    if (!held_ns || !held_clock(id) || !at) return real_cond_clockwait(c, m, id, at);
    struct timespec real_at = *at;
    shift(&real_at, *held_ns);
    return real_cond_clockwait(c, m, id, &real_at);
}
