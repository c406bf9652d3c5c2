/*
 * Turns the text of an FTP directory listing into folder and link entries; plain files are
 * dropped. ParseListingBytes cuts the text at newlines and AddEntry passes a trimmed line to
 * ParseFtpListLine, which picks a branch for one of four server formats from the first byte or a
 * semicolon. That branch fills an FtpParseResult whose name points into the line itself, so the
 * listing bytes must stay alive until AddEntry has copied the name. Dates become seconds through
 * DateToTai and InitBaseTime. The only state kept between calls is two values computed on first
 * use, the base time and the current year.
 */
#include "transfer/ftp_listing_parser.h"

#include <cstring>
#include <ctime>

#include "package/text_bytes.h"

namespace {

constexpr long long kDecimalLimit = 1000000000000000LL;  // 10^15
constexpr long long kDay = 86400;

bool IsBlank(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// [first, last) of text[start, stop) without white space at either end.
void StripRange(const char* text, size_t& first, size_t& last)
{
    // Text that is all white space ends with first == last, which callers take as empty.
    while (first < last && IsBlank(static_cast<unsigned char>(text[first])))
        ++first;
    while (last > first && IsBlank(static_cast<unsigned char>(text[last - 1])))
        --last;
}

long long FloorDiv(long long value, long long by)
{
    long long quotient = value / by;
    // C++ division rounds toward zero, so a negative inexact quotient is lowered by one: -1 by 12
    // gives -1, not 0. DateToTai needs this for months and years below zero.
    if ((value % by != 0) && ((value < 0) != (by < 0)))
        --quotient;
    return quotient;
}

// The limit must not be negative; the result lies in [-limit, limit].
long long Clamp(long long value, long long limit)
{
    return value > limit ? limit : (value < -limit ? -limit : value);
}

// Walks a line the way the algorithm's fixed-format branches do: each step moves over a run of
// one kind of byte and fails when the line ends before the run does.
struct LineCursor {
    // Every step reads text[pos] before it tests the length, so pos must be below length on entry.
    // A step that returns true keeps that so; after false, pos equals length and no further step
    // may be made.
    const char* text;
    int length;
    int pos;

    bool SkipWhileIs(char c)
    {
        while (text[pos] == c)
            if (++pos == length)
                return false;
        return true;
    }
    bool SkipUntil(char c)
    {
        while (text[pos] != c)
            if (++pos == length)
                return false;
        return true;
    }
    bool SkipUntilEither(char a, char b)
    {
        while (text[pos] != a && text[pos] != b)
            if (++pos == length)
                return false;
        return true;
    }
    // Steps over one byte when it is c.
    bool StepOver(char c)
    {
        // A different byte is no failure: the cursor stays and the result is true. False means
        // that the line ended right after c.
        if (text[pos] == c && ++pos == length)
            return false;
        return true;
    }
    // A number that ends at the next `stop`; the run of `stop` after it is stepped over.
    bool Number(char stop, long long& value)
    {
        const int start = pos;
        if (!SkipUntil(stop))
            return false;
        // The value is set before the run of stop is skipped, so it may be filled although the
        // call returns false, as when the line ends with the stop byte.
        value = ParseDecimal(text + start, pos - start);
        return SkipWhileIs(stop);
    }
};

// The time of a listed day and wall-clock time on the algorithm's scale.
long long WallClock(long long dayTai, long long hour, long long minute)
{
    return InitBaseTime() + dayTai + hour * 3600 + minute * 60;
}

// EPLF: "+" then comma-terminated facts, a tab, the name.
int ParseEplfLine(FtpParseResult& r, const char* line, int length)
{
    // A fact is one key byte and its value. In "+s280,r,<tab>x" the first comma is at 5, so the
    // key is 's' at 1 and the value is the 5 - 1 - 1 = 3 bytes "280"; the tab at 8 leaves "x" as
    // the name.
    int factStart = 1;
    for (int pos = 1; pos < length; ++pos) {
        // The first tab ends the facts, so commas in the name are left alone. A last fact without
        // its comma is ignored.
        if (line[pos] == '\t') {
            r.name = line + pos + 1;
            r.namelen = length - pos - 1;
            return 1;
        }
        if (line[pos] != ',')
            continue;
        const char* value = line + factStart + 1;
        const int valueLength = pos - factStart - 1;
        switch (line[factStart]) {
        case '/':
            r.flagtrycwd = 1;
            break;
        case 'r':
            r.flagtryretr = 1;
            break;
        case 's':
            r.sizetype = kFtpSizeBinary;
            r.size = ParseDecimal(value, valueLength);
            break;
        case 'm':
            r.mtimetype = kFtpTimeLocal;
            r.mtime = InitBaseTime() + ParseDecimal(value, valueLength);
            break;
        case 'i':
            r.idtype = kFtpIdFull;
            r.id = value;
            r.idlen = valueLength;
            break;
        default:
            break;
        }
        factStart = pos + 1;
    }
    return 0;
}

// UNIX "ls -l" and its relatives. Columns are words ended by a blank; the name is everything after
// the blank that ends the time or year column.
int ParseUnixLine(FtpParseResult& r, const char* line, int length)
{
    const char type = line[0];
    if (type == 'd')
        r.flagtrycwd = 1;
    if (type == '-')
        r.flagtryretr = 1;
    // A link may lead to a file or a folder, so both flags are set; AddEntry tells links apart by
    // unixType.
    if (type == 'l')
        r.flagtrycwd = r.flagtryretr = 1;

    // The column names what the next word is taken for. In "drwxr-xr-x 2 ftp ftp 512 Mar 5 10:20
    // pub" the group "ftp" arrives at kSize, then "512" at kSizeOrMonth replaces the size, and
    // "Mar" moves on to kDay. Without a group, "512" arrives at kSize and "Mar" follows directly.
    enum Column { kPermissions = 1, kLinks, kOwner, kSize, kSizeOrMonth, kDay, kTimeOrYear, kName };
    int column = kPermissions;
    long long size = 0;
    long long month = 0;
    long long mday = 0;
    int wordStart = 0;
    for (int pos = 1; pos < length && column != kName; ++pos) {
        // A word ends at the first blank after it; further blanks of the same run are passed over.
        // After the time column the loop stops, so blanks inside the name do not split it.
        if (line[pos] != ' ' || line[pos - 1] == ' ')
            continue;
        const char* word = line + wordStart;
        const int wordLength = pos - wordStart;
        switch (column) {
        case kPermissions:
            column = kLinks;
            break;
        case kLinks:
            // NetPresenz writes "folder" where others write the link count and owner.
            column = (wordLength == 6 && word[0] == 'f') ? kSize : kOwner;
            break;
        case kOwner:
            column = kSize;
            break;
        case kSize:
            size = ParseDecimal(word, wordLength);
            column = kSizeOrMonth;
            break;
        case kSizeOrMonth:
            // The group column may be missing: the last number before the month is the size.
            month = MonthFromName(word, wordLength);
            if (month >= 0)
                column = kDay;
            else
                size = ParseDecimal(word, wordLength);
            break;
        case kDay:
            mday = ParseDecimal(word, wordLength);
            column = kTimeOrYear;
            break;
        case kTimeOrYear:
            // A clock time, "9:05" or "10:20", carries no year, so GuessYearTai supplies one. A
            // word of four or more bytes in neither shape is read as the year, which gives a time
            // exact to the day.
            if (wordLength == 4 && word[1] == ':') {
                r.mtimetype = kFtpTimeRemoteMinute;
                r.mtime = WallClock(GuessYearTai(month, mday), ParseDecimal(word, 1), ParseDecimal(word + 2, 2));
            } else if (wordLength == 5 && word[2] == ':') {
                r.mtimetype = kFtpTimeRemoteMinute;
                r.mtime = WallClock(GuessYearTai(month, mday), ParseDecimal(word, 2), ParseDecimal(word + 3, 2));
            } else if (wordLength >= 4) {
                r.mtimetype = kFtpTimeRemoteDay;
                r.mtime = InitBaseTime() + DateToTai(ParseDecimal(word, wordLength), month, mday);
            } else {
                return 0;
            }
            // Just one blank is stepped over, so extra leading blanks are still part of the name
            // here; the NetWare test below relies on that.
            r.name = line + pos + 1;
            r.namelen = length - pos - 1;
            column = kName;
            break;
        default:
            break;
        }
        wordStart = pos + 1;
        while (wordStart < length && line[wordStart] == ' ')
            ++wordStart;
    }
    if (column != kName)
        return 0;

    r.size = size;
    r.sizetype = kFtpSizeBinary;

    if (type == 'l') {
        // The name is cut at the first arrow: "bin -> usr/bin" leaves namelen 3. The bound i + 3
        // keeps the four-byte test inside the name.
        for (int i = 0; i + 3 < r.namelen; ++i) {
            if (r.name[i] == ' ' && r.name[i + 1] == '-' && r.name[i + 2] == '>' && r.name[i + 3] == ' ') {
                r.namelen = i;
                break;
            }
        }
    }

    // NetWare puts three more blanks before the name.
    if ((line[1] == ' ' || line[1] == '[') && r.namelen > 3 && r.name[0] == ' ' && r.name[1] == ' ' &&
        r.name[2] == ' ') {
        r.name += 3;
        r.namelen -= 3;
    }
    // Devices, pipes and sockets keep unixType 0 and have neither flag set, so AddEntry drops
    // them.
    if (type == 'd' || type == '-' || type == 'l')
        r.unixType = type;
    return 1;
}

// MultiNet and other VMS servers: "NAME.EXT;version  size  dd-MMM-yyyy hh:mm[:ss] ...".
int ParseVmsLine(FtpParseResult& r, const char* line, int length, int semicolon)
{
    r.name = line;
    r.namelen = semicolon;
    // The test needs more than four bytes before the semicolon so that a name remains: "PUB.DIR;1"
    // has its semicolon at 7 and gives the folder "PUB". The suffix must be in capitals.
    if (semicolon > 4 && line[semicolon - 4] == '.' && line[semicolon - 3] == 'D' && line[semicolon - 2] == 'I' &&
        line[semicolon - 1] == 'R') {
        r.namelen -= 4;
        r.flagtrycwd = 1;
    }
    if (!r.flagtrycwd)
        r.flagtryretr = 1;

    // The cursor starts on the semicolon, so the first skip passes the version and the third
    // passes the size, which is not stored.
    LineCursor c{line, length, semicolon};
    // Past the name and the size column.
    if (!c.SkipUntil(' ') || !c.SkipWhileIs(' ') || !c.SkipUntil(' ') || !c.SkipWhileIs(' '))
        return 0;
    long long mday = 0;
    if (!c.Number('-', mday))
        return 0;
    const int monthStart = c.pos;
    if (!c.SkipUntil('-'))
        return 0;
    const int month = MonthFromName(line + monthStart, c.pos - monthStart);
    if (month < 0 || !c.SkipWhileIs('-'))
        return 0;
    long long year = 0;
    long long hour = 0;
    if (!c.Number(' ', year) || !c.Number(':', hour))
        return 0;
    const int minuteStart = c.pos;
    // The minutes need a colon or a blank after them; seconds, if there are any, are not read.
    if (!c.SkipUntilEither(':', ' '))
        return 0;
    const long long minute = ParseDecimal(line + minuteStart, c.pos - minuteStart);

    r.mtimetype = kFtpTimeRemoteMinute;
    r.mtime = WallClock(DateToTai(year, month, mday), hour, minute);
    return 1;
}

// MS-DOS and Windows servers: "mm-dd-yy  hh:mmAM  <DIR>|size  name".
int ParseDosLine(FtpParseResult& r, const char* line, int length)
{
    LineCursor c{line, length, 0};
    long long month = 0;
    long long mday = 0;
    if (!c.Number('-', month) || !c.Number('-', mday))
        return 0;
    // The line counts months from 1, DateToTai from 0.
    --month;
    const int yearStart = c.pos;
    if (!c.SkipUntil(' '))
        return 0;
    long long year = ParseDecimal(line + yearStart, c.pos - yearStart);
    // Short years are widened in two steps: 0 to 49 become 2000 to 2049, then values still below
    // 1000 get 1900, so 96 gives 1996 and 103 gives 2003. Four-digit years stay as they are.
    if (year < 50)
        year += 2000;
    if (year < 1000)
        year += 1900;
    long long hour = 0;
    if (!c.SkipWhileIs(' ') || !c.Number(':', hour))
        return 0;
    const int minuteStart = c.pos;
    if (!c.SkipUntilEither('A', 'P'))
        return 0;
    const long long minute = ParseDecimal(line + minuteStart, c.pos - minuteStart);
    // Twelve counts as zero before the afternoon's 12 hours are added: 12:30AM becomes 0:30 and
    // 12:30PM becomes 12:30.
    if (hour == 12)
        hour = 0;
    // On a 'P' this does not move, so the next test still finds it.
    if (!c.StepOver('A'))
        return 0;
    if (line[c.pos] == 'P') {
        hour += 12;
        if (++c.pos == length)
            return 0;
    }
    if (!c.StepOver('M'))
        return 0;
    if (!c.SkipWhileIs(' '))
        return 0;
    if (line[c.pos] == '<') {
        r.flagtrycwd = 1;
        if (!c.SkipUntil(' '))
            return 0;
    } else {
        const int sizeStart = c.pos;
        if (!c.SkipUntil(' '))
            return 0;
        r.size = ParseDecimal(line + sizeStart, c.pos - sizeStart);
        r.sizetype = kFtpSizeBinary;
        r.flagtryretr = 1;
    }
    if (!c.SkipWhileIs(' '))
        return 0;

    // The skip above succeeded, so at least one byte is left for the name.
    r.name = line + c.pos;
    r.namelen = length - c.pos;
    r.mtimetype = kFtpTimeRemoteMinute;
    r.mtime = WallClock(DateToTai(year, month, mday), hour, minute);
    return 1;
}

// A name that can stand as one folder name in a later command.
bool IsUsableName(const char* name, size_t length)
{
    if (length == 0)
        return false;
    for (size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        // Control bytes could break up a command line, and a slash would make more than one path
        // segment. Bytes from 0x80 up pass, so names outside ASCII are kept. Dot names and
        // backslashes are not refused here.
        if (c == '/' || c < 0x20 || c == 0x7F)
            return false;
    }
    return true;
}

void AddEntry(const char* line, int length, std::vector<FtpListEntry>& entries)
{
    FtpParseResult result;
    // After a failed parse the result may be half filled, so nothing in it is used.
    if (!ParseFtpListLine(result, line, length))
        return;
    int kind = 0;
    // Formats without a UNIX type count as a folder when the line allows entering and not
    // fetching; an EPLF line with both facts is dropped.
    if (result.unixType == 'd' || (result.unixType == 0 && result.flagtrycwd && !result.flagtryretr))
        kind = kFtpListFolder;
    else if (result.unixType == 'l')
        kind = kFtpListLink;
    else
        return;  // plain files, and the other UNIX types
    size_t first = 0;
    size_t last = static_cast<size_t>(result.namelen);
    StripRange(result.name, first, last);
    if (!IsUsableName(result.name + first, last - first))
        return;
    FtpListEntry entry;
    // The bytes are copied here, which ends the entry's dependence on the listing buffer.
    entry.name = BytesToWx(std::string(result.name + first, last - first));
    entry.kind = kind;
    entries.push_back(std::move(entry));
}

} // namespace

long long ParseDecimal(const char* text, int length)
{
    long long value = 0;
    for (int i = 0; i < length; ++i) {
        // There is no digit check: a stray byte adds its distance from '0', so "12a" gives 12 * 10
        // + 49 = 169 and the result can be negative. An empty text gives 0. Clamping after every
        // digit keeps the next multiplication by ten far inside long long.
        value = value * 10 + (static_cast<unsigned char>(text[i]) - '0');
        value = Clamp(value, kDecimalLimit);
    }
    return value;
}

bool MatchLower3(const char* text, const char* lower)
{
    // Both cases are accepted letter by letter, so "MAR", "Mar" and "mar" all match. The text must
    // hold three readable bytes, which MonthFromName makes sure of by testing the length first.
    for (int i = 0; i < 3; ++i)
        if (text[i] != lower[i] && text[i] != lower[i] - ('a' - 'A'))
            return false;
    return true;
}

int MonthFromName(const char* text, int length)
{
    static const char* const kMonths[12] = {"jan", "feb", "mar", "apr", "may", "jun",
                                            "jul", "aug", "sep", "oct", "nov", "dec"};
    if (length != 3)
        return -1;
    for (int i = 0; i < 12; ++i)
        if (MatchLower3(text, kMonths[i]))
            return i;
    return -1;
}

// Gives the seconds from 1970-01-01 to midnight of the date, with month counted from 0 and mday
// from 1. Values past a month's or year's end roll over: month 12 is January of the next year, and
// day 0 is the last day of the month before.
long long DateToTai(long long year, long long month, long long mday)
{
    // Dates out of any calendar come from damaged lines; hold them where the sums stay exact.
    year = Clamp(year, 1000000);
    month = Clamp(month, 12000000);
    mday = Clamp(mday, 400000000);
    // Count years from March, so that a leap day is the last day of its year.
    year += FloorDiv(month, 12);
    month -= 12 * FloorDiv(month, 12);
    if (month >= 2) {
        month -= 2;
    } else {
        month += 10;
        --year;
    }
    // The division yields the days before a month counted from March: 0, 31, 61, 92 and so on. For
    // 1970-01-01 the month is 10 in year 1969, so the day of the year is 306 and the total is
    // 718685 + 492 - 19 + 4 + 306 = 719468, which gives time 0.
    const long long dayOfYear = (306 * month + 5) / 10 + mday - 1;
    const long long days = 365 * year + FloorDiv(year, 4) - FloorDiv(year, 100) + FloorDiv(year, 400) + dayOfYear;
    // 719468 days lie between 0000-03-01 and 1970-01-01.
    return (days - 719468) * kDay;
}

long long InitBaseTime()
{
    // Takes the date that the system gives for time zero and negates it, so that adding the base
    // to a DateToTai value gives a time_t value. Where time zero is 1970-01-01 the base is 0. The
    // static is initialised once, even when several threads arrive together, and gmtime_r writes
    // to the local tm instead of a shared one.
    static const long long base = [] {
        const time_t zero = 0;
        struct tm t {};
        gmtime_r(&zero, &t);
        return -(DateToTai(t.tm_year + 1900LL, t.tm_mon, t.tm_mday) + t.tm_hour * 3600LL + t.tm_min * 60LL +
                 t.tm_sec);
    }();
    return base;
}

long long InitNowTime(long long* currentYear)
{
    const long long now = static_cast<long long>(time(nullptr)) - InitBaseTime();
    // The year is worked out on the first call and kept, while the time is fresh on every call.
    // After a New Year in a running process the year lags behind, which GuessYearTai tolerates
    // because it searches upward from the year before it.
    static const long long year = [now] {
        const time_t clock = static_cast<time_t>(now + InitBaseTime());
        struct tm t {};
        gmtime_r(&clock, &t);
        return t.tm_year + 1900LL;
    }();
    if (currentYear)
        *currentYear = year;
    return now;
}

long long GuessYearTai(long long month, long long mday, long long now, long long currentYear)
{
    // Takes the first year that puts the date less than 350 days before now. On 2024-01-10, "Dec
    // 31" is 10 days old in 2023 and stays there. On 2024-06-15, "Mar 1" of 2023 is 472 days old,
    // so 2024 is taken. A date a few days ahead, such as "Jun 20", also falls in 2024, which
    // allows for server clocks that run fast.
    for (long long year = currentYear - 1; year < currentYear + 100; ++year) {
        const long long t = DateToTai(year, month, mday);
        if (now - t < 350 * kDay)
            return t;
    }
    return -1;
}

long long GuessYearTai(long long month, long long mday)
{
    long long currentYear = 0;
    const long long now = InitNowTime(&currentYear);
    return GuessYearTai(month, mday, now, currentYear);
}

int ParseFtpListLine(FtpParseResult& result, const char* line, int length)
{
    // Clearing first lets a caller reuse one result without old flags or names showing through.
    // The fields count only when the return value is not 0, and the name is not null-terminated,
    // so namelen must be used with it.
    result = FtpParseResult();
    // An EPLF line with an empty name and no facts has two characters.
    if (length < 2)
        return 0;
    switch (line[0]) {
    case '+':
        return ParseEplfLine(result, line, length);
    case 'b':
    case 'c':
    case 'd':
    case 'l':
    case 'p':
    case 's':
    case '-':
        return ParseUnixLine(result, line, length);
    default:
        break;
    }
    // The first semicolon is passed on, as it ends the name and is where the VMS branch starts its
    // column scan.
    for (int i = 0; i < length; ++i)
        if (line[i] == ';')
            return ParseVmsLine(result, line, length, i);
    if (line[0] >= '0' && line[0] <= '9')
        return ParseDosLine(result, line, length);
    // Headers and totals ("total 14786", "Directory DISK$PUB:[VMS.FTPDIR]") say nothing.
    return 0;
}

wxString NextListingLine(const wxString& listing, size_t start, size_t& end)
{
    const size_t length = listing.length();
    // An empty return alone does not mean the end, since a blank line gives one too; start having
    // reached the length does.
    if (start >= length) {
        end = length;
        return wxString();
    }
    // The end is the newline's own index, so the next call starts at end + 1. For "ab\r\ncd" the
    // first call returns "ab" with end 3, and a call from 4 returns "cd" with end 6.
    end = listing.find('\n', start);
    if (end == wxString::npos)
        end = length;
    size_t first = start;
    size_t last = end;
    // The test for 0x80 must come before the narrowing cast: U+0120 cut to one byte would be 0x20
    // and be stripped as a blank.
    while (first < last && listing[first].GetValue() < 0x80 && IsBlank(static_cast<unsigned char>(listing[first].GetValue())))
        ++first;
    while (last > first && listing[last - 1].GetValue() < 0x80 &&
           IsBlank(static_cast<unsigned char>(listing[last - 1].GetValue())))
        --last;
    return listing.substr(first, last - first);
}

bool ParseListingBytes(const std::string& listing, std::vector<FtpListEntry>& entries)
{
    const char* text = listing.data();
    const size_t length = listing.size();
    size_t first = 0;
    size_t last = length;
    // This range serves just to detect an all-blank listing, which counts as success with no
    // entries; the loop below runs over the whole text.
    StripRange(text, first, last);
    if (first == last || length < 2)
        return true;
    size_t pos = 0;
    // The length is at least 2 here, so the subtraction cannot wrap. A single byte left at the end
    // is not looked at, and ParseFtpListLine would refuse so short a line anyway.
    while (pos < length - 1) {
        const void* found = memchr(text + pos, '\n', length - pos);
        const size_t end = found ? static_cast<size_t>(static_cast<const char*>(found) - text) : length;
        size_t lineStart = pos;
        size_t lineEnd = end;
        StripRange(text, lineStart, lineEnd);
        pos = end + 1;
        // A line too long for the parser's int lengths is no listing line.
        if (lineEnd > lineStart && lineEnd - lineStart < 0x7FFFFFFF)
            AddEntry(text + lineStart, static_cast<int>(lineEnd - lineStart), entries);
    }
    return true;
}

bool ParseListing(const wxString& listing, std::vector<FtpListEntry>& entries)
{
    // The temporary byte string lives until the call returns, which is long enough because entries
    // keep their own copies of the names.
    return ParseListingBytes(WxToBytes(listing), entries);
}
