/* Preloaded into a save to watch and break its file system calls.
 *   HR_FS_LOG         file that gets one line per call: "mkdir P", "fsync P",
 *                     "rename A B" (P the path the descriptor was opened on)
 *   HR_FS_FAIL_FSYNC  fsync of a path ending in this fails with EIO
 *   HR_FS_NO_FSYNC    fsync of a path ending in this fails with EINVAL, as on
 *                     file systems that cannot flush a folder
 *   HR_FS_FAIL_WRITE  writes to a path ending in this stop half way with ENOSPC,
 *                     as on a full disk
 * Linux only: paths of descriptors come from /proc/self/fd. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static void fd_path(int fd, char* out, size_t size) {
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, out, size - 1);
    out[n < 0 ? 0 : n] = 0;
}

static int ends_with(const char* s, const char* env) {
    const char* tail = getenv(env);
    if (!tail || !*tail) return 0;
    size_t a = strlen(s), b = strlen(tail);
    return a >= b && strcmp(s + a - b, tail) == 0;
}

static void note(const char* what, const char* a, const char* b) {
    const char* log = getenv("HR_FS_LOG");
    if (!log) return;
    FILE* f = fopen(log, "a");
    if (!f) return;
    if (b) fprintf(f, "%s %s %s\n", what, a, b);
    else fprintf(f, "%s %s\n", what, a);
    fclose(f);
}

int mkdir(const char* path, mode_t mode) {
    static int (*real)(const char*, mode_t);
    if (!real) real = (int (*)(const char*, mode_t))dlsym(RTLD_NEXT, "mkdir");
    int r = real(path, mode);
    if (r == 0) note("mkdir", path, NULL);
    return r;
}

int fsync(int fd) {
    static int (*real)(int);
    if (!real) real = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
    char path[4096];
    fd_path(fd, path, sizeof path);
    note("fsync", path, NULL);
    if (ends_with(path, "HR_FS_FAIL_FSYNC")) {
        errno = EIO;
        return -1;
    }
    if (ends_with(path, "HR_FS_NO_FSYNC")) {
        errno = EINVAL;
        return -1;
    }
    return real(fd);
}

int rename(const char* from, const char* to) {
    static int (*real)(const char*, const char*);
    if (!real) real = (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "rename");
    int r = real(from, to);
    if (r == 0) note("rename", from, to);
    return r;
}

int renameat2(int dfrom, const char* from, int dto, const char* to, unsigned flags) {
    static int (*real)(int, const char*, int, const char*, unsigned);
    if (!real) real = (int (*)(int, const char*, int, const char*, unsigned))dlsym(RTLD_NEXT, "renameat2");
    int r = real(dfrom, from, dto, to, flags);
    if (r == 0) note("rename", from, to);
    return r;
}

ssize_t write(int fd, const void* buf, size_t count) {
    static ssize_t (*real)(int, const void*, size_t);
    if (!real) real = (ssize_t (*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
    if (getenv("HR_FS_FAIL_WRITE") && fd > 2) {
        char path[4096];
        fd_path(fd, path, sizeof path);
        if (ends_with(path, "HR_FS_FAIL_WRITE")) {
            struct stat st;
            /* The first half goes to the disk, then it is full. */
            if (fstat(fd, &st) == 0 && st.st_size == 0 && count > 1) return real(fd, buf, count / 2);
            errno = ENOSPC;
            return -1;
        }
    }
    return real(fd, buf, count);
}
