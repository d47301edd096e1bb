// The one exception type that carries every error across the system, and the
// table of small integer error codes shared with the message system, task
// failures and failure replies.
#ifndef QEL_BASE_EXCEPTION_H
#define QEL_BASE_EXCEPTION_H

#include <stdexcept>
#include <string>

namespace qel_base
{

/// Error codes. Nearly all are negative; each has a fixed text
/// (see Exception::TextForCode).
enum ErrorCode : int
{
    ErrNone = 0,
    ErrFalse = 1,
    ErrNotNow = 2,
    ErrQueueFull = 3,
    ErrFrontendHalted = 4,
    ErrInvalidParameter = -1,
    ErrOutOfMemory = -2,
    ErrInvalidDataSize = -3,
    ErrUnhandledDataKind = -4,
    ErrNullPointer = -5,
    ErrCorruptedData = -6,
    ErrCannotParseInput = -7,
    ErrCannotOpenFile = -8,
    ErrInvalidDestination = -9,
    ErrCannotConnect = -10,
    ErrClientDisconnected = -11,
    ErrHostDisconnected = -12,
    ErrNetworkData = -13,
    ErrNetworkConnection = -14,
    ErrObjectAccess = -15,
    ErrInvalidVersion = -16,
    ErrFileAccess = -17,
    ErrUnauthorised = -18,
    ErrDataTypeMismatch = -19,
    ErrTimedOut = -20,
    ErrInvalidContext = -21,
    ErrIncompleteData = -22,
    ErrInvalidIdentifier = -23,
    ErrCannotHandleRequest = -24,
    ErrImageAlreadyRendered = -25,
    ErrAccessViolation = -26,
    ErrDivideByZero = -27,
    ErrStackOverflow = -28,
    ErrNativeException = -29,
    ErrNestingLimit = -30,
    ErrUncategorized = -31,
    ErrNumericalLimit = -32
};

/// A standard runtime error that also records where it was thrown (function
/// name, source file, line) and an optional error code. Thrown by value,
/// caught by reference.
class Exception : public std::runtime_error
{
public:
    /// A message of its own; no code.
    Exception(const char* fn, const char* fi, int li, const std::string& err);
    /// A code whose text becomes the message.
    Exception(const char* fn, const char* fi, int li, int ec);
    /// A code with a message of its own.
    Exception(const char* fn, const char* fi, int li, int ec, const char* err);
    Exception(const char* fn, const char* fi, int li, int ec, const std::string& err);
    Exception(const Exception&) = default;
    Exception& operator=(const Exception&) = default;
    ~Exception() noexcept override;

    const char* function() const { return mFunction; }
    const char* file() const { return mFile; }
    int line() const { return mLine; }
    int code() const { return mCode; }
    /// The code, or `defaultCode` when the exception carries none.
    int code(int defaultCode) const { return mCodeValid ? mCode : defaultCode; }
    bool codevalid() const { return mCodeValid; }
    bool frontendnotified() const { return mNotified; }
    /// Marks the exception as reported; returns the previous state so that a
    /// sender reports it only once.
    bool frontendnotified(bool yes)
    {
        bool was = mNotified;
        mNotified = mNotified || yes;
        return was;
    }

    /// The fixed text of an error code. A file given as "../../source/..." is
    /// shown without that prefix; results are cut at 255 characters.
    static std::string TextForCode(int err, const char* file = nullptr, int line = 0);

private:
    const char* mFunction;
    const char* mFile;
    int mLine;
    int mCode;
    bool mCodeValid;
    bool mNotified;
};

} // namespace qel_base

/// Builds an exception at the current source position:
///   throw QEL_EXCEPTION("qel::MInvers", qel_base::ErrInvalidParameter);
///   throw QEL_EXCEPTION("qel_base::Path::ParsePathString", std::string("Invalid path."));
#define QEL_EXCEPTION(fn, ...) ::qel_base::Exception((fn), __FILE__, __LINE__, __VA_ARGS__)

#endif
