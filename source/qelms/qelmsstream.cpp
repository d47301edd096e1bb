// Stream encoding and message buffers (see qelmsstream.h).
//
// Stream form of each kind of value (length field, body, encoded size):
//   'OBJE' 'RESU' 'LOCK'   attribute count; key + value stream per attribute   8 + sum(4 + attribute)
//   'LIST'                 item count; each item's value stream                8 + sum(item)
//   'ADDR'                 10; 0x01 0x08 and the address in host order        18
//   'BOOL'                 1; the byte                                         9
//   'INT4' 'FLT4' 'TYPE'   4; the number                                       12
//   'INT8'                 8; the number                                       16
//   'CSTR'                 text length; the characters, no terminator          8 + length
//   'U2ST'                 bytes without the terminator; 16-bit units          8 + 2 * length
//   'VFL4' 'VIN4' 'VTYP'   element count; 4 bytes each                         8 + 4 * count
//   'VIN8'                 element count; 8 bytes each                         8 + 8 * count
//   'NULL' and others      byte count; the bytes                               8 + bytes
#include "qelms/qelmsstream.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace
{

// The layouts a value's body can have. KindOf picks one from the type tag, and WriteBody, ReadBody
// and ValueSize each switch on it. A new form needs a case in all three, or the sizes that buffers
// are allocated from no longer match the bytes written.
enum class Form
{
    Object,
    List,
    Address,
    Fixed,
    CString,
    UCS2String,
    Vector,
    Raw
};

// The width is 0 for Object, List and Address, whose cases do not read it. The Vector cases divide
// by it, so a vector type needs a real width.
struct Kind
{
    Form form;
    std::size_t width; ///< fixed width, or element width of a vector
};

Kind KindOf(QELMSType type)
{
    switch (type)
    {
    case kQELMSTypeObject:
    case kQELMSTypeResult:
    case kQELMSTypeLock:
        return {Form::Object, 0};
    case kQELMSTypeList:
        return {Form::List, 0};
    case kQELMSTypeAddress:
        return {Form::Address, 0};
    case kQELMSTypeBool:
        return {Form::Fixed, 1};
    case kQELMSTypeInt4:
    case kQELMSTypeFloat4:
    case kQELMSTypeType:
        return {Form::Fixed, 4};
    case kQELMSTypeInt8:
        return {Form::Fixed, 8};
    case kQELMSTypeCString:
        return {Form::CString, 1};
    case kQELMSTypeUCS2String:
        return {Form::UCS2String, 2};
    case kQELMSTypeFloat4Vector:
    case kQELMSTypeInt4Vector:
    case kQELMSTypeTypeVector:
        return {Form::Vector, 4};
    case kQELMSTypeInt8Vector:
        return {Form::Vector, 8};
    // An unknown tag is not an error: its bytes travel as they lie in memory, without a byte swap,
    // and the tag is kept.
    default:
        return {Form::Raw, 1};
    }
}

constexpr bool kBigEndianHost = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;
constexpr std::size_t kValueHeader = 8;
constexpr std::size_t kAddressBody = 10;
// The largest number that the int32 size of a value can hold. The decoder compares lengths with it
// before it casts them.
constexpr std::size_t kMaxValueSize = 0x7FFFFFFF;

void PutU32(unsigned char* out, std::uint32_t v)
{
    out[0] = static_cast<unsigned char>(v >> 24);
    out[1] = static_cast<unsigned char>(v >> 16);
    out[2] = static_cast<unsigned char>(v >> 8);
    out[3] = static_cast<unsigned char>(v);
}

std::uint32_t GetU32(const unsigned char* in)
{
    return (std::uint32_t(in[0]) << 24) | (std::uint32_t(in[1]) << 16) | (std::uint32_t(in[2]) << 8) |
           std::uint32_t(in[3]);
}

void PutU64(unsigned char* out, std::uint64_t v)
{
    PutU32(out, static_cast<std::uint32_t>(v >> 32));
    PutU32(out + 4, static_cast<std::uint32_t>(v));
}

std::uint64_t GetU64(const unsigned char* in)
{
    return (std::uint64_t(GetU32(in)) << 32) | GetU32(in + 4);
}

/// Converts `count` 32-bit words between host order and the stream's
/// big-endian order (the same swap both ways). Pixel blocks are vectors of
/// thousands of floats, and the compiler leaves the plain loop one word at a
/// time, so on SSE2 (every x86-64) four words go at once: the 16-bit halves
/// of each word change places, then the bytes of each half.
void SwapWords32(unsigned char* out, const unsigned char* in, std::size_t count)
{
    std::size_t i = 0;
#if defined(__SSE2__)
    if (!kBigEndianHost)
    {
        // Takes whole groups of four and leaves the rest to the loop below: with 10 words it
        // handles 0 to 7 and stops at i = 8.
        for (; i + 4 <= count; i += 4)
        {
            // The unaligned load and store are needed because a vector's body starts wherever the
            // fields before it end.
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 4 * i));
            // For a word with the bytes a b c d, the two shuffles give c d a b, one for the lower
            // and one for the upper half of the register. The shifts below then give d c b a.
            v = _mm_shufflelo_epi16(v, _MM_SHUFFLE(2, 3, 0, 1));
            v = _mm_shufflehi_epi16(v, _MM_SHUFFLE(2, 3, 0, 1));
            v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * i), v);
        }
    }
#endif
    // Does the words left over from the groups of four, or all of them without SSE2 or on a
    // big-endian host, where the words are copied unswapped.
    for (; i < count; ++i)
    {
        std::uint32_t v;
        std::memcpy(&v, in + 4 * i, 4);
        if (!kBigEndianHost)
            v = __builtin_bswap32(v);
        std::memcpy(out + 4 * i, &v, 4);
    }
}

void SwapWords64(unsigned char* out, const unsigned char* in, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
    {
        std::uint64_t v;
        // Copied through a local because neither pointer need be aligned for an 8-byte access.
        std::memcpy(&v, in + 8 * i, 8);
        if (!kBigEndianHost)
            v = __builtin_bswap64(v);
        std::memcpy(out + 8 * i, &v, 8);
    }
}

/// Bytes of a plain value's block that may be read: none without a block.
std::size_t PlainBytes(const QELMSValue* value)
{
    // A negative size counts as empty too; cast to std::size_t it would become a huge length.
    return value->data != nullptr && value->size > 0 ? static_cast<std::size_t>(value->size) : 0;
}

void CopyBytes(void* to, const void* from, std::size_t n)
{
    // An empty value may have a null block, and memcpy must not be given a null pointer even for 0
    // bytes.
    if (n != 0)
        std::memcpy(to, from, n);
}

/// Length of a text up to its terminator, never past the block.
std::size_t TextLength(const QELMSValue* value)
{
    // The result counts characters, not bytes: for 'U2ST' these are 16-bit units, which the
    // callers double. A text without a terminator ends with its block.
    const std::size_t bytes = PlainBytes(value);
    if (bytes == 0)
        return 0;
    if (value->type == kQELMSTypeCString)
    {
        const void* end = std::memchr(value->data, 0, bytes);
        return end != nullptr
                   ? static_cast<std::size_t>(static_cast<const char*>(end) - static_cast<const char*>(value->data))
                   : bytes;
    }
    // An odd last byte is left out: a block of 5 bytes has 2 units.
    const std::size_t units = bytes / 2;
    const unsigned char* p = static_cast<const unsigned char*>(value->data);
    std::size_t n = 0;
    while (n < units)
    {
        qel_base::UCS2 unit;
        std::memcpy(&unit, p + 2 * n, 2);
        if (unit == 0)
            break;
        ++n;
    }
    return n;
}

/// A bounded writer: every field is written only when it fits.
class Writer
{
public:
    // The writer counts down the caller's own counter, so the caller sees the room shrink even
    // when the encoding stops halfway.
    Writer(unsigned char* out, std::size_t* remaining) : mOut(out), mRemaining(remaining), mWritten(0) {}

    bool Room(std::size_t n) const { return *mRemaining >= n; }
    // Does no check itself. Call it only after Room has said yes for the same size, or the
    // unsigned counter wraps and later checks pass wrongly.
    unsigned char* Take(std::size_t n)
    {
        unsigned char* p = mOut + mWritten;
        mWritten += n;
        *mRemaining -= n;
        return p;
    }
    bool U32(std::uint32_t v)
    {
        if (!Room(4))
            return false;
        PutU32(Take(4), v);
        return true;
    }
    bool Bytes(const void* data, std::size_t n)
    {
        if (!Room(n))
            return false;
        if (n != 0)
            std::memcpy(Take(n), data, n);
        return true;
    }
    std::size_t Written() const { return mWritten; }
    unsigned char* Here() const { return mOut + mWritten; }

private:
    unsigned char* mOut;
    std::size_t* mRemaining;
    std::size_t mWritten;
};

// Declared ahead because WriteBody and WriteValue call each other, one level deeper for an
// attribute or a list item.
bool WriteValue(const QELMSValue* value, Writer& w);

// Writes the length field and the body; WriteValue has already written the tag. False means that
// the room ran out, and what was written up to then stays in the buffer.
bool WriteBody(const QELMSValue* value, Writer& w)
{
    const Kind kind = KindOf(value->type);
    switch (kind.form)
    {
    case Form::Object:
    {
        // The count is patched in after the chain is walked, so that the
        // field always matches the attributes that follow.
        if (!w.Room(4))
            return false;
        // The output block does not move while it is filled, so this pointer is still good after
        // the nested values are written.
        unsigned char* countField = w.Take(4);
        std::uint32_t count = 0;
        for (const QELMSObjectNode* node = static_cast<const QELMSObjectNode*>(value->data); node != nullptr;
             node = node->next, ++count)
        {
            if (!w.U32(node->key) || !WriteValue(&node->value, w))
                return false;
        }
        PutU32(countField, count);
        return true;
    }
    case Form::List:
    {
        // A list without a block, or with a size of zero or less, is written as empty, so the
        // items pointer is not followed.
        const std::uint32_t count = value->data != nullptr && value->size > 0 ? std::uint32_t(value->size) : 0;
        if (!w.U32(count))
            return false;
        const QELMSValue* items = static_cast<const QELMSValue*>(value->data);
        for (std::uint32_t i = 0; i < count; ++i)
        {
            if (!WriteValue(&items[i], w))
                return false;
        }
        return true;
    }
    case Form::Address:
    {
        QELMSAddress address = 0;
        // A block that is short or absent leaves the remaining bytes of the address zero.
        CopyBytes(&address, value->data, std::min(PlainBytes(value), sizeof(address)));
        if (!w.U32(kAddressBody) || !w.Room(kAddressBody))
            return false;
        // Take has already charged these 10 bytes to the writer, so WriteAddress gets a counter of
        // its own; passing the writer's would charge them twice.
        std::size_t left = kAddressBody;
        QELMSStream_WriteAddress(address, w.Take(kAddressBody), &left);
        return true;
    }
    case Form::Fixed:
    {
        // The encoded width depends on the type alone, as ValueSize assumes. An 'INT4' with a
        // block of only 2 bytes still writes a length of 4, with the missing bytes taken as zero.
        unsigned char bytes[8] = {};
        CopyBytes(bytes, value->data, std::min(PlainBytes(value), kind.width));
        if (!w.U32(static_cast<std::uint32_t>(kind.width)) || !w.Room(kind.width))
            return false;
        unsigned char* out = w.Take(kind.width);
        if (kind.width == 1)
            out[0] = bytes[0];
        else if (kind.width == 4)
        {
            std::uint32_t v;
            std::memcpy(&v, bytes, 4);
            PutU32(out, v);
        }
        else
        {
            std::uint64_t v;
            std::memcpy(&v, bytes, 8);
            PutU64(out, v);
        }
        return true;
    }
    case Form::CString:
    {
        // The text is cut at its first zero and the terminator is not sent: "abc" has length 3 and
        // takes 8 + 3 = 11 bytes. The reader puts the terminator back.
        const std::size_t length = TextLength(value);
        return w.U32(static_cast<std::uint32_t>(length)) && w.Bytes(value->data, length);
    }
    case Form::UCS2String:
    {
        // The length is in units while the stream's field is in bytes: two characters write 4 in
        // the field and take 12 bytes in all.
        const std::size_t length = TextLength(value);
        if (!w.U32(static_cast<std::uint32_t>(2 * length)) || !w.Room(2 * length))
            return false;
        unsigned char* out = w.Take(2 * length);
        const unsigned char* in = static_cast<const unsigned char*>(value->data);
        for (std::size_t i = 0; i < length; ++i)
        {
            qel_base::UCS2 unit;
            std::memcpy(&unit, in + 2 * i, 2);
            out[2 * i] = static_cast<unsigned char>(unit >> 8);
            out[2 * i + 1] = static_cast<unsigned char>(unit);
        }
        return true;
    }
    case Form::Vector:
    {
        // Bytes that do not fill an element are dropped: a block of 10 bytes with width 4 gives 2
        // elements. ValueSize rounds down in the same way, and the two must agree.
        const std::size_t count = PlainBytes(value) / kind.width;
        if (!w.U32(static_cast<std::uint32_t>(count)) || !w.Room(count * kind.width))
            return false;
        unsigned char* out = w.Take(count * kind.width);
        const unsigned char* in = static_cast<const unsigned char*>(value->data);
        if (kind.width == 4)
            SwapWords32(out, in, count);
        else
            SwapWords64(out, in, count);
        return true;
    }
    case Form::Raw:
    {
        const std::size_t bytes = PlainBytes(value);
        return w.U32(static_cast<std::uint32_t>(bytes)) && w.Bytes(value->data, bytes);
    }
    }
    return false;
}

bool WriteValue(const QELMSValue* value, Writer& w)
{
    return w.U32(value->type) && WriteBody(value, w);
}

/// A bounded reader over hostile input.
class Reader
{
public:
    // Unlike Writer, this works on its own copy of the count, so the caller's counter is untouched
    // when decoding fails.
    Reader(const unsigned char* in, std::size_t remaining) : mIn(in), mRemaining(remaining), mConsumed(0) {}

    std::size_t Remaining() const { return mRemaining; }
    std::size_t Consumed() const { return mConsumed; }
    bool U32(std::uint32_t* v)
    {
        if (mRemaining < 4)
            return false;
        *v = GetU32(mIn + mConsumed);
        Skip(4);
        return true;
    }
    // Returns null when fewer than n bytes are left and then consumes nothing. Taking 0 bytes
    // succeeds, so a null result means only that the input is too short.
    const unsigned char* Take(std::size_t n)
    {
        if (mRemaining < n)
            return nullptr;
        const unsigned char* p = mIn + mConsumed;
        Skip(n);
        return p;
    }

private:
    // Both callers have compared n with what is left, so the subtraction cannot wrap.
    void Skip(std::size_t n)
    {
        mConsumed += n;
        mRemaining -= n;
    }
    const unsigned char* mIn;
    std::size_t mRemaining;
    std::size_t mConsumed;
};

// Overwrites the fields without freeing anything. Use it on fresh storage or after a delete; on a
// value that still owns a block it would leak the block.
void ClearValue(QELMSValue* value)
{
    value->type = kQELMSTypeNull;
    value->size = 0;
    value->data = nullptr;
}

/// Frees a partly or wholly decoded value. Decoded values never hold 'LOCK',
/// so the ordinary delete always succeeds.
void DropValue(QELMSValue* value)
{
    // The value is emptied after the delete, so a second drop, or the caller's own delete, finds
    // nothing left to free.
    QELMSAttr_Delete(value);
    ClearValue(value);
}

bool ReadValue(QELMSValue* value, Reader& r, int depth);

// Adds each attribute at the front of the chain, so the order is reversed: keys A, B, C in the
// stream end up as C, B, A. On failure the part already built stays in the value for ReadValue to
// drop.
bool ReadObject(QELMSValue* value, Reader& r, std::uint32_t count, int depth)
{
    // A stream never holds 'LOCK' (a locked object cannot be sent), so a
    // decoded object is always an ordinary one; 'RESU' is kept.
    value->type = value->type == kQELMSTypeResult ? kQELMSTypeResult : kQELMSTypeObject;
    // Each attribute takes at least a key, a type and a length.
    if (count > r.Remaining() / 12 || count > kMaxValueSize)
        return false;
    for (std::uint32_t i = 0; i < count; ++i)
    {
        QELMSObjectNode* node = static_cast<QELMSObjectNode*>(std::malloc(sizeof(QELMSObjectNode)));
        if (node == nullptr)
            return false;
        // The node goes into the chain before its contents are read, so that a failure further on
        // can still free it. Its value must therefore be a valid 'NULL' first, or the delete would
        // act on uninitialized memory.
        ClearValue(&node->value);
        QELMSObjectNode* first = static_cast<QELMSObjectNode*>(value->data);
        node->prev = nullptr;
        node->next = first;
        if (first != nullptr)
            first->prev = node;
        value->data = node;
        value->size += 1;
        std::uint32_t key = 0;
        if (!r.U32(&key))
            return false;
        node->key = key;
        if (!ReadValue(&node->value, r, depth + 1))
            return false;
    }
    return true;
}

bool ReadList(QELMSValue* value, Reader& r, std::uint32_t count, int depth)
{
    // Each item takes at least a type and a length.
    if (count > r.Remaining() / kValueHeader || count > kMaxValueSize)
        return false;
    // An empty list keeps a null block and size 0, which WriteBody and ValueSize also treat as
    // empty.
    if (count == 0)
        return true;
    QELMSValue* items = static_cast<QELMSValue*>(std::malloc(sizeof(QELMSValue) * count));
    if (items == nullptr)
        return false;
    // All items become 'NULL' before the array is attached to the value. If item 2 of 5 fails to
    // decode, the drop walks an array in which the later items own nothing.
    for (std::uint32_t i = 0; i < count; ++i)
        ClearValue(&items[i]);
    value->data = items;
    value->size = static_cast<std::int32_t>(count);
    for (std::uint32_t i = 0; i < count; ++i)
    {
        if (!ReadValue(&items[i], r, depth + 1))
            return false;
    }
    return true;
}

/// Allocates a plain block of `size` bytes for the value.
unsigned char* NewBlock(QELMSValue* value, std::size_t size)
{
    // Null here looks like a failed allocation to the callers, so those that accept an empty body
    // return before they call this.
    if (size == 0)
        return nullptr;
    unsigned char* block = static_cast<unsigned char*>(std::malloc(size));
    if (block != nullptr)
    {
        // Attached at once, so the block belongs to the value from here on and is freed with it.
        // The callers keep the size within kMaxValueSize, which makes the cast exact.
        value->data = block;
        value->size = static_cast<std::int32_t>(size);
    }
    return block;
}

// The meaning of the length depends on the form: it counts attributes, items or elements for
// Object, List and Vector, and bytes for the others. A false return may leave a partly built
// value, which ReadValue drops.
bool ReadBody(QELMSValue* value, Reader& r, std::uint32_t length, int depth)
{
    const Kind kind = KindOf(value->type);
    switch (kind.form)
    {
    case Form::Object:
        return ReadObject(value, r, length, depth);
    case Form::List:
        return ReadList(value, r, length, depth);
    case Form::Address:
    {
        // The body may have any length that the input can supply. One that is shorter than 10
        // bytes or has another prefix decodes to address 0 instead of failing, and bytes after the
        // tenth are skipped.
        const unsigned char* body = r.Take(length);
        if (body == nullptr)
            return false;
        const QELMSAddress address = QELMSStream_ReadAddress(body, length);
        unsigned char* block = NewBlock(value, sizeof(address));
        if (block == nullptr)
            return false;
        std::memcpy(block, &address, sizeof(address));
        return true;
    }
    case Form::Fixed:
    {
        // The length must match the type exactly: an 'INT4' with a length of 8 is refused, not
        // truncated.
        if (length != kind.width)
            return false;
        const unsigned char* body = r.Take(kind.width);
        if (body == nullptr)
            return false;
        unsigned char* block = NewBlock(value, kind.width);
        if (block == nullptr)
            return false;
        if (kind.width == 1)
            block[0] = body[0];
        else if (kind.width == 4)
        {
            const std::uint32_t v = GetU32(body);
            std::memcpy(block, &v, 4);
        }
        else
        {
            const std::uint64_t v = GetU64(body);
            std::memcpy(block, &v, 8);
        }
        return true;
    }
    case Form::CString:
    {
        // The limit itself is excluded because the block is one byte longer than the text, and
        // that sum must still fit an int32. As the length is known to be within the input, Take
        // cannot return null below.
        if (length > r.Remaining() || length >= kMaxValueSize)
            return false;
        const unsigned char* body = r.Take(length);
        unsigned char* block = NewBlock(value, std::size_t(length) + 1);
        if (block == nullptr)
            return false;
        std::memcpy(block, body, length);
        block[length] = 0;
        return true;
    }
    case Form::UCS2String:
    {
        // The length is in bytes, so an odd one would split a unit. The 2 bytes kept below the
        // limit are for the terminator.
        if (length % 2 != 0 || length > r.Remaining() || length > kMaxValueSize - 2)
            return false;
        const unsigned char* body = r.Take(length);
        unsigned char* block = NewBlock(value, std::size_t(length) + 2);
        if (block == nullptr)
            return false;
        // The loop runs one step past the text to write the terminator. With a length of 4, i = 0
        // and 1 copy characters and i = 2 writes the zero unit into the last 2 of the 6 bytes.
        for (std::uint32_t i = 0; i <= length / 2; ++i)
        {
            const qel_base::UCS2 unit =
                i < length / 2 ? static_cast<qel_base::UCS2>((body[2 * i] << 8) | body[2 * i + 1]) : 0;
            std::memcpy(block + 2 * i, &unit, 2);
        }
        return true;
    }
    case Form::Vector:
    {
        // Dividing the limits avoids a product that could wrap where std::size_t has 32 bits:
        // 0x40000000 elements of 4 bytes would come out as 0.
        if (length > r.Remaining() / kind.width || length > kMaxValueSize / kind.width)
            return false;
        const std::size_t bytes = std::size_t(length) * kind.width;
        const unsigned char* body = r.Take(bytes);
        // An empty vector is valid and keeps its type with a null block; NewBlock would report it
        // as a failure.
        if (bytes == 0)
            return true;
        unsigned char* block = NewBlock(value, bytes);
        if (block == nullptr)
            return false;
        if (kind.width == 4)
            SwapWords32(block, body, length);
        else
            SwapWords64(block, body, length);
        return true;
    }
    case Form::Raw:
    {
        if (length > r.Remaining() || length > kMaxValueSize)
            return false;
        const unsigned char* body = r.Take(length);
        // An empty wrapper's 'NULL' with length 0 comes through here and succeeds without a block.
        if (length == 0)
            return true;
        unsigned char* block = NewBlock(value, length);
        if (block == nullptr)
            return false;
        std::memcpy(block, body, length);
        return true;
    }
    }
    return false;
}

// Decodes one value with all that is nested in it, and is the place where failed decoding is
// cleaned up. On false the value is an empty 'NULL' that owns nothing.
bool ReadValue(QELMSValue* value, Reader& r, int depth)
{
    ClearValue(value);
    // The outermost value has depth 0, and attributes and items add one. The bound keeps deeply
    // nested input from using up the stack through the recursion.
    if (depth > kQELMSMaxNesting)
        return false;
    std::uint32_t type = 0;
    std::uint32_t length = 0;
    if (!r.U32(&type) || !r.U32(&length))
        return false;
    value->type = type;
    if (!ReadBody(value, r, length, depth))
    {
        // A nested value that failed has already emptied itself here one level down, so dropping
        // its parent does not free it a second time.
        DropValue(value);
        return false;
    }
    return true;
}

/// Encoded sizes stay far below the limit of std::size_t: every part is
/// bounded by an int32 size and a walk over memory that exists.
std::size_t ValueSize(const QELMSValue* value)
{
    // Must follow WriteBody case by case, because EncodeMessage allocates exactly this many bytes
    // and places the result right after them.
    const Kind kind = KindOf(value->type);
    switch (kind.form)
    {
    case Form::Object:
    {
        std::size_t total = kValueHeader;
        // The chain is walked and the size field ignored, as in WriteBody. An object with one
        // 'INT4' attribute takes 8 + 4 + 12 = 24 bytes: its own header, the key and the
        // attribute's value stream.
        for (const QELMSObjectNode* node = static_cast<const QELMSObjectNode*>(value->data); node != nullptr;
             node = node->next)
            total += 4 + ValueSize(&node->value);
        return total;
    }
    case Form::List:
    {
        std::size_t total = kValueHeader;
        const std::size_t count = value->data != nullptr && value->size > 0 ? std::size_t(value->size) : 0;
        const QELMSValue* items = static_cast<const QELMSValue*>(value->data);
        for (std::size_t i = 0; i < count; ++i)
            total += ValueSize(&items[i]);
        return total;
    }
    case Form::Address:
        return kValueHeader + kAddressBody;
    case Form::Fixed:
        return kValueHeader + kind.width;
    case Form::CString:
        return kValueHeader + TextLength(value);
    case Form::UCS2String:
        return kValueHeader + 2 * TextLength(value);
    case Form::Vector:
        return kValueHeader + PlainBytes(value) / kind.width * kind.width;
    case Form::Raw:
        return kValueHeader + PlainBytes(value);
    }
    return kValueHeader;
}

} // namespace

// Nothing to set up: the host's byte order is a compile-time constant here.
void QELMSStream_InitByteOrder() {}

// A real value takes at least its 8 header bytes, so 0 can only mean a null pointer.
std::size_t QELMSStream_ValueSize(const QELMSValue* value)
{
    return value != nullptr ? ValueSize(value) : 0;
}

std::size_t QELMSStream_WriteValue(const QELMSValue* value, unsigned char* out, std::size_t* remaining)
{
    if (value == nullptr || out == nullptr || remaining == nullptr)
        return 0;
    Writer w(out, remaining);
    // When the room runs out, the bytes already written are still counted in the result. A caller
    // detects that by comparing the result with the expected size, as QELMS_Object::WriteRecord
    // does.
    WriteValue(value, w);
    return w.Written();
}

std::size_t QELMSStream_ReadValue(QELMSValue* value, const unsigned char* in, std::size_t* remaining)
{
    if (value == nullptr)
        return 0;
    // The old content is overwritten and not freed, so a caller must release what the value owns
    // beforehand.
    ClearValue(value);
    if (in == nullptr || remaining == nullptr)
        return 0;
    // A failure returns 0 and leaves the caller's counter alone. Success consumes at least 8
    // bytes, so 0 is unambiguous.
    Reader r(in, *remaining);
    if (!ReadValue(value, r, 0))
        return 0;
    *remaining -= r.Consumed();
    return r.Consumed();
}

std::size_t QELMSStream_WriteAddress(QELMSAddress address, unsigned char* out, std::size_t* remaining)
{
    if (out == nullptr || remaining == nullptr || *remaining < kAddressBody)
        return 0;
    out[0] = 0x01;
    out[1] = 0x08;
    // Copied in host order, unlike the other numbers, so only a host with the same byte order
    // reads the same address back.
    std::memcpy(out + 2, &address, sizeof(address));
    *remaining -= kAddressBody;
    return kAddressBody;
}

QELMSAddress QELMSStream_ReadAddress(const unsigned char* in, std::size_t length)
{
    QELMSAddress address = 0;
    // A body that is too short or starts with other bytes gives 0, which a caller cannot tell from
    // a stored address of 0.
    if (in != nullptr && length >= kAddressBody && in[0] == 0x01 && in[1] == 0x08)
        std::memcpy(&address, in + 2, sizeof(address));
    return address;
}

// Builds one buffer: the header, the message's stream and, when there is a result, a 4-byte size
// and the result's stream. On success the caller owns the buffer; on failure no buffer is handed
// out.
int QELMSStream_EncodeMessage(const QELMSValue* message, const QELMSValue* result, int mode, unsigned char** buffer,
                              std::size_t* length)
{
    if (message == nullptr || buffer == nullptr || length == nullptr)
        return -1;
    *buffer = nullptr;
    *length = 0;
    const std::size_t n = ValueSize(message);
    const std::size_t m = result != nullptr ? ValueSize(result) : 0;
    // With a message of 12 bytes and a result of 8, the total is the header plus 12 + 4 + 8 = 24.
    const std::size_t total = kQELMSBufferHeaderSize + n + (result != nullptr ? 4 + m : 0);
    if (total > kMaxValueSize)
        return -3;
    // Allocated with malloc because the context queue releases its buffers with std::free.
    unsigned char* out = static_cast<unsigned char*>(std::malloc(total));
    if (out == nullptr)
        return -2;

    std::memcpy(out, kQELMSSignature, 8);
    PutU32(out + 8, kQELMSBufferVersion);
    PutU32(out + 12, static_cast<std::uint32_t>(total));
    PutU32(out + 16, static_cast<std::uint32_t>(mode));
    // The number of value streams that follow; DecodeMessage looks for a result only when it is 2.
    PutU32(out + 20, result != nullptr ? 2 : 1);
    PutU32(out + 24, static_cast<std::uint32_t>(n));
    std::size_t remaining = total - kQELMSBufferHeaderSize;
    QELMSStream_WriteValue(message, out + kQELMSBufferHeaderSize, &remaining);
    if (result != nullptr)
    {
        unsigned char* tail = out + kQELMSBufferHeaderSize + n;
        PutU32(tail, static_cast<std::uint32_t>(m));
        // The size field was stored without the writer, so its 4 bytes are taken off by hand. That
        // leaves exactly m bytes for the result.
        remaining -= 4;
        QELMSStream_WriteValue(result, tail + 4, &remaining);
    }
    *buffer = out;
    *length = total;
    return 0;
}

int QELMSStream_DecodeMessage(const unsigned char* buffer, std::size_t length, QELMSValue* message, QELMSValue* result,
                              int* mode, int* count)
{
    constexpr int kCorrupt = -6;
    if (message == nullptr || result == nullptr || mode == nullptr || count == nullptr)
        return -1;
    // Emptied before the buffer is checked, so both values are valid 'NULL's whenever the answer
    // is kCorrupt.
    ClearValue(message);
    ClearValue(result);
    // The header must be there whole before any field of it is read.
    if (buffer == nullptr || length < kQELMSBufferHeaderSize)
        return kCorrupt;
    // The total stored in the header must equal the length received, so a truncated buffer or one
    // with extra bytes is refused before any value is decoded.
    if (std::memcmp(buffer, kQELMSSignature, 8) != 0 || GetU32(buffer + 8) != kQELMSBufferVersion ||
        GetU32(buffer + 12) != length)
        return kCorrupt;
    const int bufferMode = static_cast<int>(GetU32(buffer + 16));
    const int objects = static_cast<int>(GetU32(buffer + 20));

    // The size fields are not trusted: each stream's own structure decides
    // how many bytes it takes.
    std::size_t remaining = length - kQELMSBufferHeaderSize;
    const unsigned char* p = buffer + kQELMSBufferHeaderSize;
    const std::size_t used = QELMSStream_ReadValue(message, p, &remaining);
    if (used == 0)
        return kCorrupt;
    // A count other than 2 is treated as a message alone and passed on to the caller unchanged.
    if (objects == 2)
    {
        p += used;
        if (remaining < 4)
        {
            DropValue(message);
            return kCorrupt;
        }
        remaining -= 4;
        if (QELMSStream_ReadValue(result, p + 4, &remaining) == 0)
        {
            // The message had decoded well, but it is released all the same: the caller gets both
            // values or neither. The result has already been emptied by its failed read.
            DropValue(message);
            return kCorrupt;
        }
    }
    *mode = bufferMode;
    *count = objects;
    return 0;
}
