// The 16-bit string of file names and of every text that crosses the message
// system, its conversions to and from 8-bit text (bytes taken as Latin-1), a
// case-insensitive comparison and a formatting helper with a per-thread
// buffer.
#ifndef QEL_BASE_STRINGUTILITIES_H
#define QEL_BASE_STRINGUTILITIES_H

#include <string>

namespace qel_base
{

/// One 16-bit code unit; one unit per character, no surrogate handling.
typedef char16_t UCS2;
/// A growable string of 16-bit code units with value semantics.
typedef std::basic_string<UCS2> UCS2String;

/// Every unit below 256 becomes the byte of that value, every other unit a
/// blank; the result has the same length as the input.
std::string ConvertUCS2ToASCII(const UCS2String& s);

/// One unit per byte, the byte's unsigned value (0 to 255); null gives "".
UCS2String ConvertASCIIToUCS2(const char* s);
/// The same conversion of the string's text up to its first NUL.
UCS2String ConvertASCIIToUCS2(const std::string& s);

/// Compares the upper-case forms of two NUL-terminated texts byte by byte:
/// -1 when the first sorts before the second, 1 when after, 0 when equal.
int CompareNoCase(const char* a, const char* b);

/// Formats into a 1024-byte buffer of the calling thread (at most 1023
/// characters and a NUL) and returns it; the thread's next call overwrites it.
const char* FormatStatic(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace qel_base

#endif
