#pragma once
// What the installer knows about the target server: the FTP check's findings and the
// web-server probe's answers from the utility scripts, plus the one form of a script request.
//
// Replies come from a server we do not control, so every text field is filled through its
// setter: the value is cut to the field's width and loses control characters (CR, LF, tab, NUL
// and the rest), because these texts end up in messages, the log, request URLs and paths.
#include <string>
#include <utility>
#include <vector>
#include <wx/string.h>

struct ServerCaps {
    // Widths of the text fields (characters kept).
    static constexpr size_t kServerSoftwareWidth = 99;
    static constexpr size_t kOsNameWidth = 9;
    static constexpr size_t kMachineWidth = 9;
    static constexpr size_t kUnameWidth = 1023;
    static constexpr size_t kPhpVersionWidth = 255;
    static constexpr size_t kExtensionDirWidth = 255;

    // FTP test (FTP check).
    bool foldersCreated = false;
    bool uploadWorks = false;
    bool folderRemoveWorks = false;
    bool deleteWorks = false;
    bool overwriteWorks = false;
    bool chmodQuotePath = false;
    bool chmodQuoteDecided = false;
    // Web-server probe.
    bool threadSafe = false;
    bool cgi = false;
    bool debug = false;
    bool safeMode = false;
    bool loadersPresent = false;
    bool loadersLoaded = false;
    bool gzipWorks = false;
    bool unzipWorks = false;
    bool dlWorks = false;
    bool extensionDirExists = false;
    bool urlOpenWorks = false;
    bool canWrite = false;
    bool canAppend = false;
    bool chmodWorks = false;  // SITE chmod 777 on the tmp folder worked (FTP check)
    bool dbgExtension = false;
    bool ixedExtension = false;

    // Text fields: read freely, write through the setters below.
    std::string serverSoftware;
    std::string osName;
    std::string machine;
    std::string unameText;
    std::string phpVersionText;
    std::string extensionDir;
    std::string fileMode = "644";   // three octal digits, or empty when the probe could not tell
    std::string folderMode = "755";

    int loaderMajor = 0;
    int loaderMinor = 0;
    int phpMajor = 0;
    int phpMinor = 0;
    int phpRelease = 0;

    // Every bool false, every int 0, every text empty, then fileMode "644" and folderMode "755".
    void Reset();
    // Reset, except the FTP check's findings (the FTP-test fields and chmodWorks).
    void ForgetProbeAnswers();

    void SetServerSoftware(const std::string& text);
    void SetOsName(const std::string& text);
    void SetMachine(const std::string& text);
    void SetUnameText(const std::string& text);
    void SetPhpVersionText(const std::string& text);
    void SetExtensionDir(const std::string& text);
    // The mode goes into SITE CHMOD commands: accepted only as three octal digits (or empty, which
    // means unknown). False, and the field unchanged, for anything else.
    bool SetFileMode(const std::string& mode);
    bool SetFolderMode(const std::string& mode);
};

// `text` with leading and trailing blanks removed, every control character (below 0x20, and 0x7F)
// dropped, and cut to at most `width` bytes. Bytes from 0x80 up are kept as they are.
std::string BoundedReplyText(const std::string& text, size_t width);

// True for three octal digits ("644").
bool IsOctalMode(const std::string& mode);

// True when the reply is exactly "1", or "yes", "on" or "true" in any letter case; nothing else
// (not "1\n", not " yes", not "y").
bool IsTrueWord(const std::string& reply);
bool IsTrueWord(const wxString& reply);

// scriptUrl + "?cmd=" + command, then "&" + name + "=" + value for each parameter in order.
// Parameter values are put in as given: callers escape them (EscapeUrlText) where they need to.
wxString MakeCommandUrl(const wxString& scriptUrl, const wxString& command,
                        const std::vector<std::pair<wxString, wxString>>& parameters = {});
