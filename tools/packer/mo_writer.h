// Writer of GNU gettext .mo catalogs (little-endian, originals sorted).
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace packer {

class MoWriter {
public:
    void Add(const std::string& original, const std::string& translation);
    // Adds the "" entry with a UTF-8 Content-Type header.
    void AddStandardHeader();
    std::string Build() const;

private:
    std::vector<std::pair<std::string, std::string>> pairs_;
};

std::string BuildMoCatalog(const std::vector<std::pair<std::string, std::string>>& pairs);

}  // namespace packer
