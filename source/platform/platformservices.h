// The platform services that need no session: spreading the render threads
// over the processors, sleeping, and removing and opening files by their
// 16-bit names. The back end and the session (vfe/) both build on them. The path syntax and the wall-clock and CPU timer live with
// the base services (base/platformbase.h) and are reached from here too.
//
// The processor rotation is a soft hint only: every processor, the first one
// included, takes its turn, but no thread is pinned to it. Linux offers no
// soft placement hint, so the scheduler's own balancing is left in charge.
#ifndef QEL_PLATFORM_PLATFORMSERVICES_H
#define QEL_PLATFORM_PLATFORMSERVICES_H

#include <cstdio>
#include <string>

#include "base/platformbase.h"
#include "base/stringutilities.h"

namespace qel_platform
{

using qel_base::ClockTimer;
using qel_base::ParsePlatformPathString;

/// The number of processors, asked of the system on the first call only.
int CacheProcessorCount();

/// The processor that thread number n of the rotation is meant for: n mod
/// the count, or -1 with fewer than two processors (nothing to spread).
int ProcessorInRotation(unsigned int threadNumber, int processorCount);

/// Takes the calling thread's turn in the rotation (the turn counter is
/// advanced atomically, so threads may start at the same moment) and returns
/// the processor meant for it, or -1.
int AssignThreadToNextProcessor();

/// Suspends the calling thread; 0 only gives up the processor.
void SleepMilliseconds(unsigned int milliseconds);

/// Removes the file; true on success. A name holding a NUL is refused, as
/// the system would see a different name.
bool RemoveFile(const qel_base::UCS2String& name);

/// Opens the file with the C library's mode text; null on failure or for a
/// name holding a NUL. A mode that writes opens through the checked routine
/// of base/filewrite.h (and throws as it does when the write is refused).
std::FILE* OpenCFile(const qel_base::UCS2String& name, const char* mode);

/// The folder of a file name (the name itself when it ends in '/'), resolved
/// through realpath to an absolute text with a trailing '/'; false when it
/// does not exist or cannot be resolved.
bool ResolveFolderOf(const std::string& name, std::string& folder);

} // namespace qel_platform

#endif
