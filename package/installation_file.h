#pragma once
// The installation executable: three sections located by a 16-byte trailer at its end,
// and the process-wide driver path from which the driver folder is derived.
//
// Trailer (little-endian 32-bit words at size-16): T0, T1, T2, T3.
//   section A = [T1, T2)  one zlib stream: the package item file
//   section B = [T2, T3)  the payload archive
//   section C = [T3, size-16)  the localized content files (tar.gz)
#include <string>
#include <sys/types.h>

class CInstallationFile {
public:
    explicit CInstallationFile(const std::string& path);

    // Fills the offsets and lengths. False for a file that cannot be opened, is shorter than the
    // trailer, has a word of 2^31 or more, or whose sections are not T1 <= T2 <= T3 <= size-16
    // or T0 <= size; the offsets and lengths are then all 0.
    bool ReadTrailer();
    // Leaves the payload archive readers without an archive.
    void ClearPayloadSection();

    std::string path; // exactly as given on the command line
    off_t offsetA = 0;
    off_t lengthA = 0;
    off_t offsetB = 0;
    off_t lengthB = 0;
    off_t offsetC = 0;
    off_t lengthC = 0;
};

// The name of the unpacked item file in the driver folder.
extern const char* const kItemFileName;

// Inflates `length` bytes of the installation executable from `offset` into the item file in the
// driver folder, whose path goes to itemFilePath. False, with a reason in *error, when the
// executable cannot be opened (itemFilePath then unchanged), the item file cannot be written, or
// the section is not one complete zlib stream (the file then holds what was inflated before).
// A section that inflates past what an item file can address (its blob offsets are signed 32-bit
// numbers) is refused and the partial file removed, so a hostile installer cannot fill the disk.
// *damaged (when given) tells the failures that lie in the installation file itself (a section
// that cannot be reached, read or inflated whole, or inflates too far) from those of this machine
// (the executable or the item file cannot be opened or written).
bool UnpackItemFile(std::string& itemFilePath, const std::string& installationPath, off_t offset,
                    off_t length, std::string* error = nullptr, bool* damaged = nullptr);
// The same with another ceiling, for tests.
bool UnpackItemFile(std::string& itemFilePath, const std::string& installationPath, off_t offset,
                    off_t length, std::string* error, unsigned long long largestItemFile,
                    bool* damaged = nullptr);

// The process-wide driver path (start-up stores argv[0] here, made absolute).
std::string& GetBasePath();

// argv[0] as an absolute path: a name without "/" is looked up on PATH like the shell did,
// a relative path is taken from the current folder; "./" segments are dropped.
std::string AbsoluteProgramPath(const std::string& argv0);

// The folder holding the driver (no trailing "/"); the item file, the log, catalogs, plug-ins
// and localized files all live below it.
std::string DriverFolder();
