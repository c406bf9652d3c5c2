#pragma once
// One run of the real driver for a window test: the driver with its test agent
// (tests/windows/agent) started by the launcher on an installation executable, in a folder of its
// own, with the remembered-installations store in a private folder, the document opener replaced
// by a recorder, and the agent's socket to drive it page by page.
//
//   rig::WizardSession run("fresh");
//   run.Start(setupPath);
//   ASSERT_TRUE(run.WaitForPage("WizardPage_Intro"));
//   run.Shot("start");
//   run.Click(wxID_FORWARD);
//
// Every wait is bounded; a failed wait returns false and the test says what it saw (Describe).
// The destructor stops the driver and the launcher and removes the folder, but keeps the
// screenshots, which go to <build>/screenshots/.
#include <functional>
#include <string>
#include <vector>

#include "tests/rig/agent_connection.h"
#include "tests/rig/process.h"

namespace rig {

// One control of the window the agent looks at.
struct AgentControl {
    std::string className;
    int id = 0;
    std::string label;
    std::string value;
    bool enabled = false;
    bool shown = false;
    bool editable = false;
};

// Where a shown control sits in its window and what its text needs (the agent's "look").
struct AgentLook {
    bool found = false;
    int x = 0, y = 0, width = 0, height = 0;
    std::string tooltip;
    int needed = 0;  // a text field: the width of its value
    struct Column {
        int width = 0;
        int needed = 0;  // the widest cell, or the header when that is wider
    };
    std::vector<Column> columns;  // a list
};

// The innermost modal window.
struct AgentTop {
    std::string kind;  // wizard, dialog, message, none
    std::string className;
    std::string title;
    std::string message;
    bool visible = false;  // on the screen by now
};

class WizardSession {
public:
    explicit WizardSession(const std::string& tag);
    ~WizardSession();
    WizardSession(const WizardSession&) = delete;
    WizardSession& operator=(const WizardSession&) = delete;

    // Environment entries for the next Start ("NAME=value"), on top of the session's own.
    void AddEnvironment(const std::string& entry) { extraEnvironment_.push_back(entry); }
    // The next Start runs the launcher and the driver in a mount namespace of their own, with a
    // tmpfs of that many MB mounted on `folder` (which must exist). Needs root; false otherwise.
    bool UseSmallDisk(const std::string& folder, int megabytes);
    // A path as the driver sees it (through its mount namespace when it has one of its own).
    std::string SeenPath(const std::string& path);
    // Starts the launcher with the driver on the installation; connects to the agent.
    bool Start(const std::string& installation);
    // The driver's exit status, waiting at most timeoutMs (-1 on time-out: the driver is stopped).
    int Finish(int timeoutMs = 30000);
    bool Running() { return launcher_.Running(); }
    // The launcher's process; the driver runs below it.
    pid_t LauncherPid() const { return launcher_.Pid(); }

    // One command to the agent; the reply ("ok ...", "error ..."); extra lines of "ok <n>".
    std::string Send(const std::string& command, std::vector<std::string>* lines = nullptr);
    bool Ok(const std::string& command) { return Send(command).rfind("ok", 0) == 0; }

    std::string Page();
    AgentTop Top();
    std::vector<AgentControl> Controls();
    // The first shown control with that id; a control with id 0 when there is none.
    AgentControl Control(int id);
    // The first shown control whose label is exactly that text.
    AgentControl ControlLabelled(const std::string& label);
    AgentLook Look(int id);
    // The id of the control with the keyboard focus (0 when none) and its class.
    int FocusId(std::string* className = nullptr);
    // Every label and value shown, one a line (for looking for texts).
    std::string ShownTexts();

    bool WaitForPage(const std::string& pageClass, int timeoutMs = 20000);
    // Waits for the innermost window to be of that kind (and, when given, to hold that text).
    bool WaitForTop(const std::string& kind, int timeoutMs = 20000, const std::string& text = std::string());
    bool WaitFor(const std::function<bool()>& condition, int timeoutMs = 20000);

    bool Click(int id) { return Ok("click " + std::to_string(id)); }
    bool Set(int id, const std::string& text);
    bool Radio(int id) { return Ok("radio " + std::to_string(id)); }
    bool Check(int id, bool on) { return Ok("check " + std::to_string(id) + (on ? " 1" : " 0")); }
    bool Answer(const std::string& answer) { return Ok("answer " + answer); }
    bool CloseBox() { return Ok("close"); }
    bool Escape() { return Ok("escape"); }
    // Waits for a message box holding the text, keeps a picture of it and answers it.
    bool AnswerMessage(const std::string& text, const std::string& answer, const std::string& shotName = std::string());
    // A picture of the innermost window as <build>/screenshots/<tag>-<name>.png.
    bool Shot(const std::string& name);

    // Files of the run.
    std::string InstallerLog();       // every installer log of the run, joined
    std::vector<std::string> Opened();  // what the document opener was asked to open, in order
    // The bytes of the file Opened()[index] named as the opener found it ("" when it was no file).
    std::string OpenedText(size_t index);
    std::string Registry();           // the remembered-installations store as written
    std::string LauncherLog() { return ReadFile(launcherLog_); }
    // What the agent saw last, for failure messages.
    std::string Describe();

    const std::string& Dir() const { return dir_; }
    const std::string& DriverFolder() const { return driverFolder_; }
    const std::string& ConfigHome() const { return configHome_; }
    AgentConnection& Agent() { return agent_; }

private:

    std::string tag_;
    std::string dir_;
    std::string driverFolder_;
    std::string configHome_;
    std::string socketDir_;
    std::string socketPath_;
    std::string openedFile_;
    std::string launcherLog_;
    std::vector<std::string> extraEnvironment_;
    std::string smallDiskFolder_;
    int smallDiskMegabytes_ = 0;
    ChildProcess launcher_;
    AgentConnection agent_;
    int runs_ = 0;
};

// Where the window tests keep their pictures (made when missing).
std::string ScreenshotFolder();

// Control ids of the wizard's own buttons.
constexpr int kNextButton = 5106;    // wxID_FORWARD
constexpr int kBackButton = 5107;    // wxID_BACKWARD
constexpr int kCancelButton = 5101;  // wxID_CANCEL
constexpr int kHelpButton = 5009;    // wxID_HELP

} // namespace rig
