// Allocation failure on demand for the parser tests: the test binary's
// global operator new fails on a thread once that thread has asked for it.
#ifndef QEL_TESTS_PARSER_ALLOCATIONFAILURE_H
#define QEL_TESTS_PARSER_ALLOCATIONFAILURE_H

namespace parsertest
{

/// While set, every allocation through operator new on the calling thread
/// throws std::bad_alloc.
void FailAllocations(bool fail);

} // namespace parsertest

#endif
