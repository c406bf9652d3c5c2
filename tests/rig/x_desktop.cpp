/*
 * Runs a private X display with a window manager, acts on its windows through outside tools, and
 * holds a process tree to a share of processor time. Start tries display numbers until StartOn
 * sees both the server and the window manager answer; the calls that look at or act on windows
 * then go through Run, which adds to log_ only when a tool fails. The quota half lists the tree
 * with ProcessTree, tries a cgroup first and falls back to a thread that stops and continues the
 * processes. Release undoes either form and has to come before a new hold.
 */
#include "tests/rig/x_desktop.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace rig {

namespace {

using Clock = std::chrono::steady_clock;

// lstat does not follow links, so a dangling symbolic link counts as existing too.
bool Exists(const std::string& path)
{
    struct stat st{};
    return lstat(path.c_str(), &st) == 0;
}

bool WriteText(const std::string& path, const std::string& text)
{
    std::ofstream out(path);
    out << text;
    // The stream buffers the text, so a write the kernel refuses, as cgroup files may do, shows in
    // the stream's state only after this flush.
    out.flush();
    return static_cast<bool>(out);
}

void Sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

} // namespace

// --- Desktop ---------------------------------------------------------------------------------------

XDesktop::~XDesktop()
{
    // The window manager is a client of the server, so it goes first; the folder goes last because
    // it holds the logs of both.
    windowManager_.Stop();
    server_.Stop();
    if (!dir_.empty())
        RemoveTree(dir_);
}

// Each server and window manager lives at most this long, even when the test that started them
// is killed before its destructors run.
const char kLongestLife[] = "300";

bool XDesktop::Start()
{
    dir_ = MakeTempDir("desktop");
    // Displays from 100 up, spread by the process id, so that tests running side by side seldom
    // meet; a display whose lock or socket exists belongs to someone else.
    const int first = 100 + static_cast<int>(getpid() % 400);
    // With process id 1234 the first display is 100 + 34 = 134, then 141, 148 and so on up to 134
    // + 39 * 7 = 407.
    for (int attempt = 0; attempt < 40; ++attempt) {
        const int display = first + attempt * 7;
        if (Exists("/tmp/.X" + std::to_string(display) + "-lock") ||
            Exists("/tmp/.X11-unix/X" + std::to_string(display)))
            continue;
        if (StartOn(display))
            return true;
        // StartOn can fail with the server already up, so both are stopped before the same two
        // members are used for the next display.
        windowManager_.Stop();
        server_.Stop();
    }
    log_ += "no display could be started\n";
    return false;
}

bool XDesktop::StartOn(int display)
{
    display_ = ":" + std::to_string(display);
    const std::string serverLog = dir_ + "/xvfb" + std::to_string(display) + ".log";
    // The tools connect and leave one after another; -noreset keeps the server from resetting
    // itself when its last client goes.
    if (!server_.Start(
            {"timeout", kLongestLife, "Xvfb", display_, "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset"},
            {}, serverLog))
        return false;
    const std::string socket = "/tmp/.X11-unix/X" + std::to_string(display);
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
    // Ends early when the server exits, for instance because another one took the display after
    // Start looked.
    while (!Exists(socket) && server_.Running() && Clock::now() < deadline)
        Sleep(20);
    // The socket alone proves nothing, as it may be that of another server that won the display;
    // ours must still be running as well.
    if (!Exists(socket) || !server_.Running()) {
        log_ += "Xvfb " + display_ + " did not start: " + ReadFile(serverLog) + "\n";
        server_.Stop();
        return false;
    }
    // The window manager is up once it names its check window on the root.
    const std::string managerLog = dir_ + "/openbox.log";
    if (!windowManager_.Start({"timeout", kLongestLife, "openbox", "--sm-disable"}, {DisplayEntry(), "HOME=" + dir_},
                              managerLog)) {
        log_ += "openbox could not be started\n";
        return false;
    }
    const Clock::time_point managerDeadline = Clock::now() + std::chrono::seconds(15);
    // Window 0 means the root for Numbers, and an empty result means the property is not set yet.
    while (Clock::now() < managerDeadline && windowManager_.Running()) {
        if (!Numbers(0, "_NET_SUPPORTING_WM_CHECK").empty())
            return true;
        Sleep(50);
    }
    log_ += "openbox did not manage " + display_ + ": " + ReadFile(managerLog) + "\n";
    return false;
}

// An empty result can mean failure or a tool that printed nothing. Callers that need to tell them
// apart compare the length of log_ before and after, since a failure always adds a line.
std::string XDesktop::Run(const std::vector<std::string>& argv, int timeoutMs)
{
    static int serial = 0;
    // The counter is shared by all desktops of the process, so output names do not repeat within
    // it.
    const std::string out = dir_ + "/tool-" + std::to_string(++serial) + ".out";
    const int status = RunCommand(argv, timeoutMs, out, {DisplayEntry()});
    std::string text = ReadFile(out);
    unlink(out.c_str());
    if (status != 0) {
        log_ += argv[0] + " ended with " + std::to_string(status) + ": " + text + "\n";
        return std::string();
    }
    return text;
}

std::vector<long> XDesktop::Numbers(unsigned long window, const std::string& property)
{
    std::vector<std::string> argv = {"xprop"};
    if (window == 0)
        argv.push_back("-root");
    else
        argv.insert(argv.end(), {"-id", std::to_string(window)});
    argv.push_back(property);
    const std::string text = Run(argv, 5000);
    // "NAME(TYPE) = 1, 0x2" or, for a window id, "NAME(WINDOW): window id # 0x400001".
    size_t at = text.find(" = ");
    if (at == std::string::npos)
        at = text.find("# ");
    std::vector<long> numbers;
    if (at == std::string::npos)
        return numbers;
    // Skipping two characters passes "# " whole, but leaves the space of " = " in front of the
    // first number, which strtol ignores.
    std::stringstream list(text.substr(at + 2));
    std::string item;
    while (std::getline(list, item, ',')) {
        char* end = nullptr;
        // Base 0 reads both decimal and 0x numbers: " 1, 0x2" gives 1 and 2. An item with no
        // number at its start leaves end where it began and is dropped.
        const long value = std::strtol(item.c_str(), &end, 0);
        if (end != item.c_str())
            numbers.push_back(value);
    }
    return numbers;
}

std::vector<long> XDesktop::FrameExtents(unsigned long window, int timeoutMs)
{
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        std::vector<long> extents = Numbers(window, "_NET_FRAME_EXTENTS");
        // The property is read at least once, even with a timeout of 0, and anything but four
        // numbers counts as not there yet.
        if (extents.size() == 4 || Clock::now() >= deadline)
            return extents.size() == 4 ? extents : std::vector<long>();
        Sleep(50);
    }
}

bool XDesktop::Activate(unsigned long window)
{
    // log_ may already hold lines from earlier failures, even from displays tried before a
    // successful Start, so its growth is what tells, not whether it is empty.
    const size_t before = log_.size();
    Run({"xdotool", "windowactivate", "--sync", std::to_string(window)});
    return log_.size() == before;
}

bool XDesktop::ClickAt(int x, int y)
{
    const size_t before = log_.size();
    // A hand holds the button down for a while; a busy window may change under it meanwhile.
    Run({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "mousedown", "1", "sleep", "0.12", "mouseup",
         "1"});
    return log_.size() == before;
}

// The button stays down in the X server after xdotool has exited, so a test can look at the window
// or move on before ReleaseButton.
bool XDesktop::PressAt(int x, int y)
{
    const size_t before = log_.size();
    Run({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "mousedown", "1"});
    return log_.size() == before;
}

bool XDesktop::ReleaseButton()
{
    const size_t before = log_.size();
    Run({"xdotool", "mouseup", "1"});
    return log_.size() == before;
}

bool XDesktop::Key(const std::string& keys)
{
    const size_t before = log_.size();
    Run({"xdotool", "key", keys});
    return log_.size() == before;
}

// --- Processor share -------------------------------------------------------------------------------

std::vector<pid_t> ProcessTree(pid_t root)
{
    // Every process with its parent, from /proc/<pid>/stat ("pid (name) state ppid ...").
    std::vector<std::pair<pid_t, pid_t>> parents;
    if (DIR* proc = opendir("/proc")) {
        while (dirent* entry = readdir(proc)) {
            const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
            if (pid <= 0)
                continue;
            const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
            // A program name may itself contain spaces and parentheses, as in "12 (a) b) S 7", so
            // the fields are counted from the last one.
            const size_t close = stat.rfind(')');
            if (close == std::string::npos)
                continue;
            std::istringstream rest(stat.substr(close + 1));
            std::string state;
            long parent = 0;
            rest >> state >> parent;
            parents.emplace_back(pid, static_cast<pid_t>(parent));
        }
        closedir(proc);
    }
    std::vector<pid_t> tree = {root};
    // The list grows while it is walked, so children found here have their own children looked up
    // in a later round. An index is used because push_back may invalidate iterators.
    for (size_t i = 0; i < tree.size(); ++i)
        for (const auto& [pid, parent] : parents)
            if (parent == tree[i])
                tree.push_back(pid);
    return tree;
}

// The cgroup this test runs in, as /proc/self/cgroup names it for the hierarchy ("0::" for v2,
// ":cpu," or ":cpu:" in the controller list for v1).
static std::string OwnCgroup(bool v2)
{
    std::istringstream lines(ReadFile("/proc/self/cgroup"));
    std::string line;
    while (std::getline(lines, line)) {
        const size_t first = line.find(':');
        const size_t second = line.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos)
            continue;
        // The added commas let ",cpu," match a whole name only: "cpu,cpuacct" matches, "cpuset"
        // does not.
        const std::string controllers = "," + line.substr(first + 1, second - first - 1) + ",";
        if (v2 ? line.compare(0, 3, "0::") == 0 : controllers.find(",cpu,") != std::string::npos) {
            std::string path = line.substr(second + 1);
            // The root group becomes an empty string, so that the paths built from it get no
            // double slash.
            return path == "/" ? std::string() : path;
        }
    }
    return std::string();
}

bool CpuQuota::HoldWithCgroup(const std::vector<pid_t>& pids, int percent)
{
    const std::string name = "/rig-quota-" + std::to_string(getpid()) + "-" + std::to_string(pids.front());
    const int periodUs = 100000;
    // The quota is the running time allowed in one period: 25 percent gives 25000 of 100000
    // microseconds.
    const int quotaUs = periodUs * percent / 100;
    const std::string v2 = "/sys/fs/cgroup" + OwnCgroup(true);
    const std::string v1 = "/sys/fs/cgroup/cpu" + OwnCgroup(false);
    if (Exists("/sys/fs/cgroup/cgroup.controllers") && mkdir((v2 + name).c_str(), 0755) == 0) {
        // Recorded before the first write, so that after a false return Release can still find the
        // group, empty it and remove it.
        group_ = v2 + name;
        parentProcs_ = v2 + "/cgroup.procs";
        how_ = "cgroup v2";
        if (!WriteText(group_ + "/cpu.max", std::to_string(quotaUs) + " " + std::to_string(periodUs)))
            return false;
    } else if (Exists(v1 + "/cpu.cfs_quota_us") && mkdir((v1 + name).c_str(), 0755) == 0) {
        group_ = v1 + name;
        parentProcs_ = v1 + "/cgroup.procs";
        how_ = "cgroup v1";
        if (!WriteText(group_ + "/cpu.cfs_period_us", std::to_string(periodUs)) ||
            !WriteText(group_ + "/cpu.cfs_quota_us", std::to_string(quotaUs)))
            return false;
    } else {
        return false;
    }
    // The kernel takes one process id per write; children started after the move are born in the
    // group.
    for (pid_t pid : pids)
        if (!WriteText(group_ + "/cgroup.procs", std::to_string(pid)))
            return false;
    return true;
}

bool CpuQuota::Hold(pid_t root, int percent)
{
    // Ends an earlier hold first; assigning to throttle_ while its thread is still joinable would
    // terminate the program.
    Release();
    const std::vector<pid_t> pids = ProcessTree(root);
    if (HoldWithCgroup(pids, percent))
        return true;
    // A cgroup attempt may have moved some processes before failing; they go back before signals
    // take over.
    Release();
    // Stopped most of each tenth of a second, run for the share.
    how_ = "signals";
    stop_ = false;
    throttle_ = std::thread([this, root, percent] {
        const int runMs = percent, periodMs = 100;
        while (!stop_) {
            // Read anew in each period, so that processes started since the last one are held too.
            // With 30 percent they run for 30 ms and stand still for 70.
            const std::vector<pid_t> tree = ProcessTree(root);
            for (pid_t pid : tree)
                kill(pid, SIGCONT);
            Sleep(runMs);
            for (pid_t pid : tree)
                kill(pid, SIGSTOP);
            Sleep(periodMs - runMs);
        }
        // The loop ends after a stop, so without this last round the processes would stay frozen.
        for (pid_t pid : ProcessTree(root))
            kill(pid, SIGCONT);
    });
    return true;
}

// Does nothing but reset how_ when nothing is held, so Hold and the destructor may call it freely.
// The thread uses this object and is joined before anything else.
void CpuQuota::Release()
{
    if (throttle_.joinable()) {
        stop_ = true;
        throttle_.join();
    }
    if (!group_.empty()) {
        // Back to the parent group, so that the group can go.
        std::istringstream procs(ReadFile(group_ + "/cgroup.procs"));
        std::string pid;
        while (procs >> pid)
            WriteText(parentProcs_, pid);
        // A cgroup cannot be removed while it has processes in it, so removal is tried for about a
        // second (50 times 20 ms).
        for (int i = 0; i < 50 && rmdir(group_.c_str()) != 0; ++i)
            Sleep(20);
        group_.clear();
    }
    how_ = "none";
}

} // namespace rig
