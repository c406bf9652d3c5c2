/*
 * Keeps one process-wide table of open sockets, each with its owner and stop flag, and shuts a
 * socket down once its flag reads true. The public functions edit the table under one lock, and a
 * single detached thread scans it under the same lock. Because the shutdown happens with the lock
 * held, a Remove made before the close waits for it, so the number cannot pass to another socket
 * in between. SetFlag and Cut reach only sockets already listed by Add.
 */
#include "transfer/connection_stops.h"

#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>

namespace connection_stops {

namespace {

struct Watched {
    const void* owner = nullptr;
    const std::atomic<bool>* flag = nullptr;
    bool cut = false;
};

struct Registry {
    std::mutex lock;
    std::condition_variable changed;
    std::unordered_map<curl_socket_t, Watched> sockets;
    std::unordered_set<const void*> shielded;
    size_t flagged = 0;  // entries with a flag
    bool watching = false;

    // The functions below are called with the lock held.
    void SetFlagOf(Watched& entry, const std::atomic<bool>* flag)
    {
        // Only a change between null and non-null moves the count; swapping one flag for another
        // leaves it alone. The watcher sleeps on this count, so a drift would leave it polling for
        // nothing or asleep.
        if (entry.flag && !flag)
            --flagged;
        else if (!entry.flag && flag)
            ++flagged;
        entry.flag = flag;
        // Never cleared again, so one thread serves the whole process. It blocks on the lock until
        // the caller releases it.
        if (flag && !watching) {
            watching = true;
            std::thread(&Registry::Watch, this).detach();
        }
    }

    void Erase(std::unordered_map<curl_socket_t, Watched>::iterator at)
    {
        SetFlagOf(at->second, nullptr);
        sockets.erase(at);
    }

    static void CutOne(curl_socket_t socket, Watched& entry)
    {
        // A cut socket stays listed until it is removed; without this test each pass would shut it
        // down again.
        if (entry.cut)
            return;
        entry.cut = true;
        ::shutdown(socket, SHUT_RDWR);
    }

    void Watch()
    {
        std::unique_lock<std::mutex> held(lock);
        for (;;) {
            changed.wait(held, [this] { return flagged > 0; });
            for (auto& [socket, entry] : sockets)
                if (entry.flag && entry.flag->load() && shielded.count(entry.owner) == 0)
                    CutOne(socket, entry);
            // Gives up the lock during the pause, which lets the other functions in; a notify ends
            // the pause early.
            changed.wait_for(held, std::chrono::milliseconds(kWatchIntervalMs));
        }
    }
};

// Never destroyed: the watcher may still run while the process ends.
Registry& TheRegistry()
{
    static Registry* registry = new Registry;
    return *registry;
}

} // namespace

void Add(curl_socket_t socket, const void* owner, const std::atomic<bool>* flag)
{
    Registry& registry = TheRegistry();
    {
        std::lock_guard<std::mutex> lock(registry.lock);
        // A number still listed was closed without the close callback: it is another socket now.
        auto found = registry.sockets.find(socket);
        if (found != registry.sockets.end())
            registry.Erase(found);
        Watched& entry = registry.sockets[socket];
        entry.owner = owner;
        registry.SetFlagOf(entry, flag);
    }
    registry.changed.notify_all();
}

void Remove(curl_socket_t socket)
{
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.lock);
    auto found = registry.sockets.find(socket);
    if (found != registry.sockets.end())
        registry.Erase(found);
}

void SetFlag(const void* owner, const std::atomic<bool>* flag)
{
    Registry& registry = TheRegistry();
    {
        std::lock_guard<std::mutex> lock(registry.lock);
        for (auto& [socket, entry] : registry.sockets)
            if (entry.owner == owner)
                registry.SetFlagOf(entry, flag);
    }
    registry.changed.notify_all();
}

void Shield(const void* owner, bool on)
{
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.lock);
    // Shields do not nest: one call with false undoes any number with true.
    if (on)
        registry.shielded.insert(owner);
    else
        registry.shielded.erase(owner);
}

// Needs no flag and ignores the shield, unlike the watcher.
void Cut(const void* owner)
{
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.lock);
    for (auto& [socket, entry] : registry.sockets)
        if (entry.owner == owner)
            Registry::CutOne(socket, entry);
}

void Forget(const void* owner)
{
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.lock);
    // A later owner at the same address must not inherit the shield.
    registry.shielded.erase(owner);
    for (auto at = registry.sockets.begin(); at != registry.sockets.end();) {
        auto next = std::next(at);
        if (at->second.owner == owner)
            registry.Erase(at);
        at = next;
    }
}

} // namespace connection_stops
