/*
 * Derives addresses, stored values and an identity from the fields of an install target. The web
 * addresses go through one split at "://" and come with or without the HTTP login; the script and
 * helper addresses are built on top of them. When the split fails the address is empty, and the
 * builders pass that on instead of returning half an address. Save and Load carry the lasting
 * fields through a config group, and the identity gives a target a fixed name.
 */
#include "package/install_target.h"

#include <wx/config.h>

#include "package/text_bytes.h"
#include "package/url_text.h"

namespace {

const char kLoaderHelperPage[] = "korvane/korvane-loader-helper.php";

// Splits a web address at its first "://". False when there is none or nothing follows it.
bool SplitWebAddress(const wxString& address, wxString& scheme, wxString& rest)
{
    size_t pos = address.find("://");
    if (pos == wxString::npos || pos + 3 >= address.length())
        return false;
    scheme = address.substr(0, pos);
    rest = address.substr(pos + 3);
    return true;
}

// Drops a "user:password@" that the user wrote into the address itself, so that the
// login-free forms really carry no login.
wxString StripAddressLogin(const wxString& rest)
{
    // Only the part before the first slash can hold a login, so an "@" in the path is not taken
    // for one.
    size_t end = rest.find('/');
    wxString authority = end == wxString::npos ? rest : rest.substr(0, end);
    // The last "@" counts, so a password containing one goes completely: "me:p@ss@host/dir"
    // becomes "host/dir".
    size_t at = authority.rfind('@');
    if (at == wxString::npos)
        return rest;
    return rest.substr(at + 1);
}

// The web address as it may be stored: a login written into it stays out of the file.
wxString StoredWebAddress(const wxString& address)
{
    wxString scheme, rest;
    if (!SplitWebAddress(address, scheme, rest))
        return address;
    return scheme + "://" + StripAddressLogin(rest);
}

wxString ScriptUrl(const wxString& web, const wxString& workFolderPath, const wxString& script)
{
    if (web.empty())
        return wxString();
    // No slash is put between the web address and the work folder, so one of the two has to bring
    // it.
    return web + EscapeUrlPath(workFolderPath) + "/" + EscapeUrlPath(script);
}

wxString LoaderHelperUrl(const wxString& web, const wxString& packageFolder)
{
    if (web.empty())
        return wxString();
    wxString url = web + EscapeUrlPath(packageFolder);
    // An empty package folder adds no slash of its own; the helper page then follows the web
    // address directly.
    if (!packageFolder.empty())
        url += "/";
    return url + kLoaderHelperPage;
}

} // namespace

// Escapes piece by piece so that the slashes stay separators; escaping the whole path at once
// could turn them into data.
wxString EscapeUrlPath(const wxString& path)
{
    wxString out;
    wxString segment;
    for (wxString::const_iterator it = path.begin(); it != path.end(); ++it) {
        if (*it == '/') {
            out += EscapeUrlText(segment);
            out += "/";
            segment.clear();
        } else {
            segment.append(1, *it);
        }
    }
    // The piece after the last slash has no slash to flush it. A path without any slash is handled
    // entirely here.
    out += EscapeUrlText(segment);
    return out;
}

wxString InstallTarget::GetFtpHostUrl() const
{
    return "ftp://" + ftpHost;
}

wxString InstallTarget::GetFtpHostUrlWithLogin() const
{
    // User and password are escaped because a ":", "@" or "/" in them would otherwise read as a
    // separator of the address.
    return wxString("ftp://") + EscapeUrlText(ftpUser) + ":" + EscapeUrlText(ftpPassword) + "@" +
           ftpHost + ":" + wxString::Format("%d", ftpPort);
}

wxString InstallTarget::GetFtpUrl() const
{
    return GetFtpHostUrl() + ":" + wxString::Format("%d", ftpPort) + "/" + ftpFolder;
}

wxString InstallTarget::GetFtpUrlWithLogin() const
{
    // The transfer client decodes every segment, so a "%41" the user typed must go in escaped.
    return GetFtpHostUrlWithLogin() + "/" + EscapeUrlPath(ftpFolder);
}

wxString InstallTarget::GetFtpFolderUrlWithLogin() const
{
    wxString url = GetFtpUrlWithLogin();
    // An empty folder already ends in the slash that GetFtpUrlWithLogin adds, so no second one
    // appears.
    if (!url.EndsWith(wxT("/")))
        url += wxT("/");
    return url;
}

wxString InstallTarget::GetFtpFolderEscaped() const
{
    return EscapeUrlPath(ftpFolder);
}

bool InstallTarget::BuildWebUrl(wxString& out) const
{
    // Cleared before the split, since GetWebUrl ignores the result and relies on an empty text
    // after a failure.
    out.clear();
    wxString scheme, rest;
    if (!SplitWebAddress(webAddress, scheme, rest))
        return false;
    // Without an HTTP user the address keeps whatever login was typed into it; the NoLogin variant
    // removes that too.
    if (httpUser.empty()) {
        out = EncodeSpaces(webAddress);
        return true;
    }
    // The typed login is dropped first, or the address would carry two.
    out = scheme + "://" + EscapeUrlText(httpUser) + ":" + EscapeUrlText(httpPassword) + "@" +
          EncodeSpaces(StripAddressLogin(rest));
    return true;
}

wxString InstallTarget::GetWebUrl() const
{
    wxString out;
    BuildWebUrl(out);
    return out;
}

bool InstallTarget::BuildWebUrlNoLogin(wxString& out) const
{
    out.clear();
    wxString scheme, rest;
    if (!SplitWebAddress(webAddress, scheme, rest))
        return false;
    out = scheme + "://" + EncodeSpaces(StripAddressLogin(rest));
    return true;
}

wxString InstallTarget::GetWebUrlNoLogin() const
{
    wxString out;
    BuildWebUrlNoLogin(out);
    return out;
}

wxString InstallTarget::GetPingScriptUrl() const
{
    return ScriptUrl(GetWebUrl(), workFolderPath, pingScriptName);
}

wxString InstallTarget::GetConfigScriptUrl() const
{
    return ScriptUrl(GetWebUrl(), workFolderPath, configScriptName);
}

wxString InstallTarget::GetPingScriptUrlNoLogin() const
{
    return ScriptUrl(GetWebUrlNoLogin(), workFolderPath, pingScriptName);
}

wxString InstallTarget::GetConfigScriptUrlNoLogin() const
{
    return ScriptUrl(GetWebUrlNoLogin(), workFolderPath, configScriptName);
}

wxString InstallTarget::GetLoaderHelperUrl() const
{
    return LoaderHelperUrl(GetWebUrl(), packageFolder);
}

wxString InstallTarget::GetLoaderHelperUrlNoLogin() const
{
    return LoaderHelperUrl(GetWebUrlNoLogin(), packageFolder);
}

wxString InstallTarget::GetWebHost() const
{
    wxString scheme, rest;
    if (!SplitWebAddress(webAddress, scheme, rest))
        return wxString();
    rest = StripAddressLogin(rest);
    size_t slash = rest.find('/');
    return slash == wxString::npos ? rest : rest.substr(0, slash);
}

bool InstallTarget::Save(wxConfigBase& config) const
{
    config.Write("ftp_host", ftpHost);
    config.Write("ftp_dir", ftpFolder);
    config.Write("ftp_user", ftpUser);
    config.Write("ftp_port", static_cast<long>(ftpPort));
    config.Write("package_folder_name", packageFolder);
    // Load derives webServerInUse from this value being non-empty, so an unused web server has to
    // be stored as an empty text.
    config.Write("http_url", webServerInUse ? StoredWebAddress(webAddress) : wxString());
    config.Write("local_dir", localDir);
    config.Write("install_type", wxString(remote ? "remote" : "local"));
    return true;
}

// Passwords, the HTTP user, the work folder and the script names are not read and keep the values
// the caller's target already had.
bool InstallTarget::Load(const wxConfigBase& config)
{
    ftpHost = config.Read("ftp_host", wxString());
    ftpFolder = config.Read("ftp_dir", wxString());
    ftpUser = config.Read("ftp_user", wxString());
    long port = 21;
    // A missing port or one out of range, such as 70000, becomes 21; 0 is accepted.
    if (!config.Read("ftp_port", &port) || port < 0 || port > 65535)
        port = 21;
    ftpPort = static_cast<int>(port);
    webAddress = config.Read("http_url", wxString());
    localDir = config.Read("local_dir", wxString());
    packageFolder = config.Read("package_folder_name", wxString());
    // Any other value, a missing one included, means local.
    remote = config.Read("install_type", wxString()) == "remote";
    webServerInUse = !webAddress.empty();
    return true;
}

std::string InstallTarget::GetIdentityText() const
{
    if (remote)
        return "ftp://" + WxToBytes(ftpUser) + "@" + WxToBytes(ftpHost) + "/" +
               WxToBytes(ftpFolder) + "/" + WxToBytes(packageFolder);
    return WxToBytes(localDir) + "/" + WxToBytes(packageFolder);
}

TargetIdentity InstallTarget::GetIdentity() const
{
    return Md4VariantHexUpper(GetIdentityText());
}

const InstallTarget& SharedTarget::Empty()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const InstallTarget empty;
    return empty;
}

// Stricter than the identity: two remote targets that differ only in port share an identity but
// are not the same here.
bool InstallTarget::SameAs(const InstallTarget& other) const
{
    return remote == other.remote && webServerInUse == other.webServerInUse && packageFolder == other.packageFolder &&
           ftpHost == other.ftpHost && ftpUser == other.ftpUser && ftpPassword == other.ftpPassword &&
           ftpFolder == other.ftpFolder && ftpPort == other.ftpPort && webAddress == other.webAddress &&
           httpUser == other.httpUser && httpPassword == other.httpPassword && localDir == other.localDir &&
           workFolderPath == other.workFolderPath && pingScriptName == other.pingScriptName &&
           configScriptName == other.configScriptName;
}
