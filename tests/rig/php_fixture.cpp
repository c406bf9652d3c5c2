#include "tests/rig/php_fixture.h"

#include <chrono>
#include <sys/stat.h>
#include <thread>

namespace rig {

PhpFixture::PhpFixture(const std::string& docRoot)
{
    dir_ = MakeTempDir("php");
    docRoot_ = docRoot;
    if (docRoot_.empty()) {
        docRoot_ = dir_ + "/www";
        mkdir(docRoot_.c_str(), 0700);
    }
    logPath_ = dir_ + "/requests.log";
    outputPath_ = dir_ + "/server.out";
    WriteFile(logPath_, std::string());
}

PhpFixture::~PhpFixture()
{
    Stop();
    RemoveTree(dir_);
}

bool PhpFixture::Launch()
{
    std::vector<std::string> argv = {"php", "-S", "127.0.0.1:" + std::to_string(port_), "-d", "display_errors=0",
                                     "-t", docRoot_, std::string(RIG_DIR) + "/php/router.php"};
    std::vector<std::string> env = {"PHP_CLI_SERVER_WORKERS=4", "RIG_REQUEST_LOG=" + logPath_,
                                    "RIG_AUTH_PREFIX=" + options.authPrefix, "RIG_AUTH_USER=" + options.authUser,
                                    "RIG_AUTH_PASSWORD=" + options.authPassword};
    if (!process_.Start(argv, env, outputPath_))
        return false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline) {
        if (WaitForPort(port_, 200))
            return true;
        if (!process_.Running())
            return false;
    }
    return false;
}

bool PhpFixture::Start()
{
    if (started_)
        return true;
    started_ = StartOnFreePort(port_, process_, [this] { return Launch(); });
    return started_;
}

void PhpFixture::Stop()
{
    process_.Stop();
    started_ = false;
}

std::string PhpFixture::Url() const
{
    return "http://127.0.0.1:" + std::to_string(port_) + "/";
}

void PhpFixture::AddFile(const std::string& relativePath, const std::string& content)
{
    std::string path = docRoot_;
    size_t pos = 0;
    while ((pos = relativePath.find('/', pos)) != std::string::npos) {
        mkdir((docRoot_ + "/" + relativePath.substr(0, pos)).c_str(), 0700);
        ++pos;
    }
    WriteFile(docRoot_ + "/" + relativePath, content);
}

std::string PhpFixture::RequestLog() const
{
    return ReadFile(logPath_);
}

std::vector<std::string> PhpFixture::RequestLines() const
{
    std::vector<std::string> lines;
    std::string log = RequestLog();
    size_t pos = 0;
    while (pos < log.size()) {
        size_t end = log.find('\n', pos);
        if (end == std::string::npos)
            break;
        lines.push_back(log.substr(pos, end - pos));
        pos = end + 1;
    }
    return lines;
}

std::string PhpFixture::ServerOutput() const
{
    return ReadFile(outputPath_);
}

} // namespace rig
