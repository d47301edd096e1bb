// Loads arbitrary bytes as a radiosity cache file and queries the samples it
// yields around the points of the sound lines: damaged lines are skipped,
// and nothing may crash, hang, leak or read out of bounds, whatever the
// numbers in the lines are. The bytes go through a private temporary file,
// as the cache reads its file by name.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/exception.h"
#include "base/fileinputoutput.h"
#include "base/platformbase.h"
#include "base/stringutilities.h"
#include "core/lighting/radiosity.h"
#include "core/support/statistics.h"

namespace
{

/// Lets the cache open its file.
class OpenSession : public qel_base::SessionHook
{
public:
    OpenSession() { qel_base::SetCurrentSession(this); }
    ~OpenSession() override { qel_base::SetCurrentSession(nullptr); }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static OpenSession session;
    char name[] = "/tmp/fuzz_radiositycache_XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0)
        return 0;
    std::size_t written = 0;
    while (written < size)
    {
        const ssize_t n = write(fd, data + written, size - written);
        if (n <= 0)
            break;
        written += std::size_t(n);
    }
    close(fd);

    qel::RadiositySettings settings;
    settings.Enabled = true;
    settings.RecursionLimit = 1 + int(size % 3);
    {
        qel::RadiositySampleCache cache(settings);
        try
        {
            if (cache.LoadFile(qel_base::Path(qel_base::ConvertASCIIToUCS2(std::string(name)))))
            {
                qel::RenderStatistics stats;
                qel_base::RGBColour colour;
                for (int i = 0; i < 8; ++i)
                {
                    const qel::Vector3d point(i * 0.5 - 2.0, (i % 3) * 0.7, -(i % 5) * 0.3);
                    cache.FindReusableSamples(stats, 1.8, point, qel::Vector3d(0, 1, 0), 1.0, colour,
                                              unsigned(i % settings.RecursionLimit), 1, 0);
                }
            }
        }
        catch (const qel_base::Exception&)
        {
        }
    }
    std::remove(name);
    return 0;
}
