// The frames of an animation (see animationprocessing.h).
#include "frontend/animationprocessing.h"

#include <algorithm>
#include <cstdint>

#include "base/safemath.h"

namespace qel_frontend
{

namespace
{

constexpr QELMSType kInitialFrame = QELMSFourCC("IFrm");
constexpr QELMSType kInitialClock = QELMSFourCC("IClk");
constexpr QELMSType kFinalFrame = QELMSFourCC("FFrm");
constexpr QELMSType kFinalClock = QELMSFourCC("FClk");
constexpr QELMSType kFrameStep = QELMSFourCC("FStp");
constexpr QELMSType kSubsetStart = QELMSFourCC("SStF");
constexpr QELMSType kSubsetEnd = QELMSFourCC("SEnF");
constexpr QELMSType kCyclic = QELMSFourCC("CylA");
constexpr QELMSType kFieldRender = QELMSFourCC("FldR");
constexpr QELMSType kOddField = QELMSFourCC("OddF");
constexpr QELMSType kClock = QELMSFourCC("Clck");
constexpr QELMSType kAppendFile = QELMSFourCC("ACFi");
constexpr QELMSType kDeclare = QELMSFourCC("Decl");
constexpr QELMSType kIdentifier = QELMSFourCC("Iden");
constexpr QELMSType kValue = QELMSFourCC("Valu");

/// A subset bound: a value below 0 becomes 0; 0 and values of at least 1
/// are frame numbers, values in between a fraction of the frame count.
int SubsetFrame(float value, int frameCount)
{
    const float s = std::max(value, 0.0f);
    if (s == 0.0f || s >= 1.0f)
        return qel_base::SaturateToInt32(s);
    return qel_base::SaturateToInt32(float(frameCount) * s);
}

int DecimalDigits(int value)
{
    int digits = 1;
    for (std::int64_t limit = 10; limit <= value; limit *= 10)
        ++digits;
    return digits;
}

void AppendDeclaration(QELMS_List& list, const char* identifier, double value)
{
    QELMS_Object declaration(QELMSFourCC("****"));
    declaration.SetString(kIdentifier, identifier);
    declaration.SetFloat(kValue, float(value));
    list.Append(declaration);
}

} // namespace

AnimationProcessing::AnimationProcessing(QELMS_Object& options) : mOptions(options)
{
    const bool cyclic = mOptions.GetBoolOrDefault(kCyclic, false);
    mInitialFrame = std::max<std::int32_t>(mOptions.GetIntOrDefault(kInitialFrame, 1), 0);
    mInitialClock = mOptions.GetFloatOrDefault(kInitialClock, 0.0f);
    mFinalFrame = std::max<std::int32_t>(mOptions.GetIntOrDefault(kFinalFrame, 1), mInitialFrame);
    mFinalClock = mOptions.GetFloatOrDefault(kFinalClock, 1.0f);
    const std::int32_t step = mOptions.GetIntOrDefault(kFrameStep, 1);
    mFrameStep = step > 0 ? step : 1;
    // One frame more, so that the clock of the last rendered frame stops one
    // step short of the final clock, where the next cycle begins.
    if (cyclic && mFinalFrame < INT32_MAX)
        mFinalFrame += 1;

    const int frameCount = int(std::min<std::int64_t>(std::int64_t(mFinalFrame) - mInitialFrame + 1, INT32_MAX));
    mSubsetStartFrame = mInitialFrame;
    if (mOptions.HasKey(kSubsetStart))
        mSubsetStartFrame = std::max(SubsetFrame(mOptions.GetFloat(kSubsetStart), frameCount), mInitialFrame);
    if (mOptions.HasKey(kSubsetEnd))
        mSubsetEndFrame = std::max(SubsetFrame(mOptions.GetFloat(kSubsetEnd), frameCount), mSubsetStartFrame);
    else
        mSubsetEndFrame = cyclic ? mFinalFrame - 1 : mFinalFrame;

    mFieldRender = mOptions.GetBoolOrDefault(kFieldRender, false);
    mOddField = mOptions.GetBoolOrDefault(kOddField, false);

    // With a single frame there is no step to spread the clock over: the
    // clock stays the initial clock rather than become a division by zero.
    const float clockRange = mFinalClock - mInitialClock;
    mClockDelta = mFinalFrame == mInitialFrame ? 0.0 : double(clockRange) / double(mFinalFrame - mInitialFrame);

    mFrameNumber = mSubsetStartFrame;
    mClock = float(double(mFrameNumber - mInitialFrame) * mClockDelta + double(mInitialClock));
    mFrameNumberDigits = DecimalDigits(mFinalFrame);
}

AnimationProcessing::~AnimationProcessing() = default;

QELMS_Object AnimationProcessing::GetFrameRenderOptions()
{
    QELMS_Object options(mOptions);
    options.SetFloat(kClock, mClock);
    if (mSubsetStartFrame < mFrameNumber)
        options.SetBool(kAppendFile, true);

    QELMS_List declarations;
    if (options.HasKey(kDeclare))
        options.Get(kDeclare, declarations);
    AppendDeclaration(declarations, "clock_delta", mClockDelta);
    AppendDeclaration(declarations, "final_clock", mFinalClock);
    AppendDeclaration(declarations, "final_frame", mFinalFrame);
    AppendDeclaration(declarations, "frame_number", mFrameNumber);
    AppendDeclaration(declarations, "initial_clock", mInitialClock);
    AppendDeclaration(declarations, "initial_frame", mInitialFrame);
    options.Set(kDeclare, declarations);
    return options;
}

bool AnimationProcessing::MoreFrames() const
{
    return std::int64_t(mSubsetEndFrame) >= std::int64_t(mFrameNumber) + mFrameStep;
}

void AnimationProcessing::ComputeNextFrame()
{
    mFrameNumber += mFrameStep;
    mClock = float(double(mFrameNumber - mInitialFrame) * mClockDelta + double(mInitialClock));
}

} // namespace qel_frontend
