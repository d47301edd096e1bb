// Parses arbitrary text as a path, both as 8-bit text and as 16-bit code
// units, and checks that a parsed path survives the round trip through its
// text and that joining and the file-name helpers hold together.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/exception.h"
#include "base/path.h"
#include "base/stringutilities.h"

using namespace qel_base;

namespace
{

void Check(const UCS2String& text)
{
    Path path;
    try
    {
        path.ParsePathString(text);
    }
    catch (const Exception&)
    {
        return; // refused texts are fine
    }
    const UCS2String joined = path.ToUCS2String();
    if (joined.size() > text.size())
        __builtin_trap();
    if (!Path(joined).IsEqual(path))
        __builtin_trap();
    if (FileNameWithoutExtension(path).size() + FileNameExtension(path).size() != path.GetFile().size())
        __builtin_trap();
    const Path both(path, path);
    if (both.GetAllFolders().size() != 2 * path.GetAllFolders().size() || !(both.GetFile() == path.GetFile()))
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    UCS2String narrow;
    for (std::size_t i = 0; i < size; ++i)
        narrow.push_back(data[i]);
    Check(narrow);

    UCS2String wide;
    for (std::size_t i = 0; i + 1 < size; i += 2)
        wide.push_back(static_cast<UCS2>(data[i] | (data[i + 1] << 8)));
    Check(wide);
    return 0;
}
