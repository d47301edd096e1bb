// The global settings and the defaults of a scene:
//   global_settings { adc_bailout, ambient_light, assumed_gamma, charset,
//                     hf_gray_16, irid_wavelength, max_trace_level,
//                     max_intersections, mm_per_unit, noise_generator,
//                     number_of_waves, radiosity { }, photons { },
//                     subsurface { } }
//   default { camera { }, texture { }, pigment { }, normal { }, finish { },
//             radiosity { importance } }
// Settings not given keep the scene data's defaults. A radiosity block
// switches radiosity on and overwrites only the items it gives; a photons
// block starts from its own defaults (gather 20, 100, jitter 0.4, autostop
// 0.5, expand_thresholds 0.2, 35, spacing 1, media 0, 1, count 0, radius
// -1) and is on when its maximum gather count is above 0.
#include <algorithm>
#include <memory>

#include "base/filewrite.h"
#include "base/path.h"
#include "base/platformbase.h"
#include "base/safemath.h"
#include "core/material/normal.h"
#include "core/material/pigment.h"
#include "core/material/texture.h"
#include "parser/parser.h"

namespace qel
{

namespace
{

/// The largest "max_trace_level".
constexpr int kMaxTraceLevelLimit = 256;
/// The largest radiosity "nearest_count" and "recursion_limit".
constexpr int kMaxNearestCount = 20;
constexpr int kMaxRecursionLimit = 20;
/// The smallest direction pool of radiosity.
constexpr int kMinDirectionPool = 1600;

/// A default's pigment, normal or finish is read into a copy, which replaces
/// the record once it is complete; an error frees the copy and leaves the
/// record as it was.
template <class T, class Copy, class Destroy, class Read>
void Replace_With_Parsed_Copy(T*& record, Copy copy, Destroy destroy, Read read)
{
    // Starting from a copy means that items the block does not mention keep their current
    // defaults.
    T* parsed = copy(record);
    try
    {
        // The reader gets the pointer by reference and may replace it, so both the cleanup and the
        // final assignment use what it holds afterwards.
        read(parsed);
    }
    catch (...)
    {
        destroy(parsed);
        throw;
    }
    // The old record goes only after the read has succeeded, so the default is never left pointing
    // at freed memory by a syntax error.
    destroy(record);
    record = parsed;
}

} // namespace

// --------------------------------------------------------------------------
// max_trace_level

void Parser::Parse_Max_Trace_Level()
{
    // Zero and negative levels silently become 1, and a number too large for an int is first
    // saturated.
    const int value = std::max(qel_base::SaturateToInt32(Parse_Float()), 1);
    Max_Trace_Level = value;
    Max_Trace_Level_Given = true;
    if (value > kMaxTraceLevelLimit)
    {
        // The warning needs the value as written, so the clamp follows it: 300 is reported as 300
        // and then stored as 256.
        Warning("Maximum max_trace_level is %d but %d was specified.\nGoing to use max_trace_level %d.",
                kMaxTraceLevelLimit, value, kMaxTraceLevelLimit);
        Max_Trace_Level = kMaxTraceLevelLimit;
    }
}

// --------------------------------------------------------------------------
// global_settings

void Parser::Parse_Global_Settings()
{
    // A token that no case knows is put back and ends the loop, so an unknown keyword shows up as
    // a missing closing brace. Settings may come in any order, and a repeated one overwrites the
    // earlier value, except for assumed_gamma.
    Parse_Begin();
    for (;;)
    {
        Read_Token();
        switch (Token.Token_Id)
        {
        case ADC_BAILOUT_TOKEN:
            Scene_Data->AdcBailout = Parse_Float();
            break;
        case AMBIENT_LIGHT_TOKEN:
            Parse_RGB_Colour(Scene_Data->AmbientLight);
            break;
        case ASSUMED_GAMMA_TOKEN:
        {
            // Modes 1 and 2 are the values this branch itself stores, so either of them means that
            // a gamma is already in force. The first one wins.
            const bool already = Scene_Data->gammaMode == 1 || Scene_Data->gammaMode == 2;
            if (already)
                Warning("New instance of assumed_gamma ignored");
            // The value is read even when it will be ignored, because its tokens have to be
            // consumed before the loop can go on.
            qel_base::SharedGammaCurve gamma = Parse_Gamma();
            if (gamma == nullptr)
                Expectation_Error("Expected", "gamma value");
            if (already)
                break;
            // The mode records under which language version the gamma was given: 370 stands for
            // 3.7, so a 3.6 scene gets 1.
            Scene_Data->gammaMode = Effective_Version() >= 370 ? 2 : 1;
            Scene_Data->WorkingGamma = gamma;
            // This curve is derived from the working gamma, so the two must be changed together.
            Scene_Data->WorkingToSRGBGamma =
                qel_base::TranscodingGammaCurve::Make(gamma, qel_base::SRGBGammaCurve::Instance());
            break;
        }
        case CHARSET_TOKEN:
            Read_Token();
            switch (Token.Token_Id)
            {
            case ASCII_TOKEN:
                Scene_Data->StringEncoding = 0;
                break;
            case UTF8_TOKEN:
                Scene_Data->StringEncoding = 1;
                break;
            case SYS_TOKEN:
                Scene_Data->StringEncoding = 2;
                break;
            default:
                Expectation_Error("Expected", "charset type");
            }
            break;
        case HF_GRAY_16_TOKEN:
            // The optional value is read and dropped, so that a scene written with one does not
            // fail on the number itself.
            Parse_Optional_Float(1.0);
            Possible_Error("In Qelvyne 3.7 and later 'hf_gray_16' has to be specified as\n"
                           "an option on the command-line (e.g. '+FNg'), in an INI file\n"
                           "(e.g. 'Grayscale_Output=true'), or (on some platforms) in a dialog.\n"
                           "The 'hf_gray_16' setting here is ignored. See the documentation\n"
                           "for more details.");
            break;
        case IRID_WAVELENGTH_TOKEN:
            Parse_RGB_Colour_2(Scene_Data->IridWavelength);
            break;
        case MAX_TRACE_LEVEL_TOKEN:
            Parse_Max_Trace_Level();
            break;
        case MAX_INTERSECTIONS_TOKEN:
            // The number is still required by the syntax, though nothing stores it.
            Parse_Float();
            Version_Warning(370, "'max_intersections' is no longer needed and has no effect in Qelvyne 3.7 or "
                                 "later.");
            break;
        case MM_PER_UNIT_TOKEN:
            Scene_Data->MmPerUnit = Parse_Float();
            break;
        case NOISE_GENERATOR_TOKEN:
        {
            const int generator = qel_base::SaturateToInt32(Parse_Float());
            // A bad generator number stops the parse before anything is stored, whereas a bad
            // number_of_waves below is merely corrected.
            if (generator < 1 || generator > 3)
                Error("Value for noise_generator in global_settings must be between %i (inclusive) and %i "
                      "(inclusive).",
                      1, 3);
            Scene_Data->NoiseGenerator = generator;
            Scene_Data->NoiseGeneratorSet = true;
            break;
        }
        case NUMBER_OF_WAVES_TOKEN:
        {
            int waves = qel_base::SaturateToInt32(Parse_Float());
            // A count of 0 or -4 becomes 1 with a warning.
            if (waves < 1)
            {
                Warning("Illegal Value: number_of_waves must be greater than 0.\nChanged to 1.");
                waves = 1;
            }
            Scene_Data->NumberOfWaves = waves;
            break;
        }
        case RADIOSITY_TOKEN:
            // The nested blocks read their own braces, so none are expected here.
            Parse_Radiosity_Settings();
            break;
        case PHOTONS_TOKEN:
            Parse_Photon_Settings();
            break;
        case SUBSURFACE_TOKEN:
            Parse_Subsurface_Settings();
            break;
        default:
            Unget_Token();
            Parse_End();
            return;
        }
    }
}

void Parser::Parse_Radiosity_Settings()
{
    RadiositySettings& radiosity = Scene_Data->Radiosity;
    // This must be tested before Enabled is set. A second block then finds radiosity on already
    // and does not repeat the warning.
    if (!radiosity.Enabled && Scene_Data->LanguageVersionSet && Scene_Data->LanguageVersion < 350)
        Warning("In Qelvyne 3.5 and later a radiosity{}-block will automatically\n"
                "turn on radiosity if the output quality is set to 9 or higher.\n"
                "Read the documentation to find out more about radiosity changes!");
    // Set before any item is read, so an empty block is enough to switch radiosity on.
    radiosity.Enabled = true;

    Parse_Begin();
    for (;;)
    {
        Read_Token();
        switch (Token.Token_Id)
        {
        case ADC_BAILOUT_TOKEN:
            radiosity.AdcBailout = Parse_Float();
            // The negated comparison also refuses a NaN, which would slip through a test for <= 0.
            // The other range checks on floats in this block are written the same way.
            if (!(radiosity.AdcBailout > 0.0))
                Error("ADC Bailout must be a positive number.");
            break;
        case ALWAYS_SAMPLE_TOKEN:
            // The switches in this block go through an integer and count any nonzero result as on,
            // including negative ones such as -1.
            radiosity.AlwaysSample = qel_base::SaturateToInt32(Parse_Float()) != 0;
            break;
        case BRIGHTNESS_TOKEN:
            radiosity.Brightness = Parse_Float();
            if (!(radiosity.Brightness > 0.0))
                Error("Radiosity brightness must be a positive number.");
            break;
        case BRILLIANCE_TOKEN:
            radiosity.Brilliance = qel_base::SaturateToInt32(Parse_Float()) != 0;
            break;
        case COUNT_TOKEN:
        {
            const int count = qel_base::SaturateToInt32(Parse_Float());
            if (count < 1)
                Error("Radiosity count must be a positive number.");
            radiosity.Count = count;
            Parse_Comma();
            // Without a second value the pool is the larger of the count and 1600: a count of 35
            // gives 1600 and a count of 2000 gives 2000. The default therefore passes the check
            // below, and just a pool written out in the scene can be too small.
            const int pool = qel_base::SaturateToInt32(Parse_Optional_Float(std::max(count, kMinDirectionPool)));
            if (pool < count)
                Error("Radiosity count can not be more than direction pool size (count 2nd value).");
            radiosity.DirectionPoolSize = pool;
            break;
        }
        case ERROR_BOUND_TOKEN:
            radiosity.ErrorBound = Parse_Float();
            if (!(radiosity.ErrorBound > 0.0))
                Error("Radiosity error bound must be a positive number.");
            break;
        case GRAY_THRESHOLD_TOKEN:
            radiosity.GrayThreshold = Parse_Float();
            if (!(radiosity.GrayThreshold >= 0.0 && radiosity.GrayThreshold <= 1.0))
                Error("Radiosity gray threshold must be from 0.0 to 1.0.");
            break;
        case LOAD_FILE_TOKEN:
        case SAVE_FILE_TOKEN:
        {
            // The keyword is picked before the file name is read, since that replaces the current
            // token.
            const char* const keyword = Token.Token_Id == LOAD_FILE_TOKEN ? "load_file" : "save_file";
            // The name is consumed to keep the parse in step and is not stored.
            Parse_String();
            Possible_Error("In Qelvyne 3.7 and later '%s' has to be specified as\n"
                           "an option on the command-line, in an INI file or in a dialog\n"
                           "(on some platforms). The '%s' setting here will be ignored!\n"
                           "Read the documentation to find out more about radiosity changes!",
                           keyword, keyword);
            break;
        }
        case LOW_ERROR_FACTOR_TOKEN:
            radiosity.LowErrorFactor = Parse_Float();
            if (!(radiosity.LowErrorFactor > 0.0))
                Error("Radiosity low error factor must be a positive number.");
            break;
        case MAX_SAMPLE_TOKEN:
            radiosity.MaxSample = Parse_Float();
            break;
        case MAXIMUM_REUSE_TOKEN:
            radiosity.MaximumReuse = Parse_Float();
            // The flag tells a reuse value given in the scene from the default, which the number
            // alone could not show.
            radiosity.MaximumReuseSet = true;
            if (!(radiosity.MaximumReuse > 0.0))
                Error("Radiosity maximum reuse must be a positive number.");
            break;
        case MEDIA_TOKEN:
            radiosity.Media = qel_base::SaturateToInt32(Parse_Float()) != 0;
            break;
        case MINIMUM_REUSE_TOKEN:
            radiosity.MinimumReuse = Parse_Float();
            radiosity.MinimumReuseSet = true;
            // Unlike the maximum, the minimum may be exactly 0.
            if (!(radiosity.MinimumReuse >= 0.0))
                Error("Radiosity minimum reuse can not be a negative number.");
            break;
        case NEAREST_COUNT_TOKEN:
        {
            const int nearest = qel_base::SaturateToInt32(Parse_Float());
            // The check comes before storing, and the general count must be known first because it
            // bounds the adaptive one.
            if (nearest < 1 || nearest > kMaxNearestCount)
                Error("Radiosity nearest count must be a value from 1 to %d.", kMaxNearestCount);
            radiosity.NearestCount = nearest;
            Parse_Comma();
            const int adaptive = qel_base::SaturateToInt32(Parse_Optional_Float(0.0));
            // The adaptive count must stay below the general one: with a nearest count of 5 it may
            // be 0 to 4, and with 1 only the default 0 remains.
            if (adaptive < 0 || adaptive >= nearest)
                Error("Radiosity nearest count for adaptive pretrace must be non-negative and smaller than general "
                      "nearest count.");
            radiosity.NearestCountAdaptive = adaptive;
            break;
        }
        case NORMAL_TOKEN:
            radiosity.Normal = qel_base::SaturateToInt32(Parse_Float()) != 0;
            break;
        case PRETRACE_START_TOKEN:
            radiosity.PretraceStart = Parse_Float();
            // The range excludes 0 but includes 1.
            if (!(radiosity.PretraceStart > 0.0 && radiosity.PretraceStart <= 1.0))
                Error("Radiosity pretrace start must be greater than 0 and no higher than 1.");
            break;
        case PRETRACE_END_TOKEN:
            radiosity.PretraceEnd = Parse_Float();
            if (!(radiosity.PretraceEnd > 0.0 && radiosity.PretraceEnd <= 1.0))
                Error("Radiosity pretrace end must be greater than 0 and no higher than 1.");
            break;
        case RECURSION_LIMIT_TOKEN:
        {
            const int limit = qel_base::SaturateToInt32(Parse_Float());
            // Out of range values are errors here and not clamped, unlike max_trace_level.
            if (limit < 1 || limit > kMaxRecursionLimit)
                Error("Radiosity recursion limit must be in the range 1 to %d.", kMaxRecursionLimit);
            radiosity.RecursionLimit = limit;
            break;
        }
        case SUBSURFACE_TOKEN:
            radiosity.Subsurface = qel_base::SaturateToInt32(Parse_Float()) != 0;
            break;
        default:
            Unget_Token();
            Parse_End();
            return;
        }
    }
}

void Parser::Set_Photon_File(bool load)
{
    PhotonSettings& photons = Scene_Data->Photons;
    // Loading and saving share one name and one flag, so they exclude each other and the last
    // keyword given wins. A name that is already set means that an earlier keyword in this block
    // supplied it.
    if (!photons.FileName.empty())
    {
        if (photons.LoadFile == load)
            Version_Warning(100, "Filename already given, using new name");
        else if (load)
            Version_Warning(100, "Cannot both load and save photon map. Now switching to load mode.");
        else
            Version_Warning(100, "Cannot both load and save photon map. Now switching to save mode.");
        // Dropped before the new name is read, so the old one cannot survive a failure further
        // down.
        photons.FileName.clear();
    }

    const std::string name = Parse_C_String(true);
    // The name must pass the platform's read check (load) or write check
    // (save) here, before anything opens it.
    bool allowed = false;
    // Converting the name and asking for access can both throw; either failure is reported as a
    // parse error at this place in the scene.
    try
    {
        const qel_base::UCS2String text = qel_base::ConvertASCIIToUCS2(name);
        allowed = load ? qel_base::GetCurrentSession().TestAccessAllowed(qel_base::Path(text), false)
                       : qel_base::CheckWriteAccess(text);
    }
    catch (const qel_base::Exception& e)
    {
        Error("%s", e.what());
    }
    // The flag starts out false, so access counts as refused unless a check has said otherwise.
    if (!allowed)
    {
        if (load)
            Error("IO Restrictions prohibit read access to '%s'", name.c_str());
        Error("%s", qel_base::WriteRefusedText(name).c_str());
    }

    // Name and direction are stored together, and only once access has been granted.
    photons.FileName = name;
    photons.LoadFile = load;
}

void Parser::Parse_Photon_Settings()
{
    PhotonSettings& photons = Scene_Data->Photons;
    // The settings are reset at the start of each block, so a second photons block does not build
    // on the first: whatever the first one gave here is lost unless it is repeated.
    photons.MinGatherCount = 20;
    photons.MaxGatherCount = 100;
    photons.AdcBailout = -1.0;
    photons.MaxTraceLevel = -1;
    photons.Jitter = 0.4;
    photons.Autostop = 0.5;
    photons.ExpandIncrease = 0.2;
    photons.ExpandMinimum = 35;
    // Clearing the name also keeps Set_Photon_File from warning about a file given in an earlier
    // block.
    photons.FileName.clear();
    photons.LoadFile = false;
    photons.Spacing = 1.0;
    photons.MaxMediaSteps = 0;
    photons.MediaSpacingFactor = 1.0;
    photons.Count = 0;
    Scene_Data->SurfacePhotonMap.GatherRadius = -1.0;

    Parse_Begin();
    // A handled item continues the loop; any other token breaks out of the switch and then out of
    // the loop, and is put back below.
    for (;;)
    {
        Read_Token();
        switch (Token.Token_Id)
        {
        case ADC_BAILOUT_TOKEN:
            photons.AdcBailout = Parse_Float();
            continue;
        case AUTOSTOP_TOKEN:
            photons.Autostop = Parse_Float();
            continue;
        case COUNT_TOKEN:
            photons.Count = qel_base::SaturateToInt32(Parse_Float());
            continue;
        case EXPAND_THRESHOLDS_TOKEN:
            photons.ExpandIncrease = Parse_Float();
            // Negative thresholds are raised to 0 with a warning, for the increase as well as for
            // the minimum that follows.
            if (photons.ExpandIncrease < 0.0)
            {
                Version_Warning(100, "The first parameter of expand_thresholds must be greater than or equal to "
                                     "0.\nSetting it to 0 now.");
                photons.ExpandIncrease = 0.0;
            }
            Parse_Comma();
            photons.ExpandMinimum = qel_base::SaturateToInt32(Parse_Float());
            if (photons.ExpandMinimum < 0)
            {
                Version_Warning(100, "The second parameter of expand_thresholds must be greater than or equal to "
                                     "0.\nSetting it to 0 now.");
                photons.ExpandMinimum = 0;
            }
            continue;
        case GATHER_TOKEN:
            // The two counts are not compared here but after the loop, since a later gather item
            // may still replace both.
            photons.MinGatherCount = qel_base::SaturateToInt32(Parse_Float());
            Parse_Comma();
            photons.MaxGatherCount = qel_base::SaturateToInt32(Parse_Float());
            continue;
        case JITTER_TOKEN:
            photons.Jitter = Parse_Float();
            continue;
        case LOAD_FILE_TOKEN:
            Set_Photon_File(true);
            continue;
        case SAVE_FILE_TOKEN:
            Set_Photon_File(false);
            continue;
        case MAX_TRACE_LEVEL_TOKEN:
            photons.MaxTraceLevel = qel_base::SaturateToInt32(Parse_Float());
            continue;
        case MEDIA_TOKEN:
            // Steps and spacing factor are rejected when out of range instead of being corrected:
            // the steps may be 0, the factor may not.
            photons.MaxMediaSteps = qel_base::SaturateToInt32(Parse_Float());
            if (photons.MaxMediaSteps < 0)
                Error("max media steps must be non-negative.");
            Parse_Comma();
            photons.MediaSpacingFactor = Parse_Optional_Float(1.0);
            if (!(photons.MediaSpacingFactor > 0.0))
                Error("media spacing factor must be greater than zero.");
            continue;
        case RADIUS_TOKEN:
            // The order is fixed: surface radius, surface multiplier, media radius, media
            // multiplier. Values left out become -1 for a radius and 1 for a multiplier, so this
            // item replaces all four even when it gives just one.
            Scene_Data->SurfacePhotonMap.GatherRadius = Parse_Optional_Float(-1.0);
            Parse_Comma();
            Scene_Data->SurfacePhotonMap.RadiusMultiplier = Parse_Optional_Float(1.0);
            Parse_Comma();
            Scene_Data->MediaPhotonMap.GatherRadius = Parse_Optional_Float(-1.0);
            Parse_Comma();
            Scene_Data->MediaPhotonMap.RadiusMultiplier = Parse_Optional_Float(1.0);
            continue;
        case SPACING_TOKEN:
            photons.Spacing = Parse_Float();
            continue;
        default:
            break;
        }
        break;
    }
    Unget_Token();

    // An empty block turns photons on, because the default maximum is 100. Writing gather 0, 0
    // turns them off, and the checks below are then skipped.
    photons.Enabled = photons.MaxGatherCount > 0;
    if (photons.Enabled)
    {
        if (photons.MinGatherCount < 0)
            Error("min_gather_count cannot be negative.");
        if (photons.MaxGatherCount < 0)
            Error("max_gather_count cannot be negative.");
        // Equal counts are accepted, so gather 50, 50 passes while gather 60, 50 does not.
        if (photons.MinGatherCount > photons.MaxGatherCount)
            Error("min_gather_count must be less than max_gather_count.");
    }
    Parse_End();
    if (!photons.Enabled)
        Warning("A photons{}-block has been found but photons remain disabled because\n"
                "the output quality is set to 8 or less.");
}

void Parser::Parse_Subsurface_Settings()
{
    // The presence of the block is the switch; it needs no items.
    Scene_Data->UseSubsurface = true;
    Parse_Begin();
    for (;;)
    {
        Read_Token();
        switch (Token.Token_Id)
        {
        case SAMPLES_TOKEN:
            // Both sample counts belong to one item and are required together, unlike the optional
            // second values elsewhere in these settings.
            Scene_Data->SubsurfaceSamples[0] = qel_base::SaturateToInt32(Parse_Float());
            Parse_Comma();
            Scene_Data->SubsurfaceSamples[1] = qel_base::SaturateToInt32(Parse_Float());
            continue;
        case RADIOSITY_TOKEN:
            // This decides whether subsurface uses radiosity. It is separate from the subsurface
            // item inside the radiosity block, which sets a different field.
            Scene_Data->SubsurfaceUseRadiosity = qel_base::SaturateToInt32(Parse_Float()) != 0;
            continue;
        default:
            break;
        }
        break;
    }
    Unget_Token();
    Parse_End();
}

// --------------------------------------------------------------------------
// default

void Parser::Set_Default_Texture(TextureListPtr texture)
{
    // Without a texture the present default simply stays.
    if (texture == nullptr)
        return;
    // The pigment, normal and finish items of a default block work directly on the records of this
    // texture, so it has to be one plain layer that has them.
    if (texture->Type != PLAIN_PATTERN)
        Error("Default texture cannot be material map or tiles.");
    if (texture->Next != nullptr)
        Error("Default texture cannot be layered.");
    // Assigned only after both checks, so a refused texture leaves the old default in place.
    Default_Texture = std::move(texture);
}

void Parser::Parse_Default()
{
    // Cleared for the whole block and set again after the closing brace, so the readers called in
    // between run with it false.
    Not_In_Default = false;
    Parse_Begin();
    for (;;)
    {
        Read_Token();
        switch (Token.Token_Id)
        {
        case CAMERA_TOKEN:
            // The camera is read straight into the default, without the copy that guards the
            // texture's records.
            Parse_Camera(Default_Camera);
            continue;
        case TEXTURE_TOKEN:
            Parse_Begin();
            // Items take effect in the order written: a texture after a pigment item replaces the
            // whole default, including that pigment.
            Set_Default_Texture(Parse_Texture());
            Parse_End();
            continue;
        case PIGMENT_TOKEN:
            // The braces are read inside the callback, so a missing closing brace also discards
            // the copy and leaves the default pigment as it was.
            Replace_With_Parsed_Copy(Default_Texture->Pigment, Copy_Pigment, Destroy_Pigment,
                                     [this](Pigment_Struct*& p) { Parse_Begin(); Parse_Pigment(&p); Parse_End(); });
            continue;
        case NORMAL_TOKEN:
            Replace_With_Parsed_Copy(Default_Texture->Tnormal, Copy_Tnormal, Destroy_Tnormal,
                                     [this](Tnormal_Struct*& n) { Parse_Begin(); Parse_Tnormal(&n); Parse_End(); });
            continue;
        // The copy is freed with a plain delete, which must match the way Copy_Finish allocates
        // it.
        case FINISH_TOKEN:
            // The finish reads its own braces.
            Replace_With_Parsed_Copy(Default_Texture->Finish, Copy_Finish, [](Finish_Struct* f) { delete f; },
                                     [this](Finish_Struct*& f) { Parse_Finish(&f); });
            continue;
        case RADIOSITY_TOKEN:
            Parse_Begin();
            // The inner loop accepts any number of importance items, and the last one counts. Any
            // other token is put back, so the closing brace is demanded right after it.
            for (;;)
            {
                Read_Token();
                if (Token.Token_Id != IMPORTANCE_TOKEN)
                {
                    Unget_Token();
                    break;
                }
                const double importance = Parse_Float();
                // Zero is refused and 1 accepted; the negated form also catches a NaN.
                if (!(importance > 0.0 && importance <= 1.0))
                    Error("Radiosity importance must be greater than 0.0 and at most 1.0.");
                // This sets a default inside the radiosity settings without enabling radiosity,
                // which the block in global_settings does.
                Scene_Data->Radiosity.DefaultImportance = static_cast<float>(importance);
            }
            Parse_End();
            continue;
        default:
            break;
        }
        break;
    }
    Unget_Token();
    Parse_End();
    Not_In_Default = true;
}

} // namespace qel
