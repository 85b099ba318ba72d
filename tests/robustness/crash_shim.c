/* Preloaded into a brindle process by the crash test: counts the calls that change what a
 * file or folder holds (writes, syncs, renames, links, removals, truncations) and, at the
 * call BRINDLE_CRASH_AT names, kills the process before the call happens, as a crash or a
 * kill -9 would stop it there. With BRINDLE_CRASH_COUNT naming a file, the number of calls
 * of a whole run is written there at exit. Calls on the standard streams are not counted:
 * what they carry is no part of any file the test looks at. With BRINDLE_CRASH_TIME set,
 * time() gives that second, so that every run of a command stamps alike. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

static long calls;
static long crashAt = -1;
static int started;

static void start(void) {
    if (started) return;
    started = 1;
    const char* at = getenv("BRINDLE_CRASH_AT");
    if (at != NULL && *at != '\0') crashAt = strtol(at, NULL, 10);
}

static void point(int fd) {
    if (fd >= 0 && fd <= 2) return;
    start();
    if (++calls == crashAt) {
        kill(getpid(), SIGKILL);
        for (;;) pause();
    }
}

#define REAL(name)                    \
    static __typeof__(&name) real_##name; \
    if (!real_##name) *(void**)(&real_##name) = dlsym(RTLD_NEXT, #name)

__attribute__((destructor)) static void report(void) {
    const char* path = getenv("BRINDLE_CRASH_COUNT");
    if (path == NULL || *path == '\0') return;
    char text[32];
    int n = snprintf(text, sizeof text, "%ld\n", calls);
    REAL(write);
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    if (real_write(fd, text, (size_t)n) < 0) {
    }
    close(fd);
}


ssize_t write(int fd, const void* buffer, size_t length) {
    REAL(write);
    point(fd);
    return real_write(fd, buffer, length);
}

ssize_t pwrite(int fd, const void* buffer, size_t length, off_t position) {
    REAL(pwrite);
    point(fd);
    return real_pwrite(fd, buffer, length, position);
}

ssize_t pwrite64(int fd, const void* buffer, size_t length, off_t position) {
    REAL(pwrite64);
    point(fd);
    return real_pwrite64(fd, buffer, length, position);
}

ssize_t writev(int fd, const struct iovec* pieces, int count) {
    REAL(writev);
    point(fd);
    return real_writev(fd, pieces, count);
}

size_t fwrite(const void* buffer, size_t size, size_t count, FILE* stream) {
    REAL(fwrite);
    point(fileno(stream));
    return real_fwrite(buffer, size, count, stream);
}

int fflush(FILE* stream) {
    REAL(fflush);
    if (stream != NULL) point(fileno(stream));
    return real_fflush(stream);
}

int fclose(FILE* stream) {
    REAL(fclose);
    point(fileno(stream));
    return real_fclose(stream);
}

int fsync(int fd) {
    REAL(fsync);
    point(fd);
    return real_fsync(fd);
}

int fdatasync(int fd) {
    REAL(fdatasync);
    point(fd);
    return real_fdatasync(fd);
}

int ftruncate(int fd, off_t length) {
    REAL(ftruncate);
    point(fd);
    return real_ftruncate(fd, length);
}

int rename(const char* from, const char* to) {
    REAL(rename);
    point(-1);
    return real_rename(from, to);
}

int renameat(int fromDir, const char* from, int toDir, const char* to) {
    REAL(renameat);
    point(-1);
    return real_renameat(fromDir, from, toDir, to);
}

int link(const char* from, const char* to) {
    REAL(link);
    point(-1);
    return real_link(from, to);
}

int unlink(const char* path) {
    REAL(unlink);
    point(-1);
    return real_unlink(path);
}

time_t time(time_t* now) {
    REAL(time);
    const char* fixed = getenv("BRINDLE_CRASH_TIME");
    if (fixed == NULL || *fixed == '\0') return real_time(now);
    time_t t = (time_t)strtoll(fixed, NULL, 10);
    if (now != NULL) *now = t;
    return t;
}
