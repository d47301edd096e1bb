// The frames of an animation: which frames are rendered, with which clock,
// and the option object each frame's scene is parsed with.
#include "frontend/animationprocessing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "qelms/messagecatalogue.h"

namespace fe = qel_frontend;

namespace
{

/// The key of a four-character text.
QELMSType Key(const std::string& code)
{
    // The first character ends up in the top byte. A text shorter than four characters is padded
    // with spaces and a longer one is cut off, so "AB" gives 0x41422020.
    QELMSType key = 0;
    // The cast to unsigned char keeps a character above 0x7F from being sign-extended, which would
    // set all the bits of the characters packed before it.
    for (std::size_t i = 0; i < 4; ++i)
        key = (key << 8) | QELMSType(static_cast<unsigned char>(i < code.size() ? code[i] : ' '));
    return key;
}

/// Options from integer and float settings; a float key is any of the
/// clock and subset keys.
QELMS_Object Options(const std::map<std::string, double>& settings)
{
    QELMS_Object options(qel::objclass::ControlData);
    for (const auto& setting : settings)
    {
        // The value type follows from the name alone. A name that is not listed below is stored as
        // an integer, so a new key with fractional values has to join the float list, or 0.5 would
        // be stored as 0.
        const QELMSType key = Key(setting.first);
        if (setting.first == "IClk" || setting.first == "FClk" || setting.first == "SStF" || setting.first == "SEnF")
            options.SetFloat(key, float(setting.second));
        else if (setting.first == "CylA")
            options.SetBool(key, setting.second != 0);
        else
            options.SetInt(key, int(setting.second));
    }
    return options;
}

struct Frame
{
    int number;
    float clock;
};

// Walks the animation to its end and leaves it on the last frame, so a second call on the same
// object would return that one frame only.
std::vector<Frame> Frames(fe::AnimationProcessing& animation)
{
    // The first frame is current as soon as the object is built and is recorded before any step.
    // Three frames therefore take two calls of ComputeNextFrame.
    std::vector<Frame> frames{{animation.GetFrameNumber(), animation.GetClockValue()}};
    while (animation.MoreFrames())
    {
        animation.ComputeNextFrame();
        frames.push_back({animation.GetFrameNumber(), animation.GetClockValue()});
    }
    return frames;
}

TEST(AnimationProcessing, StepsThroughTheFramesWithTheirClocks)
{
    // The clock is spread over frame numbers, not over rendered frames: 1 to 10 gives a delta of
    // 1/9, and with a step of 3 frame 4 has the clock 3/9. A cyclic animation divides by 10
    // instead, so its last frame stops at 0.9 and does not repeat the first.
    const struct
    {
        const char* name;
        std::map<std::string, double> settings;
        // The frame numbers expected to be rendered, in order. A row needs at least one, because
        // the checks below take front() and back() of this list.
        std::vector<int> frames;
        float firstClock;
        float lastClock;
        // The clock step between neighbouring frame numbers of the whole animation. A subset does
        // not change it: frames 50 and 51 of 100 still lie 1/99 apart.
        double delta;
        // The digits follow the final frame of the whole animation, so the subset 20 to 21 of 100
        // frames expects 3, not 2.
        int digits;
    } rows[] = {
        {"three frames", {{"IFrm", 1}, {"FFrm", 3}, {"IClk", 0}, {"FClk", 1}}, {1, 2, 3}, 0.0f, 1.0f, 0.5, 1},
        {"ten frames", {{"IFrm", 1}, {"FFrm", 10}}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 0.0f, 1.0f, 1.0 / 9.0, 2},
        {"cyclic", {{"IFrm", 1}, {"FFrm", 10}, {"CylA", 1}}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 0.0f, 0.9f, 0.1, 2},
        {"step 3", {{"IFrm", 1}, {"FFrm", 10}, {"FStp", 3}}, {1, 4, 7, 10}, 0.0f, 1.0f, 1.0 / 9.0, 2},
        {"step 0 is 1", {{"IFrm", 1}, {"FFrm", 3}, {"FStp", 0}}, {1, 2, 3}, 0.0f, 1.0f, 0.5, 1},
        {"final below initial", {{"IFrm", 5}, {"FFrm", 2}}, {5}, 0.0f, 0.0f, 0.0, 1},
        // One frame: no step to spread the clock over, so the clock is the
        // initial clock, never a division by zero.
        {"one frame, equal clocks", {{"IFrm", 5}, {"FFrm", 5}, {"IClk", 2}, {"FClk", 2}}, {5}, 2.0f, 2.0f, 0.0, 1},
        {"one frame", {{"IFrm", 5}, {"FFrm", 5}, {"IClk", 0}, {"FClk", 1}}, {5}, 0.0f, 0.0f, 0.0, 1},
        {"negative initial frame", {{"IFrm", -4}, {"FFrm", 2}}, {0, 1, 2}, 0.0f, 1.0f, 0.5, 1},
        {"subset fraction", {{"IFrm", 1}, {"FFrm", 100}, {"SStF", 0.5}, {"SEnF", 51}}, {50, 51}, 49.0f / 99.0f,
         50.0f / 99.0f, 1.0 / 99.0, 3},
        {"subset frame numbers", {{"IFrm", 1}, {"FFrm", 100}, {"SStF", 20}, {"SEnF", 21}}, {20, 21}, 19.0f / 99.0f,
         20.0f / 99.0f, 1.0 / 99.0, 3},
        {"subset start below 0", {{"IFrm", 1}, {"FFrm", 3}, {"SStF", -3}}, {1, 2, 3}, 0.0f, 1.0f, 0.5, 1},
        {"subset end below its start", {{"IFrm", 1}, {"FFrm", 10}, {"SStF", 6}, {"SEnF", 2}}, {6}, 5.0f / 9.0f,
         5.0f / 9.0f, 1.0 / 9.0, 2},
    };
    for (const auto& row : rows)
    {
        QELMS_Object options = Options(row.settings);
        fe::AnimationProcessing animation(options);
        // These getters are read before Frames() moves the animation on from its first frame.
        EXPECT_EQ(animation.GetFrameNumberDigits(), row.digits) << row.name;
        EXPECT_EQ(animation.GetStartFrame(), row.frames.front()) << row.name;
        // The total is the span from first to last frame and ignores the step: with step 3 the
        // frames 1, 4, 7 and 10 count as 10, although only four are rendered.
        EXPECT_EQ(animation.GetTotalFrames(), row.frames.back() - row.frames.front() + 1) << row.name;
        EXPECT_NEAR(animation.GetClockDelta(), row.delta, 1e-7) << row.name;
        const std::vector<Frame> frames = Frames(animation);
        std::vector<int> numbers;
        for (const Frame& frame : frames)
        {
            numbers.push_back(frame.number);
            // The clock comparisons below look at the first and last frame only, so this is what
            // catches a NaN in between.
            EXPECT_FALSE(std::isnan(frame.clock)) << row.name;
        }
        EXPECT_EQ(numbers, row.frames) << row.name;
        EXPECT_NEAR(frames.front().clock, row.firstClock, 1e-6) << row.name;
        EXPECT_NEAR(frames.back().clock, row.lastClock, 1e-6) << row.name;
    }
}

TEST(AnimationProcessing, GivesEveryFrameItsClockAndDeclarations)
{
    QELMS_Object options = Options({{"IFrm", 1}, {"FFrm", 3}, {"IClk", 0}, {"FClk", 1}});
    // A declaration of the user's own stays in front of the six.
    QELMS_List declarations;
    // The name sorts before the built-in ones in ASCII order too, but the test relies only on its
    // place at the front of the list.
    QELMS_Object own(QELMSFourCC("****"));
    own.SetString(QELMSFourCC("Iden"), "Mine");
    own.SetFloat(QELMSFourCC("Valu"), 7.0f);
    declarations.Append(own);
    options.Set(QELMSFourCC("Decl"), declarations);
    fe::AnimationProcessing animation(options);

    for (int frame = 1; frame <= 3; ++frame)
    {
        // The options are taken before stepping on, so they belong to the frame that is current in
        // this pass.
        QELMS_Object parse = animation.GetFrameRenderOptions();
        // With a delta of 0.5 the three frames get the clocks 0, 0.5 and 1.
        EXPECT_FLOAT_EQ(parse.GetFloat(QELMSFourCC("Clck")), 0.5f * float(frame - 1)) << frame;
        EXPECT_EQ(parse.HasKey(QELMSFourCC("ACFi")), frame > 1) << "only frames after the first append";

        QELMS_List list;
        parse.Get(QELMSFourCC("Decl"), list);
        std::vector<std::pair<std::string, float>> got;
        // QELMS lists count from 1, so the loop includes GetListSize() itself.
        for (int i = 1; i <= list.GetListSize(); ++i)
        {
            QELMS_Object item;
            list.GetNth(i, item);
            got.emplace_back(item.GetString(QELMSFourCC("Iden")), item.GetFloat(QELMSFourCC("Valu")));
        }
        // Seven entries are expected for each of the three frames. If the declarations of one
        // frame were added to the shared options, frame 2 would show more.
        const std::vector<std::pair<std::string, float>> expected = {
            {"Mine", 7.0f},          {"clock_delta", 0.5f},       {"final_clock", 1.0f},  {"final_frame", 3.0f},
            {"frame_number", float(frame)}, {"initial_clock", 0.0f}, {"initial_frame", 1.0f},
        };
        // Comparing the floats exactly works because 0.5 and the small whole numbers used here
        // have exact binary forms.
        EXPECT_EQ(got, expected) << frame;
        // The guard keeps the third pass from stepping beyond the final frame.
        if (animation.MoreFrames())
            animation.ComputeNextFrame();
    }
    EXPECT_FALSE(animation.MoreFrames());
}

} // namespace
