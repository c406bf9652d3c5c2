#pragma once
// Holds a local install of the driver at one file for as long as a test wants, as a slow disk
// would but without counting on time: the driver runs with tests/rig/preload_hold.c preloaded,
// which stops the first creation of a file of that name until the test releases it.
//
//   rig::FileHold hold(run, "held.php");   // before run.Start
//   ...Install...
//   ASSERT_TRUE(hold.WaitUntilHeld(60000));
//   ...look at the page, press Back...
//   hold.Release();
#include <string>

namespace rig {

class WizardSession;

class FileHold {
public:
    // Adds the environment for the session's next Start.
    FileHold(WizardSession& run, const std::string& fileName);
    ~FileHold() { Release(); }
    FileHold(const FileHold&) = delete;
    FileHold& operator=(const FileHold&) = delete;

    // True once the driver stands before making the file (bounded wait).
    bool WaitUntilHeld(int timeoutMs);
    // Lets the file be made; the later files of that name pass at once.
    void Release();

private:
    std::string gate_;
    std::string mark_;
};

}  // namespace rig
