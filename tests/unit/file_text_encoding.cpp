// A configuration file's bytes as the editor shows them and back: UTF-8 when valid, else
// Windows-1252; CR LF files edited with plain line breaks; the round trip gives the same bytes;
// a character the file's encoding cannot hold is refused, never replaced.
#include "package/file_text_encoding.h"

#include <gtest/gtest.h>

namespace {

struct RoundTrip {
    const char* what;
    std::string bytes;
    FileTextEncoding encoding;
    bool crlf;
    std::string shownUtf8;  // the text as shown, in UTF-8
};

} // namespace

TEST(FileTextEncoding, DecodesByItsEncodingAndLineBreaksAndGivesBackTheSameBytes)
{
    const RoundTrip cases[] = {
        {"empty", "", FileTextEncoding::Utf8, false, ""},
        {"ascii", "<?php\n$a = 1;\n", FileTextEncoding::Utf8, false, "<?php\n$a = 1;\n"},
        {"utf-8 with a BOM", "\xEF\xBB\xBF" "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", FileTextEncoding::Utf8, false,
         "\xEF\xBB\xBF" "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"latin-1 letters", "caf\xE9 na\xEFve", FileTextEncoding::Windows1252, false, "caf\xC3\xA9 na\xC3\xAFve"},
        {"windows-1252 euro and quotes", "\x80 \x93q\x94", FileTextEncoding::Windows1252, false,
         "\xE2\x82\xAC \xE2\x80\x9Cq\xE2\x80\x9D"},
        {"the five open bytes", "\x81\x8D\x8F\x90\x9D", FileTextEncoding::Windows1252, false,
         "\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D"},
        {"overlong utf-8 is not utf-8", "\xC0\xAF", FileTextEncoding::Windows1252, false, "\xC3\x80\xC2\xAF"},
        {"an encoded surrogate is not utf-8", "\xED\xA0\x80", FileTextEncoding::Windows1252, false,
         "\xC3\xAD\xC2\xA0\xE2\x82\xAC"},
        {"cut utf-8 is not utf-8", "ok \xE2\x82", FileTextEncoding::Windows1252, false, "ok \xC3\xA2\xE2\x80\x9A"},
        {"crlf", "a\r\nb\r\n", FileTextEncoding::Utf8, true, "a\nb\n"},
        {"crlf with a lone cr and a cr before one", "a\rb\r\r\nc\r\n", FileTextEncoding::Utf8, true, "a\rb\r\nc\n"},
        {"mixed breaks stay as they are", "a\r\nb\nc", FileTextEncoding::Utf8, false, "a\r\nb\nc"},
        {"crlf in windows-1252", "\xE9\r\n", FileTextEncoding::Windows1252, true, "\xC3\xA9\n"},
        {"a zero byte", std::string("a\0b", 3), FileTextEncoding::Utf8, false, std::string("a\0b", 3)},
    };
    for (const RoundTrip& c : cases) {
        SCOPED_TRACE(c.what);
        const DecodedFileText decoded = DecodeFileText(c.bytes);
        EXPECT_EQ(decoded.form.encoding, c.encoding);
        EXPECT_EQ(decoded.form.crlf, c.crlf);
        const wxScopedCharBuffer shown = decoded.text.utf8_str();
        EXPECT_EQ(std::string(shown.data(), shown.length()), c.shownUtf8);
        std::string again;
        ASSERT_TRUE(EncodeFileText(decoded.text, decoded.form, again));
        EXPECT_EQ(again, c.bytes);
    }
}

TEST(FileTextEncoding, EditedTextIsWrittenInTheFilesOwnFormOrRefused)
{
    const FileTextForm utf8{FileTextEncoding::Utf8, false};
    const FileTextForm western{FileTextEncoding::Windows1252, true};
    std::string bytes;
    ASSERT_TRUE(EncodeFileText(wxString::FromUTF8("\xC3\xA9\xE2\x82\xAC\n"), western, bytes));
    EXPECT_EQ(bytes, "\xE9\x80\r\n");
    ASSERT_TRUE(EncodeFileText(wxString::FromUTF8("\xC3\xA9\xE2\x82\xAC\n"), utf8, bytes));
    EXPECT_EQ(bytes, "\xC3\xA9\xE2\x82\xAC\n");

    // Not in Windows-1252: a Polish letter, an emoji, and U+0080, whose byte means the euro sign.
    for (const char* text : {"Gda\xC5\x84sk", "\xF0\x9F\x98\x80", "\xC2\x80"}) {
        SCOPED_TRACE(text);
        wxUniChar refused;
        bytes = "left over";
        const wxString typed = wxString::FromUTF8(text);
        EXPECT_FALSE(EncodeFileText(typed, western, bytes, &refused));
        EXPECT_TRUE(bytes.empty());
        EXPECT_NE(typed.Find(refused), wxNOT_FOUND);
        EXPECT_GE(static_cast<unsigned>(refused.GetValue()), 0x80u);
    }
    // A lone surrogate has no UTF-8 form.
    wxString lone;
    lone.append(1, wxUniChar(0xD800));
    EXPECT_FALSE(EncodeFileText(lone, utf8, bytes));
}
