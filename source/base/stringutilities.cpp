// Conversions between 8-bit and 16-bit text, the case-insensitive comparison
// and the formatting helper.
#include "base/stringutilities.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>

namespace qel_base
{

std::string ConvertUCS2ToASCII(const UCS2String& s)
{
    std::string result(s.size(), ' ');
    for (std::size_t i = 0; i < s.size(); ++i)
    {
        if (s[i] < 256)
            result[i] = static_cast<char>(static_cast<unsigned char>(s[i]));
    }
    return result;
}

UCS2String ConvertASCIIToUCS2(const char* s)
{
    UCS2String result;
    if (s == nullptr)
        return result;
    for (; *s != '\0'; ++s)
        result.push_back(static_cast<UCS2>(static_cast<unsigned char>(*s)));
    return result;
}

UCS2String ConvertASCIIToUCS2(const std::string& s)
{
    return ConvertASCIIToUCS2(s.c_str());
}

int CompareNoCase(const char* a, const char* b)
{
    for (;; ++a, ++b)
    {
        if (*a == '\0')
            return (*b == '\0') ? 0 : -1;
        if (*b == '\0')
            return 1;
        // The upper-cased bytes are compared as signed 8-bit values.
        const signed char ua = static_cast<signed char>(std::toupper(static_cast<unsigned char>(*a)));
        const signed char ub = static_cast<signed char>(std::toupper(static_cast<unsigned char>(*b)));
        if (ua < ub)
            return -1;
        if (ua > ub)
            return 1;
    }
}

const char* FormatStatic(const char* format, ...)
{
    // One buffer per thread, so that threads formatting at once never share it.
    thread_local char buffer[1024];
    va_list args;
    va_start(args, format);
    if (std::vsnprintf(buffer, sizeof(buffer), format, args) < 0)
        buffer[0] = '\0';
    va_end(args);
    return buffer;
}

} // namespace qel_base
