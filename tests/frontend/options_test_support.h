// Helpers of the option tests: a render option processor that records its
// messages and serves INI files from memory, and a reader that shows any
// attribute of an option object as text.
#ifndef QEL_TESTS_FRONTEND_OPTIONS_TEST_SUPPORT_H
#define QEL_TESTS_FRONTEND_OPTIONS_TEST_SUPPORT_H

#include <cstdarg>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/exception.h"
#include "base/fileinputoutput.h"
#include "base/test_session.h"
#include "frontend/processrenderoptions.h"
#include "qelms/qelmscpp.h"

namespace qeltest
{

class RecordingOptions : public qel_frontend::ProcessRenderOptions
{
public:
    /// INI files served from memory, by the name asked for; other names
    /// go through the real search.
    std::map<std::string, std::string> files;
    /// Every message: ParseError and WriteError texts as they are,
    /// ParseErrorAt texts followed by " @<file>:<line>".
    std::vector<std::string> messages;

    std::unique_ptr<qel_base::ITextStream> OpenIniForRead(const char* name, QELMS_Object& object) override
    {
        const auto found = files.find(name);
        if (found == files.end())
            return ProcessRenderOptions::OpenIniForRead(name, object);
        const std::string& text = found->second;
        std::unique_ptr<qel_base::IStream> bytes(new qel_base::IMemStream(
            reinterpret_cast<const unsigned char*>(text.data()), text.size(), qel_base::ITextStream::kFileType));
        return std::unique_ptr<qel_base::ITextStream>(
            new qel_base::ITextStream(qel_base::ConvertASCIIToUCS2(name), std::move(bytes)));
    }

    void ParseError(const char* format, ...) override
    {
        va_list args;
        va_start(args, format);
        messages.push_back(Format(format, args));
        va_end(args);
    }
    void ParseErrorAt(qel_base::ITextStream* file, const char* format, ...) override
    {
        va_list args;
        va_start(args, format);
        std::string text = Format(format, args);
        va_end(args);
        text += " @" + qel_base::ConvertUCS2ToASCII(file->name()) + ":" + std::to_string(file->line());
        messages.push_back(text);
    }
    void WriteError(const char* format, ...) override
    {
        va_list args;
        va_start(args, format);
        messages.push_back(Format(format, args));
        va_end(args);
    }

private:
    static std::string Format(const char* format, va_list args) __attribute__((format(printf, 1, 0)))
    {
        char text[4096];
        std::vsnprintf(text, sizeof(text), format, args);
        return text;
    }
};

/// The attribute under a four-character key as text: integers and floats
/// in "%d" and "%g", booleans as "true" or "false", texts as they are
/// (16-bit ones as UTF-8), lists as "[a|b]", objects as "{}" and a missing
/// key as "(absent)".
inline std::string Show(QELMS_Object& object, const char* key);

inline std::string ShowValue(QELMS_Attribute& value)
{
    char text[64];
    int size;
    switch (value.GetValueType())
    {
    case kQELMSTypeInt4:
    {
        std::int32_t v = 0;
        size = sizeof(v);
        value.Get(kQELMSTypeInt4, &v, size);
        std::snprintf(text, sizeof(text), "%d", v);
        return text;
    }
    case kQELMSTypeFloat4:
    {
        float v = 0;
        size = sizeof(v);
        value.Get(kQELMSTypeFloat4, &v, size);
        std::snprintf(text, sizeof(text), "%g", static_cast<double>(v));
        return text;
    }
    case kQELMSTypeBool:
    {
        unsigned char v = 0;
        size = 1;
        value.Get(kQELMSTypeBool, &v, size);
        return v != 0 ? "true" : "false";
    }
    case kQELMSTypeUCS2String:
        return qel_base::ConvertUCS2ToUTF8(value.GetUCS2String());
    case kQELMSTypeCString:
    {
        std::vector<char> buffer(4096, '\0');
        size = static_cast<int>(buffer.size());
        value.Get(kQELMSTypeCString, buffer.data(), size);
        return buffer.data();
    }
    default:
        return "?";
    }
}

inline QELMSType FourCC(const char* key)
{
    return (QELMSType(static_cast<unsigned char>(key[0])) << 24) |
           (QELMSType(static_cast<unsigned char>(key[1])) << 16) |
           (QELMSType(static_cast<unsigned char>(key[2])) << 8) | QELMSType(static_cast<unsigned char>(key[3]));
}

inline std::string Show(QELMS_Object& object, const char* key)
{
    const QELMSType k = FourCC(key);
    if (!object.HasKey(k))
        return "(absent)";
    QELMS_Attribute value;
    object.Get(k, value);
    if (value.GetValueType() == kQELMSTypeList)
    {
        QELMS_List list;
        object.Get(k, list);
        std::string text = "[";
        for (int i = 1; i <= list.GetListSize(); ++i)
        {
            QELMS_Attribute item;
            list.GetNth(i, item);
            if (i > 1)
                text += "|";
            if (item.GetValueType() == kQELMSTypeObject)
            {
                QELMS_Object sub;
                list.GetNth(i, sub);
                text += Show(sub, "Iden") + "=" + Show(sub, "Valu");
            }
            else
                text += ShowValue(item);
        }
        return text + "]";
    }
    if (value.GetValueType() == kQELMSTypeObject || value.GetValueType() == kQELMSTypeResult)
        return "{}";
    return ShowValue(value);
}

} // namespace qeltest

#endif
