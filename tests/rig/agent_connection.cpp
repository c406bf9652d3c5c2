/*
 * Talks to the agent over a Unix stream socket: each command goes out as one line, and replies are
 * cut from a buffer that keeps whatever arrived beyond the current line. Connect has to succeed
 * before Send can do more than return an error. A failed write or a missing reply line closes the
 * socket, so later sends fail at once. CancelWizard polls through Send and reads its error texts
 * to tell a starting driver from one that is gone.
 */
#include "tests/rig/agent_connection.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace rig {

bool AgentConnection::Connect(const std::string& socketPath, int timeoutMs, bool (*stillRunning)(void*),
                              void* context)
{
    Close();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            socket_ = fd;
            // Bytes left from an earlier connection would otherwise be taken for the first reply
            // on this one.
            buffer_.clear();
            return true;
        }
        close(fd);
        if (stillRunning != nullptr && !stillRunning(context))
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

void AgentConnection::Close()
{
    if (socket_ >= 0)
        close(socket_);
    socket_ = -1;
}

// The 40 seconds cover the whole line, however many reads it takes. With "ok 2\nfoo\nba" in the
// buffer, two calls return "ok 2" and "foo", and the third waits for the rest of "ba".
bool AgentConnection::ReadLine(std::string& line)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
    for (;;) {
        size_t newline = buffer_.find('\n');
        if (newline != std::string::npos) {
            line = buffer_.substr(0, newline);
            buffer_.erase(0, newline + 1);
            return true;
        }
        const int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
        pollfd wait{socket_, POLLIN, 0};
        // The test for left comes first because poll takes a negative timeout as "wait for ever".
        if (left <= 0 || poll(&wait, 1, left) <= 0)
            return false;
        char chunk[8192];
        ssize_t got = read(socket_, chunk, sizeof chunk);
        if (got <= 0)
            return false;
        buffer_.append(chunk, static_cast<size_t>(got));
    }
}

std::string AgentConnection::Send(const std::string& command, std::vector<std::string>* lines)
{
    if (socket_ < 0)
        return "error not connected";
    const std::string text = command + "\n";
    // MSG_NOSIGNAL: a driver that has ended must not take the test down with SIGPIPE.
    if (send(socket_, text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size())) {
        Close();
        return "error write";
    }
    std::string reply;
    if (!ReadLine(reply)) {
        Close();
        return "error no reply";
    }
    // For "ok 3" the count is parsed from offset 3 and three lines are read. With lines null they
    // stay in the buffer and would be read as the next reply, so pass lines for any command that
    // lists.
    if (lines != nullptr) {
        lines->clear();
        if (reply.rfind("ok ", 0) == 0) {
            const int count = std::atoi(reply.c_str() + 3);
            for (int i = 0; i < count; ++i) {
                std::string line;
                if (!ReadLine(line))
                    break;
                lines->push_back(line);
            }
        }
    }
    return reply;
}

bool CancelWizard(AgentConnection& agent, int timeoutMs)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    bool cancelled = false;
    while (std::chrono::steady_clock::now() < deadline) {
        const std::string top = agent.Send("top");
        // Has to come before the general "error" test below, which would take a starting driver
        // for an ended one.
        if (top == "error not ready") {
            // The driver is still starting (or already ending): its toolkit takes no calls yet.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        if (top.rfind("error", 0) == 0)
            return true;  // the driver is gone
        if (top == "ok none")
            return true;
        if (top.rfind("ok message", 0) == 0) {
            agent.Send(top.find("Exit this program?") != std::string::npos ? "answer yes" : "answer ok");
        } else if (top.rfind("ok wizard", 0) == 0 && !cancelled) {
            // Set only when the agent accepts the click, so a refused one is tried again next
            // round and an accepted one is not repeated.
            cancelled = agent.Send("click 5101").rfind("ok", 0) == 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

} // namespace rig
