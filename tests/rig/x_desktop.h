#pragma once
// A desktop as a person has one, for the window tests that must reach the driver through the X
// server: an X server (Xvfb) on a free display with a window manager (openbox) that frames the
// windows, and the command-line tools a test uses to look at them and act on them from outside
// the driver: xprop reads what a window asked the window manager for and what frame it got,
// xdotool moves the pointer, clicks and presses keys through XTEST, as a mouse and a keyboard do.
//
//   rig::XDesktop desk;
//   ASSERT_TRUE(desk.Start()) << desk.Describe();
//   run.AddEnvironment(desk.DisplayEntry());
//   ...
//   desk.ClickAt(x, y);
//   desk.Key("alt+F4");
//
// Every command is bounded in time; the destructor stops the window manager and the X server.
#include <atomic>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

#include "tests/rig/process.h"

namespace rig {

class XDesktop {
public:
    XDesktop() = default;
    ~XDesktop();
    XDesktop(const XDesktop&) = delete;
    XDesktop& operator=(const XDesktop&) = delete;

    // Starts the X server on a free display and the window manager on it; false when either did
    // not come up in time (Describe says what happened).
    bool Start();
    // "DISPLAY=:<n>", for the driver's environment.
    std::string DisplayEntry() const { return "DISPLAY=" + display_; }

    // Output of a tool run on this display (empty when it failed or took longer than timeoutMs).
    std::string Run(const std::vector<std::string>& argv, int timeoutMs = 10000);
    // The numbers of a window's property as xprop shows them ("NAME(TYPE) = 1, 0x2"); empty when
    // the window does not have it.
    std::vector<long> Numbers(unsigned long window, const std::string& property);
    // The frame the window manager put around the window: left, right, top, bottom (waits up to
    // timeoutMs for the window manager to say); empty when it never did.
    std::vector<long> FrameExtents(unsigned long window, int timeoutMs = 10000);
    // Gives the window the keyboard, as a click on its title would.
    bool Activate(unsigned long window);
    // The pointer to a point of the screen and a press and release of the left button there.
    bool ClickAt(int x, int y);
    // The pointer to a point of the screen and the left button pressed there and held down, until
    // ReleaseButton.
    bool PressAt(int x, int y);
    bool ReleaseButton();
    // Keys pressed and released on whatever has the keyboard ("Escape", "alt+F4").
    bool Key(const std::string& keys);

    std::string Describe() const { return log_; }

private:
    bool StartOn(int display);

    std::string display_;
    std::string dir_;
    std::string log_;
    ChildProcess server_;
    ChildProcess windowManager_;
};

// Holds a running program and every process below it to a share of one processor, as on a slow
// machine: a cgroup CPU quota where the cgroup file system lets the test make one, otherwise the
// processes are stopped and continued in turn. Released (processes moved back or continued) by
// the destructor.
class CpuQuota {
public:
    CpuQuota() = default;
    ~CpuQuota() { Release(); }
    CpuQuota(const CpuQuota&) = delete;
    CpuQuota& operator=(const CpuQuota&) = delete;

    // percent of one processor; false when the processes could not be held.
    bool Hold(pid_t root, int percent);
    void Release();
    // "cgroup v1", "cgroup v2", "signals" or "none".
    std::string How() const { return how_; }

private:
    bool HoldWithCgroup(const std::vector<pid_t>& pids, int percent);

    std::string how_ = "none";
    std::string group_;        // the cgroup made for the hold
    std::string parentProcs_;  // where its processes go back to
    std::atomic<bool> stop_{false};
    std::thread throttle_;
};

// The process and every process below it, the process first.
std::vector<pid_t> ProcessTree(pid_t root);

} // namespace rig
