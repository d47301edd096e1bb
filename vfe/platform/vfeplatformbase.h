// The process-wide platform object of a running front end: while it exists,
// the base services' temporary files (the file-backed output image, for
// one) are made, named and deleted by the session, so that they live in the
// session's private folder and go when the session ends.
#ifndef QEL_VFE_PLATFORM_VFEPLATFORMBASE_H
#define QEL_VFE_PLATFORM_VFEPLATFORMBASE_H

#include "base/platformtemp.h"
#include "base/stringutilities.h"

namespace vfe
{

class vfeSession;

class vfePlatformBase : public qel_base::TemporaryFileService
{
public:
    /// Becomes the process's temporary-file service.
    explicit vfePlatformBase(vfeSession& session);
    /// Stops being it.
    ~vfePlatformBase() override;
    vfePlatformBase(const vfePlatformBase&) = delete;
    vfePlatformBase& operator=(const vfePlatformBase&) = delete;

    qel_base::UCS2String GetTemporaryPath() override;
    qel_base::UCS2String CreateTemporaryFile() override;
    void DeleteTemporaryFile(const qel_base::UCS2String& name) override;
    /// Reserved; always false.
    virtual bool ReservedQuery() { return false; }

private:
    vfeSession& m_Session;
};

} // namespace vfe

#endif
