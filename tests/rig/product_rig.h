#pragma once
// The whole product's world on loopback, as the demo and the road tests run the real driver in it:
// an FTP server (pyftpdlib), a web server (`php -S`) that serves the FTP root and runs the tests'
// utility scripts, and the loader download service with a working loader package; and the
// package of a small PHP application that carries those utility scripts.
//
//   rig::ProductRig world;
//   ASSERT_TRUE(world.Start());
//   session.AddEnvironment(...world.DriverEnvironment());
//   // FTP 127.0.0.1:world.ftp.Port(), user world.ftp.options.user; web world.WebAddress()
#include <map>
#include <string>
#include <vector>

#include "tests/rig/ftp_fixture.h"
#include "tests/rig/loader_service.h"
#include "tests/rig/php_fixture.h"
#include "tools/packer/package_builder.h"

namespace rig {

// The sample application (packer::SamplePackage) with the ping, configuration and encoded test
// scripts of tests/rig/php and a loader controller script; with needsLoader its files count as
// encoded, so a remote install checks, fetches and tests the loader.
packer::PackageBuilder ProductPackage(bool needsLoader = false);

// The payload's files and folders below its top folder, by relative path (folders end with "/"),
// with their bytes, as Python's zipfile or tarfile unpacks them.
std::map<std::string, std::string> PayloadTree(const packer::PackageBuilder& builder);
// The same for a folder on disk (links are not followed).
std::map<std::string, std::string> TreeOnDisk(const std::string& root);

class ProductRig {
public:
    ProductRig();
    ~ProductRig();
    ProductRig(const ProductRig&) = delete;
    ProductRig& operator=(const ProductRig&) = delete;

    // Starts the three servers (bounded); false when one did not come up.
    bool Start();
    void Stop();

    // The driver's settings for this world: the loader service and a fallback that answers
    // nothing.
    std::vector<std::string> DriverEnvironment() const;
    // "http://127.0.0.1:<port>/": the web address of the FTP root.
    std::string WebAddress() const { return php.Url(); }
    // A preset file's text that fills the FTP host, user and folder and the web address.
    std::string PresetText() const;

    FtpFixture ftp;
    PhpFixture php;
    LoaderService loaders;

private:
    int deadPort_ = 0;
};

} // namespace rig
