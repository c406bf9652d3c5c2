#pragma once
// One place to install to: a folder on an FTP server with the web address that serves it,
// or a local folder. A plain value record; the installer context fills the fields.
//
// SECRETS: the FTP password, the HTTP user and the HTTP password are never written to a
// log, a message, a window or stored state. Every builder whose name ends in "WithLogin",
// and GetWebUrl / GetPingScriptUrl / GetConfigScriptUrl / GetLoaderHelperUrl (which carry the
// HTTP login when there is one), is for handing to the transfer client only. For log lines and
// messages use the "...NoLogin" builders (GetFtpUrl, GetFtpHostUrl, GetWebUrlNoLogin,
// GetPingScriptUrlNoLogin, GetConfigScriptUrlNoLogin, GetLoaderHelperUrlNoLogin).
//
// Escaping: user names and passwords go through EscapeUrlText (every byte but A-Z a-z 0-9).
// FTP URLs: GetFtpUrl shows the FTP folder as it stands (stored relative to the login folder,
// with a trailing "/", or empty); GetFtpUrlWithLogin escapes it segment by segment, because the
// transfer client decodes each segment before it builds its one CWD ("/%2F" + entry path +
// folders + "//" + file); remote paths joined to it go through EscapeUrlPath too. Web URLs
// are real URLs: the package folder, work folder and script names go in escaped segment by
// segment ("/" kept), so blanks, "#", "%" and "?" reach the right path; the web address is the
// user's own URL, of which only the blanks become "%20". A web address without "://" (or with nothing after it) is
// refused: the web builders then give an empty text, and the Build... forms return false.
#include <memory>
#include <wx/string.h>

#include "package/digests.h"

class wxConfigBase;

class InstallTarget {
public:
    InstallTarget() = default;                       // texts empty, flags false, port 0
    InstallTarget(const InstallTarget&) = default;
    InstallTarget& operator=(const InstallTarget&) = default;
    virtual ~InstallTarget() = default;

    // Fields, in record order.
    bool remote = false;            // FTP install (true) or local install (false)
    bool webServerInUse = false;    // the driver reaches the installed files through webAddress
    wxString packageFolder;         // folder inside the install folder that receives the package
    wxString ftpHost;
    wxString ftpUser;
    wxString ftpPassword;
    wxString ftpFolder;             // install folder on the server, as the user gave it
    int ftpPort = 0;
    wxString webAddress;            // serves ftpFolder; expected to end with "/"
    wxString httpUser;
    wxString httpPassword;
    wxString localDir;
    wxString workFolderPath;        // package folder + "/" + work folder name, unescaped
    wxString pingScriptName;        // first utility script (item 1004)
    wxString configScriptName;      // second utility script (item 1009)

    wxString GetLocalDir() const { return localDir; }
    wxString GetPackageFolder() const { return packageFolder; }

    // --- FTP ---------------------------------------------------------------------------
    // "ftp://" + host. No login: safe to log.
    wxString GetFtpHostUrl() const;
    // "ftp://" + user + ":" + password + "@" + host + ":" + port. Never log.
    wxString GetFtpHostUrlWithLogin() const;
    // GetFtpHostUrl + ":" + port + "/" + folder. No login: safe to log.
    wxString GetFtpUrl() const;
    // GetFtpHostUrlWithLogin + "/" + folder. Never log.
    wxString GetFtpUrlWithLogin() const;
    // The same ending in "/", so that a path below the FTP folder can follow it.
    wxString GetFtpFolderUrlWithLogin() const;
    // The FTP folder with every segment escaped and "/" kept, for a caller that needs a real
    // URL path (the transfer client does not: it escapes itself).
    wxString GetFtpFolderEscaped() const;

    // --- Web -----------------------------------------------------------------------------
    // With the HTTP login after "://" when there is an HTTP user. Never log.
    wxString GetWebUrl() const;
    bool BuildWebUrl(wxString& out) const;
    // The same without any login: safe to log.
    wxString GetWebUrlNoLogin() const;
    bool BuildWebUrlNoLogin(wxString& out) const;

    // web URL + escaped work folder path + "/" + escaped script name.
    wxString GetPingScriptUrl() const;
    wxString GetConfigScriptUrl() const;
    wxString GetPingScriptUrlNoLogin() const;
    wxString GetConfigScriptUrlNoLogin() const;
    // web URL + escaped package folder + "/" (when not empty) + "korvane/korvane-loader-helper.php".
    wxString GetLoaderHelperUrl() const;
    wxString GetLoaderHelperUrlNoLogin() const;

    // The part of the web address between "://" and the next "/"; empty when there is no "://"
    // or nothing after it. (A login written into the address itself is dropped.)
    wxString GetWebHost() const;

    // --- State store -----------------------------------------------------------------------
    // Writes or reads the target's values at the config object's current path. Save never
    // writes the FTP password, the HTTP login (nor one written into the web address), the work
    // folder path or the script names.
    bool Save(wxConfigBase& config) const;
    bool Load(const wxConfigBase& config);

    // The identity text: remote "ftp://" user "@" host "/" folder "/" package folder;
    // local: local folder "/" package folder. Bytes as they stand, no escaping.
    std::string GetIdentityText() const;
    TargetIdentity GetIdentity() const;

    // Every value equal (the password and the web login included).
    bool SameAs(const InstallTarget& other) const;
};

// One install target shared by the many records made under it (queue entries, journal records):
// a copy shares the one object, so the password lives in one place and an item costs a pointer.
// It reads like a const InstallTarget (->, *, and wherever a const InstallTarget& is wanted); a
// default one is the empty target.
class SharedTarget {
public:
    SharedTarget() = default;
    // A shared copy of its own.
    SharedTarget(const InstallTarget& target) : target_(std::make_shared<const InstallTarget>(target)) {}

    const InstallTarget& operator*() const { return target_ ? *target_ : Empty(); }
    const InstallTarget* operator->() const { return &**this; }
    operator const InstallTarget&() const { return **this; }
    // True when both share one object (then they are the same target for sure).
    bool SharesWith(const SharedTarget& other) const { return target_ == other.target_; }

private:
    static const InstallTarget& Empty();
    std::shared_ptr<const InstallTarget> target_;
};

// Escapes each "/"-separated segment with EscapeUrlText and keeps the "/" separators.
wxString EscapeUrlPath(const wxString& path);
