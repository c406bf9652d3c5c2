// MD5 (RFC 1321), lower-case hexadecimal, for the packaged digests.
#pragma once

#include <string>

namespace packer {

std::string Md5Hex(const std::string& bytes);

}  // namespace packer
