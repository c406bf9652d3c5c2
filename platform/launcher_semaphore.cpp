/*
 * Works out a semaphore's name and posts it once, so that a process waiting on it can go on.
 */
#include "platform/launcher_semaphore.h"

#include <cstdlib>
#include <fcntl.h>
#include <semaphore.h>

const char* const kSemaphoreNameVariable = "DRIVER_SEMAPHORE_NAME";

std::string LauncherSemaphoreName()
{
    const char* name = getenv(kSemaphoreNameVariable);
    std::string result = (name != nullptr && *name != '\0') ? name : "package_wendrel_semaphore";
    if (result[0] != '/')
        result.insert(0, "/");
    return result;
}

bool ReleaseLauncherSemaphore()
{
    // Without O_CREAT, sem_open fails when no semaphore has that name.
    sem_t* semaphore = sem_open(LauncherSemaphoreName().c_str(), 0);
    if (semaphore == SEM_FAILED)
        return false;
    bool posted = sem_post(semaphore) == 0;
    // This closes only this process's handle; the post stays in effect.
    sem_close(semaphore);
    return posted;
}
