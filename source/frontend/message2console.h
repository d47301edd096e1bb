// The report writers: turn the messages the back end sends (and the option
// object the front end starts with) into the fixed text that the user reads
// on the console and in the report files. Each writer reads one message
// object by its four-character keys and prints a block of lines into a text
// stream buffer; absent or malformed values take the report's defaults, and
// clamped values are clamped only for the report. Boolean options print as
// ".On " or ".Off" behind dotted labels; blocks are separated by a divider
// of 76 hyphens. A writer keeps nothing between calls.
#ifndef QEL_FRONTEND_MESSAGE2CONSOLE_H
#define QEL_FRONTEND_MESSAGE2CONSOLE_H

#include <string>

#include "base/textstreambuffer.h"
#include "qelms/qelmscpp.h"

namespace qel_frontend
{

namespace Message2Console
{

/// File message kinds: the report slot a message belongs to.
constexpr int kWarningKind = 6; ///< warnings and possible errors
constexpr int kFatalKind = 3;   ///< fatal errors

/// The first pixel (0-based) of a render window starting at `edge`: a
/// fraction of the size when in [0, 1), else a 1-based pixel number.
int FirstPixel(double edge, int size);
/// The last pixel of a window ending at `edge`: a fraction when in [0, 1].
int LastPixel(double edge, int size);

/// ".On " when the key holds true, ".Off" when it holds false, and the
/// word of `absent` when the key is missing or not a boolean.
const char* OnOffText(QELMS_Object& object, QELMSType key, bool absent);

/// The version, notice, credits and support libraries of the back end's
/// answer to the connection request.
void StartupCredits(QELMS_Object& object, qel_base::TextStreamBuffer& tsb);
/// The parser options (input file, bounds, library paths), then
/// AnimationOptions.
void ParserOptions(QELMS_Object& object, qel_base::TextStreamBuffer& tsb);
/// The clock line of a single frame, or the animation block.
void AnimationOptions(QELMS_Object& object, qel_base::TextStreamBuffer& tsb);
/// Image size and window, output file, display, preview and the console
/// streams. Throws "Unknown gamma mode in OutputOptions()" for a display
/// gamma type other than 1, 2 or 3.
void OutputOptions(QELMS_Object& object, qel_base::TextStreamBuffer& tsb);
/// Quality, bounding and anti-aliasing of a render.
void RenderOptions(QELMS_Object& object, qel_base::TextStreamBuffer& tsb);

/// A warning or error with its file, line and (for fatal errors) the lines
/// of the file that lead up to it. Throws the failed read's code when the
/// message has no readable text.
void FileMessage(qel_base::TextStreamBuffer& tsb, int kind, QELMS_Object& object);
void WarningMessage(QELMS_Object& object, qel_base::TextStreamBuffer& tsb);
void ErrorMessage(QELMS_Object& object, qel_base::TextStreamBuffer& tsb);
void FatalErrorMessage(QELMS_Object& object, qel_base::TextStreamBuffer& tsb);
void DebugMessage(QELMS_Object& object, qel_base::TextStreamBuffer& tsb);

/// The elapsed time of a progress message ('ReaT' milliseconds) as
/// "hhh:mm:ss".
std::string ElapsedTimeText(QELMS_Object& object);

/// Object counts and the BSP tree figures of a parse.
void ParserStatistics(QELMS_Object& object, qel_base::TextStreamBuffer& tsb);
/// Parse and bounding times.
void ParserTimes(QELMS_Object& object, qel_base::TextStreamBuffer& tsb);
/// Pixels, rays, intersection tests and the media, shadow, radiosity,
/// photon and memory figures of a render.
void RenderStatistics(QELMS_Object& object, qel_base::TextStreamBuffer& tsb);
/// Photon, radiosity and trace times.
void RenderTimes(QELMS_Object& object, qel_base::TextStreamBuffer& tsb);

} // namespace Message2Console

} // namespace qel_frontend

#endif
