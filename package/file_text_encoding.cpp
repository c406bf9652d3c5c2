/*
 * Turns a file's bytes into editable text and back without losing a byte. Decoding first settles
 * the form in two scans of the input, one for the line breaks and one for valid UTF-8, and then
 * converts character by character under that form. Encoding reverses both choices, so a caller has
 * to keep the form together with its text. One table serves both directions of the Windows-1252
 * conversion, and one strict reader serves both the UTF-8 check and the decoding.
 */
#include "package/file_text_encoding.h"

namespace {

// Windows-1252 bytes 0x80..0x9F; 0 marks the five bytes the code page leaves open.
const unsigned kHighCodes[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

unsigned Windows1252Char(unsigned char byte)
{
    // Outside this range the code page agrees with the first 256 code points. The test also keeps
    // the table index within 0..31.
    if (byte < 0x80 || byte > 0x9F)
        return byte;
    const unsigned code = kHighCodes[byte - 0x80];
    return code != 0 ? code : byte;  // an open byte stands for the control character of its value
}

// The byte for a character, or -1 when the code page has none.
int Windows1252Byte(unsigned code)
{
    if (code < 0x80 || (code >= 0xA0 && code <= 0xFF))
        return static_cast<int>(code);
    // Searches the table backwards: 0x20AC is found at i = 0 and gives byte 0x80, while code 0x80
    // itself matches no slot and ends in -1.
    for (int i = 0; i < 32; ++i) {
        if (kHighCodes[i] == code)
            return 0x80 + i;
        // Mirrors the open bytes of Windows1252Char: code 0x81 meets the 0 at i = 1 and gives byte
        // 0x81. Without it a decoded file holding such a byte could not be written back.
        if (kHighCodes[i] == 0 && code == static_cast<unsigned>(0x80 + i))
            return 0x80 + i;
    }
    return -1;
}

bool AppendUtf8(unsigned code, std::string& out)
{
    // A surrogate half would give bytes that NextUtf8 rejects, so the written file would no longer
    // be read as UTF-8.
    if (code >= 0xD800 && code <= 0xDFFF)
        return false;
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code >> 6)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        // For 0x20AC the three bytes are 0xE2, 0x82 and 0xAC.
        out.push_back(static_cast<char>(0xE0 | (code >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code <= 0x10FFFF) {
        out.push_back(static_cast<char>(0xF0 | (code >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        return false;
    }
    return true;
}

// Decodes one well-formed sequence at i (advancing i); false when the bytes there are not one.
bool NextUtf8(const std::string& bytes, size_t& i, unsigned& code)
{
    const unsigned char lead = static_cast<unsigned char>(bytes[i]);
    int extra;
    // The smallest code that needs this length; anything below it is an overlong form.
    unsigned least;
    if (lead < 0x80) {
        code = lead;
        ++i;
        return true;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        extra = 1, code = lead & 0x1F, least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        extra = 2, code = lead & 0x0F, least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        extra = 3, code = lead & 0x07, least = 0x10000;
    } else {
        return false;
    }
    // Needs i below the size, or the subtraction wraps. A lead 0xE2 with one byte after it leaves
    // 2, which is not more than extra = 2, so it fails.
    if (bytes.size() - i <= static_cast<size_t>(extra))
        return false;
    for (int k = 1; k <= extra; ++k) {
        const unsigned char next = static_cast<unsigned char>(bytes[i + k]);
        if ((next & 0xC0) != 0x80)
            return false;
        code = (code << 6) | (next & 0x3F);
    }
    // E0 80 80 passes the lead and continuation tests but gives code 0, below 0x800, and is
    // refused here.
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return false;
    i += static_cast<size_t>(extra) + 1;
    return true;
}

// One bare LF is enough for false, and so is a file without LF; carriage returns then stay in the
// text as characters.
bool EveryLineBreakIsCrLf(const std::string& bytes)
{
    bool any = false;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] != '\n')
            continue;
        if (i == 0 || bytes[i - 1] != '\r')
            return false;
        any = true;
    }
    return any;
}

} // namespace

bool IsValidUtf8(const std::string& bytes)
{
    unsigned code;
    for (size_t i = 0; i < bytes.size();)
        if (!NextUtf8(bytes, i, code))
            return false;
    return true;
}

DecodedFileText DecodeFileText(const std::string& bytes)
{
    DecodedFileText decoded;
    decoded.form.crlf = EveryLineBreakIsCrLf(bytes);
    decoded.form.encoding = IsValidUtf8(bytes) ? FileTextEncoding::Utf8 : FileTextEncoding::Windows1252;
    wxString& text = decoded.text;
    text.reserve(bytes.size());
    unsigned code = 0;
    for (size_t i = 0; i < bytes.size();) {
        if (decoded.form.encoding == FileTextEncoding::Utf8) {
            // The result can be ignored because the same bytes have just passed IsValidUtf8, so i
            // is sure to advance.
            NextUtf8(bytes, i, code);
        } else {
            code = Windows1252Char(static_cast<unsigned char>(bytes[i]));
            ++i;
        }
        if (decoded.form.crlf && code == '\r' && i < bytes.size() && bytes[i] == '\n')
            continue;  // the line break comes with the LF
        text.append(1, wxUniChar(code));
    }
    return decoded;
}

bool EncodeFileText(const wxString& text, const FileTextForm& form, std::string& bytes, wxUniChar* refused)
{
    bytes.clear();
    // Collected apart from `bytes`, which therefore stays empty when a character is refused
    // halfway.
    std::string out;
    out.reserve(text.length());
    for (wxString::const_iterator it = text.begin(); it != text.end(); ++it) {
        const unsigned code = static_cast<unsigned>((*it).GetValue());
        if (form.crlf && code == '\n')
            out.push_back('\r');
        bool ok;
        if (form.encoding == FileTextEncoding::Utf8) {
            ok = AppendUtf8(code, out);
        } else {
            const int byte = Windows1252Byte(code);
            ok = byte >= 0;
            if (ok)
                out.push_back(static_cast<char>(byte));
        }
        if (!ok) {
            if (refused != nullptr)
                *refused = *it;
            return false;
        }
    }
    bytes.swap(out);
    return true;
}

wxString EncodingName(FileTextEncoding encoding)
{
    return encoding == FileTextEncoding::Utf8 ? wxString(wxT("UTF-8")) : wxString(wxT("Windows-1252 (Western European)"));
}
