/*
 * Starts child processes, waits for them and the ports they serve, and handles the temporary files
 * around them. ChildProcess forks a command into its own process group; Wait reaps it and keeps
 * its status, and Running and Stop are both built on Wait. The server helpers combine these:
 * StartOnFreePort picks a port and calls back to launch, and WaitForPhpServer watches output and
 * process together. The waits poll against a steady clock, so changes to the system time do not
 * affect them.
 */
#include "tests/rig/process.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <ftw.h>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace rig {

// Binding to port 0 lets the kernel choose, and getsockname reads the choice back. Returns 0 when
// the bind fails.
int FreePort()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        socklen_t len = sizeof addr;
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
        port = ntohs(addr.sin_port);
    }
    close(fd);
    return port;
}

bool WaitForPort(int port, int timeoutMs)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        // Each try uses a new socket, since one whose connect failed cannot be relied on for
        // another.
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<uint16_t>(port));
        bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        close(fd);
        if (ok)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
}

bool WaitForPhpServer(ChildProcess& process, const std::string& outputPath, size_t outputFrom, int port,
                      int timeoutMs)
{
    // Written once the server's socket listens, by each of its workers.
    const std::string listening = "Development Server (http://127.0.0.1:" + std::to_string(port) + ") started";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        const std::string output = ReadFile(outputPath);
        // Only text past outputFrom counts, so the start message of an earlier server in the same
        // file is not taken for this one's.
        if (output.size() > outputFrom && output.find(listening, outputFrom) != std::string::npos)
            return WaitForPort(port, 2000);
        // A server that could not bind exits, and noticing that here avoids sitting out the whole
        // timeout.
        if (!process.Running())
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
}

// The condition is tested before the clock, so it is checked at least once even with a timeout of
// 0.
bool WaitUntil(const std::function<bool()>& condition, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

std::string MakeTempDir(const std::string& tag)
{
    std::string base = BUILD_DIR "/test-tmp";
    mkdir(base.c_str(), 0700);
    std::string pattern = base + "/" + tag + "-XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs a writable, terminated copy.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data()))
        return std::string();
    return std::string(buf.data());
}

void RemoveTree(const std::string& path)
{
    if (path.empty())
        return;
    // FTW_DEPTH visits contents before their folder, which remove can delete only when empty.
    // FTW_PHYS removes links themselves and leaves their targets alone.
    nftw(path.c_str(),
         [](const char* p, const struct stat*, int, struct FTW*) { return remove(p); }, 16,
         FTW_DEPTH | FTW_PHYS);
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void WriteFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

ChildProcess::~ChildProcess() { Stop(); }

// True means only that the fork worked. A command that cannot be run shows up later as exit status
// 127, and a working folder that cannot be entered as 126. An earlier child must be finished
// first, because pid_ is overwritten.
bool ChildProcess::Start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                         const std::string& logPath, const std::string& workDir)
{
    std::vector<std::string> envCopy;
    for (char** e = environ; *e; ++e)
        envCopy.emplace_back(*e);
    for (const std::string& extra : env) {
        // The key includes its '=', so "PORT=1" replaces "PORT=..." but leaves "PORTAL=..." alone.
        std::string key = extra.substr(0, extra.find('=') + 1);
        for (auto it = envCopy.begin(); it != envCopy.end();)
            it = it->compare(0, key.size(), key) == 0 ? envCopy.erase(it) : it + 1;
        envCopy.push_back(extra);
    }
    // These arrays point into argv and envCopy, so they are filled only once envCopy has stopped
    // changing. Doing it before the fork spares the child any allocation.
    std::vector<char*> cargv, cenv;
    for (const std::string& a : argv)
        cargv.push_back(const_cast<char*>(a.c_str()));
    cargv.push_back(nullptr);
    for (const std::string& e : envCopy)
        cenv.push_back(const_cast<char*>(e.c_str()));
    cenv.push_back(nullptr);

    pid_t pid = fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        setpgid(0, 0);
        int devnull = open("/dev/null", O_RDONLY);
        dup2(devnull, 0);
        if (!logPath.empty()) {
            // Append mode keeps the output of earlier starts that used the same log.
            int fd = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            if (fd >= 0) {
                dup2(fd, 1);
                dup2(fd, 2);
            }
        }
        if (!workDir.empty() && chdir(workDir.c_str()) != 0)
            _exit(126);
        execvpe(cargv[0], cargv.data(), cenv.data());
        // _exit skips the exit handlers and buffered output that the child copied from the parent.
        _exit(127);
    }
    // Parent and child both set the group, so it exists whichever runs first; Stop depends on it.
    setpgid(pid, pid);
    pid_ = pid;
    status_ = -1;
    return true;
}

// The process can be reaped only once, so its status is stored and later calls return it. A child
// killed by SIGKILL (9) gives 128 + 9 = 137. A timeout of 0 polls once.
int ChildProcess::Wait(int timeoutMs)
{
    if (pid_ <= 0)
        return status_;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int st = 0;
        pid_t r = waitpid(pid_, &st, WNOHANG);
        if (r == pid_) {
            status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            pid_ = -1;
            return status_;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool ChildProcess::Running()
{
    if (pid_ <= 0)
        return false;
    // Real statuses are never negative, so -1 can only mean still running. A child that has ended
    // is reaped here.
    return Wait(0) == -1;
}

void ChildProcess::Stop()
{
    // Without this check a pid_ of -1 would be negated to 1 and the signal would go to process 1.
    if (pid_ <= 0)
        return;
    // A negative id signals the whole group, which includes the workers a server has forked.
    kill(-pid_, SIGTERM);
    if (Wait(3000) == -1) {
        kill(-pid_, SIGKILL);
        Wait(3000);
    }
}

namespace {

// The prefix is empty or ends with "/". A folder "a" holding "b.txt" yields "a/" and "a/b.txt";
// one that cannot be opened adds nothing below it.
void ListTreeBelow(const std::string& root, const std::string& prefix, std::set<std::string>& out)
{
    DIR* dir = opendir((root + "/" + prefix).c_str());
    if (dir == nullptr)
        return;
    while (dirent* e = readdir(dir)) {
        std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat st;
        std::string rel = prefix + name;
        // lstat reports a link as a link, so one to a folder is listed without being entered and
        // cannot cause a loop.
        if (lstat((root + "/" + rel).c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            out.insert(rel + "/");
            ListTreeBelow(root, rel + "/", out);
        } else {
            out.insert(rel);
        }
    }
    closedir(dir);
}

} // namespace

std::set<std::string> ListTree(const std::string& root)
{
    std::set<std::string> out;
    ListTreeBelow(root, "", out);
    return out;
}

bool StartOnFreePort(int& port, ChildProcess& process, const std::function<bool()>& launch, int attempts)
{
    for (int attempt = 0; attempt < attempts; ++attempt) {
        port = FreePort();
        if (launch())
            return true;
        // The failed process must be gone before the next launch reuses the same ChildProcess.
        process.Stop();
    }
    return false;
}

// Returns -1 both when the fork fails and when time runs out; in the second case the child is
// stopped before returning.
int RunCommand(const std::vector<std::string>& argv, int timeoutMs, const std::string& logPath,
               const std::vector<std::string>& env)
{
    ChildProcess child;
    if (!child.Start(argv, env, logPath))
        return -1;
    int status = child.Wait(timeoutMs);
    if (status == -1)
        child.Stop();
    return status;
}

} // namespace rig
