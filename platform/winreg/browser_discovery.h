// Finds the desktop's default web browser the freedesktop way, and words it as the
// command a Windows system registers for opening http addresses:
//   "<absolute program path>" <remaining arguments>
//
// 1. The desktop file ID: the mimeapps.list files are read in the order of the MIME
//    applications rules ($XDG_CONFIG_HOME, $XDG_CONFIG_DIRS, $XDG_DATA_HOME/applications,
//    $XDG_DATA_DIRS/applications; in each, the files of the desktops named in
//    $XDG_CURRENT_DESKTOP before the plain mimeapps.list). The first file whose
//    [Default Applications] names an installed entry for x-scheme-handler/http decides.
//    Failing that, the first installed entry of [Added Associations] in the plain files
//    that no earlier [Removed Associations] took away.
// 2. The desktop entry: the file for that ID along $XDG_DATA_HOME and $XDG_DATA_DIRS
//    (applications/ subfolders; "a-b.desktop" may also live at applications/a/b.desktop).
//    It counts as installed when its [Desktop Entry] group has Type=Application, an
//    Exec key and no Hidden=true.
// 3. The Exec value, unescaped as a desktop entry string and split by the Exec quoting
//    rules; unquoted reserved characters or an unclosed quote make it unparsable.
//    Field codes are removed (%% stands for %).
// 4. The program: an absolute path as it stands, a bare name looked up along the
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

    static XdgEnvironment FromProcess();
};

struct MimeappsFile {
    std::string path;
    bool desktopSpecific = false;
};

// Every mimeapps.list candidate in precedence order (whether it exists or not).
std::vector<MimeappsFile> MimeappsListFiles(const XdgEnvironment& env);

// The applications/ folders in precedence order.
std::vector<std::string> ApplicationFolders(const XdgEnvironment& env);

// Splits an Exec value into arguments with field codes removed. False, with error
// set, for an unparsable value.
bool SplitExec(const std::string& exec, std::vector<std::string>* arguments, std::string* error);

// The http open command for the desktop's default browser. False, with why set, when
// there is no association, the Exec line cannot be parsed or the program is missing.
bool DefaultHttpCommand(const XdgEnvironment& env, std::string* command, std::string* why);

}  // namespace winreg::discovery
