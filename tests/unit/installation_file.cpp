// The installation executable's trailer, the item file unpacking and the inflate pump.
#include "package/byte_stream.h"
#include "package/installation_file.h"
#include "package/path_functions.h"
#include "tests/rig/process.h"
#include "tools/packer/installation_writer.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace {

// Returns the bytes as one complete zlib stream at level 9. The buffer starts at compressBound,
// the largest size such a stream can need, so compress2 has room for any input; size goes in as
// the capacity and comes back as the length written.
std::string Compress(const std::string& bytes)
{
    uLongf size = compressBound(bytes.size());
    std::string out(size, '\0');
    EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(&out[0]), &size, reinterpret_cast<const Bytef*>(bytes.data()),
                        bytes.size(), 9),
              Z_OK);
    // Without this cut the unused zero bytes of the buffer would follow the stream, and a section
    // built from it would be longer than the stream it holds.
    out.resize(size);
    return out;
}

// Bytes that compress poorly, so that the item file spans many input blocks.
std::string NoisyBytes(size_t size, uint32_t seed)
{
    std::string out(size, '\0');
    uint32_t x = seed;
    for (size_t i = 0; i < size; ++i) {
        // One step of a linear congruential generator; uint32_t makes the overflow a defined wrap
        // modulo 2^32, so a seed gives the same bytes on each run. Its low bits repeat quickly,
        // hence the shift by 16 below. Seed 7 steps to 3429651764, whose upper half is 52332;
        // modulo 40 that is 12, and 12 + 32 is a comma.
        x = x * 1103515245u + 12345u;
        out[i] = static_cast<char>((x >> 16) % 40 + ' ');
    }
    return out;
}

// The offset must lie within the file, since substr throws beyond its end, while a length that
// runs past the end is clipped without notice. Callers therefore assert ReadTrailer first and
// compare the result with the full expected bytes, so a clipped section still fails.
std::string Section(const std::string& file, off_t offset, off_t length)
{
    return file.substr(static_cast<size_t>(offset), static_cast<size_t>(length));
}

// Gives each test its own folder and points the process-wide base path into it. The item file is
// unpacked beside the program named by the base path, so itemFile_ is where UnpackItemFile must
// write. No file called "driver" is created; the path alone decides the folder.
class InstallationFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder_ = rig::MakeTempDir("installation");
        // GetBasePath returns a reference to shared state, so the old value has to be copied
        // before the next line overwrites it.
        savedBase_ = GetBasePath();
        GetBasePath() = folder_ + "/driver";
        itemFile_ = folder_ + "/korvane_installer_packager_unpack_tmp";
    }
    void TearDown() override
    {
        GetBasePath() = savedBase_;
        rig::RemoveTree(folder_);
    }

    // Returns the path even when writing failed: gtest's ASSERT macros need a void function, so a
    // failure is recorded here and the test runs on. A second call with the same name replaces the
    // file the first one made.
    std::string WriteInstallation(const packer::InstallationWriter& writer, const std::string& name = "setup.bin")
    {
        std::string path = folder_ + "/" + name;
        std::string error;
        EXPECT_TRUE(writer.Write(path, &error)) << error;
        return path;
    }

    std::string folder_;
    std::string savedBase_;
    std::string itemFile_;
};

} // namespace

TEST_F(InstallationFileTest, ReadsTheSectionsAndUnpacksTheItemFileByteForByte)
{
    const std::string item = NoisyBytes(50000, 7);
    packer::InstallationWriter writer;
    writer.SetPseudoRandomStub(3000);
    writer.SetItemFile(item);
    writer.SetPayload("PK payload bytes");
    writer.SetLocaleArchive("locale archive bytes");
    std::string path = WriteInstallation(writer);
    std::string bytes = rig::ReadFile(path);

    CInstallationFile installation(path);
    ASSERT_TRUE(installation.ReadTrailer());
    EXPECT_EQ(installation.path, path);
    // Section A starts right behind the stub, so the stub's 3000 bytes are its offset. The
    // sections are then compared as they are stored; that A also inflates to the item is checked
    // further down.
    EXPECT_EQ(installation.offsetA, 3000);
    EXPECT_EQ(Section(bytes, installation.offsetA, installation.lengthA), writer.SectionA());
    EXPECT_EQ(Section(bytes, installation.offsetB, installation.lengthB), "PK payload bytes");
    EXPECT_EQ(Section(bytes, installation.offsetC, installation.lengthC), "locale archive bytes");

    // An item file left by an earlier, longer run is replaced, not overlaid.
    rig::WriteFile(itemFile_, std::string(80000, 'x'));
    std::string itemPath;
    std::string error;
    // itemPath is an out parameter and receives the path of the unpacked file. The item has 50000
    // bytes, so a write over the 80000 old ones without truncation would leave 30000 'x' at the
    // end and fail the comparison below.
    ASSERT_TRUE(UnpackItemFile(itemPath, path, installation.offsetA, installation.lengthA, &error)) << error;
    EXPECT_EQ(itemPath, itemFile_);
    EXPECT_EQ(rig::ReadFile(itemFile_), item);

    // Clearing the payload zeroes both its offset and its length and leaves section C as it was
    // read, here 20 bytes long.
    installation.ClearPayloadSection();
    EXPECT_EQ(installation.offsetB, 0);
    EXPECT_EQ(installation.lengthB, 0);
    EXPECT_EQ(installation.lengthC, static_cast<off_t>(strlen("locale archive bytes")));
}

// Damages one trailer word or the file length at a time. As the cases show, section A runs from T1
// to T2, B from T2 to T3 and C from T3 to the 16-byte trailer at the end, while T0 may be at most
// the file size. Equal neighbours mean an empty section and are accepted; a step backwards is
// refused.
TEST_F(InstallationFileTest, RejectsCorruptTrailers)
{
    packer::InstallationWriter base;
    base.SetPseudoRandomStub(100);
    base.SetItemFile("item");
    base.SetPayload("payload");
    base.SetLocaleArchive("locale");
    const packer::InstallationLayout layout = base.Layout();
    const uint32_t size = static_cast<uint32_t>(layout.size);

    // Most rows sit on either side of a limit: T3 at size-16 is accepted and at size-15 refused.
    // Values from 2^31 up are there because they turn negative in a signed 32-bit integer and
    // would then pass a plain "not beyond the size" check.
    struct Case {
        const char* what;
        int word;           // -1: no override
        uint32_t value;
        // 15 is one byte less than the trailer needs, so no complete trailer can be read from such
        // a file.
        size_t truncateTo;  // 0: whole file
        bool valid;
    } cases[] = {
        {"sound file", -1, 0, 0, true},
        {"T0 equal to the size", 0, size, 0, true},
        {"T0 beyond the size", 0, size + 1, 0, false},
        {"T0 of 2^31", 0, 0x80000000u, 0, false},
        {"T1 of 2^32-1", 1, 0xFFFFFFFFu, 0, false},
        {"T2 of 2^31", 2, 0x80000000u, 0, false},
        {"T3 of 2^31+5", 3, 0x80000005u, 0, false},
        {"T1 after T2 (negative section A)", 1, layout.t2 + 1, 0, false},
        {"T1 equal to T2 (empty section A)", 1, layout.t2, 0, true},
        {"T2 after T3", 2, layout.t3 + 1, 0, false},
        {"T3 at size-16 (empty section C)", 3, size - 16, 0, true},
        {"T3 inside the trailer", 3, size - 15, 0, false},
        {"T3 equal to the size", 3, size, 0, false},
        {"file of 15 bytes", -1, 0, 15, false},
        {"file of 1 byte", -1, 0, 1, false},
    };
    for (const Case& c : cases) {
        // A fresh copy for each case, so that an override from one row does not carry over into
        // the next.
        packer::InstallationWriter writer = base;
        if (c.word >= 0)
            writer.OverrideTrailerWord(c.word, c.value);
        if (c.truncateTo != 0)
            writer.SetTruncateTo(c.truncateTo);
        std::string path = WriteInstallation(writer, "case.bin");
        CInstallationFile installation(path);
        EXPECT_EQ(installation.ReadTrailer(), c.valid) << c.what;
        if (!c.valid) {
            // The OR is zero just when all six values are zero, so a refused trailer must not
            // leave any half-read offset or length behind.
            EXPECT_EQ(installation.offsetA | installation.lengthA | installation.offsetB | installation.lengthB |
                          installation.offsetC | installation.lengthC,
                      0)
                << c.what;
        } else {
            EXPECT_GE(installation.lengthA, 0) << c.what;
            EXPECT_GE(installation.lengthB, 0) << c.what;
            EXPECT_GE(installation.lengthC, 0) << c.what;
            // Section C may end exactly where the trailer begins but not reach into it. The
            // accepted rows do not truncate, so size is the real length of their file.
            EXPECT_LE(installation.offsetC + installation.lengthC, static_cast<off_t>(size) - 16) << c.what;
        }
    }

    rig::WriteFile(folder_ + "/empty.bin", "");
    EXPECT_FALSE(CInstallationFile(folder_ + "/empty.bin").ReadTrailer());
    EXPECT_FALSE(CInstallationFile(folder_ + "/missing.bin").ReadTrailer());
    // A folder is a case of its own: on Linux it can be opened for reading, and the failure comes
    // later, when its bytes are asked for.
    EXPECT_FALSE(CInstallationFile(folder_).ReadTrailer());
}

TEST_F(InstallationFileTest, IgnoresBytesAfterTheEndOfTheZlibStream)
{
    const std::string item = NoisyBytes(9000, 3);
    packer::InstallationWriter writer;
    writer.SetPseudoRandomStub(64);
    // The section is handed over ready-made, as a complete stream, 700 filler bytes and another
    // complete stream. A reader that started again after the first stream's end would append
    // "second stream" to the item file and fail the comparison.
    writer.SetRawSectionA(Compress(item) + std::string(700, 'J') + Compress("second stream"));
    writer.SetPayload("payload");
    std::string path = WriteInstallation(writer);

    CInstallationFile installation(path);
    ASSERT_TRUE(installation.ReadTrailer());
    std::string itemPath;
    std::string error;
    EXPECT_TRUE(UnpackItemFile(itemPath, path, installation.offsetA, installation.lengthA, &error)) << error;
    EXPECT_EQ(rig::ReadFile(itemFile_), item);
}

TEST_F(InstallationFileTest, RefusesASectionThatInflatesPastTheCeiling)
{
    // A zlib bomb: 4 MB of zeros compress to a few KB. With a 1 MB ceiling it is refused and the
    // partial item file is gone; the same section unpacks under the real ceiling.
    const std::string zeros(4 * 1024 * 1024, '\0');
    packer::InstallationWriter writer;
    writer.SetPseudoRandomStub(64);
    writer.SetRawSectionA(Compress(zeros));
    writer.SetPayload("payload");
    std::string path = WriteInstallation(writer);
    CInstallationFile installation(path);
    ASSERT_TRUE(installation.ReadTrailer());
    // Shows that the stored section is far below the ceiling, so what gets refused is the inflated
    // size and not the length of the input.
    ASSERT_LT(installation.lengthA, 64 * 1024);

    std::string itemPath;
    std::string error;
    bool damaged = false;
    // The ceiling is 1048576 bytes and the section inflates to 4194304, so the limit is met
    // midway, with output already produced. damaged starts as false, so the true expected below
    // must come from this call.
    EXPECT_FALSE(
        UnpackItemFile(itemPath, path, installation.offsetA, installation.lengthA, &error, 1024 * 1024, &damaged));
    EXPECT_NE(error.find("more than an item file can hold"), std::string::npos) << error;
    EXPECT_TRUE(damaged);
    EXPECT_FALSE(FileExists(itemFile_));

    EXPECT_TRUE(UnpackItemFile(itemPath, path, installation.offsetA, installation.lengthA, &error)) << error;
    EXPECT_EQ(rig::ReadFile(itemFile_).size(), zeros.size());
}

TEST_F(InstallationFileTest, ReportsASectionThatDoesNotInflateCompletely)
{
    const std::string item = NoisyBytes(20000, 5);
    const std::string compressed = Compress(item);
    struct Case {
        const char* what;
        std::string sectionA;
        // False for the section damaged in the middle: bytes 100 to 299 become 0xff, and inflate
        // may decode some of them into wrong output before it notices. In the other rows the input
        // is correct up to the fault or yields nothing.
        bool prefixOnly; // what was inflated is a prefix of the item file
    } cases[] = {
        {"not zlib at all", std::string("this is no zlib stream, only text that goes on for a while"), true},
        {"stream cut in half", compressed.substr(0, compressed.size() / 2), true},
        {"stream without its checksum", compressed.substr(0, compressed.size() - 4), true},
        {"empty section", std::string(), true},
        {"damaged in the middle", compressed.substr(0, 100) + std::string(200, '\xff') + compressed.substr(300),
         false},
    };
    for (const Case& c : cases) {
        packer::InstallationWriter writer;
        writer.SetPseudoRandomStub(32);
        writer.SetRawSectionA(c.sectionA);
        // A zlib stream ends in a four-byte checksum. With those bytes cut off, a reader that
        // ignored the section's length would take the first four payload bytes, "the ", in their
        // place.
        writer.SetPayload("the payload follows section A directly");
        std::string path = WriteInstallation(writer);
        CInstallationFile installation(path);
        ASSERT_TRUE(installation.ReadTrailer()) << c.what;

        std::string itemPath;
        std::string error;
        bool damaged = false;
        EXPECT_FALSE(UnpackItemFile(itemPath, path, installation.offsetA, installation.lengthA, &error, &damaged))
            << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
        EXPECT_TRUE(damaged) << c.what;  // the installer's own fault
        // The path is set although unpacking failed, because the installation file itself could be
        // opened; compare the unopened file at the end of ReportsAnItemFileThatCannotBeWritten.
        EXPECT_EQ(itemPath, itemFile_) << c.what;
        // Whatever was inflated before the fault is a prefix of the item file, never payload bytes.
        std::string unpacked = rig::ReadFile(itemFile_);
        if (c.prefixOnly) {
            // compare clips its range to the item's end, so output longer than the item also
            // counts as different: 20004 unpacked bytes against 20000 give a nonzero result.
            EXPECT_EQ(item.compare(0, unpacked.size(), unpacked), 0) << c.what;
        }
    }
}

TEST_F(InstallationFileTest, ReportsAnItemFileThatCannotBeWritten)
{
    packer::InstallationWriter writer;
    writer.SetItemFile("item bytes");
    std::string path = WriteInstallation(writer);
    CInstallationFile installation(path);
    ASSERT_TRUE(installation.ReadTrailer());

    // The driver folder is gone.
    GetBasePath() = folder_ + "/missing/driver";
    std::string itemPath;
    std::string error;
    // Starts as true, the opposite of the tests above, so that the false expected below proves the
    // call sets the flag in both directions.
    bool damaged = true;
    EXPECT_FALSE(UnpackItemFile(itemPath, path, installation.offsetA, installation.lengthA, &error, &damaged));
    EXPECT_NE(error.find("cannot be written"), std::string::npos) << error;
    EXPECT_FALSE(damaged) << "this machine's fault, not the installer's";

    // A link planted where the item file goes is not followed.
    GetBasePath() = folder_ + "/driver";
    std::string victim = folder_ + "/victim";
    rig::WriteFile(victim, "untouched");
    // This works because the failed attempt above left nothing at itemFile_; symlink does not
    // replace an existing file.
    ASSERT_EQ(symlink(victim.c_str(), itemFile_.c_str()), 0);
    EXPECT_FALSE(UnpackItemFile(itemPath, path, installation.offsetA, installation.lengthA, &error));
    EXPECT_EQ(rig::ReadFile(victim), "untouched");

    // An installation file that cannot be opened leaves the out parameter alone.
    itemPath = "unchanged";
    EXPECT_FALSE(UnpackItemFile(itemPath, folder_ + "/nothing.bin", 0, 10, &error));
    EXPECT_EQ(itemPath, "unchanged");
}

TEST(LimitedFileSource, NeverReadsBeyondItsLimit)
{
    std::string folder = rig::MakeTempDir("limited");
    rig::WriteFile(folder + "/data", "0123456789");
    FILE* file = fopen((folder + "/data").c_str(), "rb");
    ASSERT_NE(file, nullptr);
    fseek(file, 2, SEEK_SET);
    // The source counts from the file's current position, so a limit of 5 at offset 2 covers
    // "23456". count carries the space available in and the bytes delivered out, and a count of 0
    // means the end.
    LimitedFileSource source(file, 5);
    char buffer[100];
    size_t count = 3;
    source.Read(buffer, count);
    EXPECT_EQ(std::string(buffer, count), "234");
    count = sizeof buffer;
    source.Read(buffer, count);
    EXPECT_EQ(std::string(buffer, count), "56");
    count = sizeof buffer;
    source.Read(buffer, count);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(source.Delivered(), 5);

    // The file still has "789" unread at this point, so the empty result comes from the negative
    // limit and not from the end of the file.
    LimitedFileSource negative(file, -4);
    count = sizeof buffer;
    negative.Read(buffer, count);
    EXPECT_EQ(count, 0u);
    fclose(file);
    rig::RemoveTree(folder);
}

namespace {

// Hands out its bytes in pieces of a fixed size.
class ChunkedSource : public ByteSource {
public:
    ChunkedSource(std::string bytes, size_t chunk) : bytes_(std::move(bytes)), chunk_(chunk) {}
    void Read(void* buffer, size_t& count) override
    {
        // position_ never passes the size, so the subtraction cannot wrap. Once everything is
        // handed out it gives 0, which the reader takes as the end; a chunk of 0 would look the
        // same.
        count = std::min({count, chunk_, bytes_.size() - position_});
        memcpy(buffer, bytes_.data() + position_, count);
        position_ += count;
    }
    size_t Position() const { return position_; }

private:
    std::string bytes_;
    size_t chunk_;
    size_t position_ = 0;
};

class CollectingSink : public ByteSink {
public:
    explicit CollectingSink(size_t failAfter = SIZE_MAX) : failAfter_(failAfter) {}
    bool Write(const void* data, size_t count) override
    {
        // A piece is taken whole or refused whole, so bytes never grows beyond failAfter_. With
        // the default of SIZE_MAX the sink accepts everything the tests send.
        if (bytes.size() + count > failAfter_)
            return false;
        bytes.append(static_cast<const char*>(data), count);
        return true;
    }
    std::string bytes;

private:
    size_t failAfter_;
};

} // namespace

TEST(InflatePump, InflatesWhateverTheSourcesPieceSize)
{
    // A highly compressible text: each input block inflates to many output blocks.
    std::string item(1 << 20, 'z');
    for (size_t i = 0; i < item.size(); i += 1000)
        item[i] = static_cast<char>('a' + i % 26);
    const std::string compressed = Compress(item);
    // With pieces of one byte even the two-byte zlib header is split over two reads, so the pump
    // must keep its state between them.
    for (size_t chunk : {size_t(1), size_t(7), size_t(256), size_t(100000)}) {
        ChunkedSource source(compressed + "trailing", chunk);
        CollectingSink sink;
        std::string error;
        EXPECT_TRUE(InflatePump(source, sink, &error)) << "chunk " << chunk << ": " << error;
        EXPECT_EQ(sink.bytes, item) << "chunk " << chunk;
        // The 8 is the length of "trailing": the pump drains its source to the end even after the
        // stream is complete.
        EXPECT_EQ(source.Position(), compressed.size() + 8) << "the rest is read and ignored";
    }
}

TEST(InflatePump, EndsOnBadDataAndOnAFailingSink)
{
    // Megabytes of garbage end promptly with an error.
    ChunkedSource garbage(std::string(4 << 20, '\x5a'), 256);
    CollectingSink sink;
    std::string error;
    // The first two bytes already rule the data out: a zlib header read as a 16-bit number must be
    // a multiple of 31, and 0x5a5a is 23130, which leaves 4.
    EXPECT_FALSE(InflatePump(garbage, sink, &error));
    EXPECT_FALSE(error.empty());

    ChunkedSource good(Compress(NoisyBytes(100000, 9)), 256);
    CollectingSink full(5000);
    EXPECT_FALSE(InflatePump(good, full, &error));
    // error still held the message about the garbage, so looking for "written" shows that the
    // failing sink put its own message there.
    EXPECT_NE(error.find("written"), std::string::npos) << error;
}

TEST(DriverFolder, ComesFromTheProgramPathMadeAbsolute)
{
    std::string saved = GetBasePath();
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    std::string here = cwd;

    EXPECT_EQ(AbsoluteProgramPath("/opt/app/driver"), "/opt/app/driver");
    EXPECT_EQ(AbsoluteProgramPath("sub/driver"), here + "/sub/driver");
    EXPECT_EQ(AbsoluteProgramPath("./sub/./driver"), here + "/sub/driver");

    // A bare name is found on PATH, like the shell found it.
    std::string folder = rig::MakeTempDir("onpath");
    rig::WriteFile(folder + "/some-driver-name", "#!/bin/sh\n");
    chmod((folder + "/some-driver-name").c_str(), 0755);
    // Copied into a string because a later setenv may invalidate the pointer that getenv returned.
    std::string savedPath = getenv("PATH") != nullptr ? getenv("PATH") : "";
    setenv("PATH", ("/nonexistent:" + folder).c_str(), 1);
    EXPECT_EQ(AbsoluteProgramPath("some-driver-name"), folder + "/some-driver-name");
    // A name that PATH does not yield falls back to the working directory, without any check that
    // the file exists.
    EXPECT_EQ(AbsoluteProgramPath("not-on-path"), here + "/not-on-path");
    setenv("PATH", savedPath.c_str(), 1);

    GetBasePath() = "/opt/app/driver";
    EXPECT_EQ(DriverFolder(), "/opt/app");
    // Without a slash there is no folder to cut off, so the working directory stands in for it.
    GetBasePath() = "driver";
    EXPECT_EQ(DriverFolder(), here);
    GetBasePath() = saved;
    rig::RemoveTree(folder);
}
