// The frames of an animation: from the animation options of a render
// (initial and final frame and clock, frame step, subset, cyclic animation)
// the sequence of frames to render and the clock of each, and for every
// frame the option object its scene is parsed with: the render options,
// the clock 'Clck' and six declared identifiers (clock_delta, final_clock,
// final_frame, frame_number, initial_clock, initial_frame).
#ifndef QEL_FRONTEND_ANIMATIONPROCESSING_H
#define QEL_FRONTEND_ANIMATIONPROCESSING_H

#include "qelms/qelmscpp.h"

namespace qel_frontend
{

class AnimationProcessing
{
public:
    /// Reads 'IFrm', 'IClk', 'FFrm', 'FClk', 'FStp', 'SStF', 'SEnF', 'CylA',
    /// 'FldR' and 'OddF' of a copy of the options; the first frame of the
    /// subset becomes the current one.
    explicit AnimationProcessing(QELMS_Object& options);
    virtual ~AnimationProcessing();

    /// A copy of the options with the current frame's clock and
    /// declarations (and 'ACFi' for every frame after the first).
    QELMS_Object GetFrameRenderOptions();

    float GetClockValue() const { return mClock; }
    int GetFrameNumber() const { return mFrameNumber; }
    int GetStartFrame() const { return mSubsetStartFrame; }
    int GetFrameNumberDigits() const { return mFrameNumberDigits; }
    double GetClockDelta() const { return mClockDelta; }
    int GetTotalFrames() const { return mSubsetEndFrame - mSubsetStartFrame + 1; }
    bool MoreFrames() const;
    /// Steps to the next frame of the subset.
    void ComputeNextFrame();

private:
    QELMS_Object mOptions;
    int mInitialFrame;
    float mInitialClock;
    int mFinalFrame;
    float mFinalClock;
    int mSubsetStartFrame;
    int mSubsetEndFrame;
    bool mFieldRender;
    bool mOddField;
    float mClock;
    int mFrameNumber;
    int mFrameStep;
    double mClockDelta;
    int mFrameNumberDigits;
};

} // namespace qel_frontend

#endif
