#pragma once
// Small helpers the tests use to start real servers and programs on loopback, bounded in time.
#include <functional>
#include <set>
#include <string>
#include <sys/types.h>
#include <vector>

namespace rig {

// A TCP port on 127.0.0.1 that was free a moment ago (bound to port 0 and released).
int FreePort();

// Waits until something accepts connections on 127.0.0.1:port; false after timeoutMs.
bool WaitForPort(int port, int timeoutMs);

// Polls condition until it holds; false when timeoutMs passed first (a guard that ends a wait for
// something the test needs, never what the test checks).
bool WaitUntil(const std::function<bool()>& condition, int timeoutMs);

// A fresh private folder under the build's temporary area; removed by RemoveTree.
std::string MakeTempDir(const std::string& tag);
void RemoveTree(const std::string& path);

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);

// Every path below root, relative to it, folders with a trailing "/"; links are not followed.
std::set<std::string> ListTree(const std::string& root);

// A child process in its own process group; the destructor stops it (TERM, then KILL).
class ChildProcess {
public:
    ChildProcess() = default;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    // Starts argv[0] (searched on PATH) with extra "NAME=value" environment entries;
    // stdout and stderr go to logPath when it is not empty.
    bool Start(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
               const std::string& logPath = std::string(), const std::string& workDir = std::string());
    // Waits at most timeoutMs for the process to end; returns its exit status (-1 on time-out,
    // 128+signal for a signal).
    int Wait(int timeoutMs);
    void Stop();
    bool Running();
    pid_t Pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int status_ = -1;
};

// Waits until the `php -S` in process, writing to outputPath, says it listens on 127.0.0.1:port
// (in the output past outputFrom, its size before the start) and the port accepts; false when the
// process ended first (the port was taken) or after timeoutMs. A port that merely accepts may be
// another test's server that bound the same free port first.
bool WaitForPhpServer(ChildProcess& process, const std::string& outputPath, size_t outputFrom, int port,
                      int timeoutMs);

// Starts a server on a free port: picks one, calls launch (which starts the process and waits for
// the port) and tries again with another port when that fails, since a free port can be taken
// before the server binds it. The process is stopped after each failed try.
bool StartOnFreePort(int& port, ChildProcess& process, const std::function<bool()>& launch, int attempts = 5);

// Runs a command to its end (bounded by timeoutMs) and returns its exit status; output to logPath.
int RunCommand(const std::vector<std::string>& argv, int timeoutMs,
               const std::string& logPath = std::string(), const std::vector<std::string>& env = {});

} // namespace rig
