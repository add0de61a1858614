/* Counts the frames a program shows: loaded with LD_PRELOAD, it wraps
 * SDL_GL_SwapWindow and glFlush and adds one to a 64-bit counter in the file
 * named by HR_SWAP_COUNTER (mapped shared, so a reader sees it without a system
 * call per frame) for each. A frame is shown either by a swap, or, where the
 * program copies parts of a back buffer it never swaps to the window, by the
 * glFlush it ends such a frame with (and it calls glFlush nowhere else).
 * Without that variable it only passes the calls on. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

typedef void (*swap_fn)(void*);
typedef void (*flush_fn)(void);

static swap_fn next_swap;
static flush_fn next_flush;
static volatile uint64_t* counter;
static int tried;

static void open_counter(void) {
    tried = 1;
    const char* path = getenv("HR_SWAP_COUNTER");
    if (!path || !*path) return;
    int fd = open(path, O_RDWR | O_CREAT, 0600);
    if (fd < 0) return;
    if (ftruncate(fd, sizeof(uint64_t)) == 0) {
        void* p = mmap(NULL, sizeof(uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (p != MAP_FAILED) counter = (volatile uint64_t*)p;
    }
    close(fd);
}

void SDL_GL_SwapWindow(void* window) {
    if (!next_swap) next_swap = (swap_fn)dlsym(RTLD_NEXT, "SDL_GL_SwapWindow");
    if (!tried) open_counter();
    next_swap(window);
    if (counter) __atomic_add_fetch(counter, 1, __ATOMIC_RELAXED);
}

void glFlush(void) {
    if (!next_flush) next_flush = (flush_fn)dlsym(RTLD_NEXT, "glFlush");
    if (!tried) open_counter();
    next_flush();
    if (counter) __atomic_add_fetch(counter, 1, __ATOMIC_RELAXED);
}
