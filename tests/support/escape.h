#pragma once
// The escapes of the fake player's scripts and of its log: \\ \n \r \t \xHH, and in scripts
// also \s (a blank) and \0.
#include <string>
#include <string_view>

inline std::string unescape(std::string_view s)
{
    std::string r;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\' || i + 1 == s.size()) {
            r += s[i];
            continue;
        }
        char c = s[++i];
        switch (c) {
        case 'n': r += '\n'; break;
        case 'r': r += '\r'; break;
        case 't': r += '\t'; break;
        case 's': r += ' '; break;
        case '0': r += '\0'; break;
        case 'x':
            if (i + 2 < s.size()) {
                r += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
                i += 2;
            }
            break;
        default: r += c;
        }
    }
    return r;
}
