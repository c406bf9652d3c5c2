// Web address discovery, the last step of the FTP check, in a network namespace of the test's own:
// a web server on port 80 serving a folder of the FTP root, guessed host names that resolve only
// through the namespace's own hosts file, and nothing that could leave the machine.
#include <gtest/gtest.h>

#include <ostream>

#include "engine/context/installer_context.h"
#include "package/text_bytes.h"
#include "tests/rig/namespace.h"
#include "tests/rig/remote_rig.h"
#include "transfer/transfer_client.h"
#include "transfer/transfer_library.h"

namespace {

struct LibraryInit {
    LibraryInit() { InitTransferLibrary(); }
} libraryInit;

struct DiscoveryCase {
    const char* name;
    const char* webRoot;     // folder of the FTP root that the web server serves
    const char* ftpFolder;   // the install folder on the FTP server
    const char* ftpHost;
    const char* hostNames;   // names that resolve to 127.0.0.1
    const char* found;       // the web address found, or "" for none
    std::vector<std::string> pings;  // the ping requests, in order
};

void PrintTo(const DiscoveryCase& c, std::ostream* out) { *out << c.name; }

const std::string kPing = "/shop/qtz-work-dir-1/ping.php?cmd=ping";

// The request path as the server decodes it (the driver escapes every byte but letters and digits).
std::string Decoded(const std::string& path)
{
    std::string out;
    for (size_t i = 0; i < path.size(); ++i) {
        if (path[i] == '%' && i + 2 < path.size()) {
            out += static_cast<char>(std::stoi(path.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += path[i];
        }
    }
    return out;
}

class WebAddressDiscovery : public ::testing::TestWithParam<DiscoveryCase> {};

}  // namespace

TEST_P(WebAddressDiscovery, FindsTheServedFolder)
{
    if (!rig::InNamespace()) {
        rig::RerunInNamespace({"--net", "--mount"});
        return;
    }
    const DiscoveryCase& c = GetParam();
    ASSERT_TRUE(rig::BringUpLoopback());
    std::string why;
    ASSERT_TRUE(rig::UseHostsFile(std::string("127.0.0.1 localhost ") + c.hostNames + "\n", &why)) << why;

    rig::RemoteRig remote(c.webRoot);
    remote.php.options.port = 80;
    ASSERT_TRUE(remote.Start()) << remote.php.ServerOutput();
    CInstallerContext& context = remote.Context();
    context.SetFtpAccount(BytesToWx(c.ftpHost), BytesToWx(c.ftpFolder), BytesToWx(remote.ftp.options.user),
                          BytesToWx(remote.ftp.options.password));
    context.SetHttpUrl(wxT("http://"));
    ASSERT_TRUE(remote.RunFtpCheck());

    const std::vector<std::string> lines = remote.reports.Lines();
    ASSERT_EQ("check-step 84", lines.end()[-2]) << lines.back();
    EXPECT_EQ(std::string("check-result ") + (*c.found ? "true" : "false"), lines.back());
    EXPECT_EQ(std::string(*c.found ? c.found : "http://"), WxToBytes(context.GetHttpUrl()));

    std::vector<std::string> requests = remote.php.RequestLines();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ("GET\t/KORVANE_INSTALLER_URLTEST\tauth=no", requests.front());
    std::vector<std::string> pings;
    for (size_t i = 1; i < requests.size(); ++i)
        pings.push_back(Decoded(requests[i].substr(4, requests[i].find('\t', 4) - 4)));
    EXPECT_EQ(c.pings, pings);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, WebAddressDiscovery,
    ::testing::Values(
        // The FTP folder is the web root: the deepest mapping fails, the root answers.
        DiscoveryCase{"WebRoot", "public_html", "public_html/", "FTP.shop-host.test",
                      "ftp.shop-host.test shop-host.test", "http://shop-host.test/",
                      {"/public_html" + kPing, kPing}},
        // One below the web root.
        DiscoveryCase{"BelowWebRoot", "public_html", "public_html/store/", "ftp.shop-host.test",
                      "ftp.shop-host.test shop-host.test", "http://shop-host.test/store/",
                      {"/public_html/store" + kPing, "/store" + kPing}},
        // Served by nothing: every mapping tried, no address found.
        DiscoveryCase{"NotServed", "elsewhere", "public_html/", "ftp.shop-host.test",
                      "ftp.shop-host.test shop-host.test", "", {"/public_html" + kPing, kPing}},
        // Only the "www." name resolves: the bare name fails at once and the next base answers.
        DiscoveryCase{"OnlyWwwResolves", "", "", "ftp.shop-host.test", "ftp.shop-host.test www.shop-host.test",
                      "http://www.shop-host.test/", {kPing}},
        // A host that merely holds "ftp" keeps it: "loftplace.test" is asked as itself.
        DiscoveryCase{"HostHoldingFtp", "", "", "loftplace.test", "loftplace.test", "http://loftplace.test/",
                      {kPing}}),
    [](const ::testing::TestParamInfo<DiscoveryCase>& info) { return std::string(info.param.name); });
