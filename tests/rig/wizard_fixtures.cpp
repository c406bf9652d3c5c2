/*
 * Builds installer packages in memory, writes them to disk, and seeds or reads the store that a
 * wizard run uses. A test takes a builder, may change its fields, and hands it to
 * WriteInstallation and to the store helpers, which derive the store key from the builder's fields
 * on each call. Those helpers first point this process's environment at the run's folders, and
 * that setting stays in force afterwards. MakePng stands apart and encodes an image with zlib
 * alone.
 */
#include "tests/rig/wizard_fixtures.h"

#include <cstdlib>
#include <zlib.h>
#include <gtest/gtest.h>

#include "package/install_state_store.h"
#include "package/text_bytes.h"
#include "tests/rig/wizard_session.h"

namespace rig {

namespace {

// The fields are read at the time of the call, so changing one of them between seeding and reading
// gives a different key. The numeric id goes in as decimal text: 42 becomes "42".
StatePackageKey KeyOf(const packer::PackageBuilder& builder)
{
    StatePackageKey key;
    key.packageId = std::to_string(builder.fields.packageId);
    key.packageName = builder.fields.packageName;
    key.toolVersion = builder.fields.toolVersion;
    key.productVersion = builder.fields.productVersion;
    return key;
}

// The store of this process reads the run's file.
void UseStoreOf(const WizardSession& run)
{
    // These are the same two locations that WizardSession::Start passes to the launcher, which is
    // what makes the test and the driver share one store. The final 1 overwrites values left by an
    // earlier session.
    setenv("DRIVER_CONFIG_HOME", run.ConfigHome().c_str(), 1);
    setenv("DRIVER_MACHINE_CONFIG", (run.Dir() + "/machine").c_str(), 1);
}

} // namespace

void AddUtilityScripts(packer::PackageBuilder& builder)
{
    builder.fields.pingScript = packer::PackagedScript{"ping.php", "<?php echo 'OK';"};
    builder.fields.configScript = packer::PackagedScript{"config.php", "<?php echo 'OK';"};
    builder.fields.loaderControllerScript = packer::PackagedScript{"loader.php", "<?php echo 'OK';"};
}

packer::PackageBuilder LocalPackage(const std::string& name)
{
    packer::PackageBuilder builder;
    AddUtilityScripts(builder);
    builder.fields.packageName = name;
    builder.fields.launchPage = "";
    builder.fields.defaultFolderName = "app";
    builder.fields.offerLocalOrRemote = true;
    builder.AddPayloadFile("app/index.php", "<?php echo 'hello';\n");
    builder.AddPayloadFile("app/lib/util.php", std::string(5000, 'u'));
    builder.AddPayloadFile("app/README", "read me\n");
    return builder;
}

std::string WriteInstallation(const WizardSession& run, const packer::PackageBuilder& builder,
                              const std::string& fileName)
{
    const std::string path = run.Dir() + "/" + fileName;
    std::string why;
    // ASSERT_TRUE needs a void function, so a failed write marks the test as failed and the path
    // is still returned.
    EXPECT_TRUE(builder.Write(path, &why)) << why;
    return path;
}

void RememberLocalInstall(const WizardSession& run, const packer::PackageBuilder& builder, const std::string& folder,
                          const std::string& packageFolder, const std::array<bool, 4>& stages)
{
    UseStoreOf(run);
    CInstallStateStore store(KeyOf(builder));
    InstallTarget target;
    target.remote = false;
    target.localDir = BytesToWx(folder);
    target.packageFolder = BytesToWx(packageFolder);
    // The second step flag has no counterpart in stages and is stored as false: {true, true,
    // false, false} becomes {true, false, true, false, false}. RememberedInstalls picks indices 0,
    // 2, 3 and 4 back out, so the two must change together.
    StepFlagArray flags = {stages[0], false, stages[1], stages[2], stages[3]};
    EXPECT_TRUE(store.SaveTarget(target, flags, true));
}

// Lists names without reading their entries, so a name whose entry cannot be read still appears
// here although RememberedInstalls drops it.
std::vector<std::string> RememberedGroups(const WizardSession& run, const packer::PackageBuilder& builder)
{
    UseStoreOf(run);
    CInstallStateStore store(KeyOf(builder));
    std::vector<wxString> names;
    store.ListTargets(names);
    std::vector<std::string> groups;
    for (const wxString& name : names)
        groups.push_back(WxToBytes(name));
    return groups;
}

std::vector<Remembered> RememberedInstalls(const WizardSession& run, const packer::PackageBuilder& builder)
{
    UseStoreOf(run);
    CInstallStateStore store(KeyOf(builder));
    std::vector<wxString> names;
    store.ListTargets(names);
    std::vector<Remembered> installs;
    for (const wxString& name : names) {
        InstallTarget target;
        StepFlagArray flags{};
        // An entry that fails either read is left out without failing the test, so a test that
        // expects it should check the size of the result.
        if (!store.ReadTarget(name, target) || !store.ReadStepFlags(name, flags))
            continue;
        installs.push_back(Remembered{target.remote, WxToBytes(target.localDir), WxToBytes(target.packageFolder),
                                      {flags[0], flags[2], flags[3], flags[4]}});
    }
    return installs;
}

namespace {

void PutWord(std::string& out, uint32_t value)
{
    // PNG stores its numbers most significant byte first: 258 is appended as 00 00 01 02.
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

void PutChunk(std::string& png, const char* type, const std::string& data)
{
    PutWord(png, static_cast<uint32_t>(data.size()));
    // The checksum covers the type and the data but not the length, so those two are joined first.
    // Exactly four characters of the type are read. With empty data the chunk is 12 bytes: length,
    // type and checksum.
    const std::string body = std::string(type, 4) + data;
    png += body;
    PutWord(png, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
}

} // namespace

std::string MakePng(int width, int height, unsigned char red, unsigned char green, unsigned char blue)
{
    // Each row is one filter byte and three bytes per pixel, so a 10 by 4 image takes 4 * 31 = 124
    // bytes before compression.
    std::string rows;
    for (int y = 0; y < height; ++y) {
        rows.push_back('\0');  // no filter
        for (int x = 0; x < width; ++x) {
            // The frame is two pixels wide and has half of each colour value, rounded down (255
            // gives 127). An image of four pixels or fewer in either direction is all frame.
            const bool border = x < 2 || y < 2 || x >= width - 2 || y >= height - 2;
            rows.push_back(static_cast<char>(border ? red / 2 : red));
            rows.push_back(static_cast<char>(border ? green / 2 : green));
            rows.push_back(static_cast<char>(border ? blue / 2 : blue));
        }
    }
    // compressBound gives the worst-case size for the buffer. compress then replaces packedSize
    // with the length really used, and the resize cuts off the tail so that it does not end up in
    // the IDAT chunk.
    uLongf packedSize = compressBound(rows.size());
    std::string packed(packedSize, '\0');
    compress(reinterpret_cast<Bytef*>(&packed[0]), &packedSize, reinterpret_cast<const Bytef*>(rows.data()),
             rows.size());
    packed.resize(packedSize);
    std::string header;
    PutWord(header, static_cast<uint32_t>(width));
    PutWord(header, static_cast<uint32_t>(height));
    // The explicit length is needed because the literal holds zero bytes; without it the string
    // would end after two bytes.
    header += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB
    std::string png = "\x89PNG\r\n\x1a\n";
    PutChunk(png, "IHDR", header);
    PutChunk(png, "IDAT", packed);
    PutChunk(png, "IEND", std::string());
    return png;
}

} // namespace rig
