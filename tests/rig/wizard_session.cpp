/*
 * Runs the installer's driver in a folder of its own and lets a test see and operate its windows.
 * Start launches the driver with an environment that points into that folder and connects to the
 * agent inside it over a Unix socket. Each question or action is then one command line to the
 * agent, whose reply begins with "ok" on success and carries tab-separated fields. Nothing is
 * cached between calls, so tests poll through WaitFor, which also ends early when the launcher is
 * gone. Files of the run stay readable until the session is destroyed; pictures go to a shared
 * folder and remain.
 */
#include "tests/rig/wizard_session.h"

#include "tests/rig/agent_protocol.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <memory>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace rig {

namespace {

// There is at least one field, even for an empty line, so callers may read the first without a
// size check. Empty fields are kept: "a", two tabs and "b" give three.
std::vector<std::string> SplitTabs(const std::string& line)
{
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos)
            return fields;
        start = tab + 1;
    }
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

} // namespace

std::string ScreenshotFolder()
{
    std::string folder = BUILD_DIR "/screenshots";
    // The result is ignored because the folder is usually there from an earlier picture.
    mkdir(folder.c_str(), 0755);
    return folder;
}

WizardSession::WizardSession(const std::string& tag) : tag_(tag)
{
    dir_ = MakeTempDir("wizard-" + tag);
    // The driver's folder gets the unpacked item file; the installer log goes into the folder above.
    driverFolder_ = dir_ + "/bin";
    configHome_ = dir_ + "/config";
    mkdir(driverFolder_.c_str(), 0755);
    mkdir(configHome_.c_str(), 0700);
    mkdir((dir_ + "/tmp").c_str(), 0700);
    RunCommand({"cp", DRIVER_AGENT_BIN, driverFolder_ + "/driver"}, 10000);
    // A Unix socket path must stay short: its folder is under /tmp.
    char pattern[] = "/tmp/driver-agent-XXXXXX";
    // mkdtemp puts the real name into pattern. If it fails, socketDir_ stays empty and the
    // destructor leaves it alone.
    if (mkdtemp(pattern) != nullptr)
        socketDir_ = pattern;
    socketPath_ = socketDir_ + "/agent.sock";
    openedFile_ = dir_ + "/opened.txt";
    // The script adds its line before it counts them, so the first document is number 1. An
    // address uses up a number without leaving a copy, which keeps the numbers in step with
    // Opened().
    const std::string recorder = dir_ + "/open-recorder.sh";
    // A file it is handed is kept as "opened-<n>" (n counting from 1), as a viewer would read it.
    WriteFile(recorder, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + openedFile_ + "'\n" + "[ -f \"$1\" ] && cp \"$1\" '" +
                            dir_ + "/opened-'$(wc -l < '" + openedFile_ + "')\n" + "exit 0\n");
    chmod(recorder.c_str(), 0755);
}

WizardSession::~WizardSession()
{
    // The processes are ended before their folders are removed, so that nothing is still writing
    // there.
    agent_.Close();
    launcher_.Stop();
    if (!socketDir_.empty())
        RemoveTree(socketDir_);
    RemoveTree(dir_);
}

bool WizardSession::Start(const std::string& installation)
{
    agent_.Close();
    // Each run gets its own number for log and semaphore, so starting twice in one session keeps
    // both logs.
    launcherLog_ = dir_ + "/launcher-" + std::to_string(++runs_) + ".log";
    // A socket file left by an earlier run would keep the new agent from binding to the path.
    unlink(socketPath_.c_str());
    std::vector<std::string> environment = {
        "DRIVER_SEMAPHORE_NAME=/wizard_session_" + std::to_string(getpid()) + "_" + tag_ + "_" +
            std::to_string(runs_),
        "DRIVER_AGENT_SOCKET=" + socketPath_,
        "DRIVER_CONFIG_HOME=" + configHome_,
        "DRIVER_MACHINE_CONFIG=" + dir_ + "/machine",
        "DRIVER_OPEN_COMMAND=" + dir_ + "/open-recorder.sh",
        "TMPDIR=" + dir_ + "/tmp",
        // Never a real endpoint: a test that sends a report names its own.
        "DRIVER_ERROR_REPORT_URL=http://127.0.0.1:9/mailer.php",
        "DRIVER_ERROR_REPORT_FALLBACK_URL=http://127.0.0.1:9/mailer.php",
        "DRIVER_HELP_URL=http://127.0.0.1:9/help.php",
    };
    environment.insert(environment.end(), extraEnvironment_.begin(), extraEnvironment_.end());
    std::vector<std::string> argv = {LAUNCHER_BIN, driverFolder_ + "/driver", installation};
    // The launcher's command is put behind a shell that first mounts a small tmpfs. In "sh -c",
    // the argument after the script becomes $0, here the folder to mount on, and "$@" is the
    // launcher with its own arguments.
    if (!smallDiskFolder_.empty()) {
        // unshare and sh exec in place, so the launcher keeps the pid and the namespace.
        const std::vector<std::string> prefix = {
            "unshare", "--mount", "--propagation", "private", "--", "sh", "-c",
            "mount -t tmpfs -o size=" + std::to_string(smallDiskMegabytes_) + "m,mode=0755 tmpfs \"$0\" && exec \"$@\"",
            smallDiskFolder_};
        argv.insert(argv.begin(), prefix.begin(), prefix.end());
    }
    if (!launcher_.Start(argv, environment, launcherLog_))
        return false;
    // The callback lets the connection attempt give up when the launcher has already ended. It
    // captures nothing and gets the session through self.
    return agent_.Connect(socketPath_, 20000, [](void* self) { return static_cast<WizardSession*>(self)->Running(); },
                          this);
}

// Needs root, because mounting does. It only notes the wish, so it must come before Start, and the
// folder must exist by then.
bool WizardSession::UseSmallDisk(const std::string& folder, int megabytes)
{
    if (geteuid() != 0)
        return false;
    smallDiskFolder_ = folder;
    smallDiskMegabytes_ = megabytes;
    return true;
}

// The small disk is mounted in the launcher's private namespace, and the test would see the plain
// folder underneath. With pid 4242, "/data/x" becomes "/proc/4242/root/data/x", which works only
// while that process lives.
std::string WizardSession::SeenPath(const std::string& path)
{
    if (smallDiskFolder_.empty())
        return path;
    return "/proc/" + std::to_string(launcher_.Pid()) + "/root" + path;
}

int WizardSession::Finish(int timeoutMs)
{
    agent_.Close();
    // A status of -1 is taken as still running: the launcher is stopped and -1 goes back to the
    // caller.
    int status = launcher_.Wait(timeoutMs);
    if (status == -1)
        launcher_.Stop();
    return status;
}

std::string WizardSession::Send(const std::string& command, std::vector<std::string>* lines)
{
    return agent_.Send(command, lines);
}

std::string WizardSession::Page()
{
    std::string reply = Send("page");
    return reply.rfind("ok ", 0) == 0 ? reply.substr(3) : std::string();
}

// The reply holds kind, class, title, message and a visible flag. A reply with the kind alone
// leaves the texts empty and visible false; a failed one gives a default AgentTop.
AgentTop WizardSession::Top()
{
    AgentTop top;
    std::string reply = Send("top");
    if (reply.rfind("ok ", 0) != 0)
        return top;
    std::vector<std::string> fields = SplitTabs(reply.substr(3));
    top.kind = fields[0];
    if (fields.size() > 3) {
        top.className = UnescapeAgentText(fields[1]);
        top.title = UnescapeAgentText(fields[2]);
        top.message = UnescapeAgentText(fields[3]);
    }
    top.visible = fields.size() > 4 && fields[4] == "1";
    return top;
}

std::vector<AgentControl> WizardSession::Controls()
{
    std::vector<std::string> lines;
    std::vector<AgentControl> controls;
    if (Send("controls", &lines).rfind("ok", 0) != 0)
        return controls;
    for (const std::string& line : lines) {
        std::vector<std::string> f = SplitTabs(line);
        // Seven fields are read below, so a shorter line is dropped.
        if (f.size() < 7)
            continue;
        AgentControl control;
        control.className = UnescapeAgentText(f[0]);
        control.id = std::atoi(f[1].c_str());
        control.label = UnescapeAgentText(f[2]);
        control.value = UnescapeAgentText(f[3]);
        control.enabled = f[4] == "1";
        control.shown = f[5] == "1";
        control.editable = f[6] == "1";
        controls.push_back(control);
    }
    return controls;
}

// Only shown controls count, because ids repeat between pages: 10000 is the licence's radio
// button, the FTP host and the web address. When none matches, a default AgentControl comes back.
AgentControl WizardSession::Control(int id)
{
    for (const AgentControl& control : Controls())
        if (control.id == id && control.shown)
            return control;
    return AgentControl();
}

AgentControl WizardSession::ControlLabelled(const std::string& label)
{
    for (const AgentControl& control : Controls())
        if (control.label == label && control.shown)
            return control;
    return AgentControl();
}

AgentLook WizardSession::Look(int id)
{
    AgentLook look;
    const std::string reply = Send("look " + std::to_string(id));
    if (reply.rfind("ok ", 0) != 0)
        return look;
    const std::vector<std::string> f = SplitTabs(reply.substr(3));
    if (f.size() < 6)
        return look;
    look.found = true;
    look.x = std::atoi(f[0].c_str());
    look.y = std::atoi(f[1].c_str());
    look.width = std::atoi(f[2].c_str());
    look.height = std::atoi(f[3].c_str());
    look.tooltip = UnescapeAgentText(f[4]);
    const std::string needed = UnescapeAgentText(f[5]);
    // Without a colon the field is one number. Otherwise it lists pairs: "80:95;60:40" gives the
    // columns {80, 95} and {60, 40}.
    if (needed.find(':') == std::string::npos) {
        look.needed = std::atoi(needed.c_str());
        return look;
    }
    for (size_t start = 0; start < needed.size();) {
        size_t end = needed.find(';', start);
        // The last pair needs no semicolon; one that does end the text adds no empty column.
        if (end == std::string::npos)
            end = needed.size();
        const std::string column = needed.substr(start, end - start);
        const size_t colon = column.find(':');
        look.columns.push_back({std::atoi(column.substr(0, colon).c_str()), std::atoi(column.substr(colon + 1).c_str())});
        start = end + 1;
    }
    return look;
}

// Gives 0 when the agent reports no focus, and className is then left as it was.
int WizardSession::FocusId(std::string* className)
{
    const std::string reply = Send("focus");
    if (reply.rfind("ok ", 0) != 0)
        return 0;
    const std::vector<std::string> f = SplitTabs(reply.substr(3));
    if (className != nullptr)
        *className = UnescapeAgentText(f[0]);
    return f.size() > 1 ? std::atoi(f[1].c_str()) : 0;
}

std::string WizardSession::ShownTexts()
{
    std::string texts;
    for (const AgentControl& control : Controls())
        if (control.shown)
            texts += control.label + "\n" + (control.value.empty() ? "" : control.value + "\n");
    return texts;
}

// The condition is tried about every 50 ms, and its own time counts against the limit. A timeout
// of 0 gives false without trying it.
bool WizardSession::WaitFor(const std::function<bool()>& condition, int timeoutMs)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition())
            return true;
        // With the launcher gone, waiting longer is useless, but the condition gets one last try
        // since its end may be just what was waited for.
        if (!launcher_.Running())
            return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

bool WizardSession::WaitForPage(const std::string& pageClass, int timeoutMs)
{
    // The wizard itself must be in front, so a page covered by a dialog does not count as reached.
    return WaitFor([&] { return Top().kind == "wizard" && Page() == pageClass; }, timeoutMs);
}

// The text may stand in the box's message or in any shown control, as not every window puts it in
// the message. An empty text accepts any visible window of the kind.
bool WizardSession::WaitForTop(const std::string& kind, int timeoutMs, const std::string& text)
{
    return WaitFor(
        [&] {
            AgentTop top = Top();
            return top.kind == kind && top.visible &&
                   (text.empty() || Contains(top.message, text) || Contains(ShownTexts(), text));
        },
        timeoutMs);
}

bool WizardSession::Set(int id, const std::string& text)
{
    return Ok("set " + std::to_string(id) + " " + EscapeAgentText(text, true));
}

bool WizardSession::AnswerMessage(const std::string& text, const std::string& answer, const std::string& shotName)
{
    if (!WaitForTop("message", 20000, text))
        return false;
    if (!shotName.empty())
        Shot(shotName);
    return Answer(answer);
}

bool WizardSession::Shot(const std::string& name)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(250));  // let the window paint
    // The agent takes none while the window manager has not yet given the window its size.
    const std::string command = "shot " + ScreenshotFolder() + "/" + tag_ + "-" + name + ".png";
    // Kept outside the wait so that the last reply decides: still "unsettled" after 20 seconds
    // means false.
    std::string reply;
    WaitFor([&] { return (reply = Send(command)).rfind("unsettled", 0) != 0; }, 20000);
    return reply.rfind("ok", 0) == 0;
}

// Joins all matching logs in the order the folder lists them, which is not sorted, so search this
// text but don't rely on its order across runs.
std::string WizardSession::InstallerLog()
{
    std::string text;
    std::unique_ptr<DIR, int (*)(DIR*)> folder(opendir(dir_.c_str()), closedir);
    for (dirent* e = folder ? readdir(folder.get()) : nullptr; e != nullptr; e = readdir(folder.get()))
        if (std::string(e->d_name).rfind("KorvaneInstallerLog_", 0) == 0)
            text += ReadFile(dir_ + "/" + e->d_name);
    return text;
}

std::vector<std::string> WizardSession::Opened()
{
    std::vector<std::string> opened;
    const std::string text = ReadFile(openedFile_);
    size_t start = 0;
    while (start < text.size()) {
        size_t newline = text.find('\n', start);
        // A last line without a newline still counts, while a closing newline adds no empty entry.
        if (newline == std::string::npos)
            newline = text.size();
        opened.push_back(text.substr(start, newline - start));
        start = newline + 1;
    }
    return opened;
}

// The index is that of Opened(), from 0, while the copies count from 1: index 0 reads "opened-1".
std::string WizardSession::OpenedText(size_t index) { return ReadFile(dir_ + "/opened-" + std::to_string(index + 1)); }

std::string WizardSession::Registry() { return ReadFile(configHome_ + "/korvane/registry.ini"); }

// Each part is a separate question to the agent, so windows that change meanwhile may give parts
// that don't agree. The launcher's output comes last and is read from its log, so it tells
// something even when the agent no longer answers.
std::string WizardSession::Describe()
{
    AgentTop top = Top();
    std::string text = "top: " + top.kind + " " + top.className + " '" + top.title + "' " + top.message +
                       "\npage: " + Page() + "\nshown:\n";
    for (const AgentControl& control : Controls())
        if (control.shown)
            text += "  " + control.className + " #" + std::to_string(control.id) + " '" + control.label + "' = '" +
                    control.value + "'" + (control.enabled ? "" : " (disabled)") + "\n";
    return text + "launcher:\n" + LauncherLog();
}

} // namespace rig
