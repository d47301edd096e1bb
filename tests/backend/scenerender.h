// Scene text to traced pixels, in-process: the parser reads the text from a
// memory scene on the test's thread (as the parser task would), the harness
// builds the box hierarchy, and a view traces the picture on two render
// threads without anti-aliasing.
#ifndef QEL_TESTS_BACKEND_SCENERENDER_H
#define QEL_TESTS_BACKEND_SCENERENDER_H

#include <memory>
#include <string>
#include <vector>

#include "parser/parser.h"
#include "parser/parsertesthelpers.h"
#include "scenehelpers.h"
#include "support/test_support.h"

namespace backendtest
{

/// The folder of the example scenes, beside the tests' own data.
inline std::string ScenesDir()
{
    return qeltest::DataDir() + "/../../scenes";
}

/// Parses the scene text into a memory scene that replaces the harness's
/// scene, and bounds it; the parser's error text, empty when it parsed.
inline std::string ParseIntoHarness(ViewHarness& harness, const std::string& text)
{
    auto scene = std::make_shared<parsertest::MemorySceneData>();
    scene->files[u"scene.qel"] = text;
    scene->InputFile = u"scene";
    scene->sceneId = harness.scene->sceneId;
    scene->backendAddress = harness.scene->backendAddress;
    scene->frontendAddress = harness.scene->frontendAddress;
    harness.scene = scene;

    std::string parseError;
    {
        // The task data goes after the parser.
        std::unique_ptr<qel::Parser> parser(new qel::Parser(scene, false, 0.0));
        std::unique_ptr<qel::TaskData> taskData(parser->GetTaskData());
        try
        {
            parser->Run();
        }
        catch (const qel_base::Exception&)
        {
            parseError = "(no text)";
            for (QELMS_Message& m : harness.frontend.Until(qel::msgclass::SceneOutput, qel::msgid::Error))
                parseError = m.GetStringOrDefault(qel::msgkey::ErrorText, "");
        }
        parser.reset();
    }
    if (parseError.empty())
        harness.Bound();
    return parseError;
}

/// Traces the harness's scene at width x height on two render threads
/// into the collector.
inline void TraceInto(ViewHarness& harness, PixelCollector& traced)
{
    std::shared_ptr<qel::View> view = harness.NewView(traced.width, traced.height);
    std::vector<QELMS_Message> messages =
        harness.Render(*view, [](QELMS_Message& m) { m.SetInt(QELMSFourCC("MRTh"), 2); });
    traced.Add(messages);
}

} // namespace backendtest

#endif
