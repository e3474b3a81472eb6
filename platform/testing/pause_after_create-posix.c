// A preload for tests of what another user can do at the moment a program has just
// made a file: once the program makes a file or folder whose name starts with one of
// the prefixes in PAUSE_AFTER_CREATE (separated by colons), it stops itself
// (SIGSTOP) right after the call, so that the test can act as an attacker would and
// then let it go on. Only the first such name stops the program.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>

static int g_paused;

static int Matches(const char* path) {
    const char* prefixes = getenv("PAUSE_AFTER_CREATE");
    if (g_paused || prefixes == NULL || path == NULL) return 0;
    const char* slash = strrchr(path, '/');
    const char* name = slash != NULL ? slash + 1 : path;
    while (*prefixes != '\0') {
        const char* end = strchr(prefixes, ':');
        const size_t length = end != NULL ? (size_t)(end - prefixes) : strlen(prefixes);
        if (length > 0 && strncmp(name, prefixes, length) == 0) return 1;
        if (end == NULL) break;
        prefixes = end + 1;
    }
    return 0;
}

static void PauseAfter(const char* path, int result) {
    if (result >= 0 && Matches(path)) {
        g_paused = 1;
        raise(SIGSTOP);
    }
}

typedef int (*OpenAtCall)(int, const char*, int, ...);
typedef int (*OpenCall)(const char*, int, ...);
typedef int (*MkdirAtCall)(int, const char*, mode_t);
typedef int (*MkdirCall)(const char*, mode_t);
typedef int (*MkstempCall)(char*);
typedef char* (*MkdtempCall)(char*);

// The next definition of `name` after this library's, as the function pointer
// `call` (copied through memcpy: ISO C has no conversion from dlsym's object pointer).
#define NEXT(name, call)                       \
    do {                                       \
        void* found = dlsym(RTLD_NEXT, name);  \
        memcpy(&(call), &found, sizeof(call)); \
    } while (0)

static int OpenAt(const char* symbol, int dirFd, const char* path, int flags, mode_t mode) {
    OpenAtCall real;
    NEXT(symbol, real);
    const int fd = real(dirFd, path, flags, mode);
    if ((flags & O_CREAT) != 0) PauseAfter(path, fd);
    return fd;
}

static int Open(const char* symbol, const char* path, int flags, mode_t mode) {
    OpenCall real;
    NEXT(symbol, real);
    const int fd = real(path, flags, mode);
    if ((flags & O_CREAT) != 0) PauseAfter(path, fd);
    return fd;
}

#define MODE_ARGUMENT(flags, mode)        \
    mode_t mode = 0;                      \
    if (((flags)&O_CREAT) != 0) {         \
        va_list list;                     \
        va_start(list, flags);            \
        mode = (mode_t)va_arg(list, int); \
        va_end(list);                     \
    }

int openat(int dirFd, const char* path, int flags, ...) {
    MODE_ARGUMENT(flags, mode)
    return OpenAt("openat", dirFd, path, flags, mode);
}

int openat64(int dirFd, const char* path, int flags, ...) {
    MODE_ARGUMENT(flags, mode)
    return OpenAt("openat64", dirFd, path, flags, mode);
}

int open(const char* path, int flags, ...) {
    MODE_ARGUMENT(flags, mode)
    return Open("open", path, flags, mode);
}

int open64(const char* path, int flags, ...) {
    MODE_ARGUMENT(flags, mode)
    return Open("open64", path, flags, mode);
}

int mkdirat(int dirFd, const char* path, mode_t mode) {
    MkdirAtCall real;
    NEXT("mkdirat", real);
    const int result = real(dirFd, path, mode);
    PauseAfter(path, result);
    return result;
}

int mkdir(const char* path, mode_t mode) {
    MkdirCall real;
    NEXT("mkdir", real);
    const int result = real(path, mode);
    PauseAfter(path, result);
    return result;
}

int mkstemp(char* path) {
    MkstempCall real;
    NEXT("mkstemp", real);
    const int fd = real(path);
    PauseAfter(path, fd);
    return fd;
}

int mkstemp64(char* path) {
    MkstempCall real;
    NEXT("mkstemp64", real);
    const int fd = real(path);
    PauseAfter(path, fd);
    return fd;
}

char* mkdtemp(char* path) {
    MkdtempCall real;
    NEXT("mkdtemp", real);
    char* made = real(path);
    PauseAfter(path, made != NULL ? 0 : -1);
    return made;
}
