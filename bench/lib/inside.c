/* Preloaded into a standard tool (LD_PRELOAD) to time it "from a running
 * program": from the start of its own code (after the system has started the
 * process and loaded its libraries) to its exit, as our programs time a job
 * from the command to its result. At exit it appends "NAME SECONDS" to the
 * file named by CORVEL_BENCH_INSIDE; every process of a pipeline adds its
 * line, under its own name. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

static struct timespec started;

__attribute__((constructor)) static void bench_inside_begin(void)
{
    clock_gettime(CLOCK_MONOTONIC, &started);
}

__attribute__((destructor)) static void bench_inside_end(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const char *out = getenv("CORVEL_BENCH_INSIDE");
    if (!out || !*out)
        return;
    const double seconds = (double)(now.tv_sec - started.tv_sec) + (now.tv_nsec - started.tv_nsec) / 1e9;
    const int saved = errno;
    const int fd = open(out, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
        dprintf(fd, "%s %.6f\n", program_invocation_short_name, seconds);
        close(fd);
    }
    errno = saved;
}
