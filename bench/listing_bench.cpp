// Lines per second of the FTP listing parser on a 100,000-line listing that mixes every format a
// server may send (UNIX files, folders and links with a time or a year, NetWare, MS-DOS, EPLF, VMS,
// headers), read through the wxString door the browser and the FTP check use, and through the
// byte door; and on a 100,000-line UNIX-only listing (the one format every other parser reads).
// `--listing-out=PATH` and `--unix-listing-out=PATH` also write those listings, so that another
// parser can be timed on the same text (bench/listing_bench.sh does that).
//
//   cmake --build <build folder> --target listing_bench && <build folder>/bench/listing_bench
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "package/text_bytes.h"
#include "transfer/ftp_listing_parser.h"

namespace {

constexpr int kLines = 100000;

// Every line a UNIX one (files, folders and links) when unixOnly, else every format in turn.
std::string MakeListing(bool unixOnly)
{
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::string out = "total 100000\r\n";
    char line[256];
    for (int i = 1; i < kLines; ++i) {
        const char* month = kMonths[i % 12];
        switch (unixOnly ? i % 6 : i % 10) {
        case 0:
        case 1:
        case 2:
            snprintf(line, sizeof line, "-rw-r--r--   1 www-data www-data %8d %s %2d %02d:%02d file_%d.php\r\n",
                     i * 7, month, i % 28 + 1, i % 24, i % 60, i);
            break;
        case 3:
        case 4:
            snprintf(line, sizeof line, "drwxr-xr-x   2 www-data www-data     4096 %s %2d  %d folder %d\r\n", month,
                     i % 28 + 1, 1995 + i % 30, i);
            break;
        case 5:
            snprintf(line, sizeof line, "lrwxrwxrwx   1 root     root           11 %s %2d %02d:%02d link%d -> target/%d\r\n",
                     month, i % 28 + 1, i % 24, i % 60, i, i);
            break;
        case 6:
            snprintf(line, sizeof line, "%02d-%02d-%02d  %02d:%02d%s       <DIR>          dosdir%d\r\n", i % 12 + 1,
                     i % 28 + 1, i % 100, i % 12 + 1, i % 60, (i & 1) ? "PM" : "AM", i);
            break;
        case 7:
            snprintf(line, sizeof line, "%02d-%02d-%02d  %02d:%02d%s             %8d dosfile%d.txt\r\n", i % 12 + 1,
                     i % 28 + 1, i % 100, i % 12 + 1, i % 60, (i & 1) ? "PM" : "AM", i * 3, i);
            break;
        case 8:
            snprintf(line, sizeof line, "+i8388621.%d,m%d,%s,\teplf%d\r\n", i, 824255902 + i, (i & 1) ? "/" : "r,s42",
                     i);
            break;
        default:
            snprintf(line, sizeof line, "VMS%d.%s;1  %d/%d  %2d-%s-%d %02d:%02d:%02d  [GROUP,OWNER]   (RWED,RWED,,)\r\n", i,
                     (i & 1) ? "DIR" : "TXT", i % 500, i % 900, i % 28 + 1, month, 1990 + i % 30, i % 24, i % 60,
                     i % 60);
            break;
        }
        out += line;
    }
    return out;
}

const std::string& Listing()
{
    static const std::string listing = MakeListing(false);
    return listing;
}

const std::string& UnixListing()
{
    static const std::string listing = MakeListing(true);
    return listing;
}

void ParseText(benchmark::State& state, const std::string& bytes)
{
    const wxString text = BytesToWx(bytes);
    size_t found = 0;
    for (auto _ : state) {
        std::vector<FtpListEntry> entries;
        ParseListing(text, entries);
        found = entries.size();
        benchmark::DoNotOptimize(entries.data());
    }
    state.SetItemsProcessed(state.iterations() * kLines);
    state.counters["entries"] = static_cast<double>(found);
}

void ParseThroughText(benchmark::State& state) { ParseText(state, Listing()); }
BENCHMARK(ParseThroughText)->Unit(benchmark::kMillisecond);

void ParseUnixThroughText(benchmark::State& state) { ParseText(state, UnixListing()); }
BENCHMARK(ParseUnixThroughText)->Unit(benchmark::kMillisecond);

void ParseBytes(benchmark::State& state)
{
    const std::string& bytes = Listing();
    for (auto _ : state) {
        std::vector<FtpListEntry> entries;
        ParseListingBytes(bytes, entries);
        benchmark::DoNotOptimize(entries.data());
    }
    state.SetItemsProcessed(state.iterations() * kLines);
}
BENCHMARK(ParseBytes)->Unit(benchmark::kMillisecond);

// The line parser alone, without the listing walk and the names' strings.
void ParseLinesOnly(benchmark::State& state)
{
    const std::string& bytes = Listing();
    std::vector<std::pair<size_t, size_t>> lines;
    for (size_t pos = 0; pos < bytes.size();) {
        size_t end = bytes.find('\n', pos);
        if (end == std::string::npos)
            end = bytes.size();
        lines.emplace_back(pos, end - pos - (end > pos && bytes[end - 1] == '\r' ? 1 : 0));
        pos = end + 1;
    }
    for (auto _ : state) {
        int understood = 0;
        for (const auto& line : lines) {
            FtpParseResult result;
            understood += ParseFtpListLine(result, bytes.data() + line.first, static_cast<int>(line.second));
        }
        benchmark::DoNotOptimize(understood);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(lines.size()));
}
BENCHMARK(ParseLinesOnly)->Unit(benchmark::kMillisecond);

} // namespace

bool WriteListing(const char* path, const std::string& listing)
{
    FILE* out = fopen(path, "wb");
    const bool ok = out && fwrite(listing.data(), 1, listing.size(), out) == listing.size();
    if (out)
        fclose(out);
    if (!ok)
        fprintf(stderr, "cannot write %s\n", path);
    return ok;
}

int main(int argc, char** argv)
{
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        const struct {
            const char* flag;
            const std::string& listing;
        } outputs[] = {{"--listing-out=", Listing()}, {"--unix-listing-out=", UnixListing()}};
        bool taken = false;
        for (const auto& output : outputs) {
            if (strncmp(argv[i], output.flag, strlen(output.flag)) == 0) {
                if (!WriteListing(argv[i] + strlen(output.flag), output.listing))
                    return 2;
                taken = true;
            }
        }
        if (!taken)
            rest.push_back(argv[i]);
    }
    int count = static_cast<int>(rest.size());
    benchmark::Initialize(&count, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
