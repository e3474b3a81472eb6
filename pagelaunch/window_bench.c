/* Times two dialog programs from their start to the moment their first window is
 * mapped, side by side: a baseline and a contender, started alternately in PAIRS
 * interleaved pairs so that a change in the machine's load falls on both. The X server
 * tells when a top-level window is mapped (SubstructureNotify on the root window), so
 * the program is timed as a user sees it, without any hook inside it; once its window
 * is there it is terminated. Prints each program's median and range and the ratio
 * contender / baseline per pair, with its median and range.
 *
 *   window_bench PAIRS BASELINE [ARG...] -- CONTENDER [ARG...]
 *
 * A program may be "env NAME=VALUE PROGRAM" to run the same program on other data.
 * Needs a display without a window manager (Xvfb): a manager would reparent the window
 * and the map would be its frame's. */
#define _POSIX_C_SOURCE 200809L
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

enum { kMaxPairs = 1000 };

static double Now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec * 1e3 + (double)t.tv_nsec / 1e6;
}

/* Waits for the map of a top-level window other than a menu or tooltip; 0 when one came
 * within the time, -1 when none did or the program ended first. */
static int WaitForMap(Display* display, pid_t child) {
    const double deadline = Now() + 30e3;
    for (;;) {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == MapNotify && !event.xmap.override_redirect) return 0;
        }
        int status;
        if (waitpid(child, &status, WNOHANG) == child) return -1;
        const double left = deadline - Now();
        if (left <= 0) return -1;
        struct pollfd fd = {ConnectionNumber(display), POLLIN, 0};
        poll(&fd, 1, left < 50 ? (int)left + 1 : 50);
    }
}

/* One start: the milliseconds from spawning to the window's map, or a negative number. */
static double TimeOne(Display* display, char** argv) {
    XSync(display, True); /* events of the previous program are not this one's */
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const double start = Now();
    pid_t child;
    if (posix_spawnp(&child, argv[0], &actions, NULL, argv, environ) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    const int mapped = WaitForMap(display, child);
    const double elapsed = Now() - start;
    kill(child, SIGTERM);
    waitpid(child, NULL, 0);
    /* Let the server finish tearing down the ended client's windows. */
    XSync(display, False);
    const struct timespec settle = {0, 20 * 1000 * 1000};
    nanosleep(&settle, NULL);
    XSync(display, True);
    return mapped == 0 ? elapsed : -1;
}

static int Compare(const void* a, const void* b) {
    const double x = *(const double*)a, y = *(const double*)b;
    return (x > y) - (x < y);
}

static void Report(const char* label, const char* unit, double* values, int count) {
    qsort(values, (size_t)count, sizeof *values, Compare);
    const double median =
        count % 2 ? values[count / 2] : (values[count / 2 - 1] + values[count / 2]) / 2;
    printf("  %-34s median %9.3f %s   range %9.3f .. %9.3f\n", label, median, unit, values[0],
           values[count - 1]);
}

int main(int argc, char** argv) {
    int split = 0;
    for (int i = 2; i < argc; ++i) {
        if (strcmp(argv[i], "--") == 0) {
            split = i;
            break;
        }
    }
    const int pairs = argc > 1 ? atoi(argv[1]) : 0;
    if (split < 3 || split + 1 >= argc || pairs < 1 || pairs > kMaxPairs) {
        fprintf(stderr, "usage: %s PAIRS BASELINE [ARG...] -- CONTENDER [ARG...]\n", argv[0]);
        return 2;
    }
    argv[split] = NULL;
    char** programs[2] = {argv + 2, argv + split + 1};

    Display* display = XOpenDisplay(NULL);
    if (display == NULL) {
        fprintf(stderr, "window_bench: cannot open the display (is DISPLAY set?)\n");
        return 2;
    }
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);

    static double times[2][kMaxPairs], ratios[kMaxPairs];
    for (int pair = 0; pair < pairs; ++pair) {
        for (int p = 0; p < 2; ++p) {
            times[p][pair] = TimeOne(display, programs[p]);
            if (times[p][pair] < 0) {
                fprintf(stderr, "window_bench: %s showed no window\n", programs[p][0]);
                return 1;
            }
        }
        ratios[pair] = times[1][pair] / times[0][pair];
    }
    printf("%d interleaved pairs; start to the first window's map:\n", pairs);
    Report("baseline wall", "ms", times[0], pairs);
    Report("contender wall", "ms", times[1], pairs);
    Report("ratio contender / baseline", "x ", ratios, pairs);
    XCloseDisplay(display);
    return 0;
}
