// The option processor of the session: the render options' vocabulary, with
// its parse and write errors reported into the session's queues (as a
// status line and as an error, with the INI file's name and line where there
// is one) instead of the error stream, and the session's failed flag set.
#ifndef QEL_VFE_VFEPROCESSRENDEROPTIONS_H
#define QEL_VFE_VFEPROCESSRENDEROPTIONS_H

#include "frontend/processrenderoptions.h"

namespace vfe
{

class vfeSession;

class vfeProcessRenderOptions : public qel_frontend::ProcessRenderOptions
{
public:
    explicit vfeProcessRenderOptions(vfeSession& session);
    ~vfeProcessRenderOptions() override;

    /// Every INI key but "Bits_Per_Colour".
    bool IniOptionIsWritable(const IniKeyTable* row) override;

    void ParseError(const char* format, ...) override __attribute__((format(printf, 2, 3)));
    void ParseErrorAt(qel_base::ITextStream* file, const char* format, ...) override
        __attribute__((format(printf, 3, 4)));
    void WriteError(const char* format, ...) override __attribute__((format(printf, 2, 3)));

private:
    void Report(const char* text, qel_base::ITextStream* file);

    vfeSession& m_Session;
};

} // namespace vfe

#endif
