/*
 * Checks a target, then gives it to the installed handler or, without one, to a spawned opener
 * process. Each opener started gets a detached thread that reaps it and lowers a shared count, on
 * which WaitForShellOpeners blocks. Handler calls run on the caller's thread and stay out of that
 * count.
 */
#include "platform/shell_open.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

namespace {

std::mutex& HandlerLock()
{
    static std::mutex lock;
    return lock;
}

ShellOpenHandler& Handler()
{
    static ShellOpenHandler handler;
    return handler;
}

// The openers started and not yet reaped.
struct LiveOpeners {
    std::mutex lock;
    std::condition_variable ended;
    int count = 0;
};

// Never destroyed: a reaper may still run while the process ends.
LiveOpeners& Openers()
{
    static LiveOpeners* openers = new LiveOpeners;
    return *openers;
}

bool Refuse(std::string* why, const char* text)
{
    if (why)
        *why = text;
    return false;
}

} // namespace

void SetShellOpenHandler(ShellOpenHandler handler)
{
    std::lock_guard<std::mutex> hold(HandlerLock());
    Handler() = std::move(handler);
}

bool ShellOpen(const std::string& target, std::string* why)
{
    if (target.empty())
        return Refuse(why, "nothing to open");
    if (target[0] == '-')
        return Refuse(why, "a target starting with '-' is refused");
    // Unsigned, so that UTF-8 bytes pass: 0xC3 is 195 here, but as a signed char it would be -61,
    // below 0x20.
    for (unsigned char c : target)
        if (c < 0x20 || c == 0x7F)
            return Refuse(why, "the target holds a control character");

    // Copied under the lock but called after its release, so a handler may itself call
    // SetShellOpenHandler without deadlock.
    ShellOpenHandler handler;
    {
        std::lock_guard<std::mutex> hold(HandlerLock());
        handler = Handler();
    }
    if (handler)
        return handler(target);

    const char* override = getenv("DRIVER_OPEN_COMMAND");
    std::string program = override && *override ? override : "xdg-open";
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    argv.push_back(const_cast<char*>(target.c_str()));
    argv.push_back(nullptr);

    pid_t child = 0;
    LiveOpeners& openers = Openers();
    // Held from before the spawn until the return, so a waiter cannot read 0 while a new child
    // runs uncounted.
    std::lock_guard<std::mutex> hold(openers.lock);
    int rc = posix_spawnp(&child, program.c_str(), nullptr, nullptr, argv.data(), environ);
    if (rc != 0)
        return Refuse(why, "the opener could not be started");
    ++openers.count;
    // Reap the opener when it ends; the caller does not wait for the application.
    std::thread([child, &openers] {
        int status = 0;
        // Without the retry, a signal would make a running opener count as ended.
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        std::lock_guard<std::mutex> done(openers.lock);
        --openers.count;
        openers.ended.notify_all();
    }).detach();
    return true;
}

bool WaitForShellOpeners(int timeoutMs)
{
    LiveOpeners& openers = Openers();
    std::unique_lock<std::mutex> hold(openers.lock);
    // The count is tested before sleeping, so a timeout of 0 reports the present state; waiting
    // releases the lock, which lets reapers lower the count.
    return openers.ended.wait_for(hold, std::chrono::milliseconds(timeoutMs), [&] { return openers.count == 0; });
}
