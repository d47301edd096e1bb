// Allocation failure on demand for the parser tests: the test binary's
// global operator new fails on a thread once that thread has asked for it,
// for every allocation or for those above a size.
#ifndef QEL_TESTS_PARSER_ALLOCATIONFAILURE_H
#define QEL_TESTS_PARSER_ALLOCATIONFAILURE_H

#include <cstddef>

namespace parsertest
{

/// While set, every allocation through operator new on the calling thread
/// throws std::bad_alloc.
void FailAllocations(bool fail);

/// While not 0, every allocation of more than `bytes` through operator new
/// on the calling thread throws std::bad_alloc.
void LimitAllocationSize(std::size_t bytes);

} // namespace parsertest

#endif
