// The loader service's address setting and its information record, as the driver reads them
// before anything is downloaded.
#include <gtest/gtest.h>

#include "engine/jobs/loader_service.h"
#include "package/text_bytes.h"
#include "transfer/server_caps.h"

namespace {

std::string Record(const std::string& start, size_t length = 300)
{
    std::string record = start;
    record.resize(length, ' ');
    return record;
}

const std::string kDigest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

}  // namespace

TEST(LoaderService, InformationRecords)
{
    const struct {
        const char* name;
        std::string reply;
        LoaderInfoStatus status;
        std::int64_t size;
    } cases[] = {
        {"size and digest", Record("123456:" + kDigest + ":"), LoaderInfoStatus::Ok, 123456},
        {"upper-case digest", Record("7:E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855:"),
         LoaderInfoStatus::Ok, 7},
        {"299 bytes", Record("123456:" + kDigest + ":", 299), LoaderInfoStatus::Unavailable, 0},
        {"301 bytes", Record("123456:" + kDigest + ":", 301), LoaderInfoStatus::Unavailable, 0},
        {"a short refusal", "NO LOADER", LoaderInfoStatus::Unavailable, 0},
        {"no size", Record(":" + kDigest + ":"), LoaderInfoStatus::NoSize, 0},
        {"a word for the size", Record("SIZE:" + kDigest + ":"), LoaderInfoStatus::NoSize, 0},
        {"size 0", Record("0:" + kDigest + ":"), LoaderInfoStatus::NoSize, 0},
        {"beyond the cap", Record("67108865:" + kDigest + ":"), LoaderInfoStatus::NoSize, 0},
        {"a size of thirteen digits", Record("1234567890123:" + kDigest + ":"), LoaderInfoStatus::NoSize, 0},
        {"size only", Record("123456:"), LoaderInfoStatus::NoDigest, 0},
        {"digest one short", Record("123456:" + kDigest.substr(1) + ":"), LoaderInfoStatus::NoDigest, 0},
        {"digest not ended", Record("123456:" + kDigest + "0"), LoaderInfoStatus::NoDigest, 0},
    };
    for (const auto& c : cases) {
        LoaderInfo info;
        EXPECT_EQ(c.status, ParseLoaderInfo(c.reply, info)) << c.name;
        EXPECT_EQ(c.size, info.size) << c.name;
        if (c.status == LoaderInfoStatus::Ok) {
            EXPECT_EQ(kDigest, info.sha256) << c.name;
        }
    }
}

TEST(LoaderService, AddressSettings)
{
    const struct {
        const char* setting;
        bool valid;
        const char* base;
        const char* tempName;
    } cases[] = {
        {"https://loaders.example.com", true, "https://loaders.example.com", "loaders.example.com.tmp"},
        {"HTTP://127.0.0.1:8123/", true, "http://127.0.0.1:8123", "127.0.0.1_8123.tmp"},
        {"ftp://loaders.example.com", false, "", ""},
        {"loaders.example.com", false, "", ""},
        {"https://user:secret@loaders.example.com", false, "", ""},
        {"https://loaders.example.com/path", false, "", ""},
        {"https://loaders.example.com:99999", false, "", ""},
        {"https://loaders.example.com?x=1", false, "", ""},
        {"https://", false, "", ""},
    };
    for (const auto& c : cases) {
        const LoaderServiceAddress address = ParseLoaderServiceAddress(wxString::FromUTF8(c.setting));
        EXPECT_EQ(c.valid, address.valid) << c.setting;
        if (!c.valid)
            continue;
        EXPECT_EQ(c.base, WxToBytes(address.Base())) << c.setting;
        EXPECT_EQ(c.tempName, WxToBytes(address.ServerTempFileName())) << c.setting;
        EXPECT_EQ(std::string(c.base) + "/loader-controller-3.php?cmd=info&a=1",
                  WxToBytes(address.ControllerUrl(wxT("info"), wxT("a=1"))));
    }
}

TEST(LoaderService, QueryValuesCannotAddParameters)
{
    ServerCaps caps;
    caps.SetUnameText("Linux web1 5.10 #1 SMP x86_64&attempt=9");
    caps.SetPhpVersionText("8.2.7=x");
    caps.threadSafe = true;
    EXPECT_EQ("uname=Linux%20web1%205%2E10%20%231%20SMP%20x86%5F64%26attempt%3D9&php=8%2E2%2E7%3Dx&ts=1&gzip=1&attempt=0",
              WxToBytes(LoaderQuery(caps, 0)));
}
