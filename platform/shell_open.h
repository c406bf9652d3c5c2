#pragma once
// Opens a document or a URL with the desktop's default application ("open" verb):
// xdg-open started with posix_spawnp and an argument array, never through a shell.
// The child is reaped in the background; the call does not wait for the application.
//
// Refused (false): an empty target, one that starts with "-" (it would be read as an
// option), or one holding a control character.
//
// Tests: set DRIVER_OPEN_COMMAND to a program to run instead of xdg-open (it gets the target
// as its only argument), or install a handler with SetShellOpenHandler.
#include <functional>
#include <string>

bool ShellOpen(const std::string& target, std::string* why = nullptr);

// Waits until every opener this process started has ended, at most timeoutMs; true when none
// runs any more. The driver's end waits so before it removes the copies it handed to the desktop,
// so that a viewer still being started does not find its file gone.
bool WaitForShellOpeners(int timeoutMs);

// The handler replaces the spawning (after the target checks). An empty function restores it.
using ShellOpenHandler = std::function<bool(const std::string& target)>;
void SetShellOpenHandler(ShellOpenHandler handler);
