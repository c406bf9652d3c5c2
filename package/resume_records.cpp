/*
 * Writes the list of transferred items to a small text file, one per package and target, and reads
 * it back in a later run. The constructor builds the file's path from a digest of the package key
 * and the target's identity; without a usable path, Save, Remove and Load all return false. Format
 * and Load are two halves of one layout: magic line, package, target, payload, record count,
 * records, end line, and a change to one needs the same change in the other. Load believes nothing
 * it reads: it checks the file's owner and mode, then each head line, then each record.
 */
#include "package/resume_records.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "package/installer_log.h"
#include "package/path_functions.h"
#include "package/safe_name.h"
#include "package/text_bytes.h"
#include "platform/registry_store.h"

namespace {

// Load compares the whole first line with this text, so changing it makes files saved earlier
// unusable. A change of the layout therefore needs a new text here.
const char kMagic[] = "korvane-resume-records 1";
const char kEnd[] = "end";

// maxLength is only an upper bound: a caller that needs an exact length, as the constructor does,
// has to test the size itself.
bool IsHexText(const std::string& text, size_t maxLength)
{
    if (text.empty() || text.size() > maxLength)
        return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

void LogLine(InstallerLog* log, const std::string& text)
{
    if (log)
        log->WriteLine(text + "\n");
}

// The next "\n"-ended line from `at` (without its "\n"); false when there is none.
bool NextLine(const std::string& bytes, size_t& at, std::string& line)
{
    // Text after the last "\n" does not count as a line, so a file cut off in the middle of one
    // fails here. `at` and `line` are changed only on success.
    const size_t end = bytes.find('\n', at);
    if (end == std::string::npos)
        return false;
    line.assign(bytes, at, end - at);
    at = end + 1;
    return true;
}

// A decimal number from 0 to INT64_MAX (no sign, no blanks, no overflow).
bool ParseCount(const std::string& text, int64_t& value)
{
    if (text.empty() || text.size() > 19)
        return false;
    value = 0;
    for (char c : text) {
        // The bound is tested before multiplying, so the sum cannot overflow. With value
        // 922337203685477580, the digit 7 still passes and gives INT64_MAX, while 8 lowers the
        // bound to 922337203685477579 and is refused.
        if (c < '0' || c > '9' || value > (INT64_MAX - (c - '0')) / 10)
            return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

// "word value" with exactly that word.
bool ParseField(const std::string& line, const char* word, std::string& value)
{
    // The blank belongs to the prefix, so a longer word that merely starts with `word` does not
    // match.
    const std::string prefix = std::string(word) + " ";
    if (line.compare(0, prefix.size(), prefix) != 0)
        return false;
    value = line.substr(prefix.size());
    return true;
}

// The blank-separated fields of a record's head line: exactly `count` non-empty numbers.
bool ParseNumbers(const std::string& line, int64_t* out, size_t count)
{
    size_t at = 0;
    for (size_t i = 0; i < count; ++i) {
        // The last number runs to the end of the line. A seventh field would leave a blank inside
        // it, which ParseCount refuses; doubled blanks give an empty field and fail too.
        const size_t end = i + 1 < count ? line.find(' ', at) : line.size();
        if (end == std::string::npos || !ParseCount(line.substr(at, end - at), out[i]))
            return false;
        at = end + 1;
    }
    return true;
}

// A new private file beside `path` (0600, created here, never through a link); -1 when none.
int CreateTemporary(const std::string& path, std::string& temporary)
{
    static unsigned counter = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        struct timespec now {};
        clock_gettime(CLOCK_REALTIME, &now);
        char suffix[64];
        snprintf(suffix, sizeof suffix, ".%ld-%ld-%u.tmp", static_cast<long>(getpid()), static_cast<long>(now.tv_nsec),
                 ++counter);
        temporary = path + suffix;
        const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        // Only a taken name is worth another try, with the next counter value; any other error is
        // returned at once as -1 with errno still set.
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

// What is wrong with one record's fields ("" when nothing).
std::string RecordFault(const ResumeRecord& record)
{
    std::string why;
    if (record.type < 1 || record.type > kResumeScaffoldLocal)
        return "unknown type";
    if (record.kind != 0 && record.kind != 1)
        return "unknown kind";
    if (!IsSafeRelativeName(record.name, &why))
        return why;
    const bool folder = record.name.back() == '/';
    // The trailing "/" and the kind must agree: "www/" with kind 1 is refused, and so is "www"
    // with kind 0.
    if (folder != (record.kind == 0))
        return folder ? "a file named like a folder" : "a folder named like a file";
    if (folder && (record.size != 0 || !record.done))
        return "a folder with a size or unfinished";
    return std::string();
}

} // namespace

ResumeRecords::ResumeRecords(const wxString& packageKey, const TargetIdentity& identity, const std::string& folder)
    : packageDigest_(Md5HexLower(WxToBytes(packageKey))), identity_(WxToBytes(identity)),
      folder_(folder.empty() ? DefaultFolder() : folder)
{
    // The identity becomes part of a file name: only the 32 hexadecimal digits it must be.
    if (!folder_.empty() && identity_.size() == 32 && IsHexText(identity_, 32))
        path_ = folder_ + "/resume-" + packageDigest_ + "-" + identity_;
}

// The folder that holds the user's registry file. The result is empty, which leaves the object
// without a path, when that file has no "/" or lies directly in the root.
std::string ResumeRecords::DefaultFolder()
{
    const std::string file = GetRegistryFiles().userFile;
    const size_t slash = file.rfind('/');
    return slash == std::string::npos || slash == 0 ? std::string() : file.substr(0, slash);
}

std::string ResumeRecords::Format(const std::string& payloadKey, const std::vector<ResumeRecord>& records,
                                  size_t* kept) const
{
    std::string head = std::string(kMagic) + "\npackage " + packageDigest_ + "\ntarget " + identity_ + "\npayload " +
                       payloadKey + "\n";
    std::string body;
    size_t count = 0;
    // Room for the head, the count line and the end line, whatever the count.
    const size_t room = kMaxFileBytes - head.size() - 64;
    for (const ResumeRecord& record : records) {
        if (record.name.size() > kMaxNameBytes)
            continue;  // no such path can be made or sent
        // The name's byte length stands in the head line, so Load takes the name by length instead
        // of searching for its end. A finished 5-byte file "a.txt" with modified 0 becomes "1 1 1
        // 5 0 5", then "a.txt" on the next line, given type 1.
        const std::string line = std::to_string(record.type) + " " + std::to_string(record.kind) + " " +
                                 (record.done ? "1" : "0") + " " + std::to_string(record.size) + " " +
                                 std::to_string(record.modified) + " " + std::to_string(record.name.size()) + "\n" +
                                 record.name + "\n";
        // Stops at the first record that does not fit, even if a later, shorter one would; `kept`
        // tells Save how many were written.
        if (body.size() + line.size() > room)
            break;
        body += line;
        ++count;
    }
    if (kept)
        *kept = count;
    return head + "records " + std::to_string(count) + "\n" + body + kEnd + "\n";
}

bool ResumeRecords::Save(const std::string& payloadKey, const std::vector<ResumeRecord>& records, InstallerLog* log)
{
    // The key is written into a head line, so it must be hexadecimal: a line break in it would
    // shift every line that follows.
    if (path_.empty() || !IsHexText(payloadKey, 64))
        return false;
    // An empty list is stored as no file at all, so records of an earlier run do not outlive it.
    if (records.empty())
        return Remove();
    size_t kept = 0;
    const std::string bytes = Format(payloadKey, records, &kept);
    if (kept < records.size())
        LogLine(log, "Only " + std::to_string(kept) + " of " + std::to_string(records.size()) +
                         " transferred items could be remembered for a later run.");
    if (!MakePrivateFoldersFor(path_))
        return false;
    std::string temporary;
    const int fd = CreateTemporary(path_, temporary);
    if (fd < 0) {
        LogLine(log, "Unable to remember the transferred items for a later run: " + PrintableName(path_));
        return false;
    }
    // The data is flushed to disk before the rename gives it the real name. Until then the
    // previous file stays untouched, and a failure at any step leaves it as it was.
    bool ok = WriteAllBytes(fd, bytes) && fsync(fd) == 0;
    if (close(fd) != 0)
        ok = false;
    // rename replaces whatever has the name (a link included) and never follows it.
    if (!ok || rename(temporary.c_str(), path_.c_str()) != 0) {
        unlink(temporary.c_str());
        LogLine(log, "Unable to remember the transferred items for a later run: " + PrintableName(path_));
        return false;
    }
    return true;
}

bool ResumeRecords::Remove()
{
    if (path_.empty())
        return false;
    // A file that is already gone counts as removed.
    return unlink(path_.c_str()) == 0 || errno == ENOENT;
}

// Appends to `records` only after the whole file has passed; every refusal leaves the caller's
// list as it was. A missing file is the normal first run and returns false without a log line.
bool ResumeRecords::Load(const std::string& payloadKey, std::vector<ResumeRecord>& records, InstallerLog* log) const
{
    if (path_.empty())
        return false;
    const std::string shown = PrintableName(path_);
    auto refuse = [&](const std::string& why) {
        LogLine(log, "The remembered transferred items in " + shown + " are not used: " + why + ".");
        return false;
    };
    // O_NONBLOCK: a fifo planted in the name never blocks the run; it is refused below.
    const int fd = open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return errno == ENOENT ? false : refuse(errno == ELOOP ? "it is a link" : "it cannot be read");
    struct stat info {};
    std::string bytes;
    std::string fault;
    // The checks use the open descriptor, not the path, so they describe the very file that is
    // read below. Any permission for group or others is refused: 0640 & 0077 leaves 0040.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
        fault = "it is not a regular file";
    else if (info.st_uid != geteuid() || (info.st_mode & 0077) != 0)
        fault = "it is not a private file of this user";
    else if (static_cast<uint64_t>(info.st_size) > kMaxFileBytes)
        fault = "it is too large";
    if (fault.empty()) {
        char buffer[65536];
        for (;;) {
            const ssize_t got = read(fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0) {
                fault = "it cannot be read";
                break;
            }
            if (got == 0)
                break;
            bytes.append(buffer, static_cast<size_t>(got));
            // Checked again while reading, because the file may grow after fstat took its size.
            if (bytes.size() > kMaxFileBytes) {
                fault = "it is too large";
                break;
            }
        }
    }
    close(fd);
    if (!fault.empty())
        return refuse(fault);

    size_t at = 0;
    std::string line, value;
    if (!NextLine(bytes, at, line) || line != kMagic)
        return refuse("it is not a file of remembered items");
    if (!NextLine(bytes, at, line) || !ParseField(line, "package", value) || value != packageDigest_)
        return refuse("it belongs to another package");
    if (!NextLine(bytes, at, line) || !ParseField(line, "target", value) || value != identity_)
        return refuse("it belongs to another target");
    if (!NextLine(bytes, at, line) || !ParseField(line, "payload", value) || value != payloadKey)
        return refuse("it belongs to another build of the package");
    int64_t count = 0;
    if (!NextLine(bytes, at, line) || !ParseField(line, "records", value) || !ParseCount(value, count))
        return refuse("it is damaged");
    // Every record takes at least 14 bytes: a count beyond that is damage, not a reason to reserve.
    if (static_cast<uint64_t>(count) > (bytes.size() - at) / 14)
        return refuse("it is damaged");

    std::vector<ResumeRecord> read;
    read.reserve(static_cast<size_t>(count));
    size_t skipped = 0;
    for (int64_t i = 0; i < count; ++i) {
        int64_t fields[6] = {0, 0, 0, 0, 0, 0};  // type, kind, done, size, modified, name length
        // The order of these tests matters: the length is capped first, then compared with the
        // bytes left including the closing "\n", and only then is that byte looked at.
        if (!NextLine(bytes, at, line) || !ParseNumbers(line, fields, 6) || fields[5] > int64_t(kMaxNameBytes) ||
            fields[2] > 1 || static_cast<uint64_t>(fields[5]) + 1 > bytes.size() - at ||
            bytes[at + static_cast<size_t>(fields[5])] != '\n')
            return refuse("it is damaged");
        ResumeRecord record;
        // Large numbers are cut to 9 before the narrowing to int. Otherwise a kind of 4294967296
        // could turn into 0 and pass as a folder.
        record.type = static_cast<int>(fields[0] > 9 ? 9 : fields[0]);
        record.kind = static_cast<int>(fields[1] > 9 ? 9 : fields[1]);
        record.done = fields[2] == 1;
        record.size = fields[3];
        record.modified = fields[4];
        record.name.assign(bytes, at, static_cast<size_t>(fields[5]));
        at += static_cast<size_t>(fields[5]) + 1;
        const std::string why = RecordFault(record);
        // A record with unacceptable fields is dropped alone, since its length was sound and the
        // next one can still be found. Broken structure, by contrast, refuses the whole file.
        if (!why.empty()) {
            LogLine(log, "A remembered item is passed over: " + PrintableName(record.name) + ": " + why);
            ++skipped;
            continue;
        }
        read.push_back(std::move(record));
    }
    // The end line must be the last thing in the file, so both a shortened file and one with extra
    // bytes are refused.
    if (!NextLine(bytes, at, line) || line != kEnd || at != bytes.size())
        return refuse("it is damaged");
    records.insert(records.end(), read.begin(), read.end());
    return true;
}
