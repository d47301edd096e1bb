/*
 * Turns error codes into readable text and stores where an exception was thrown. A constructor
 * given just a code runs TextForCode while the std::runtime_error base is being built, so what()
 * returns the finished message. TextForCode first tries the constant sentences of FixedText and
 * formats a sentence with file and line for the codes that have none. Function and file names are
 * kept as bare pointers, so they must outlive the exception, as string literals do.
 */
#include "base/exception.h"

#include <cstdio>
#include <cstring>

namespace qel_base
{

namespace
{

// A null result sends TextForCode on to its second switch. ErrNone, ErrOutOfMemory and
// ErrUncategorized have no case here because their text depends on the throw position. A new code
// without a case in either switch is reported as unidentified.
const char* FixedText(int err)
{
    switch (err)
    {
        case ErrFalse: return "Result was false but true was expected.";
        case ErrNotNow: return "Cannot perform this operation now.";
        case ErrQueueFull: return "Queue is full.";
        case ErrFrontendHalted: return "Frontend halted render.";
        case ErrInvalidParameter: return "Invalid parameter.";
        case ErrInvalidDataSize: return "Invalid data size.";
        case ErrUnhandledDataKind: return "Cannot handle data of this type or kind.";
        case ErrNullPointer: return "Unexpected null pointer.";
        case ErrCorruptedData: return "Corrupted data.";
        case ErrCannotParseInput: return "Cannot parse input.";
        case ErrCannotOpenFile: return "Cannot open file.";
        case ErrInvalidDestination: return "Invalid destination address.";
        case ErrCannotConnect: return "Cannot establish connection.";
        case ErrClientDisconnected: return "Disconnection initiated from client.";
        case ErrHostDisconnected: return "Disconnection initiated from host.";
        case ErrNetworkData: return "Network data transmission failed.";
        case ErrNetworkConnection: return "Network connection failed";
        case ErrObjectAccess: return "Cannot access object.";
        case ErrInvalidVersion: return "Invalid version.";
        case ErrFileAccess: return "Cannot access data in file.";
        case ErrUnauthorised: return "Unauthorised access";
        case ErrDataTypeMismatch: return "Data type or kind does not match.";
        case ErrTimedOut: return "Operation timed out.";
        case ErrInvalidContext: return "Context is invalid.";
        case ErrIncompleteData: return "Cannot handle data because it is incomplete.";
        case ErrInvalidIdentifier: return "Invalid identifier.";
        case ErrCannotHandleRequest: return "Cannot handle request.";
        case ErrImageAlreadyRendered: return "Image already rendered.";
        case ErrAccessViolation: return "Memory access violation.";
        case ErrDivideByZero: return "Divide by zero.";
        case ErrStackOverflow: return "Stack overflow.";
        case ErrNativeException: return "Native operating-system exception.";
        case ErrNestingLimit: return "A Qelvyne internal nesting limit was reached.";
        case ErrNumericalLimit: return "A Qelvyne internal numerical limit was reached.";
        default: return nullptr;
    }
}

// Drops the 13-character "../../source/" (or backslash form) prefix.
const char* TrimSourcePrefix(const char* file)
{
    if (file == nullptr)
        return nullptr;
    // The result points into the given string, so nothing is allocated:
    // "../../source/base/path.cpp" becomes "base/path.cpp". Both prefixes are 13 characters long,
    // and a path with neither comes back unchanged.
    if (std::strncmp(file, "../../source/", 13) == 0 || std::strncmp(file, "..\\..\\source\\", 13) == 0)
        return file + 13;
    return file;
}

} // namespace

// mCodeValid stays false, so code(defaultCode) yields the caller's default, while code() yields 0.
// The flag tells this apart from an exception that was given ErrNone, which is also 0.
Exception::Exception(const char* fn, const char* fi, int li, const std::string& err) :
    std::runtime_error(err), mFunction(fn), mFile(fi), mLine(li), mCode(0), mCodeValid(false), mNotified(false)
{}

// The base is built before the members, so the text is made from the parameters; mFile and mLine
// hold nothing yet. TextForCode can run this early because it is static.
Exception::Exception(const char* fn, const char* fi, int li, int ec) :
    std::runtime_error(TextForCode(ec, fi, li)),
    mFunction(fn),
    mFile(fi),
    mLine(li),
    mCode(ec),
    mCodeValid(true),
    mNotified(false)
{}

// A null message becomes an empty one, since building a std::runtime_error from a null pointer is
// undefined. The fixed text of the code is not used in its place.
Exception::Exception(const char* fn, const char* fi, int li, int ec, const char* err) :
    std::runtime_error(err ? err : ""), mFunction(fn), mFile(fi), mLine(li), mCode(ec), mCodeValid(true), mNotified(false)
{}

Exception::Exception(const char* fn, const char* fi, int li, int ec, const std::string& err) :
    std::runtime_error(err), mFunction(fn), mFile(fi), mLine(li), mCode(ec), mCodeValid(true), mNotified(false)
{}

Exception::~Exception() noexcept = default;

std::string Exception::TextForCode(int err, const char* file, int line)
{
    if (const char* text = FixedText(err))
        return text;

    const char* trimmed = TrimSourcePrefix(file);
    char buffer[256];
    buffer[0] = '\0';
    switch (err)
    {
        case ErrNone:
            if (trimmed != nullptr)
                std::snprintf(buffer, sizeof(buffer),
                              "(Failed to determine error: no code in exception thrown at %s line %d.)", trimmed, line);
            else
                return "(Failed to determine error: no code found.)";
            break;
        case ErrOutOfMemory:
            if (trimmed != nullptr)
                std::snprintf(buffer, sizeof(buffer), "Memory allocation failure exception thrown at %s line %d.",
                              trimmed, line);
            else
                return "Out of memory.";
            break;
        case ErrUncategorized:
            if (trimmed != nullptr)
                std::snprintf(buffer, sizeof(buffer), "Uncategorized error thrown at %s line %d.", trimmed, line);
            else
                return "Uncategorized error.";
            break;
        default:
            // The "(null)" stands in because passing a null pointer to %s is undefined.
            std::snprintf(buffer, sizeof(buffer),
                          "(Failed to determine error: unidentified code %d in exception thrown at %s line %d. "
                          "Please report this.)",
                          err, trimmed != nullptr ? trimmed : "(null)", line);
            break;
    }
    return buffer;
}

} // namespace qel_base
