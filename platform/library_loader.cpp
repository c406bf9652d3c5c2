#include "platform/library_loader.h"

#include <dlfcn.h>

bool LoadPluginLibrary(const std::string& absolutePath, std::string* error)
{
    // A bare name would make dlopen search the library path instead of loading this file.
    if (absolutePath.empty() || absolutePath[0] != '/') {
        if (error != nullptr)
            *error = "not an absolute path: " + absolutePath;
        return false;
    }
    dlerror();
    void* handle = dlopen(absolutePath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        if (error != nullptr) {
            const char* reason = dlerror();
            *error = reason != nullptr ? reason : "the library could not be loaded";
        }
        return false;
    }
    // Kept loaded for the rest of the run on purpose.
    return true;
}
