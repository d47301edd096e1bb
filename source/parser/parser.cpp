// The parser as a back-end task: construction with its thread data and
// message factory, the order of the steps of a parse (open the scene, enter
// the identifiers declared by option, read the frame), the checks and
// notices after the scene has been read, memory exhaustion, stop and finish.
#include "parser/parser.h"

#include <cstdlib>
#include <new>

#include "qelms/messagecatalogue.h"
#include "backend/control/renderbackend.h"
#include "base/image/colourspace.h"
#include "core/lighting/lightsource.h"
#include "core/material/media.h"
#include "core/material/pigment.h"
#include "core/material/texture.h"
#include "core/render/tracethreaddata.h"

namespace qel
{

namespace
{

/// Names of the experimental features by flag bit (bit 1 is unused).
const char* const kExperimentalFeatureNames[7] = {"backside illumination",  nullptr,  "mesh camera",
                                                  "slope pattern altitude", "spline", "subsurface light transport",
                                                  "TIFF image support"};
/// Names of the beta-test features by flag bit.
const char* const kBetaFeatureNames[2] = {"real-time raytracing render loop", nullptr};

/// The names of the features whose flags are set, in bit order, joined by
/// ", " and cut at 511 characters.
std::string FeatureList(unsigned int flags, const char* const* names, int count)
{
    // Example: flags 0x14 have bits 2 and 4 set, which gives "mesh camera, spline" with the
    // experimental names. A set bit whose name is null adds nothing, not even a separator.
    std::string list;
    for (int bit = 0; bit < count; ++bit)
    {
        if ((flags & (1u << bit)) == 0 || names[bit] == nullptr)
            continue;
        if (!list.empty())
            list += ", ";
        list += names[bit];
    }
    // The cut counts characters and may fall inside a name. The present tables stay far below the
    // limit even with every flag set.
    if (list.size() > 511)
        list.resize(511);
    return list;
}

} // namespace

// --------------------------------------------------------------------------
// Construction

Parser::Parser(const std::shared_ptr<BackendSceneData>& sceneData, bool clockGiven, double clockValue)
    : SceneTask(
          new TraceThreadData(sceneData), [this](qel_base::Exception& e) { Report_Task_Exception(e); }, "Parse",
          *sceneData, 0),
      Debug_Stream(sceneData->backendAddress, sceneData->frontendAddress, sceneData->sceneId), Scene_Data(sceneData),
      Max_Trace_Level_Given(false), Max_Trace_Level(5), Experimental_Flags(0), Beta_Flags(0), Clock_Value(clockValue),
      Clock_Given(clockGiven), Not_In_Default(true), Ok_To_Declare(true), Allow_Uninit_Elements(false),
      Brace_Index(0), Tables{}, Table_Level(-1), Inline_Buffer{}, Token_Length(0), Token_Free(0),
      Token_Buffer(Inline_Buffer), Last_Progress_Time(0), Token_Count(0), Tokens_Since_Check(0), Include_Depth(0),
      Current_Include(&Include_Stack[0]), Column(0), CS_Index(0), Skipping(false), Testing_Defined(false),
      Declaring_Macro(false), Local_Lookup_Only(false), Reading_Directive(false),
      End_Of_Stream_Seen(false), Category_Table{}, Allow_Bare_Function_Identifier(false),
      Bare_Function_Identifier_Seen(false), Expression_Depth(0), Directive_Depth(0),
      mThreadData(static_cast<TraceThreadData*>(GetTaskData()))
{
    Init_Tokenizer();
    // Bit 0 is the index of the render loop's name in kBetaFeatureNames, so Report_Feature_Use
    // lists it after the parse.
    if (Scene_Data->RealTimeRaytracing)
        Beta_Flags |= 1;
}

Parser::~Parser()
{
    // Whatever a failed or never-run parse left behind.
    try
    {
        // Close_Scene and OnFinish may have freed the same things already, so each step of Cleanup
        // must bear being repeated. Exceptions are swallowed because a destructor is noexcept by
        // default: one that escaped would end the process through std::terminate.
        Cleanup();
    }
    catch (...)
    {
    }
}

int Parser::Effective_Version() const
{
    // Versions are written as a hundred times the release number, so 350 is 3.5 and 370 is 3.7.
    // Callers that must tell a stated version from the default test LanguageVersionSet themselves.
    return Scene_Data->LanguageVersionSet ? Scene_Data->LanguageVersion : kDefaultLanguageVersion;
}

// --------------------------------------------------------------------------
// Run

void Parser::Init_Frame()
{
    // Begin_Scene sets these values before Parse_Frame reads the scene, so they are what the scene
    // starts from.
    Scene_Data->ParsedCamera = Default_Camera;
    Scene_Data->AtmosphereIOR = 1.0;
    Scene_Data->AtmosphereDispersion = 1.0;
}

void Parser::Run()
{
    Free_Random_Streams();

    // Only std::bad_alloc is handled here. Any other exception leaves Run at once, past
    // Close_Scene and all the checks below, and the parse state is then left to Cleanup.
    try
    {
        Begin_Scene();
        Parse_Frame();

        // The atmosphere's media get their extinction and sampling thresholds
        // here, as the media of an object's interior do when it is finished.
        for (Media& medium : Scene_Data->AtmosphereMedia)
            medium.PostProcess();
        // Must wait until the whole frame has been read, because an index is a light's final
        // position in its list.
        Index_Light_Sources();
    }
    catch (const std::bad_alloc&)
    {
        Report_Out_Of_Memory();
    }

    // Checks and notices after the scene.
    if (Scene_Data->Objects.empty())
        Warning("No objects in scene.");

    // The parse state can go before the remaining checks because they need only Scene_Data and
    // plain members such as the feature flags and Max_Trace_Level.
    Close_Scene();
    Report_Feature_Use();

    // Must come before Check_Language_Version, which raises a stated version below 350 to 350. A
    // scene that states 310 gets generator 1 here; after that change it would get 2. A generator
    // chosen by the scene is kept.
    if (!Scene_Data->NoiseGeneratorSet)
        Scene_Data->NoiseGenerator = Effective_Version() < 350 ? 1 : 2;
    Settle_Gamma_Mode();
    Check_Language_Version();

    // The constructor starts the level at 5, and the scene data receive it only now, when the
    // scene can no longer change it.
    Scene_Data->MaxTraceLevel = Max_Trace_Level;

    Check_Clockless_Animation();
    Check_Radiosity_Reuse();
}

void Parser::Begin_Scene()
{
    // Every interior and every shape of the scene is read from here on.
    Scene_Data->InteriorMediaPossible = false;
    Scene_Data->ShutdownMessagesPossible = false;
    Open_Scene_File();

    // Room for kMaxBraceNesting entries is allocated once per parse and does not grow; Brace_Index
    // 0 means that no brace is open.
    Brace_Stack.reset(new std::int32_t[kMaxBraceNesting]);
    Brace_Index = 0;
    Default_Texture.reset(Create_Texture());
    Default_Texture->Pigment = Create_Pigment();
    Default_Texture->Finish = Create_Finish();

    Not_In_Default = true;
    Ok_To_Declare = true;
    Allow_Uninit_Elements = false;

    Init_Frame();
    // Runs after the scene file is opened but before Parse_Frame reads from it, so the scene text
    // can use the declared names.
    Declare_Option_Identifiers();
    Open_Include_Header(Scene_Data->HeaderFile);
}

void Parser::Index_Light_Sources()
{
    // Each light's position in its list indexes the tracer's per-light
    // caches; light-group lights count in a list of their own.
    for (std::size_t i = 0; i < Scene_Data->LightSources.size(); ++i)
    {
        // Two scene lights and one light-group light get the indexes 0, 1 and 0. An index
        // therefore identifies a light only together with GroupLight.
        Scene_Data->LightSources[i]->Index = i;
        Scene_Data->LightSources[i]->GroupLight = false;
    }
    for (std::size_t i = 0; i < Scene_Data->LightGroupLightSources.size(); ++i)
    {
        Scene_Data->LightGroupLightSources[i]->Index = i;
        Scene_Data->LightGroupLightSources[i]->GroupLight = true;
    }
}

// Frees what only the parse needs and leaves the result in Scene_Data. The steps are the same as
// in Cleanup, which runs later: a smart pointer that has been reset is null, so resetting it again
// does nothing. Anything else held just for the parse belongs in both places.
void Parser::Close_Scene()
{
    Terminate_Tokenizer();
    Default_Texture.reset();
    Last_Plain_Texture.reset();
    Spare_Plain_Texture.reset();
    Brace_Stack.reset();
    Free_Random_Streams();
}

void Parser::Report_Feature_Use()
{
    // The count must match the length of the name table, since FeatureList indexes the table with
    // every bit below it.
    const std::string experimental = FeatureList(Experimental_Flags, kExperimentalFeatureNames, 7);
    if (!experimental.empty())
        Warning("This rendering uses the following experimental feature(s): %s.\n"
                "The design and implementation of these features is likely to change in future\n"
                "versions of Qelvyne. Backward compatibility with the current implementation is\n"
                "not guaranteed.",
                experimental.c_str());
    const std::string beta = FeatureList(Beta_Flags, kBetaFeatureNames, 2);
    if (!beta.empty())
        Warning("This rendering uses the following beta-test feature(s): %s.\n"
                "The implementation of these features is likely to change or be completely\n"
                "removed in subsequent beta-test versions of Qelvyne. There is no guarantee\n"
                "that they will be available in the next full release version.\n",
                beta.c_str());

    // Zero stands for "not overridden" in all five settings, so one value other than zero is
    // enough for the notice.
    if (Scene_Data->BSPMaxDepth != 0 || Scene_Data->BSPIsectCost != 0.0f || Scene_Data->BSPBaseAccessCost != 0.0f ||
        Scene_Data->BSPChildAccessCost != 0.0f || Scene_Data->BSPMissChance != 0.0f)
        Warning("You have overridden a default BSP tree cost constant. Note that these INI settings may be "
                "removed or changed prior to the final 3.7 release.\n");
}

void Parser::Settle_Gamma_Mode()
{
    // Modes 1 and 2 are kept with their curves. Any other value is replaced here, so the mode is
    // 0, 1, 2 or 3 afterwards.
    if (Scene_Data->gammaMode != 1 && Scene_Data->gammaMode != 2)
    {
        // Tests the stated version, not Effective_Version, so a scene without a version takes the
        // compatibility branch whatever the default is. A stated 370 gives mode 3, and a stated
        // 350 gives mode 0.
        if (Scene_Data->LanguageVersionSet && Scene_Data->LanguageVersion >= 370)
        {
            Scene_Data->gammaMode = 3;
            Scene_Data->WorkingGamma = qel_base::MakeGammaCurve(1, 1.0f);
            // Built from WorkingGamma, which must therefore be set first.
            Scene_Data->WorkingToSRGBGamma =
                qel_base::TranscodingGammaCurve::Make(Scene_Data->WorkingGamma, qel_base::SRGBGammaCurve::Instance());
            Possible_Error("assumed_gamma not specified in this Qelvyne 3.7 or later scene. Future\n"
                           "versions of Qelvyne may consider this a fatal error. To avoid this\n"
                           "warning, explicitly specify 'assumed_gamma 1.0' in the global_settings\n"
                           "section. See the documentation for more details.");
        }
        else
        {
            Scene_Data->gammaMode = 0;
            // Mode 0 goes with two null curves, so code that uses them has to allow for that.
            Scene_Data->WorkingGamma.reset();
            Scene_Data->WorkingToSRGBGamma.reset();
            Warning("assumed_gamma not specified, so gamma_correction is turned off for compatibility\n"
                    "with this pre Qelvyne 3.7 scene. See the documentation for more details.");
        }
    }
}

void Parser::Check_Language_Version()
{
    // Applies only to a stated version; an unset one is left to the last notice below.
    if (Scene_Data->LanguageVersionSet && Scene_Data->LanguageVersion < 350)
    {
        Warning("The scene finished parsing with a language version set to 3.1 or earlier. Full\n"
                "backward compatibility with scenes requiring support for bugs in Qelvyne\n"
                "version 3.1 or earlier is not guaranteed. Please use Qelvyne 3.5 or earlier if\n"
                "your scene depends on rendering defects caused by these bugs.");
        // From here on the scene counts as 3.5. Whatever depends on the older number, such as the
        // default noise generator, has to be settled before this.
        Scene_Data->LanguageVersion = 350;
    }

    // At most one of these two notices appears, and the late directive takes precedence. Either
    // can be absent, and the first one can follow the notice about an old version.
    if (Scene_Data->LanguageVersionLate)
        Warning("This scene had other declarations preceding the first #version directive.\n"
                "Please be aware that as of Qelvyne 3.7, unless already specified via an INI\n"
                "option, a #version is expected as the first declaration in a scene file. If\n"
                "this is not done, Qelvyne may apply compatibility settings to some features\n"
                "that are intended to make pre-3.7 scenes render as designed. You are strongly\n"
                "encouraged to add a #version statement to the scene to make your intent clear.\n"
                "Future versions of Qelvyne may make the presence of a #version mandatory.");
    else if (!Scene_Data->LanguageVersionSet)
        Warning("This scene did not contain a #version directive. Please be aware that as of\n"
                "Qelvyne 3.7, unless already specified via an INI option, a #version is\n"
                "expected as the first declaration in a scene file. Qelvyne may apply settings\n"
                "to some features that are intended to maintain compatibility with pre-3.7\n"
                "scenes. You are strongly encouraged to add a #version statement to the scene\n"
                "to make your intent clear. Future versions of Qelvyne may make the presence of\n"
                "a #version statement mandatory.");
}

void Parser::Check_Clockless_Animation()
{
    if (Scene_Data->ClocklessAnimation)
    {
        if (Scene_Data->Cameras.size() >= 2)
        {
            Warning("Clockless animation: total of %d cameras will be used.",
                    static_cast<int>(Scene_Data->Cameras.size()));
            // Code that reads the single ParsedCamera gets the first camera of the loop, not the
            // one that was parsed last.
            Scene_Data->ParsedCamera = Scene_Data->Cameras.front();
        }
        else
        {
            Warning("Need at least two cameras for a clockless animation loop - treating\n"
                    "scene as single frame.");
            // With no camera or just one, the flag is cleared so that later stages see an ordinary
            // single frame; ParsedCamera stays as the parse left it.
            Scene_Data->ClocklessAnimation = false;
        }
    }
}

void Parser::Check_Radiosity_Reuse()
{
    RadiositySettings& radiosity = Scene_Data->Radiosity;
    // Equal values pass; only an end above the start is an error.
    if (radiosity.PretraceEnd > radiosity.PretraceStart)
        Error("Radiosity pretrace end must be smaller than or equal to pretrace start.");
    // The rule is that the minimum is at most half the maximum. A value the scene did not set
    // gives way to one it did, and if neither was set the minimum is the one that changes.
    if (radiosity.MinimumReuse > radiosity.MaximumReuse * 0.5)
    {
        if (!radiosity.MinimumReuseSet)
        {
            // Example: a maximum of 0.1 with an unset minimum of 0.08 lowers the minimum to 0.05.
            radiosity.MinimumReuse = radiosity.MaximumReuse * 0.5;
            Warning("Radiosity maximum_reuse should be significantly larger than minimum_reuse.\n"
                    "Decreasing minimum_reuse to %lf instead of the default.",
                    radiosity.MinimumReuse);
        }
        else if (!radiosity.MaximumReuseSet)
        {
            // Example: a stated minimum of 0.08 with an unset maximum of 0.1 raises the maximum to
            // 0.16, the smallest value that meets the rule.
            radiosity.MaximumReuse = radiosity.MinimumReuse * 2.0;
            Warning("Radiosity maximum_reuse should be significantly larger than minimum_reuse.\n"
                    "Increasing maximum_reuse to %lf instead of the default.",
                    radiosity.MaximumReuse);
        }
        else if (radiosity.MaximumReuse <= radiosity.MinimumReuse)
            Error("Radiosity maximum_reuse must be larger than minimum_reuse.\n");
        else
            Warning("Radiosity maximum_reuse should be significantly larger than minimum_reuse.\n");
    }
}

void Parser::Declare_Option_Identifiers()
{
    for (const auto& declared : Scene_Data->DeclaredVariables)
    {
        const std::string& name = declared.first;
        const std::string& value = declared.second;
        // An option with an empty value declares nothing, so its name stays unknown to the scene.
        if (value.empty())
            continue;
        // Entered as undeclared, and given its type only once Data is filled. If an allocation
        // below throws, no entry claims a value that it does not have.
        SymbolEntry* entry = Add_Symbol(1, name.c_str(), UNDECLARED_IDENTIFIER_TOKEN);
        if (value[0] == '"')
        {
            // Takes off the first and the last character: the five characters "abc" with their
            // quotes become abc. A lone quote gives an empty string, and the size test keeps
            // size() - 2 from wrapping round.
            const std::string text = value.size() >= 2 ? value.substr(1, value.size() - 2) : std::string();
            // release() gives up the smart pointer's ownership, so the string now belongs to the
            // symbol entry.
            entry->Data = String_Literal_To_UCS2(text.c_str(), false).release();
            entry->Token_Number = STRING_IDENTIFIER_TOKEN;
        }
        else
        {
            // strtod reads the longest numeric beginning and ignores the rest: 2.5x gives 2.5, and
            // text that starts with no number gives 0.0. The token number tells readers of Data
            // that it points to a double.
            entry->Data = new double(std::strtod(value.c_str(), nullptr));
            entry->Token_Number = FLOAT_IDENTIFIER_TOKEN;
        }
    }
}

void Parser::Report_Out_Of_Memory()
{
    // Note where the parse stood before the parse state goes.
    qel_base::UCS2String file;
    // The values of -1 stand for an unknown position until Message_Position fills them in.
    std::int64_t line = -1, column = -1, offset = -1;
    const bool positioned = Message_Position(file, line, column, offset);

    try
    {
        // The parse state is freed before the report is made, because building the message and the
        // exception needs memory too.
        Terminate_Tokenizer();
        Default_Texture.reset();
        Brace_Stack.reset();
        Free_Random_Streams();

        // Without a position there is nothing to attach to the message, so the general error path
        // is used.
        if (!positioned)
            Error("Out of memory.");
        // Names Run as the origin, since its handler caught the failure and called this method.
        qel_base::Exception exception(QEL_EXCEPTION("qel::Parser::Run", qel_base::ErrOutOfMemory));
        messageFactory.RaiseError(exception, file, line, column, offset, "%s", "Out of memory.");
    }
    catch (const std::bad_alloc&)
    {
        // Memory ran out again while the report was made: the task still
        // ends as a failure, with the out-of-memory code.
        throw;
    }
}

// --------------------------------------------------------------------------
// Stop and finish

void Parser::Cleanup()
{
    // Reached from OnFinish and from the destructor, and so possibly twice for one parser, as well
    // as after Close_Scene.
    Terminate_Tokenizer();
    Default_Texture.reset();
    Last_Plain_Texture.reset();
    Spare_Plain_Texture.reset();
    Brace_Stack.reset();
    Free_Random_Streams();
}

void Parser::OnStop()
{
    // Only tells the front end that the parse was halted. Nothing is freed here; that is left to
    // OnFinish and the destructor.
    RenderBackend::ReportSceneFailure(Scene_Data->sceneId, Scene_Data->frontendAddress, qel_base::ErrFrontendHalted);
}

void Parser::OnFinish()
{
    // A #debug text without a final line feed still reaches the front end.
    Debug_Stream.Flush();
    Cleanup();
    // The phase and both times go into the thread data after the cleanup, so the time spent on
    // freeing is counted as well.
    mThreadData->taskPhase = 1;
    mThreadData->taskCpuTime = CpuTimeUsed();
    mThreadData->taskRealTime = RealTimeUsed();
}

void Parser::Report_Progress()
{
    // Sends a new message at every call, with the elapsed time and the tokens read so far.
    // Last_Progress_Time is neither tested nor updated here, so this method does not limit how
    // often it reports.
    QELMS_Object progress(objclass::ParserProgress);
    progress.SetLong(msgkey::RealTime, ElapsedRealTime());
    progress.SetLong(msgkey::TokenCount, Token_Count);
    RenderBackend::SendSceneProgress(Scene_Data->sceneId, Scene_Data->frontendAddress, progress);
}

} // namespace qel
