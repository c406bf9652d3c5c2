#include "package/served_temp_name.h"

namespace {

const char kPrefix[] = ".kvtmp-";

} // namespace

std::string ServedTempName(const std::string& fileName, const std::string& tag)
{
    return kPrefix + tag + "-" + fileName;
}

bool IsServedTempName(const std::string& name)
{
    const std::string prefix = kPrefix;
    if (name.compare(0, prefix.size(), prefix) != 0)
        return false;
    // A tag and a name after it.
    const size_t dash = name.find('-', prefix.size());
    return dash != std::string::npos && dash > prefix.size() && dash + 1 < name.size();
}
