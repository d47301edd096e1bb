// Wrapping and file-context excerpts of the text stream buffer on arbitrary
// text: the first byte picks the wrap width, the next two the error offset,
// the rest is both the text printed and the file excerpted.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "base/textstreambuffer.h"

namespace
{

class Sink : public qel_base::TextStreamBuffer
{
public:
    explicit Sink(unsigned int width) : TextStreamBuffer(kDefaultBufferSize, width) {}
    std::size_t total = 0;

protected:
    void EmitLine(const char*, std::size_t length) override { total += length; }
    void EmitText(const char*, std::size_t length) override { total += length; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 3)
        return 0;
    const unsigned int width = data[0];
    const long offset = data[1] | (data[2] << 8);
    std::string text(reinterpret_cast<const char*>(data + 3), size - 3);

    Sink sink(width);
    sink.PutText(text);
    sink.Printf("%s", text.c_str());
    sink.Flush();

    if (!text.empty())
    {
        if (std::FILE* file = fmemopen(text.data(), text.size(), "r"))
        {
            if (std::fseek(file, offset, SEEK_SET) == 0)
                sink.PrintFileContext(file);
            std::fclose(file);
        }
    }
    sink.Flush();
    return 0;
}
