/*
 * Joins an FTP server, a web server and the loader service into one rig, and builds the package
 * and the settings for a run against them. The web server serves the FTP server's root, so a
 * script uploaded by FTP can be requested over HTTP.
 */
#include "tests/rig/product_rig.h"

#include <sys/stat.h>

#include "tests/rig/process.h"
#include "tools/packer/sample_package.h"

namespace rig {

packer::PackageBuilder ProductPackage(bool needsLoader)
{
    packer::PackageBuilder builder = packer::SamplePackage();
    // The rig's own scripts replace those of the sample, so that once uploaded they give the
    // answers set with PhpFixture::SetReply and log their queries.
    builder.fields.pingScript = packer::PackagedScript{"ping.php", RigScript("ping.php")};
    builder.fields.configScript = packer::PackagedScript{"config.php", RigScript("config.php")};
    builder.fields.encodedTestScript = packer::PackagedScript{"encoded.php", RigScript("encoded_test.php")};
    builder.fields.loaderControllerScript =
        packer::PackagedScript{"loader-controller.php", "<?php // the loader controller of the sample\n"};
    builder.fields.hasEncodedFiles = needsLoader;
    return builder;
}

std::map<std::string, std::string> TreeOnDisk(const std::string& root)
{
    std::map<std::string, std::string> tree;
    // Folders and empty files both map to an empty string; the trailing "/" in the key tells them
    // apart.
    for (const std::string& path : ListTree(root))
        tree[path] = path.back() == '/' ? std::string() : ReadFile(root + "/" + path);
    return tree;
}

std::map<std::string, std::string> PayloadTree(const packer::PackageBuilder& builder)
{
    const std::string dir = MakeTempDir("payload");
    const bool zip = builder.payloadFormat == packer::PayloadFormat::Zip;
    const std::string archive = dir + (zip ? "/payload.zip" : "/payload.tar.gz");
    WriteFile(archive, builder.BuildPayload());
    const std::string out = dir + "/out";
    ::mkdir(out.c_str(), 0700);
    // Python's command-line modules unpack the payload, so the expected tree does not depend on
    // the project's own unpacking code.
    RunCommand({"/usr/bin/python3", "-m", zip ? "zipfile" : "tarfile", "-e", archive, out}, 30000);
    std::map<std::string, std::string> tree;
    // Reading from the top folder down keeps its name out of the keys.
    const std::string top = out + "/" + builder.fields.defaultFolderName;
    tree = TreeOnDisk(top);
    RemoveTree(dir);
    return tree;
}

// php takes its root from ftp, so ftp must be declared before it in the class.
ProductRig::ProductRig() : php(ftp.Root())
{
    loaders.SetArchive(LoaderPackage());
}

ProductRig::~ProductRig() { Stop(); }

bool ProductRig::Start()
{
    // Nothing is started on this port; it serves as a fallback address that does not answer.
    deadPort_ = FreePort();
    return ftp.Start() && php.Start() && loaders.Start();
}

void ProductRig::Stop()
{
    loaders.Stop();
    php.Stop();
    ftp.Stop();
}

std::vector<std::string> ProductRig::DriverEnvironment() const
{
    // Call this after Start, when the ports are known.
    return {"DRIVER_LOADER_SERVICE_URL=" + loaders.Address(),
            "DRIVER_LOADER_SERVICE_FALLBACK_URL=http://127.0.0.1:" + std::to_string(deadPort_)};
}

std::string ProductRig::PresetText() const
{
    return "ftp-host 127.0.0.1\nftp-user " + ftp.options.user + "\nftp-dir \nhttp-url " + WebAddress() + "\n";
}

} // namespace rig
