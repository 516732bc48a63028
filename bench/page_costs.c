/* What this machine charges for the page-table work a start does: a system
 * call that changes nothing, a first write to a private page, and making
 * written pages read-only. A static PIE writes every page of its relocated
 * tables as it starts and then makes them read-only; a program linked at a
 * fixed address does neither. Prints microseconds per operation. */
#include <stdio.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

enum { rounds = 2000, pages = 8 };

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

int main(void) {
    long page = sysconf(_SC_PAGESIZE);
    size_t size = (size_t)page * pages;
    double call = 0, fault = 0, protect = 0;
    for (int r = 0; r < rounds; ++r) {
        double t = now();
        (void)getppid();
        call += now() - t;

        char *p = mmap(NULL, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) return 1;
        t = now();
        for (int i = 0; i < pages; ++i) p[(size_t)i * (size_t)page] = 1;
        fault += now() - t;
        t = now();
        if (mprotect(p, size, PROT_READ) != 0) return 1;
        protect += now() - t;
        munmap(p, size);
    }
    printf("%.2f %.2f %.2f\n", call / rounds * 1e6, fault / rounds / pages * 1e6, protect / rounds / pages * 1e6);
    return 0;
}
