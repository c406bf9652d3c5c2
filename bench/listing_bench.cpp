// Lines per second of the FTP listing parser on a 100,000-line listing that mixes every format a
// server may send (UNIX files, folders and links with a time or a year, NetWare, MS-DOS, EPLF, VMS,
// headers), read through the wxString door the browser and the FTP check use, and through the
// byte door. `--listing-out=PATH` also writes the listing to PATH, for timing other parsers on
// the same text.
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

std::string MixedListing()
{
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::string out = "total 100000\r\n";
    char line[256];
    for (int i = 1; i < kLines; ++i) {
        const char* month = kMonths[i % 12];
        switch (i % 10) {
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
    static const std::string listing = MixedListing();
    return listing;
}

void ParseThroughText(benchmark::State& state)
{
    const wxString text = BytesToWx(Listing());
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
BENCHMARK(ParseThroughText)->Unit(benchmark::kMillisecond);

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

int main(int argc, char** argv)
{
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        const char* flag = "--listing-out=";
        if (strncmp(argv[i], flag, strlen(flag)) == 0) {
            FILE* out = fopen(argv[i] + strlen(flag), "wb");
            if (!out || fwrite(Listing().data(), 1, Listing().size(), out) != Listing().size()) {
                fprintf(stderr, "cannot write %s\n", argv[i] + strlen(flag));
                return 2;
            }
            fclose(out);
            continue;
        }
        rest.push_back(argv[i]);
    }
    int count = static_cast<int>(rest.size());
    benchmark::Initialize(&count, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
