/* Loaded into the program (LD_PRELOAD) by the program tests: whole-file
 * locks behave as on NFS, where the kernel turns them into locks on bytes
 * and an exclusive lock needs a descriptor open for writing.
 *
 * With MIXDECK_SHIM_STALE_NAME set to a file name, a descriptor of a file of
 * that name that was removed answers fstat as NFS answers for a file another
 * client removed: with the errno MIXDECK_SHIM_STALE_ERRNO (a number; ESTALE
 * when it is not set).
 *
 * With MIXDECK_SHIM_EIO_NAME set to a file name and MIXDECK_SHIM_EIO_WHEN to
 * the path of a file the test makes: while that file exists, the next fstat
 * of a descriptor of a file of that name fails once with EIO, as a passing
 * read error of a network file system, and the shim removes the file (one
 * error for each time the test makes it). MIXDECK_SHIM_EIO_ERRNO gives
 * another errno (a number, as ESTALE for a moment); MIXDECK_SHIM_EIO_CALL
 * set to "pread" makes the next pread fail so in place of the fstat. With
 * MIXDECK_SHIM_EIO_LASTING set to 1 the error lasts: every such call fails
 * while the file exists, and the shim leaves the file. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

int flock(int fd, int operation)
{
    static int (*real)(int, int);
    if (!real)
        real = (int (*)(int, int))dlsym(RTLD_NEXT, "flock");
    const int flags = fcntl(fd, F_GETFL);
    if ((operation & LOCK_EX) && flags >= 0 && ((flags & O_ACCMODE) == O_RDONLY || (flags & O_PATH))) {
        errno = EBADF;
        return -1;
    }
    return real ? real(fd, operation) : -1;
}

/* The errno fstat answers for the descriptor with these many links, or 0. */
static int staleErrno(int fd, nlink_t links)
{
    const char *name = getenv("MIXDECK_SHIM_STALE_NAME");
    if (links != 0 || !name || !*name)
        return 0;
    /* A removed file's link reads "<path> (deleted)". */
    char proc[64], target[4096];
    snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(proc, target, sizeof target - 1);
    const char *const removed = " (deleted)";
    const size_t tail = strlen(removed), wanted = strlen(name);
    if (n < 0 || (size_t)n < tail + wanted + 1 || memcmp(target + n - tail, removed, tail) != 0)
        return 0;
    const char *base = target + n - tail - wanted;
    if (base[-1] != '/' || memcmp(base, name, wanted) != 0)
        return 0;
    const char *err = getenv("MIXDECK_SHIM_STALE_ERRNO");
    return err && atoi(err) > 0 ? atoi(err) : ESTALE;
}

/* Whether the descriptor's file, not removed, has this name. */
static int namedAs(int fd, const char *name)
{
    char proc[64], target[4096];
    snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(proc, target, sizeof target - 1);
    const size_t wanted = strlen(name);
    if (n < 0 || (size_t)n < wanted + 1)
        return 0;
    const char *base = target + n - wanted;
    return base[-1] == '/' && memcmp(base, name, wanted) == 0;
}

/* The passing error once, for the call named (fstat unless the test named
 * another), on the named file while the test's trigger file exists; else 0. */
static int passingError(int fd, const char *call)
{
    const char *name = getenv("MIXDECK_SHIM_EIO_NAME"), *when = getenv("MIXDECK_SHIM_EIO_WHEN");
    const char *failing = getenv("MIXDECK_SHIM_EIO_CALL"), *err = getenv("MIXDECK_SHIM_EIO_ERRNO");
    if (strcmp(failing && *failing ? failing : "fstat", call) != 0)
        return 0;
    if (!name || !*name || !when || !*when || access(when, F_OK) != 0 || !namedAs(fd, name))
        return 0;
    const char *lasting = getenv("MIXDECK_SHIM_EIO_LASTING");
    if (!(lasting && strcmp(lasting, "1") == 0) && unlink(when) != 0)
        return 0;
    return err && atoi(err) > 0 ? atoi(err) : EIO;
}

ssize_t pread(int fd, void *buf, size_t count, off_t offset)
{
    static ssize_t (*real)(int, void *, size_t, off_t);
    if (!real)
        real = (ssize_t(*)(int, void *, size_t, off_t))dlsym(RTLD_NEXT, "pread");
    const int failed = passingError(fd, "pread");
    if (failed) {
        errno = failed;
        return -1;
    }
    return real ? real(fd, buf, count, offset) : -1;
}

int fstat(int fd, struct stat *st)
{
    static int (*real)(int, struct stat *);
    if (!real)
        real = (int (*)(int, struct stat *))dlsym(RTLD_NEXT, "fstat");
    const int rc = real ? real(fd, st) : -1;
    int stale = rc == 0 ? staleErrno(fd, st->st_nlink) : 0;
    if (rc == 0 && !stale)
        stale = passingError(fd, "fstat");
    if (stale) {
        errno = stale;
        return -1;
    }
    return rc;
}
