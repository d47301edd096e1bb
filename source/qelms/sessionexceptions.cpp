// The virtual front end's exception types (see sessionexceptions.h).
#include "qelms/sessionexceptions.h"

namespace vfe
{

// Each constructor passes its text up to std::runtime_error, which keeps its own copy for what().
vfeException::vfeException(const std::string& text) : std::runtime_error(text) {}

vfeException::~vfeException() noexcept = default;

// mLine needs the explicit 0, as a plain int would stay indeterminate; mFilename starts empty by
// itself.
vfeCriticalError::vfeCriticalError(const std::string& text) : vfeException(text), mLine(0) {}

vfeCriticalError::vfeCriticalError(const std::string& text, const std::string& file, int line)
    : vfeException(text), mFilename(file), mLine(line)
{
}

vfeCriticalError::~vfeCriticalError() noexcept = default;

// Uses the text-only base constructor, so Filename() is empty and Line() is 0.
vfeInvalidDataError::vfeInvalidDataError(const std::string& text) : vfeCriticalError(text) {}

vfeInvalidDataError::~vfeInvalidDataError() noexcept = default;

} // namespace vfe
