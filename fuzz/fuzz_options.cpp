// Runs arbitrary text through the option processor with the render
// vocabulary: the input is split at 0x01 bytes into the INI files "a.ini"
// and "b.ini" (served from memory, so that they can include each other and
// themselves) and command-line strings. The resulting option object is then
// written back out through the INI writer (to /dev/null). Nothing may
// crash, hang or touch a file on disk.
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "base/fileinputoutput.h"
#include "base/platformbase.h"
#include "frontend/processrenderoptions.h"
#include "qelms/messagecatalogue.h"

namespace
{

/// An output stream over /dev/null, set up by hand: the streams' own Open
/// writes regular files only.
class NullSink : public qel_base::OStream
{
public:
    NullSink() : qel_base::OStream(qel_base::ITextStream::kFileType)
    {
        mFile = std::fopen("/dev/null", "wb");
        mFail = mFile == nullptr;
    }
};

class FuzzOptions : public qel_frontend::ProcessRenderOptions
{
public:
    std::string a;
    std::string b;

    std::unique_ptr<qel_base::ITextStream> OpenIniForRead(const char* name, QELMS_Object&) override
    {
        const std::string n(name);
        const std::string* text = n == "a.ini" || n == "a" ? &a : n == "b.ini" || n == "b" ? &b : nullptr;
        if (text == nullptr)
            return nullptr;
        std::unique_ptr<qel_base::IStream> bytes(new qel_base::IMemStream(
            reinterpret_cast<const unsigned char*>(text->data()), text->size(), qel_base::ITextStream::kFileType));
        return std::unique_ptr<qel_base::ITextStream>(
            new qel_base::ITextStream(qel_base::ConvertASCIIToUCS2(n), std::move(bytes)));
    }

    std::unique_ptr<qel_base::OTextStream> OpenIniForWrite(const char*, QELMS_Object&) override
    {
        std::unique_ptr<qel_base::OStream> sink(new NullSink);
        if (sink->fail())
            return nullptr;
        return std::unique_ptr<qel_base::OTextStream>(new qel_base::OTextStream(u"/dev/null", std::move(sink)));
    }

    // Messages are formatted (their arguments are outside text) and dropped.
    void ParseError(const char* format, ...) override
    {
        va_list args;
        va_start(args, format);
        Drop(format, args);
        va_end(args);
    }
    void ParseErrorAt(qel_base::ITextStream*, const char* format, ...) override
    {
        va_list args;
        va_start(args, format);
        Drop(format, args);
        va_end(args);
    }
    void WriteError(const char* format, ...) override
    {
        va_list args;
        va_start(args, format);
        Drop(format, args);
        va_end(args);
    }

private:
    static void Drop(const char* format, va_list args) __attribute__((format(printf, 1, 0)))
    {
        char text[1024];
        std::vsnprintf(text, sizeof(text), format, args);
    }
};

/// Allows every access; the fuzzer serves its own files and writes nowhere.
qel_base::SessionHook gSession;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    qel_base::SetCurrentSession(&gSession);
    std::vector<std::string> parts(1);
    for (std::size_t i = 0; i < size; ++i)
    {
        if (data[i] == 0x01)
            parts.emplace_back();
        else if (data[i] != 0) // command-line strings end at a NUL
            parts.back().push_back(static_cast<char>(data[i]));
    }

    FuzzOptions options;
    options.a = parts[0];
    options.b = parts.size() > 1 ? parts[1] : std::string();
    QELMS_Object object(qel::msgid::RenderOptions);
    // Errors come back as codes; an exception escaping here is a fault.
    options.ParseIniFile("a.ini", object);
    for (std::size_t i = 2; i < parts.size(); ++i)
        options.ParseCommandLine(parts[i].c_str(), object);
    options.WriteIniFile("out.ini", object);
    return 0;
}
