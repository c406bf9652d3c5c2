#pragma once
// The line protocol between the window tests and the driver's test agent: fields are separated
// by tabs, and a field's "%", tab, CR, LF (and blank, in arguments) travel as "%XX".
#include <cstdio>
#include <string>

namespace rig {

inline std::string EscapeAgentText(const std::string& bytes, bool blanksToo)
{
    std::string out;
    for (unsigned char c : bytes) {
        if (c == '%' || c == '\t' || c == '\n' || c == '\r' || (blanksToo && c == ' ')) {
            char hex[4];
            snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

inline std::string UnescapeAgentText(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

} // namespace rig
