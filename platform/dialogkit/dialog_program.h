// The start-up and clean-up of the toolkit, shared by both dialog programs and the
// GoogleTest main of the window tests.
//
// wx's own entry point turns a false OnInit() into exit status 255 and runs a main
// loop otherwise. The dialog programs do all their work in OnInit() and want no
// main loop, so the steps are called one by one here.
#pragma once

class wxApp;

namespace dialogkit {

// Makes `app` the application object (wx owns it from here on) and starts the
// toolkit. False when no display can be opened; nothing needs stopping then.
bool StartToolkit(wxApp* app, int& argc, char** argv);

// Cleans up after a StartToolkit that returned true.
void StopToolkit();

// Runs a dialog program whose application object does its work in OnInit():
// start-up, OnInit(), clean-up. Returns the exit status: 0 after OnInit() has
// returned, 1 with `noDisplayMessage` on standard error when no display can be
// opened.
int RunDialogProgram(wxApp* app, int argc, char** argv, const char* noDisplayMessage);

}  // namespace dialogkit
