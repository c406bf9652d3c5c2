#include "package/served_temp_name.h"

#include <atomic>
#include <chrono>
#include <unistd.h>

namespace {

const std::string kPrefix = ".wendrel-";
const std::string kNew = "new-";
const std::string kOld = "old-";
constexpr size_t kLongestName = 255;

void SplitLast(const std::string& path, std::string& folder, std::string& name)
{
    const size_t slash = path.rfind('/');
    folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    name = slash == std::string::npos ? path : path.substr(slash + 1);
}

// At least `width` digits, so that the parts of a tag cannot run into each other.
std::string Base36(unsigned long long value, size_t width)
{
    std::string text;
    do {
        text.insert(text.begin(), "0123456789abcdefghijklmnopqrstuvwxyz"[value % 36]);
        value /= 36;
    } while (value || text.size() < width);
    return text;
}

// The segment after the prefix and role: true with the tag and the original name.
bool ParseRole(const std::string& path, const std::string& role, std::string& folder, std::string& name)
{
    std::string segment;
    SplitLast(path, folder, segment);
    const size_t head = kPrefix.size() + role.size();
    if (segment.compare(0, head, kPrefix + role) != 0)
        return false;
    size_t end = head;
    while (end < segment.size() &&
           ((segment[end] >= '0' && segment[end] <= '9') || (segment[end] >= 'a' && segment[end] <= 'z')))
        ++end;
    if (end == head || end >= segment.size())
        return false;
    if (segment[end] == '-') {
        name = segment.substr(end + 1);
        return !name.empty();
    }
    name.clear();  // the long-name form: only the extension is left
    return segment[end] == '.';
}

} // namespace

std::string ServedTempName(const std::string& path, const std::string& tag)
{
    std::string folder, name;
    SplitLast(path, folder, name);
    std::string made = kPrefix + kNew + tag + "-" + name;
    if (made.size() > kLongestName) {
        const size_t dot = name.rfind('.');
        const std::string extension =
            dot == std::string::npos || name.size() - dot > 32 ? std::string() : name.substr(dot);
        made = kPrefix + kNew + tag + extension;
    }
    return folder + made;
}

std::string ServedKeptName(const std::string& path, const std::string& tag)
{
    std::string folder, name;
    SplitLast(path, folder, name);
    const std::string made = kPrefix + kOld + tag + "-" + name;
    return made.size() > kLongestName ? std::string() : folder + made;
}

bool IsServedTempName(const std::string& path)
{
    std::string folder, name;
    return ParseRole(path, kNew, folder, name) || ParseRole(path, kOld, folder, name);
}

bool KeptOriginalName(const std::string& path, std::string& original)
{
    std::string folder, name;
    if (!ParseRole(path, kOld, folder, name) || name.empty())
        return false;
    original = folder + name;
    return true;
}

std::string ServedTag()
{
    static std::atomic<unsigned long long> counter{0};
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const unsigned long long millis =
        static_cast<unsigned long long>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
    // Fixed widths for the process and the time, the counter last.
    return Base36(static_cast<unsigned long long>(getpid()) % 60466176, 5) + Base36(millis % 1679616, 4) +
           Base36(counter.fetch_add(1), 1);
}
