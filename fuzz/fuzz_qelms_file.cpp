// Reads message-object records from arbitrary bytes, as a render-state file
// would be replayed. Every record that reads must write and read back to an
// object of the same encoded size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/exception.h"
#include "qelms/qelmscpp.h"

namespace
{

class MemoryInput : public QELMS_Object::InputStream
{
public:
    MemoryInput(const unsigned char* data, std::size_t size) : mData(data), mSize(size), mPosition(0) {}
    bool read(void* buffer, std::size_t count) override
    {
        if (count > mSize - mPosition)
        {
            mPosition = mSize;
            return false;
        }
        std::memcpy(buffer, mData + mPosition, count);
        mPosition += count;
        return true;
    }
    bool AtEnd() const { return mPosition >= mSize; }

private:
    const unsigned char* mData;
    std::size_t mSize;
    std::size_t mPosition;
};

class MemoryOutput : public QELMS_Object::OutputStream
{
public:
    bool write(const void* bytes, std::size_t count) override
    {
        const unsigned char* p = static_cast<const unsigned char*>(bytes);
        data.insert(data.end(), p, p + count);
        return true;
    }
    std::vector<unsigned char> data;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    MemoryInput input(data, size);
    while (!input.AtEnd())
    {
        QELMS_Object object;
        try
        {
            object.Read(input);
        }
        catch (const qel_base::Exception&)
        {
            break; // a refused record ends the replay, as it does for a state file
        }

        MemoryOutput output;
        object.Write(output);
        MemoryInput again(output.data.data(), output.data.size());
        QELMS_Object copy;
        copy.Read(again);
        MemoryOutput rewritten;
        copy.Write(rewritten);
        if (rewritten.data.size() != output.data.size())
            std::abort();
    }
    return 0;
}
