/*
 * Cleans, splits and compares paths as plain text, and wraps the system calls that create folders
 * and read, test or write local files. The text helpers work on copies and never look at the disk.
 * The file helpers keep no state between calls, report failure through their result, and close
 * what they opened before they return.
 */
#include "package/path_functions.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool IsBlankOrControl(wxUniChar c)
{
    // Compares the code value: tab and newline lie below 0x20, DEL is 0x7F, and everything from
    // 0x80 up is kept.
    unsigned long value = c.GetValue();
    return value == ' ' || value < 0x20 || value == 0x7F;
}

} // namespace

wxString TrimPrintable(const wxString& text)
{
    size_t begin = 0;
    size_t end = text.length();
    // For a text of blanks only, begin reaches end here, the second loop does not run and the
    // result is empty.
    while (begin < end && IsBlankOrControl(text[begin]))
        ++begin;
    while (end > begin && IsBlankOrControl(text[end - 1]))
        --end;
    return text.Mid(begin, end - begin);
}

bool IsRelativePath(const std::string& path)
{
    return path.empty() || path[0] != '/';
}

std::string ParentFolder(const std::string& path)
{
    if (path.empty())
        return std::string();
    // "a/b.txt" becomes "./a/b.txt" and gives "./a"; the prefix also gives a bare file name a
    // slash to cut at.
    std::string copy = IsRelativePath(path) ? "./" + path : path;
    for (char& c : copy)
        if (c == '\\')
            c = '/';
    size_t slash = copy.rfind('/');
    if (slash == std::string::npos)
        return std::string();
    return copy.substr(0, slash);
}

bool MakeFoldersAlongPath(const std::string& path, const std::string& base)
{
    std::string copy = path;
    for (char& c : copy)
        if (c == '\\')
            c = '/';
    // Starts past the slash that follows base. With base "/srv/app" and path "/srv/app/a/b.txt"
    // the search begins at index 9, finds the slash at 10 and makes "/srv/app/a/"; "b.txt" has no
    // slash after it and is not made.
    size_t slash = copy.find('/', base.length() + 1);
    while (slash != std::string::npos) {
        std::string folder = copy.substr(0, slash + 1);
        if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST)
            return false;
        slash = copy.find('/', slash + 1);
    }
    return true;
}

bool ReadWholeFile(const std::string& path, std::string& out)
{
    FILE* file = fopen(path.c_str(), "rb");
    if (file == nullptr)
        return false;
    out.clear();
    char block[8192];
    size_t got;
    while ((got = fread(block, 1, sizeof block, file)) > 0) {
        // Each block is searched by itself: a NUL at offset 9000 turns up in the second block, and
        // 9000 bytes are kept.
        const char* nul = static_cast<const char*>(memchr(block, '\0', got));
        if (nul != nullptr) {
            out.append(block, nul - block);
            break; // the text ends at the file's first NUL
        }
        out.append(block, got);
    }
    fclose(file);
    return true;
}

bool FileExists(const std::string& path)
{
    // O_NONBLOCK keeps the open from waiting for a writer when the name is a fifo; fstat then
    // rules it out.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat info;
    bool regular = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    close(fd);
    return regular;
}

std::string ToLowerCopy(const std::string& text)
{
    std::string result = text;
    for (char& c : result)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return result;
}

int CountChar(const std::string& text, char character)
{
    int count = 0;
    for (char c : text)
        if (c == character)
            ++count;
    return count;
}

bool EndsWithSlash(const char* text)
{
    // Has to come first: for an empty text strlen(text) - 1 would wrap around.
    if (text == nullptr || *text == '\0')
        return false;
    return text[strlen(text) - 1] == '/';
}

bool WriteLocalFile(const std::string& path, const std::string& bytes, int* error, bool* opened)
{
    auto failed = [error](int code) {
        if (error)
            *error = code;
        return false;
    };
    if (opened)
        *opened = false;
    // O_NOFOLLOW covers only the last name in the path; links among its folders are still
    // followed.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return failed(errno);
    if (opened)
        *opened = true;
    size_t written = 0;
    while (written < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // errno is saved before close can change it. A write of 0 bytes sets no errno, so EIO
            // takes its place.
            const int code = n < 0 ? errno : EIO;
            close(fd);
            return failed(code);
        }
        written += static_cast<size_t>(n);
    }
    // Some file systems report a failed write only at close, so success is not certain before
    // this.
    if (close(fd) != 0)
        return failed(errno);
    return true;
}

wxString ComparableFolder(const wxString& folder, bool keepRoot)
{
    wxString result;
    size_t start = 0;
    const size_t length = folder.length();
    // "./a//b/" splits into ".", "a", "", "b" and "", of which "a" and "b" are joined to "a/b".
    while (start <= length) {
        size_t slash = folder.find('/', start);
        if (slash == wxString::npos)
            slash = length;
        wxString segment = folder.Mid(start, slash - start);
        if (!segment.empty() && segment != wxT(".")) {
            if (!result.empty())
                result += wxT("/");
            result += segment;
        }
        start = slash + 1;
    }
    if (keepRoot && folder.StartsWith(wxT("/")))
        result = wxT("/") + result;
    return result;
}
