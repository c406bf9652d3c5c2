/*
 * Turns the address settings into checked service addresses, builds the controller's URLs and
 * query text, and reads the record that announces a loader package. Both parsers are strict and
 * report failure through their results: an address stays invalid unless every check passes, and a
 * record yields its size and digest only when both are well formed. Callers must look at the valid
 * flag or the status before using the other fields.
 */
#include "engine/jobs/loader_service.h"

#include <cstdlib>

#include "package/sha256.h"
#include "package/text_bytes.h"
#include "package/url_text.h"
#include "transfer/server_caps.h"

const char* const kLoaderServiceVariable = "DRIVER_LOADER_SERVICE_URL";
const char* const kLoaderServiceFallbackVariable = "DRIVER_LOADER_SERVICE_FALLBACK_URL";

namespace {

const char* const kBuiltInPrimary = "https://loaders.korvane.example";
const char* const kBuiltInFallback = "https://loaders2.korvane.example";
const size_t kRecordLength = 300;

bool IsHostByte(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
}

// The first colon splits host from port. A login such as "user:pw@host" fails because "pw@host" is
// no port, and a bracketed IPv6 address fails on its "[".
bool IsValidAuthority(const std::string& authority)
{
    const size_t colon = authority.find(':');
    const std::string host = authority.substr(0, colon);
    if (host.empty() || host.size() > 253 || host[0] == '-' || host[0] == '.')
        return false;
    for (unsigned char c : host)
        if (!IsHostByte(c))
            return false;
    if (colon == std::string::npos)
        return true;
    const std::string port = authority.substr(colon + 1);
    // Five digits at most keep the number within the range of long; 0 and 65536 to 99999 are then
    // refused by the range test.
    if (port.empty() || port.size() > 5)
        return false;
    for (char c : port)
        if (c < '0' || c > '9')
            return false;
    const long number = std::strtol(port.c_str(), nullptr, 10);
    return number >= 1 && number <= 65535;
}

LoaderServiceAddress AddressSetting(const char* variable, const char* builtIn)
{
    const char* value = std::getenv(variable);
    // An empty variable counts as unset. A non-empty but malformed value does not fall back to the
    // built-in address: it gives an invalid one.
    return ParseLoaderServiceAddress(BytesToWx(value != nullptr && *value != '\0' ? value : builtIn));
}

}  // namespace

wxString LoaderServiceAddress::ControllerUrl(const wxString& command, const wxString& query) const
{
    // The query is appended as it stands, so its values must already be escaped, as LoaderQuery
    // does.
    wxString url = Base() + wxT("/loader-controller-3.php?cmd=") + command;
    if (!query.empty())
        url += wxT("&") + query;
    return url;
}

wxString LoaderServiceAddress::ServerTempFileName() const
{
    // For example, "host.example:8080" gives "host.example_8080.tmp".
    std::string name = WxToBytes(authority);
    for (char& c : name)
        if (!IsHostByte(static_cast<unsigned char>(c)))
            c = '_';
    return BytesToWx(name + ".tmp");
}

LoaderServiceAddress ParseLoaderServiceAddress(const wxString& setting)
{
    LoaderServiceAddress address;
    std::string text = WxToBytes(setting);
    const size_t separator = text.find("://");
    if (separator == std::string::npos)
        return address;
    std::string scheme = text.substr(0, separator);
    for (char& c : scheme)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    std::string authority = text.substr(separator + 3);
    if (!authority.empty() && authority.back() == '/')
        authority.pop_back();
    if ((scheme != "http" && scheme != "https") || !IsValidAuthority(authority))
        return address;
    address.scheme = BytesToWx(scheme);
    address.authority = BytesToWx(authority);
    address.valid = true;
    return address;
}

std::vector<LoaderServiceAddress> LoaderServiceAddresses()
{
    return {AddressSetting(kLoaderServiceVariable, kBuiltInPrimary),
            AddressSetting(kLoaderServiceFallbackVariable, kBuiltInFallback)};
}

wxString LoaderFolderPath(const wxString& packageFolder)
{
    return packageFolder.empty() ? wxString(wxT("korvane")) : packageFolder + wxT("/korvane");
}

wxString LoaderQuery(const ServerCaps& caps, int attempt)
{
    // Escaping keeps an "&" or "=" in the server's texts from starting another parameter.
    return wxT("uname=") + BytesToWx(EscapeUrlBytes(caps.unameText)) + wxT("&php=") +
           BytesToWx(EscapeUrlBytes(caps.phpVersionText)) + wxString::Format(wxT("&ts=%i&gzip=1&attempt=%i"),
                                                                              caps.threadSafe ? 1 : 0, attempt);
}

LoaderInfoStatus ParseLoaderInfo(const std::string& reply, LoaderInfo& info)
{
    // Clearing first means that a failed parse leaves size 0 and an empty digest, never values
    // from an earlier record.
    info = LoaderInfo();
    if (reply.size() != kRecordLength)
        return LoaderInfoStatus::Unavailable;
    size_t at = 0;
    std::int64_t size = 0;
    // Twelve digits at most cannot overflow 64 bits. A thirteenth stays unread and then fails the
    // test for ":". With "1048576:" the loop ends at index 7 with size 1048576.
    while (at < reply.size() && at < 12 && reply[at] >= '0' && reply[at] <= '9')
        size = size * 10 + (reply[at++] - '0');
    // The cap itself is still accepted: 67108864 passes, 67108865 does not.
    if (at == 0 || at >= reply.size() || reply[at] != ':' || size <= 0 || size > kLoaderPackageCap)
        return LoaderInfoStatus::NoSize;
    ++at;
    const std::string digest = reply.substr(at, 64);
    // In the same example the digest fills indexes 8 to 71, and its closing ":" must stand at 72.
    if (!IsSha256Hex(digest) || at + 64 >= reply.size() || reply[at + 64] != ':')
        return LoaderInfoStatus::NoDigest;
    info.size = size;
    info.sha256 = digest;
    for (char& c : info.sha256)
        if (c >= 'A' && c <= 'F')
            c = static_cast<char>(c - 'A' + 'a');
    return LoaderInfoStatus::Ok;
}
