/*
 * Finds the three sections of the installation executable through its trailer, inflates the item
 * file section to disk beside the driver, and works out where the driver lives. ReadTrailer turns
 * the trailer into offsets and lengths, and UnpackItemFile takes one such pair and streams the
 * bytes through a size-capped sink. The output path comes from DriverFolder, which depends on the
 * process-wide path held by GetBasePath, so that path has to be set before unpacking.
 */
#include "package/installation_file.h"

#include "package/byte_stream.h"
#include "package/path_functions.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

const char* const kItemFileName = "korvane_installer_packager_unpack_tmp";

namespace {

const off_t kTrailerSize = 16;

uint32_t LittleEndianWord(const unsigned char* bytes)
{
    // Each byte is widened before the shift, because a plain int would overflow when a high byte
    // moves up 24 bits. The bytes 10 01 00 00 (hex) give 0x110, which is 272.
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

std::string CurrentFolder()
{
    char buffer[4096];
    if (getcwd(buffer, sizeof buffer) == nullptr)
        return ".";
    return buffer;
}

// Joins folder and relative path and drops "." segments and empty segments.
std::string JoinClean(const std::string& folder, const std::string& relative)
{
    std::string joined = folder + "/" + relative;
    std::string result;
    size_t start = 0;
    // Running up to and including the size handles the last segment: "/srv/app" joined with
    // "./bin//drv" gives "/srv/app/bin/drv". Segments of ".." are kept as they are.
    while (start <= joined.size()) {
        size_t slash = joined.find('/', start);
        if (slash == std::string::npos)
            slash = joined.size();
        std::string segment = joined.substr(start, slash - start);
        if (!segment.empty() && segment != ".")
            result += "/" + segment;
        start = slash + 1;
    }
    return result.empty() ? "/" : result;
}

bool IsExecutableFile(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

} // namespace

CInstallationFile::CInstallationFile(const std::string& installationPath) : path(installationPath) {}

bool CInstallationFile::ReadTrailer()
{
    // Cleared first, so that each failed return below leaves all six at 0.
    offsetA = lengthA = offsetB = lengthB = offsetC = lengthC = 0;
    FILE* file = fopen(path.c_str(), "rb");
    if (file == nullptr)
        return false;
    unsigned char trailer[kTrailerSize];
    bool read = fseeko(file, 0, SEEK_END) == 0;
    off_t size = read ? ftello(file) : -1;
    read = read && size >= kTrailerSize && fseeko(file, size - kTrailerSize, SEEK_SET) == 0 &&
           fread(trailer, 1, sizeof trailer, file) == sizeof trailer;
    fclose(file);
    if (!read)
        return false;

    uint32_t words[4];
    for (int i = 0; i < 4; ++i) {
        words[i] = LittleEndianWord(trailer + 4 * i);
        if (words[i] >= 0x80000000u)
            return false;
    }
    off_t t0 = words[0], t1 = words[1], t2 = words[2], t3 = words[3];
    // T0 is checked against the file size but places no section. With a size of 1016 and words 0,
    // 100, 400 and 900, A is 300 bytes at 100, B is 500 bytes at 400 and C is 100 bytes at 900, as
    // the 16 trailer bytes are not counted.
    if (t0 > size || t1 > t2 || t2 > t3 || t3 > size - kTrailerSize)
        return false;

    offsetA = t1;
    lengthA = t2 - t1;
    offsetB = t2;
    lengthB = t3 - t2;
    offsetC = t3;
    lengthC = size - t3 - kTrailerSize;
    return true;
}

void CInstallationFile::ClearPayloadSection()
{
    offsetB = 0;
    lengthB = 0;
}

namespace {

// Blob offsets in an item file are signed 32-bit numbers, so a larger item file cannot be a sound
// one: a section that inflates past that is a zlib bomb and must not fill the disk.
constexpr unsigned long long kLargestItemFile = 0x7FFFFFFFull;

class CappedByteSink : public ByteSink {
public:
    CappedByteSink(ByteSink& inner, unsigned long long cap) : inner_(inner), left_(cap) {}
    bool Write(const void* data, size_t count) override
    {
        // The whole block is refused before a byte of it is written, which also keeps the
        // subtraction below from wrapping. With a cap of 10, writes of 6 and 4 pass, but 6 and
        // then 5 fail at the second.
        if (count > left_) {
            exceeded_ = true;
            return false;
        }
        left_ -= count;
        return inner_.Write(data, count);
    }
    bool Exceeded() const { return exceeded_; }

private:
    ByteSink& inner_;
    unsigned long long left_;
    bool exceeded_ = false;
};

} // namespace

bool UnpackItemFile(std::string& itemFilePath, const std::string& installationPath, off_t offset,
                    off_t length, std::string* error, bool* damaged)
{
    return UnpackItemFile(itemFilePath, installationPath, offset, length, error, kLargestItemFile, damaged);
}

bool UnpackItemFile(std::string& itemFilePath, const std::string& installationPath, off_t offset,
                    off_t length, std::string* error, unsigned long long largestItemFile, bool* damaged)
{
    if (damaged != nullptr)
        *damaged = false;
    auto fail = [error](const std::string& text) {
        if (error != nullptr)
            *error = text;
        return false;
    };
    auto damage = [&fail, damaged](const std::string& text) {
        if (damaged != nullptr)
            *damaged = true;
        return fail(text);
    };
    FILE* installation = fopen(installationPath.c_str(), "rb");
    if (installation == nullptr)
        return fail("the installation file cannot be opened: " + std::string(strerror(errno)));

    itemFilePath = DriverFolder() + "/" + kItemFileName;
    // The seek comes before the item file is opened, so a bad offset leaves the item file of an
    // earlier run untouched.
    if (offset < 0 || fseeko(installation, offset, SEEK_SET) != 0) {
        fclose(installation);
        return damage("the item file section cannot be reached in the installation file");
    }

    // Replace the item file of an earlier run, but never follow a link planted in its place.
    FILE* item = nullptr;
    int fd = open(itemFilePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    // Kept at once, because the close calls further down may change errno before the message is
    // built.
    int openError = errno;
    if (fd >= 0) {
        item = fdopen(fd, "wb");
        if (item == nullptr) {
            openError = errno;
            close(fd);
        }
    }
    FileByteSink sink(item);
    if (!sink.IsOpen()) {
        fclose(installation);
        return fail("the item file " + itemFilePath + " cannot be written: " + strerror(openError));
    }

    LimitedFileSource source(installation, length < 0 ? 0 : length);
    std::string pumpError;
    CappedByteSink capped(sink, largestItemFile);
    bool inflated = InflatePump(source, capped, &pumpError);
    bool readFailed = source.Failed();
    fclose(installation);
    bool written = sink.Close();

    // The order of these tests decides the reason reported. Passing the cap or failing to write
    // can also stop the inflation, so both are looked at before the stream is blamed; otherwise a
    // full disk could count as damage to the installation file.
    if (capped.Exceeded()) {
        unlink(itemFilePath.c_str());
        return damage("the item file section inflates to more than an item file can hold");
    }
    if (!written)
        return fail("the item file " + itemFilePath + " cannot be written");
    if (readFailed)
        return damage("the installation file cannot be read");
    if (!inflated)
        return damage("the item file section is damaged: " + pumpError);
    return true;
}

std::string& GetBasePath()
{
    static std::string basePath;
    return basePath;
}

std::string AbsoluteProgramPath(const std::string& argv0)
{
    if (argv0.empty())
        return argv0;
    if (argv0[0] == '/')
        return argv0;
    if (argv0.find('/') == std::string::npos) {
        const char* searchPath = getenv("PATH");
        std::string folders = searchPath != nullptr ? searchPath : "";
        size_t start = 0;
        // An empty PATH entry stands for the current folder. With PATH "/usr/bin::/opt", current
        // folder "/home/work" and "drv" missing from /usr/bin, "./drv" is tried next and comes
        // back as "/home/work/drv". A name found nowhere is also taken from the current folder.
        while (start <= folders.size()) {
            size_t colon = folders.find(':', start);
            if (colon == std::string::npos)
                colon = folders.size();
            std::string folder = folders.substr(start, colon - start);
            if (folder.empty())
                folder = ".";
            std::string candidate = folder + "/" + argv0;
            if (IsExecutableFile(candidate))
                return folder[0] == '/' ? JoinClean(folder, argv0) : JoinClean(CurrentFolder() + "/" + folder, argv0);
            start = colon + 1;
        }
    }
    return JoinClean(CurrentFolder(), argv0);
}

std::string DriverFolder()
{
    std::string folder = ParentFolder(AbsoluteProgramPath(GetBasePath()));
    // An empty parent means the current folder while no base path is set, and the root folder
    // otherwise.
    return folder.empty() ? (GetBasePath().empty() ? "." : "/") : folder;
}
