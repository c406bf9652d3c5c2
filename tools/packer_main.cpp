// Command-line front end of the fixture packer.
//   packer sample <out-path>   writes the installation executable of a small PHP application
#include <cstdio>
#include <string>

#include "tools/packer/sample_package.h"

namespace {

void Usage() {
    std::fprintf(stderr,
                 "usage: packer sample <out-path>\n"
                 "  sample  write the installation executable of a small PHP application\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 || std::string(argv[1]) != "sample") {
        Usage();
        return 2;
    }
    std::string error;
    if (!packer::SamplePackage().Write(argv[2], &error)) {
        std::fprintf(stderr, "packer: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
