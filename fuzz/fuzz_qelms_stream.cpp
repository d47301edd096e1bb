// Feeds arbitrary bytes to the message-system decoder, both as a received
// message buffer and as a bare value stream. Whatever decodes must encode
// again, and the encoding must be stable: decoding reverses the attribute
// order, so encoding twice more gives the first encoding back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <vector>

#include "qelms/qelmsstream.h"
#include "qelms/qelmsvalue.h"

namespace
{

std::vector<unsigned char> Encode(const QELMSValue& value)
{
    std::vector<unsigned char> out(QELMSStream_ValueSize(&value));
    std::size_t remaining = out.size();
    if (QELMSStream_WriteValue(&value, out.data(), &remaining) != out.size() || remaining != 0)
        std::abort();
    return out;
}

std::vector<unsigned char> Reencode(const std::vector<unsigned char>& in)
{
    QELMSValue value;
    std::size_t remaining = in.size();
    if (QELMSStream_ReadValue(&value, in.data(), &remaining) != in.size())
        std::abort(); // an encoding of ours must decode whole
    std::vector<unsigned char> out = Encode(value);
    QELMSAttr_Delete(&value);
    return out;
}

void Exercise(QELMSValue& value)
{
    const std::vector<unsigned char> first = Encode(value);
    const std::vector<unsigned char> second = Reencode(first);
    if (second.size() != first.size() || Reencode(second) != first)
        std::abort();

    // The value operations must cope with whatever came out of a stream. A
    // nested object without a class makes a deep copy fail fatally, which
    // is reported by exception.
    try
    {
        QELMSValue copy;
        if (QELMSAttr_Copy(&value, &copy) == 0)
            QELMSAttr_Delete(&copy);
        std::int32_t number = 0;
        QELMSObject_GetInt(&value, QELMSFourCC("MSEQ"), &number);
        QELMSAddress address = 0;
        QELMSMessage_GetSourceAddress(&value, &address);
    }
    catch (const std::exception&)
    {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    QELMSValue message;
    QELMSValue result;
    int mode = 0;
    int count = 0;
    if (QELMSStream_DecodeMessage(data, size, &message, &result, &mode, &count) == 0)
    {
        Exercise(message);
        Exercise(result);
        QELMSAttr_Delete(&message);
        QELMSAttr_Delete(&result);
    }

    QELMSValue value;
    std::size_t remaining = size;
    const std::size_t used = QELMSStream_ReadValue(&value, data, &remaining);
    if (used > size || used + remaining != size)
        std::abort();
    if (used != 0)
    {
        Exercise(value);
        QELMSAttr_Delete(&value);
    }
    return 0;
}
