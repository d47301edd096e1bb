// Where in the scene text a record was made, so that an error found after
// its statement was read (by a check on the finished record) can point at
// the statement rather than at whatever token the parser has reached.
#ifndef QEL_CORE_SUPPORT_SOURCELOCATION_H
#define QEL_CORE_SUPPORT_SOURCELOCATION_H

#include <cstdint>
#include <memory>

#include "base/stringutilities.h"

namespace qel
{

/// The file, line and column of a statement's first token and the stream
/// offset just after it. The file name is shared by every record of one
/// file; a null name means the record was not read from scene text.
struct SourceLocation
{
    std::shared_ptr<const qel_base::UCS2String> file;
    std::int64_t line = 0;
    std::int32_t column = 0;
    std::int64_t offset = 0;

    bool Known() const { return file != nullptr; }
};

} // namespace qel

#endif
