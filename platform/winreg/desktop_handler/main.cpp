// desktop-http-handler: asks GIO which application the desktop opens http addresses
// with, exactly as the desktop's own programs ask it (every mimeapps.list, the legacy
// defaults.list, mimeinfo.cache and the desktop files' MimeType= lines, in the
// desktop's order), and writes that application's desktop file and Exec value to
// standard output, each followed by a NUL byte.
//
// It is a program of its own, started afresh for every question, because GIO reads the
// XDG folders once per process and keeps what it found: a long-running launcher would
// not see a default browser chosen after its start, and a process that points the XDG
// variables elsewhere (a test, a user switched by su) would get the answer of the
// folders it started with. It also keeps GLib's threads out of the settings tools.
//
// Exit status: 0 an application was named, 1 the desktop names none.
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <cstdio>

// GLib keeps what it read in caches until the process ends; in a sanitizer build a leak
// check of them at exit would turn a right answer into a failed one.
extern "C" const char* __asan_default_options() {
    return "detect_leaks=0";
}

int main() {
    GAppInfo* application = g_app_info_get_default_for_uri_scheme("http");
    if (application == nullptr) return 1;
    const char* exec = g_app_info_get_commandline(application);
    const char* file = G_IS_DESKTOP_APP_INFO(application)
                           ? g_desktop_app_info_get_filename(G_DESKTOP_APP_INFO(application))
                           : nullptr;
    const int status = exec != nullptr ? 0 : 1;
    if (exec != nullptr) {
        std::fputs(file != nullptr ? file : g_app_info_get_id(application), stdout);
        std::fputc('\0', stdout);
        std::fputs(exec, stdout);
        std::fputc('\0', stdout);
    }
    g_object_unref(application);
    return std::fflush(stdout) == 0 ? status : 1;
}
