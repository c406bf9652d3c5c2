#pragma once
// The loader download service for one test: tests/rig/php/loader_service/service.php under a
// `php -S` of its own on 127.0.0.1 and a free port, serving a loader package the test built, with
// faults the test chooses (see the script's header for the record format and the modes).
//
//   rig::LoaderService service;
//   service.SetArchive(rig::LoaderPackage());
//   ASSERT_TRUE(service.Start());
//   setenv("DRIVER_LOADER_SERVICE_URL", service.Address().c_str(), 1);
#include <set>
#include <string>
#include <vector>

#include "tests/rig/process.h"

namespace rig {

struct LoaderServiceControl {
    int testStatus = 200;
    std::string testBody = "OK";
    std::string info = "record";  // record, unavailable, short, nosize, nodigest
    std::string dl = "archive";   // archive, tampered, longer, cut, slow
    int delayMs = 100;            // slow: between 4 KB pieces
};

class LoaderService {
public:
    LoaderService();
    ~LoaderService();
    LoaderService(const LoaderService&) = delete;
    LoaderService& operator=(const LoaderService&) = delete;

    bool Start();
    void Stop();
    int Port() const { return port_; }
    // "http://127.0.0.1:<port>": the value of the driver's service address setting.
    std::string Address() const;

    void SetArchive(const std::string& bytes);
    // Read again by the script on every request.
    void SetControl(const LoaderServiceControl& control);
    // One entry per request: "<cmd>\t<raw query>".
    std::vector<std::string> Requests() const;
    // The "cmd" of every request, in order.
    std::vector<std::string> Commands() const;

private:
    bool Launch();

    ChildProcess process_;
    std::string dir_;
    std::string state_;
    std::string outputPath_;
    int port_ = 0;
    bool started_ = false;
};

// What the loaders of a package do once they are on the server.
enum class LoaderKind {
    Working,         // the encoded test script answers "success"
    WithoutLibrary,  // the library is missing: the test script answers without "success"
    TestCutsOff,     // the test script's answer breaks off (the request fails)
};

// A loader package as the service serves it (gzip-compressed tar): "korvane/" with the loader
// library, an encoded test script that answers "?cmd=version" with "success" only when the
// library lies whole beside it, the helper page, and a file in a nested folder that has no entry
// of its own.
std::string LoaderPackage(LoaderKind kind = LoaderKind::Working);
// The files and folders it puts below the package folder ("korvane/", "korvane/...").
std::set<std::string> LoaderPackageTree(LoaderKind kind = LoaderKind::Working);
// A package that tries to write outside the loader folder: "../" and absolute names, a file
// beside the loader folder, a link.
std::string HostileLoaderPackage();

}  // namespace rig
