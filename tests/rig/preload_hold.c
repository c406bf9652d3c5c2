/* Preloaded into the driver by a window test (LD_PRELOAD, see tests/rig/file_hold.h) to hold a
 * local install at one file, as a slow disk would, for exactly as long as the test wants: the
 * first file made (open or openat with O_CREAT) whose name's last part is RIG_HOLD_NAME waits,
 * before it is made, until the file RIG_HOLD_GATE exists. RIG_HOLD_MARK is made as the wait
 * begins, so that the test knows the install stands there. Every other call passes untouched.
 * The wait ends after two minutes whatever happens: no test leaves a driver held for ever. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

typedef int (*OpenCall)(const char*, int, ...);
typedef int (*OpenAtCall)(int, const char*, int, ...);

static atomic_int held;

// The next definition of a call (programs built with large-file offsets call the "64" names).
static void* Next(const char* name) { return dlsym(RTLD_NEXT, name); }

static int TakesMode(int flags) { return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE; }

static void HoldIfNamed(const char* path, int flags)
{
    const char* name = getenv("RIG_HOLD_NAME");
    const char* gate = getenv("RIG_HOLD_GATE");
    const char* mark = getenv("RIG_HOLD_MARK");
    if ((flags & O_CREAT) == 0 || path == NULL || name == NULL || gate == NULL)
        return;
    const char* slash = strrchr(path, '/');
    if (strcmp(slash != NULL ? slash + 1 : path, name) != 0 || atomic_exchange(&held, 1) != 0)
        return;
    if (mark != NULL) {
        int fd = ((OpenCall)Next("open"))(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0)
            close(fd);
    }
    const struct timespec pause = {0, 10 * 1000 * 1000};
    for (int i = 0; i < 12000 && access(gate, F_OK) != 0; ++i)
        nanosleep(&pause, NULL);
}

#define MODE_ARGUMENT(flags, mode)                                                                                     \
    do {                                                                                                               \
        if (TakesMode(flags)) {                                                                                        \
            va_list arguments;                                                                                         \
            va_start(arguments, flags);                                                                                \
            mode = (mode_t)va_arg(arguments, int);                                                                     \
            va_end(arguments);                                                                                         \
        }                                                                                                              \
    } while (0)

#define OPEN_CALL(call)                                                                                                \
    int call(const char* path, int flags, ...)                                                                         \
    {                                                                                                                  \
        static OpenCall real;                                                                                          \
        mode_t mode = 0;                                                                                               \
        MODE_ARGUMENT(flags, mode);                                                                                    \
        HoldIfNamed(path, flags);                                                                                      \
        if (real == NULL)                                                                                              \
            real = (OpenCall)Next(#call);                                                                              \
        return real(path, flags, mode);                                                                                \
    }

#define OPENAT_CALL(call)                                                                                              \
    int call(int folder, const char* path, int flags, ...)                                                             \
    {                                                                                                                  \
        static OpenAtCall real;                                                                                        \
        mode_t mode = 0;                                                                                               \
        MODE_ARGUMENT(flags, mode);                                                                                    \
        HoldIfNamed(path, flags);                                                                                      \
        if (real == NULL)                                                                                              \
            real = (OpenAtCall)Next(#call);                                                                            \
        return real(folder, path, flags, mode);                                                                        \
    }

OPEN_CALL(open)
OPEN_CALL(open64)
OPENAT_CALL(openat)
OPENAT_CALL(openat64)
