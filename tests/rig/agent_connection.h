#pragma once
// The test's end of the driver agent's socket (tests/windows/agent): one command a line, one reply
// line, and for "ok <n>" replies n more lines. Every read is bounded in time.
#include <string>
#include <vector>

namespace rig {

class AgentConnection {
public:
    AgentConnection() = default;
    ~AgentConnection() { Close(); }
    AgentConnection(const AgentConnection&) = delete;
    AgentConnection& operator=(const AgentConnection&) = delete;

    // Tries until the agent listens, at most timeoutMs; stillRunning (when given) ends the wait
    // early once the driver is gone.
    bool Connect(const std::string& socketPath, int timeoutMs, bool (*stillRunning)(void*) = nullptr,
                 void* context = nullptr);
    void Close();
    bool IsOpen() const { return socket_ >= 0; }
    // The reply line ("error ..." when the agent did not answer); extra lines of "ok <n>".
    std::string Send(const std::string& command, std::vector<std::string>* lines = nullptr);

private:
    bool ReadLine(std::string& line);

    int socket_ = -1;
    std::string buffer_;
};

// Ends the wizard of a driver run as a user would: Cancel, Yes, and OK to any message that
// follows. True once the agent has no wizard to show any more.
bool CancelWizard(AgentConnection& agent, int timeoutMs = 20000);

} // namespace rig
