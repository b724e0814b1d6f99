/* Loaded into the program (LD_PRELOAD) by the program tests: whole-file
 * locks behave as on NFS, where the kernel turns them into locks on bytes
 * and an exclusive lock needs a descriptor open for writing. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>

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
