// The virtual front end's exception types. The message system's fatal checks
// and its queue throw them, the session throws them for failures it cannot
// handle where they arise, and the session's worker decides what becomes of
// them. They live below the session so that the message system can throw
// them without depending on anything above the base services.
#ifndef QEL_QELMS_SESSIONEXCEPTIONS_H
#define QEL_QELMS_SESSIONEXCEPTIONS_H

#include <stdexcept>
#include <string>

namespace vfe
{

/// A general session error; its text is readable through what().
class vfeException : public std::runtime_error
{
public:
    explicit vfeException(const std::string& text);
    ~vfeException() noexcept override;
};

/// A failure the session cannot continue from, with the source position at
/// which it was raised (empty file and line 0 when none was given).
class vfeCriticalError : public vfeException
{
public:
    explicit vfeCriticalError(const std::string& text);
    vfeCriticalError(const std::string& text, const std::string& file, int line);
    ~vfeCriticalError() noexcept override;

    const std::string& Filename() const { return mFilename; }
    int Line() const { return mLine; }

private:
    std::string mFilename;
    int mLine;
};

/// A critical error about damaged message data.
class vfeInvalidDataError : public vfeCriticalError
{
public:
    explicit vfeInvalidDataError(const std::string& text);
    ~vfeInvalidDataError() noexcept override;
};

} // namespace vfe

#endif
