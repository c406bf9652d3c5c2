#pragma once
// The launching stub waits on a named semaphore until the driver's window is about to appear.
#include <string>

// The environment variable that overrides the semaphore's name (tests run several at once).
extern const char* const kSemaphoreNameVariable;

// "/package_wendrel_semaphore", or the name in the environment variable (a leading "/" is added
// when missing).
std::string LauncherSemaphoreName();

// Opens the existing semaphore (never creates or unlinks it) and posts it once.
// False when there is none to release; callers ignore that.
bool ReleaseLauncherSemaphore();
