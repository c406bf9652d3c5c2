#pragma once
// Stand-in for LoadLibraryA: loads a shared library into the process so that its own
// initialisation runs. Nothing in it is called and it is never unloaded.
#include <string>

// dlopen(RTLD_NOW) of an absolute path. False with the loader's reason in *error for a relative
// path or a library that does not load; never fatal.
bool LoadPluginLibrary(const std::string& absolutePath, std::string* error = nullptr);
