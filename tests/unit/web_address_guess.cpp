// The web addresses the FTP check guesses from the FTP host and folder.
#include <gtest/gtest.h>

#include "engine/jobs/ftp_check.h"
#include "package/text_bytes.h"

namespace {

std::vector<std::string> Bytes(const std::vector<wxString>& texts)
{
    std::vector<std::string> out;
    for (const wxString& text : texts)
        out.push_back(WxToBytes(text));
    return out;
}

}  // namespace

TEST(WebAddressGuess, OnlyALeadingFtpLabelIsTakenOff)
{
    struct Case {
        const char* ftpHost;
        std::vector<std::string> bases;
    };
    const Case cases[] = {
        {"ftp.example.com", {"http://example.com", "http://www.example.com", "http://ns.example.com"}},
        {"FTP.Example.com", {"http://Example.com", "http://www.Example.com", "http://ns.Example.com"}},
        {"loftplace.com", {"http://loftplace.com", "http://www.loftplace.com", "http://ns.loftplace.com"}},
        {"myftp.example.com", {"http://myftp.example.com", "http://www.myftp.example.com", "http://ns.myftp.example.com"}},
        {"ftpserver.com", {"http://ftpserver.com", "http://www.ftpserver.com", "http://ns.ftpserver.com"}},
        {"ftp.", {"http://ftp.", "http://www.ftp.", "http://ns.ftp."}},
        // Addresses are asked as themselves only.
        {"192.0.2.7", {"http://192.0.2.7"}},
        {"::1", {"http://[::1]"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.bases, Bytes(WebBaseCandidates(BytesToWx(c.ftpHost)))) << c.ftpHost;
}

TEST(WebAddressGuess, FolderMappingsDeepestFirst)
{
    struct Case {
        const char* ftpFolder;
        std::vector<std::string> folders;
    };
    const Case cases[] = {
        {"", {"/"}},
        {"public_html/shop/", {"/public%5Fhtml/shop/", "/shop/", "/"}},
        {"a", {"/a/", "/"}},
        {"my site/", {"/my%20site/", "/"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.folders, Bytes(WebFolderCandidates(BytesToWx(c.ftpFolder)))) << c.ftpFolder;
}
