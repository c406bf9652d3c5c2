/*
 * Turns raw server replies into bounded values a ServerCaps can hold, and builds script request
 * URLs. The text setters share one filter and never fail, while the two mode setters reject bad
 * input and leave the field as it was. Reset restores the defaults, and ForgetProbeAnswers builds
 * on it to keep the FTP check's findings. Nothing here locks, so callers sharing one ServerCaps
 * must serialise access.
 */
#include "transfer/server_caps.h"

#include "package/text_bytes.h"

namespace {

bool IsControl(unsigned char c)
{
    return c < 0x20 || c == 0x7F;
}

// Only `text` is folded to lower case, so `word` must be given in lower case.
bool EqualsIgnoringCase(const std::string& text, const char* word)
{
    size_t i = 0;
    for (; word[i] != '\0'; ++i) {
        if (i >= text.size())
            return false;
        char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != word[i])
            return false;
    }
    // Rejects text that goes on after the word, such as "yes\n" or "only" for "on".
    return i == text.size();
}

}  // namespace

std::string BoundedReplyText(const std::string& text, size_t width)
{
    std::string kept;
    kept.reserve(text.size() < width ? text.size() : width);
    // Unsigned, because bytes from 0x80 up could be negative as plain char and be dropped as below
    // 0x20.
    for (unsigned char c : text)
        if (!IsControl(c))
            kept.push_back(static_cast<char>(c));
    size_t begin = 0;
    while (begin < kept.size() && kept[begin] == ' ')
        ++begin;
    size_t end = kept.size();
    while (end > begin && kept[end - 1] == ' ')
        --end;
    kept = kept.substr(begin, end - begin);
    // Cutting comes last, so dropped characters and outer blanks don't use up the width; the
    // result can still end in a blank: "ab cd" at width 3 gives "ab ".
    if (kept.size() > width)
        kept.resize(width);
    return kept;
}

bool IsOctalMode(const std::string& mode)
{
    if (mode.size() != 3)
        return false;
    for (char c : mode)
        if (c < '0' || c > '7')
            return false;
    return true;
}

void ServerCaps::Reset()
{
    *this = ServerCaps();
    fileMode = "644";
    folderMode = "755";
}

void ServerCaps::SetServerSoftware(const std::string& text) { serverSoftware = BoundedReplyText(text, kServerSoftwareWidth); }
void ServerCaps::SetOsName(const std::string& text) { osName = BoundedReplyText(text, kOsNameWidth); }
void ServerCaps::SetMachine(const std::string& text) { machine = BoundedReplyText(text, kMachineWidth); }
void ServerCaps::SetUnameText(const std::string& text) { unameText = BoundedReplyText(text, kUnameWidth); }
void ServerCaps::SetPhpVersionText(const std::string& text) { phpVersionText = BoundedReplyText(text, kPhpVersionWidth); }
void ServerCaps::SetExtensionDir(const std::string& text) { extensionDir = BoundedReplyText(text, kExtensionDirWidth); }

void ServerCaps::ForgetProbeAnswers()
{
    // Copied before Reset wipes the fields; a new FTP check field must be added to the list below
    // or it is lost here.
    ServerCaps kept = *this;
    Reset();
    foldersCreated = kept.foldersCreated;
    uploadWorks = kept.uploadWorks;
    folderRemoveWorks = kept.folderRemoveWorks;
    deleteWorks = kept.deleteWorks;
    overwriteWorks = kept.overwriteWorks;
    chmodQuotePath = kept.chmodQuotePath;
    chmodQuoteDecided = kept.chmodQuoteDecided;
    chmodWorks = kept.chmodWorks;
}

bool ServerCaps::SetFileMode(const std::string& mode)
{
    // Empty needs its own test, since IsOctalMode("") is false.
    if (!mode.empty() && !IsOctalMode(mode))
        return false;
    fileMode = mode;
    return true;
}

bool ServerCaps::SetFolderMode(const std::string& mode)
{
    if (!mode.empty() && !IsOctalMode(mode))
        return false;
    folderMode = mode;
    return true;
}

bool IsTrueWord(const std::string& reply)
{
    return reply == "1" || EqualsIgnoringCase(reply, "yes") || EqualsIgnoringCase(reply, "on") ||
           EqualsIgnoringCase(reply, "true");
}

bool IsTrueWord(const wxString& reply)
{
    return IsTrueWord(WxToBytes(reply));
}

wxString MakeCommandUrl(const wxString& scriptUrl, const wxString& command,
                        const std::vector<std::pair<wxString, wxString>>& parameters)
{
    // The query is opened here, so scriptUrl must not have one already; "s.php", "x" and a=1 give
    // "s.php?cmd=x&a=1".
    wxString url = scriptUrl + wxT("?cmd=") + command;
    for (const auto& parameter : parameters)
        url += wxT("&") + parameter.first + wxT("=") + parameter.second;
    return url;
}
