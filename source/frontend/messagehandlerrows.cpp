// The row table shared by the message handlers (see messagehandlerrows.h).
#include "frontend/messagehandlerrows.h"

#include "base/textstreambuffer.h"

namespace qel_frontend
{

void WriteReports(SceneEntry& scene, int slot, QELMS_Object& message, ReportWriter first, ReportWriter second)
{
    for (int target : {slot, int(kReportAll)})
    {
        qel_base::TextStreamBuffer* stream = scene.reportStreams[target].get();
        if (stream == nullptr)
            continue;
        first(message, *stream);
        if (second != nullptr)
            second(message, *stream);
    }
}

} // namespace qel_frontend
