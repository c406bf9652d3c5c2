#include "tests/rig/ftp_fixture.h"

#include <chrono>
#include <map>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

#include "package/url_text.h"

namespace rig {

std::vector<FtpCommand> FtpConnection::Only(const std::string& command) const
{
    std::vector<FtpCommand> out;
    for (const FtpCommand& c : commands)
        if (c.command == command)
            out.push_back(c);
    return out;
}

int FtpConnection::Count(const std::string& command) const
{
    return static_cast<int>(Only(command).size());
}

// Gives the commands as the client sent them, such as "STOR a.txt" or a bare "PWD"; CONNECT and
// CLOSE mark the connection's start and end and are left out.
std::vector<std::string> FtpConnection::Lines() const
{
    std::vector<std::string> out;
    for (const FtpCommand& c : commands) {
        if (c.command == "CONNECT" || c.command == "CLOSE")
            continue;
        out.push_back(c.argument.empty() ? c.command : c.command + " " + c.argument);
    }
    return out;
}

// A log line is id, command and optional argument, separated by tabs: "3\tSTOR\ta.txt" becomes
// command STOR with argument "a.txt" on connection 3. Lines of different connections may be
// interleaved; the map gathers them by id and returns the connections in id order, with each one's
// commands in log order.
std::vector<FtpConnection> ParseFtpCommandLog(const std::string& log, bool includeIdle)
{
    std::map<int, FtpConnection> byId;
    size_t pos = 0;
    while (pos < log.size()) {
        size_t end = log.find('\n', pos);
        if (end == std::string::npos)
            break;  // a line still being written
        std::string line = log.substr(pos, end - pos);
        pos = end + 1;
        size_t tab1 = line.find('\t');
        // A line without any tab has no command and is skipped.
        if (tab1 == std::string::npos)
            continue;
        size_t tab2 = line.find('\t', tab1 + 1);
        int id = std::atoi(line.substr(0, tab1).c_str());
        FtpCommand command;
        // Without a second tab the command runs to the end of the line and the argument stays
        // empty. Further tabs belong to the argument.
        command.command = line.substr(tab1 + 1, tab2 == std::string::npos ? std::string::npos : tab2 - tab1 - 1);
        if (tab2 != std::string::npos)
            command.argument = line.substr(tab2 + 1);
        FtpConnection& connection = byId[id];
        connection.id = id;
        connection.commands.push_back(command);
    }
    std::vector<FtpConnection> out;
    for (auto& entry : byId) {
        // A connection that only came and went, such as a port probe, is dropped unless
        // includeIdle asks for it.
        bool useful = false;
        for (const FtpCommand& c : entry.second.commands)
            if (c.command != "CONNECT" && c.command != "CLOSE")
                useful = true;
        if (useful || includeIdle)
            out.push_back(entry.second);
    }
    return out;
}

FtpFixture::FtpFixture()
{
    dir_ = MakeTempDir("ftp");
    root_ = dir_ + "/root";
    mkdir(root_.c_str(), 0700);
    logPath_ = dir_ + "/commands.log";
    outputPath_ = dir_ + "/server.out";
}

FtpFixture::~FtpFixture()
{
    // The server has to end before its root and log are removed from under it.
    Stop();
    RemoveTree(dir_);
}

bool FtpFixture::Launch()
{
    std::vector<std::string> argv = {SYSTEM_PYTHON, std::string(RIG_DIR) + "/ftp_server.py",
                                     "--port", std::to_string(port_), "--root", root_,
                                     "--user", options.user, "--password", options.password,
                                     "--log", logPath_, "--listing", options.listing,
                                     "--chmod-paths", options.chmodPaths};
    if (options.maxConnections > 0)
        argv.insert(argv.end(), {"--max-cons", std::to_string(options.maxConnections)});
    if (options.closeDelayMs > 0)
        argv.insert(argv.end(), {"--close-delay-ms", std::to_string(options.closeDelayMs)});
    if (options.storFailCount > 0)
        argv.insert(argv.end(), {"--stor-fail", std::to_string(options.storFailCount)});
    if (!options.storFailPattern.empty())
        argv.insert(argv.end(), {"--stor-fail-pattern", options.storFailPattern});
    if (options.storCutCount > 0)
        argv.insert(argv.end(), {"--stor-cut", std::to_string(options.storCutCount)});
    if (options.storStallCount > 0)
        argv.insert(argv.end(), {"--stall-stor", std::to_string(options.storStallCount)});
    if (!options.cutStorPattern.empty())
        argv.insert(argv.end(), {"--cut-stor-pattern", options.cutStorPattern, "--cut-stor-after",
                                 std::to_string(options.cutStorAfter), "--cut-stor-count",
                                 std::to_string(options.cutStorCount)});
    if (options.dropDeleAfter >= 0)
        argv.insert(argv.end(), {"--drop-dele-after", std::to_string(options.dropDeleAfter), "--drop-dele-count",
                                 std::to_string(options.dropDeleCount)});
    if (!options.drip.empty())
        argv.insert(argv.end(), {"--drip", options.drip, "--drip-interval-ms",
                                 std::to_string(options.dripIntervalMs)});
    if (options.refuseRenameOver)
        argv.push_back("--refuse-rename-over");
    if (!options.holdReplies.empty())
        argv.insert(argv.end(), {"--hold-replies", options.holdReplies});
    if (options.refuseSize)
        argv.push_back("--no-size");
    if (options.refuseMdtm)
        argv.push_back("--no-mdtm");
    if (options.refusePassive)
        argv.push_back("--no-passive");
    if (options.refuseActive)
        argv.push_back("--no-active");
    if (options.delayMs > 0)
        argv.insert(argv.end(), {"--delay-ms", std::to_string(options.delayMs)});
    if (!options.loginFolder.empty())
        argv.insert(argv.end(), {"--login-folder", options.loginFolder});
    const std::pair<const char*, const CommandFault*> faults[] = {
        {"lose-reply", &options.loseReply}, {"refuse-rnto", &options.refuseRnto}, {"mdtm-550", &options.mdtm550}};
    for (const auto& fault : faults)
        if (!fault.second->pattern.empty())
            argv.insert(argv.end(), {std::string("--") + fault.first + "-pattern", fault.second->pattern,
                                     std::string("--") + fault.first + "-after", std::to_string(fault.second->after),
                                     std::string("--") + fault.first + "-count", std::to_string(fault.second->count)});
    if (options.replyRate > 0)
        argv.insert(argv.end(), {"--reply-rate", std::to_string(options.replyRate)});
    if (!options.slowFrom.empty())
        argv.insert(argv.end(), {"--slow-from", options.slowFrom});
    if (options.listingFillerMs > 0)
        argv.insert(argv.end(), {"--listing-filler-ms", std::to_string(options.listingFillerMs), "--listing-filler",
                                 options.listingFiller});
    // The server's output is appended by the shell-less child; keep each run's READY apart.
    WriteFile(outputPath_, std::string());
    size_t logStart = CommandLog().size();
    if (!process_.Start(argv, {}, outputPath_))
        return false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline) {
        if (ReadFile(outputPath_).find("READY") != std::string::npos && WaitForPort(port_, 2000)) {
            // Let the server see the port probe come and go, so that it counts against no
            // connection limit and every later connection in the log is the test's own.
            auto settle = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (std::chrono::steady_clock::now() < settle) {
                std::string log = CommandLog();
                log = log.size() > logStart ? log.substr(logStart) : std::string();
                bool closed = log.find("\tCONNECT\t") != std::string::npos;
                for (const FtpConnection& c : ParseFtpCommandLog(log, true))
                    closed = closed && c.Count("CLOSE") > 0;
                if (closed)
                    break;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            return true;
        }
        if (!process_.Running())
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// Does nothing on a started fixture. Otherwise StartOnFreePort is given port_ and the process
// along with Launch, which reads port_ for the command line.
bool FtpFixture::Start()
{
    if (started_)
        return true;
    started_ = StartOnFreePort(port_, process_, [this] { return Launch(); });
    return started_;
}

void FtpFixture::Stop()
{
    process_.Stop();
    started_ = false;
}

// Keeps port_, so URLs handed out earlier stay valid. The old port may not be free at once, hence
// up to 20 tries with a pause of 250 ms after each failure.
bool FtpFixture::Restart()
{
    Stop();
    for (int attempt = 0; attempt < 20; ++attempt) {
        if (Launch()) {
            started_ = true;
            return true;
        }
        // Clears away a child that started but did not get ready in time, before the next try.
        process_.Stop();
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    return false;
}

std::string FtpFixture::ServerOutput() const
{
    return ReadFile(outputPath_);
}

std::string FtpFixture::Url() const
{
    return UrlWithLogin(options.user, options.password);
}

// Both parts are escaped because a raw "@", ":" or "/" in a password would shift where the host
// begins.
std::string FtpFixture::UrlWithLogin(const std::string& user, const std::string& password) const
{
    return "ftp://" + EscapeUrlBytes(user) + ":" + EscapeUrlBytes(password) + "@127.0.0.1:" +
           std::to_string(port_) + "/";
}

std::string FtpFixture::CommandLog() const
{
    return ReadFile(logPath_);
}

std::vector<FtpConnection> FtpFixture::Connections() const
{
    return ParseFtpCommandLog(CommandLog());
}

int FtpFixture::CountLines(const std::string& command, int connectionId) const
{
    int count = 0;
    for (const FtpConnection& connection : Connections())
        if (connectionId == 0 || connection.id == connectionId)
            count += connection.Count(command);
    return count;
}

int FtpFixture::ConnectionWith(const std::string& command) const
{
    for (const FtpConnection& connection : Connections())
        if (connection.Count(command) > 0)
            return connection.id;
    return 0;
}

void FtpFixture::ClearLog()
{
    // The server appends; truncating in place keeps its file handle valid.
    truncate(logPath_.c_str(), 0);
}

// Counts idle connections too, and an empty log passes at once. The log is checked before the
// deadline, so even a timeout of 0 gets one look.
bool FtpFixture::WaitForAllClosed(int timeoutMs)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
        bool allClosed = true;
        for (const FtpConnection& c : ParseFtpCommandLog(CommandLog(), true))
            if (c.Count("CLOSE") == 0)
                allClosed = false;
        if (allClosed)
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

} // namespace rig
