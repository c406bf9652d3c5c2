#include "tests/rig/file_hold.h"

#include <chrono>
#include <thread>
#include <unistd.h>

#include "tests/rig/process.h"
#include "tests/rig/wizard_session.h"

namespace rig {

FileHold::FileHold(WizardSession& run, const std::string& fileName)
    : gate_(run.Dir() + "/hold-gate"), mark_(run.Dir() + "/hold-mark")
{
    run.AddEnvironment("LD_PRELOAD=" RIG_PRELOAD_HOLD_LIB);
    // A sanitizer's runtime would otherwise insist on being loaded first.
    run.AddEnvironment("ASAN_OPTIONS=verify_asan_link_order=0");
    run.AddEnvironment("RIG_HOLD_NAME=" + fileName);
    run.AddEnvironment("RIG_HOLD_GATE=" + gate_);
    run.AddEnvironment("RIG_HOLD_MARK=" + mark_);
}

bool FileHold::WaitUntilHeld(int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (access(mark_.c_str(), F_OK) != 0) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

void FileHold::Release()
{
    if (access(gate_.c_str(), F_OK) != 0)
        WriteFile(gate_, "go\n");
}

}  // namespace rig
