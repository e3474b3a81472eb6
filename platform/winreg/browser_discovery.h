// Finds the desktop's default web browser, and words it as the command a Windows system
// registers for opening http addresses:
//   "<absolute program path>" <remaining arguments>
//
// 1. The application: the one the desktop itself opens x-scheme-handler/http with, as
//    GIO answers it (g_app_info_get_default_for_uri_scheme: every mimeapps.list, the
//    legacy defaults.list, mimeinfo.cache and the desktop files' MimeType= lines, in
//    the desktop's order), asked through the private program desktop-http-handler.
//    Its Exec value is split by the Exec quoting rules; unquoted reserved characters or
//    an unclosed quote make it unparsable. Field codes are removed (%% stands for %).
// 2. When the desktop names none, or its application cannot be used: the first entry of
//    $BROWSER (a command name or a path), then the x-www-browser alternative.
// 3. The program: an absolute path as it stands, a bare name looked up along the
//    absolute folders of $PATH; either must be an executable regular file whose path
//    holds no double quote, so that the command can quote it.
// The command is written with process::JoinCommandLine.
#pragma once

#include <string>
#include <vector>

namespace winreg::discovery {

// The environment the search depends on. Relative folders are ignored, as the XDG
// base directory rules ask; unset variables take their documented defaults.
struct XdgEnvironment {
    std::string home;
    std::string configHome;
    std::string configDirs;
    std::string dataHome;
    std::string dataDirs;
    std::string currentDesktop;
    std::string path;
    std::string browser;

    static XdgEnvironment FromProcess();
};

// The private program that asks GIO, beside the running program's own folder.
std::string HandlerProgramPath();

// Splits an Exec value into arguments with field codes removed. False, with err
// set, for an unparsable value.
bool SplitExec(const std::string& exec, std::vector<std::string>* arguments, std::string* err);

// The http open command for the desktop's default browser. False, with err set, when
// neither the desktop, $BROWSER nor x-www-browser names a program that can be used.
bool DefaultHttpCommand(const XdgEnvironment& env, std::string* command, std::string* err);

}  // namespace winreg::discovery
