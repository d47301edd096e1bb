// The frames of an animation (see animationprocessing.h).
#include "frontend/animationprocessing.h"

#include <algorithm>
#include <cstdint>

#include "base/safemath.h"
#include "qelms/messagecatalogue.h"

namespace qel_frontend
{

namespace msgkey = qel::msgkey;

namespace
{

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
    QELMS_Object declaration(kQELMSWildcard);
    declaration.SetString(msgkey::Identifier, identifier);
    declaration.SetFloat(msgkey::Value, float(value));
    list.Append(declaration);
}

} // namespace

AnimationProcessing::AnimationProcessing(QELMS_Object& options) : mOptions(options)
{
    const bool cyclic = mOptions.GetBoolOrDefault(msgkey::CyclicAnimation, false);
    mInitialFrame = std::max<std::int32_t>(mOptions.GetIntOrDefault(msgkey::InitialFrame, 1), 0);
    mInitialClock = mOptions.GetFloatOrDefault(msgkey::InitialClock, 0.0f);
    mFinalFrame = std::max<std::int32_t>(mOptions.GetIntOrDefault(msgkey::FinalFrame, 1), mInitialFrame);
    mFinalClock = mOptions.GetFloatOrDefault(msgkey::FinalClock, 1.0f);
    const std::int32_t step = mOptions.GetIntOrDefault(msgkey::FrameStep, 1);
    mFrameStep = step > 0 ? step : 1;
    // One frame more, so that the clock of the last rendered frame stops one
    // step short of the final clock, where the next cycle begins.
    if (cyclic && mFinalFrame < INT32_MAX)
        mFinalFrame += 1;

    const int frameCount = int(std::min<std::int64_t>(std::int64_t(mFinalFrame) - mInitialFrame + 1, INT32_MAX));
    mSubsetStartFrame = mInitialFrame;
    if (mOptions.HasKey(msgkey::SubsetStartFrame))
        mSubsetStartFrame =
            std::max(SubsetFrame(mOptions.GetFloat(msgkey::SubsetStartFrame), frameCount), mInitialFrame);
    if (mOptions.HasKey(msgkey::SubsetEndFrame))
        mSubsetEndFrame =
            std::max(SubsetFrame(mOptions.GetFloat(msgkey::SubsetEndFrame), frameCount), mSubsetStartFrame);
    else
        mSubsetEndFrame = cyclic ? mFinalFrame - 1 : mFinalFrame;

    mFieldRender = mOptions.GetBoolOrDefault(msgkey::FieldRender, false);
    mOddField = mOptions.GetBoolOrDefault(msgkey::OddField, false);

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
    options.SetFloat(msgkey::Clock, mClock);
    if (mSubsetStartFrame < mFrameNumber)
        options.SetBool(msgkey::AppendFile, true);

    QELMS_List declarations;
    if (options.HasKey(msgkey::Declare))
        options.Get(msgkey::Declare, declarations);
    AppendDeclaration(declarations, "clock_delta", mClockDelta);
    AppendDeclaration(declarations, "final_clock", mFinalClock);
    AppendDeclaration(declarations, "final_frame", mFinalFrame);
    AppendDeclaration(declarations, "frame_number", mFrameNumber);
    AppendDeclaration(declarations, "initial_clock", mInitialClock);
    AppendDeclaration(declarations, "initial_frame", mInitialFrame);
    options.Set(msgkey::Declare, declarations);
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
