/*
 * Runs the current gtest test again as a child under unshare, and sets up the network and mounts
 * for that inner run. The outer process goes through RerunInNamespace, which starts this same
 * program with a filter for one test and a mark in its environment; the inner process finds the
 * mark through InNamespace and carries on with the test body. The loopback and mount helpers
 * belong after that check, since outside a new namespace they would act on the machine itself.
 */
#include "tests/rig/namespace.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/mount.h>
#include <unistd.h>

#include "tests/rig/process.h"

namespace rig {

namespace {

const char* kInnerMark = "RIG_NAMESPACE_INNER";

bool Fail(std::string* why, const std::string& text)
{
    // errno is read here, so nothing that can change it may come between the failed call and this
    // function.
    if (why)
        *why = text + ": " + strerror(errno);
    return false;
}

std::string OwnProgram()
{
    char path[4096];
    // readlink writes no terminating zero, so one byte is held back for it.
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return std::string();
    path[n] = '\0';
    return path;
}

}  // namespace

bool InNamespace()
{
    const char* mark = getenv(kInnerMark);
    return mark != nullptr && std::strcmp(mark, "1") == 0;
}

void RerunInNamespace(const std::vector<std::string>& unshareOptions, int timeoutMs)
{
    // GTEST_SKIP returns from this function only, so the calling test needs a return of its own
    // after the call.
    if (geteuid() != 0)
        GTEST_SKIP() << "making namespaces needs root";
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = std::string(test->test_suite_name()) + "." + test->name();
    std::vector<std::string> argv = {"unshare"};
    argv.insert(argv.end(), unshareOptions.begin(), unshareOptions.end());
    // "--" ends unshare's own options: unshare --net --mount -- /path/to/program
    // --gtest_filter=Discovery.WebRoot.
    argv.insert(argv.end(), {"--", OwnProgram(), "--gtest_filter=" + name});
    const std::string dir = MakeTempDir("namespace");
    const std::string output = dir + "/inner.out";
    const int status = RunCommand(argv, timeoutMs, output, {std::string(kInnerMark) + "=1"});
    const std::string text = ReadFile(output);
    RemoveTree(dir);
    EXPECT_EQ(0, status) << "inner run of " << name << " in its namespaces:\n" << text;
    // A filter that matches nothing, or a test that skips itself, also ends with status 0; the
    // summary line shows that one test ran and passed.
    EXPECT_NE(std::string::npos, text.find("[  PASSED  ] 1 test")) << text;
}

bool BringUpLoopback()
{
    return RunCommand({"ip", "link", "set", "lo", "up"}, 10000) == 0;
}

bool UseHostsFile(const std::string& text, std::string* why)
{
    // The files outlive the mounts' users: they go when the inner run ends.
    static struct Folder {
        std::string path = MakeTempDir("hosts");
        ~Folder() { RemoveTree(path); }
    } folder;
    const std::string hosts = folder.path + "/hosts";
    const std::string resolver = folder.path + "/resolv.conf";
    WriteFile(hosts, text);
    WriteFile(resolver, "nameserver 127.0.0.1\n");
    if (mount(hosts.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0)
        return Fail(why, "bind " + hosts + " on /etc/hosts");
    // Only loopback exists in the network namespace anyway; this keeps even the look-ups of
    // unknown names on it.
    if (mount(resolver.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0)
        return Fail(why, "bind " + resolver + " on /etc/resolv.conf");
    return true;
}

bool MountReadOnlyTmpfs(const std::string& folder, std::string* why)
{
    // What the folder held before stays hidden while the mount lies over it.
    if (mount("rig-readonly", folder.c_str(), "tmpfs", MS_RDONLY | MS_NOSUID | MS_NODEV, "size=64k") != 0)
        return Fail(why, "read-only tmpfs on " + folder);
    return true;
}

} // namespace rig
