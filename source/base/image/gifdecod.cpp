// The LZW decoder of the GIF reader.
//
// Codes are read least significant bit first from the data sub-blocks. A
// code may name at most the table entry that is being defined (the "KwKwK"
// case); a larger one can only come from damaged data and is refused, so the
// string of a code is always a chain of earlier entries, and the string stack
// is bounded by the table size. Data that runs out before the image is full
// is an error; data that goes on after it is full is "Extra data".
#include "base/image/gif.h"

#include <cstdint>
#include <memory>

#include "base/exception.h"
#include "base/fileinputoutput.h"

namespace qel_base
{

namespace Gif
{

namespace
{

const char* const kDecodeName = "qel_base::Gif::Decode";

[[noreturn]] void Fail(const char* message)
{
    throw QEL_EXCEPTION(kDecodeName, ErrFileAccess, message);
}

const unsigned kTableSize = 4096;
const unsigned kMaxCodeSize = 12;

class LZWDecoder
{
public:
    LZWDecoder(IStream* file, Image* image, unsigned minimumCodeSize)
        : mFile(file), mImage(image), mWidth(image->GetWidth()), mHeight(image->GetHeight()),
          mEntries(image->ColourMapSize()), mMinimumCodeSize(minimumCodeSize), mClearCode(1u << minimumCodeSize),
          mEndCode(mClearCode + 1), mFirstFree(mClearCode + 2)
    {
        ResetTable();
    }

    void Run();

private:
    void ResetTable()
    {
        mCodeSize = mMinimumCodeSize + 1;
        mTopSlot = 1u << mCodeSize;
        mNextSlot = mFirstFree;
    }

    /// The next byte of the data sub-blocks; false when they have ended.
    bool NextByte(unsigned& byte);
    /// The next code, or -1 when the data has ended.
    int ReadLZWCode();
    /// A code that cannot be read ends the image when it is already full.
    void OutOfData() const
    {
        if (mY < mHeight)
            Fail("Error while reading GIF file");
    }
    void WritePixel(unsigned index);

    IStream* mFile;
    Image* mImage;
    const unsigned mWidth;
    const unsigned mHeight;
    const unsigned mEntries;
    const unsigned mMinimumCodeSize;
    const unsigned mClearCode;
    const unsigned mEndCode;
    const unsigned mFirstFree;
    unsigned mCodeSize = 0;
    unsigned mTopSlot = 0;
    unsigned mNextSlot = 0;

    // Sub-block buffer and bit reader.
    unsigned char mBlock[255];
    unsigned mBlockSize = 0;
    unsigned mBlockPos = 0;
    bool mDataEnded = false;
    std::uint32_t mBits = 0;
    unsigned mBitCount = 0;

    std::uint16_t mSuffix[kTableSize];
    std::uint16_t mPrefix[kTableSize];
    std::uint16_t mStack[kTableSize + 1];

    unsigned mX = 0;
    unsigned mY = 0;
};

bool LZWDecoder::NextByte(unsigned& byte)
{
    if (mBlockPos == mBlockSize)
    {
        if (mDataEnded)
            return false;
        const int size = mFile->GetChar();
        if (size <= 0) // the block terminator, or the end of the file
        {
            mDataEnded = true;
            return false;
        }
        mFile->ReadBytes(mBlock, unsigned(size));
        if (mFile->fail())
        {
            mDataEnded = true;
            return false;
        }
        mBlockSize = unsigned(size);
        mBlockPos = 0;
    }
    byte = mBlock[mBlockPos++];
    return true;
}

int LZWDecoder::ReadLZWCode()
{
    while (mBitCount < mCodeSize)
    {
        unsigned byte;
        if (!NextByte(byte))
            return -1;
        mBits |= std::uint32_t(byte) << mBitCount;
        mBitCount += 8;
    }
    const int code = int(mBits & ((1u << mCodeSize) - 1));
    mBits >>= mCodeSize;
    mBitCount -= mCodeSize;
    return code;
}

void LZWDecoder::WritePixel(unsigned index)
{
    if (mY >= mHeight)
        Fail("Extra data in GIF file");
    if (index >= mEntries)
        Fail("Invalid color map index in GIF file");
    mImage->SetColourMapIndex(mX, mY, (unsigned char)index);
    if (++mX == mWidth)
    {
        mX = 0;
        ++mY;
    }
}

void LZWDecoder::Run()
{
    unsigned oldCode = 0;
    unsigned firstChar = 0;
    // The first code of the data, like the first after a clear code, has no
    // string before it and defines no entry.
    bool first = true;
    for (;;)
    {
        int c = ReadLZWCode();
        if (c < 0)
            return OutOfData();
        unsigned code = unsigned(c);
        if (code == mEndCode)
            return;
        if (code == mClearCode || first)
        {
            if (code == mClearCode)
            {
                ResetTable();
                do
                    c = ReadLZWCode();
                while (c >= 0 && unsigned(c) == mClearCode);
                if (c < 0)
                    return OutOfData();
                code = unsigned(c);
                if (code == mEndCode)
                    return;
            }
            first = false;
            if (code >= mNextSlot)
                code = 0;
            oldCode = firstChar = code;
            WritePixel(code);
            continue;
        }

        // The string of the code, last character first.
        if (code > mNextSlot)
            Fail("Invalid LZW code in GIF file");
        unsigned depth = 0;
        unsigned k = code;
        if (k == mNextSlot)
        {
            mStack[depth++] = std::uint16_t(firstChar);
            k = oldCode;
        }
        while (k >= mFirstFree)
        {
            if (depth >= kTableSize)
                Fail("Invalid LZW code in GIF file");
            mStack[depth++] = mSuffix[k];
            k = mPrefix[k];
        }
        mStack[depth++] = std::uint16_t(k);

        if (mNextSlot < mTopSlot)
        {
            firstChar = k;
            mSuffix[mNextSlot] = std::uint16_t(k);
            mPrefix[mNextSlot] = std::uint16_t(oldCode);
            ++mNextSlot;
            oldCode = code;
        }
        if (mNextSlot >= mTopSlot && mCodeSize < kMaxCodeSize)
        {
            mTopSlot <<= 1;
            ++mCodeSize;
        }
        while (depth > 0)
            WritePixel(mStack[--depth]);
    }
}

} // namespace

void Decode(IStream* file, Image* image)
{
    const int size = file->GetChar();
    if (size < 0)
        Fail("Unexpected EOF while reading GIF file");
    if (size < 2 || size > 9)
        Fail("Bad code size in GIF file");
    // The decoder's tables are too large for the stack of every thread.
    std::unique_ptr<LZWDecoder> decoder(new LZWDecoder(file, image, unsigned(size)));
    decoder->Run();
}

} // namespace Gif

} // namespace qel_base
