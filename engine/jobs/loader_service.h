#pragma once
// The loader download service: where it is (two settings, a primary and a fallback address,
// http or https; certificates are checked as for every https request), the URLs of its
// controller script, the name of the server's temporary download file, and the information
// record that announces a loader package.
//
// Information record ("?cmd=info"): exactly 300 bytes,
//     <size in bytes> ":" <SHA-256 of the package, 64 hex digits> ":" <padding>
// The size and the digest are what the driver checks a download against before any byte of it is
// unpacked or uploaded; the padding (blanks) is ignored. A reply of another length means that the
// service has no loader for the server's platform.
#include <cstdint>
#include <string>
#include <vector>
#include <wx/string.h>

struct ServerCaps;

// Settings (environment) and their built-in values.
extern const char* const kLoaderServiceVariable;          // DRIVER_LOADER_SERVICE_URL
extern const char* const kLoaderServiceFallbackVariable;  // DRIVER_LOADER_SERVICE_FALLBACK_URL

// The largest loader package the driver takes (bytes).
constexpr std::int64_t kLoaderPackageCap = 64LL * 1024 * 1024;

struct LoaderServiceAddress {
    wxString scheme;     // "http" or "https"
    wxString authority;  // host, or host ":" port
    bool valid = false;

    // scheme "://" authority, the controller script's folder.
    wxString Base() const { return scheme + wxT("://") + authority; }
    // Base + "/loader-controller-3.php?cmd=" + command (+ "&" + query when not empty).
    wxString ControllerUrl(const wxString& command, const wxString& query = wxString()) const;
    // The server's temporary download file for this host: the authority with every character but
    // letters, digits, "." and "-" made "_", and ".tmp" (one safe name, free of the ":" that
    // separates "delete-files" names).
    wxString ServerTempFileName() const;
};

// "https://host[:port]" with an optional final "/": anything else (another scheme, a path, a
// login, characters a host name cannot hold) is not valid.
LoaderServiceAddress ParseLoaderServiceAddress(const wxString& setting);
// The primary, then the fallback address, as the settings give them.
std::vector<LoaderServiceAddress> LoaderServiceAddresses();

// The loader folder on the target: the package folder, "/" when that is not empty, "korvane".
wxString LoaderFolderPath(const wxString& packageFolder);

// "uname=..&php=..&ts=0|1&gzip=1&attempt=n", the server's texts escaped as query values.
wxString LoaderQuery(const ServerCaps& caps, int attempt);

struct LoaderInfo {
    std::int64_t size = 0;
    std::string sha256;  // lower case
};

enum class LoaderInfoStatus {
    Ok,
    Unavailable,  // not a 300-byte record: no loader for this platform
    NoSize,       // no "<size>:" at its start, or a size of 0 or beyond the cap
    NoDigest,     // no SHA-256 after the size
};

LoaderInfoStatus ParseLoaderInfo(const std::string& reply, LoaderInfo& info);
