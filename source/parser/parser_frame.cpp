// The top-level statement loop of a scene frame: statements are read until
// the End of File token. "camera", "background", the atmosphere statements,
// "global_settings", "default" and the old forms of "max_trace_level",
// "max_intersections", "declare", "include" and "version" without "#" are
// handled here; every other token is given to the object dispatcher, and a
// finished object is post-processed and added to the scene.
#include <exception>
#include <new>

#include "core/material/media.h"
#include "core/material/pigment.h"
#include "core/render/atmosphere.h"
#include "core/shape/object.h"
#include "parser/parser.h"

namespace qel
{

// The colour is parsed straight into the scene's background through a reference, so the
// adjustments that follow change the stored value in place.
void Parser::Parse_Background()
{
    Parse_Begin();
    qel_base::TransColour& colour = Scene_Data->BackgroundColour;
    Parse_Colour_RGBFT(colour);
    if (Effective_Version() >= 370)
    {
        // Without an alpha channel a see-through background shows black.
        if (!Scene_Data->OutputAlpha)
        {
            // The factor has to be taken before filter and transmit are cleared below. With filter
            // 0.25 and transmit 0.25 it is 0.5, so a red of 0.8 is stored as 0.4.
            const float opacity = static_cast<float>(1.0 - double(colour.filter()) - double(colour.transmit()));
            colour.red() *= opacity;
            colour.green() *= opacity;
            colour.blue() *= opacity;
            colour.filter() = 0.0f;
            colour.transmit() = 0.0f;
        }
    }
    else
    {
        // Before version 3.7 the parsed filter and transmit are discarded. The background is
        // either fully transmitting or opaque, depending only on whether the output has alpha;
        // red, green and blue stay as parsed.
        colour.filter() = 0.0f;
        colour.transmit() = Scene_Data->OutputAlpha ? 1.0f : 0.0f;
    }
    Parse_End();
}

// Callers put the keyword back before calling, so that the directive parser can read it again
// itself.
void Parser::Run_Statement_Directive()
{
    // The directive parser leaves the token after the directive current
    // (or the End of File token when it read none); the loop reads that
    // token again.
    Parse_Directive(false);
    if (Token.Token_Id != END_OF_FILE_TOKEN)
        Unget_Token();
}

// Each pass begins with a fresh Read_Token, so a case must consume its whole statement and leave
// the token after it unread or put back. The loop ends normally only at the End of File token;
// errors leave it as exceptions.
void Parser::Parse_Frame()
{
    bool cameraSeen = false;

    for (;;)
    {
        Read_Token();
        if (Token.Token_Id == END_OF_FILE_TOKEN)
            return;

        try
        {
            switch (Token.Token_Id)
            {
            case CAMERA_TOKEN:
                // From version 3.5 each camera starts from the default one. In older scenes it is
                // parsed over the current ParsedCamera, so settings from an earlier camera
                // statement can carry over.
                if (Effective_Version() >= 350)
                {
                    if (cameraSeen && !Scene_Data->ClocklessAnimation)
                        Warning("More than one camera in scene. Ignoring previous camera(s).");
                    Scene_Data->ParsedCamera = Default_Camera;
                }
                cameraSeen = true;
                Parse_Camera(Scene_Data->ParsedCamera);
                // Here every camera counts, which is why the warning above is skipped: three
                // camera statements give three entries, and ParsedCamera ends up holding the last.
                if (Scene_Data->ClocklessAnimation)
                    Scene_Data->Cameras.push_back(Scene_Data->ParsedCamera);
                break;

            case BACKGROUND_TOKEN:
                Parse_Background();
                break;

            case FOG_TOKEN:
            {
                Fog_Layer* fog = Parse_Fog();
                // New layers go to the head of the list, so fog A followed by fog B is stored as
                // B, then A. Rainbows are linked the same way.
                fog->Next = Scene_Data->Fog;
                Scene_Data->Fog = fog;
                break;
            }
            case RAINBOW_TOKEN:
            {
                Rainbow_Data* rainbow = Parse_Rainbow();
                rainbow->Next = Scene_Data->Rainbow;
                Scene_Data->Rainbow = rainbow;
                break;
            }
            case SKY_SPHERE_TOKEN:
            {
                Sky_Sphere_Data* sky = Parse_Skysphere();
                if (Scene_Data->SkySphere != nullptr)
                    Warning("Only one sky-sphere allowed (last one will be used).");
                // The scene takes ownership here and drops any earlier sky sphere, so the check
                // for one must come first. The raw pointer stays usable for the loop below.
                Scene_Data->SkySphere.reset(sky);
                for (const PigmentPtr& pigment : sky->Pigments)
                    Post_Pigment(pigment.get(), nullptr);
                break;
            }
            case MEDIA_TOKEN:
                Parse_Media(Scene_Data->AtmosphereMedia);
                break;

            case GLOBAL_SETTINGS_TOKEN:
                Parse_Global_Settings();
                break;

            case DEFAULT_TOKEN:
                Parse_Default();
                break;

            case MAX_TRACE_LEVEL_TOKEN:
                if (Effective_Version() >= 350)
                    Possible_Error("'max_trace_level' should be in global_settings block.\n"
                                   "Future versions may not support 'max_trace_level' outside global_settings.");
                Global_Setting_Warning();
                Parse_Max_Trace_Level();
                break;

            case MAX_INTERSECTIONS_TOKEN:
                // The value is read only to consume it; otherwise the loop would meet the number
                // as the start of a statement.
                Parse_Float();
                Version_Warning(370, "'max_intersections' is no longer needed and has no effect in Qelvyne 3.7 "
                                     "or later.");
                break;

            case DECLARE_TOKEN:
            case INCLUDE_TOKEN:
                // The token's fields remain readable after it is put back, and the choice of
                // message below depends on that.
                Unget_Token();
                Version_Warning(295, "%s",
                                Token.Token_Id == DECLARE_TOKEN ? "Should have '#' before 'declare'."
                                                                : "Should have '#' before 'include'.");
                Run_Statement_Directive();
                break;

            case FLOAT_FUNCTION_TOKEN:
                if (Token.Function_Id != VERSION_TOKEN)
                    Expectation_Error("Expected", "object or directive");
                Unget_Token();
                Run_Statement_Directive();
                break;

            default:
            {
                Unget_Token();
                ObjectBase* object = Parse_Object();
                if (object == nullptr)
                    Expectation_Error("Expected", "object or directive");
                // Holds the object so that it is freed if post-processing throws; release() then
                // hands it over to the scene.
                ObjectPtr held(object);
                Post_Process_Object(object, nullptr);
                Add_Object_To_Scene(held.release());
                break;
            }
            }
        }
        catch (const qel_base::Exception&)
        {
            throw;
        }
        catch (const std::bad_alloc&)
        {
            // This handler must stand before the std::exception one, which would otherwise catch
            // bad_alloc too and turn it into a parse error.
            throw;
        }
        catch (const std::exception& e)
        {
            Error("%s", e.what());
        }
    }
}

} // namespace qel
