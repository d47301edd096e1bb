// Helpers of the parser tests (also used by the parser's fuzz target and
// benchmark): scene data that serves its files from memory, a stand-in front
// end on the calling thread that collects what the parser reports, and a
// harness that opens a scene text with a fresh parser and runs one of the
// parser's readers on it, catching the error that ends a parse.
#ifndef QEL_TESTS_PARSER_PARSERTESTHELPERS_H
#define QEL_TESTS_PARSER_PARSERTESTHELPERS_H

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "backend/control/backendscenedata.h"
#include "qelms/messagecatalogue.h"
#include "base/fileinputoutput.h"
#include "core/material/pigment.h"
#include "core/material/texture.h"
#include "core/render/tracethreaddata.h"
#include "parser/parser.h"
#include "qelms/qelmscontext.h"
#include "qelms/qelmscpp.h"

namespace parsertest
{

/// Scene data whose file look-up finds the files it holds and, when a
/// folder is set, the files in that folder.
class MemorySceneData : public qel::BackendSceneData
{
public:
    /// Contents by name.
    std::map<qel_base::UCS2String, std::string> files;
    /// Names asked for, in order.
    std::vector<qel_base::UCS2String> lookups;
    /// A folder on disk (a test's temporary folder) searched after the
    /// files in memory: relative names are found in it, absolute ones as
    /// they are. Files found there are read through the session's checks.
    std::string folder;

    qel_base::UCS2String FindFile(QELMSContext*, const qel_base::UCS2String& name, int fileType) override
    {
        lookups.push_back(name);
        for (const qel_base::UCS2String& candidate : FileNameCandidates(name, fileType))
        {
            if (files.count(candidate) != 0)
                return candidate;
            if (folder.empty())
                continue;
            // Found as the front end finds files, without the session's
            // read check, which the opening applies.
            const qel_base::UCS2String onDisk = !candidate.empty() && candidate[0] == u'/'
                                                    ? candidate
                                                    : qel_base::ConvertASCIIToUCS2(folder + "/") + candidate;
            struct stat status;
            if (::stat(qel_base::ConvertUCS2ToASCII(onDisk).c_str(), &status) == 0 && S_ISREG(status.st_mode))
                return onDisk;
        }
        return qel_base::UCS2String();
    }

    std::unique_ptr<qel_base::IStream> ReadFile(const qel_base::UCS2String& name, int fileType) override
    {
        const auto found = files.find(name);
        if (found == files.end())
            return folder.empty() ? nullptr : qel::BackendSceneData::ReadFile(name, fileType);
        return std::unique_ptr<qel_base::IStream>(new qel_base::IMemStream(
            reinterpret_cast<const unsigned char*>(found->second.data()), found->second.size(), fileType));
    }
};

/// One message of the parser, as the front end receives it.
struct Report
{
    QELMSType identifier = 0; ///< 'Warn', 'ErrW', 'ErrF', 'Dbug', 'Prog', 'Fail'
    std::string text;         ///< 'ETxt' without the "Parse ...: " prefix
    std::string fullText;     ///< 'ETxt' as sent
    bool hasFile = false;
    std::string file;
    std::int64_t line = -1;
    std::int64_t column = -1;
    std::int64_t position = -1;
    std::int32_t level = -1; ///< 'Warn' of a warning
};

/// A message context on the calling thread that takes in every 'SOut'
/// message sent to its address.
class FrontendSink
{
public:
    FrontendSink()
    {
        QELMS_Open_Context(&mContext);
        QELMS_GetContextAddress(&mAddress, mContext);
        QELMS_AddReceiveHandler(mContext, &FrontendSink::Receive, qel::msgclass::SceneOutput, kQELMSWildcard, this);
    }
    ~FrontendSink() { QELMS_Close_Context(mContext); }
    FrontendSink(const FrontendSink&) = delete;
    FrontendSink& operator=(const FrontendSink&) = delete;

    QELMSAddress Address() const { return mAddress; }

    /// Every message that arrived so far, oldest first; the sink forgets
    /// them.
    std::vector<Report> Take()
    {
        while (QELMS_ProcessNextMessage(mContext, false, false) == 1)
        {
        }
        std::vector<Report> taken;
        taken.swap(mReports);
        return taken;
    }

private:
    static int Receive(QELMSValue* value, QELMSValue*, int, void* userData)
    {
        QELMSValue copy;
        QELMSObject_Copy(value, &copy);
        QELMS_Message message(copy);
        Report report;
        report.identifier = message.GetIdentifier();
        report.fullText = message.GetStringOrDefault(qel::msgkey::ErrorText, "");
        report.text = report.fullText;
        for (const char* prefix : {"Parse Error: ", "Possible Parse Error: ", "Parse Warning: "})
        {
            const std::string p(prefix);
            if (report.text.compare(0, p.size(), p) == 0)
            {
                report.text.erase(0, p.size());
                break;
            }
        }
        report.hasFile = message.HasKey(qel::msgkey::FileName);
        if (report.hasFile)
            report.file = qel_base::ConvertUCS2ToASCII(message.GetUCS2String(qel::msgkey::FileName));
        report.line = message.GetLongOrDefault(qel::msgkey::Line, -1);
        report.column = message.GetLongOrDefault(qel::msgkey::Column, -1);
        report.position = message.GetLongOrDefault(qel::msgkey::FilePosition, -1);
        report.level = message.GetIntOrDefault(QELMSFourCC("Warn"), -1);
        static_cast<FrontendSink*>(userData)->mReports.push_back(report);
        return 0;
    }

    QELMSContext* mContext = nullptr;
    QELMSAddress mAddress = 0;
    std::vector<Report> mReports;
};

/// A parser for one scene text ("scene.qel"), with its front end.
class ParserHarness
{
public:
    /// The scene data is prepared by `setup` (options, further files)
    /// before the parser is made.
    explicit ParserHarness(const std::string& scene,
                           const std::function<void(MemorySceneData&)>& setup = std::function<void(MemorySceneData&)>())
        : sceneData(std::make_shared<MemorySceneData>())
    {
        sceneData->files[u"scene.qel"] = scene;
        sceneData->InputFile = u"scene";
        sceneData->sceneId = 7;
        sceneData->backendAddress = sink.Address();
        sceneData->frontendAddress = sink.Address();
        if (setup)
            setup(*sceneData);
        parser.reset(new qel::Parser(sceneData, false, 0.0));
    }
    ~ParserHarness()
    {
        qel::TaskData* data = parser->GetTaskData();
        parser.reset();
        delete data;
    }
    ParserHarness(const ParserHarness&) = delete;
    ParserHarness& operator=(const ParserHarness&) = delete;

    /// Runs `work` on the parser. False when a qel_base::Exception ended it;
    /// `error` then holds the error the front end was sent ("" when none).
    bool Try(const std::function<void(qel::Parser&)>& work)
    {
        error.clear();
        try
        {
            work(*parser);
            return true;
        }
        catch (const qel_base::Exception& e)
        {
            code = e.code(0);
            for (const Report& report : Collect())
                if (report.identifier == qel::msgid::Error)
                    error = report.text;
            return false;
        }
    }

    /// Opens the scene file and runs `work`, as Try.
    bool Open(const std::function<void(qel::Parser&)>& work)
    {
        return Try(
            [&](qel::Parser& p)
            {
                p.Open_Scene_File();
                // The brace stack, as the parse allocates it after opening
                // the scene, for the readers of blocks.
                p.Brace_Stack.reset(new std::int32_t[qel::Parser::kMaxBraceNesting]);
                p.Brace_Index = 0;
                work(p);
            });
    }

    /// Everything reported so far (kept, in order, in `reports`).
    const std::vector<Report>& Collect()
    {
        for (Report& report : sink.Take())
            reports.push_back(report);
        return reports;
    }
    /// The texts of the reports with the given identifier.
    std::vector<std::string> Texts(QELMSType identifier)
    {
        std::vector<std::string> texts;
        for (const Report& report : Collect())
            if (report.identifier == identifier)
                texts.push_back(report.text);
        return texts;
    }

    FrontendSink sink;
    std::shared_ptr<MemorySceneData> sceneData;
    std::unique_ptr<qel::Parser> parser;
    std::vector<Report> reports;
    std::string error;
    int code = 0;
};

/// What one object statement gave: the object, the reports and the scene
/// data the parse left. The harness stays alive with the object, whose
/// user functions live in the harness's parser.
struct ParsedObject
{
    std::unique_ptr<ParserHarness> harness;
    bool ok = false;
    std::string error;
    std::int64_t errorLine = -1;
    std::vector<std::string> warnings;
    std::vector<std::string> possibleErrors;
    qel::ObjectPtr object;
    std::shared_ptr<MemorySceneData> scene;

    template <class T> T* As() const { return dynamic_cast<T*>(object.get()); }
};

/// Reads one object statement of `text` (after any directives before it)
/// through the object dispatcher, with a default texture in place.
inline ParsedObject Parse_Object_Statement(const std::string& text)
{
    ParsedObject result;
    result.harness.reset(new ParserHarness(text));
    result.ok = result.harness->Open(
        [&](qel::Parser& p)
        {
            p.Default_Texture.reset(qel::Create_Texture());
            p.Default_Texture->Pigment = qel::Create_Pigment();
            p.Default_Texture->Finish = qel::Create_Finish();
            result.object.reset(p.Parse_Object());
        });
    result.error = result.harness->error;
    result.scene = result.harness->sceneData;
    for (const Report& report : result.harness->Collect())
    {
        if (report.identifier == qel::msgid::Warning)
            result.warnings.push_back(report.text);
        else if (report.identifier == qel::msgid::PossibleError)
            result.possibleErrors.push_back(report.text);
        else if (report.identifier == qel::msgid::Error)
            result.errorLine = report.line;
    }
    return result;
}

/// True when the word stands in the text as a whole word: not directly
/// after or before a letter, a digit or an underscore, so that "for" is
/// found in "#for (" but not in "transform" or "format".
inline bool ContainsWord(const std::string& text, const std::string& word)
{
    if (word.empty())
        return false;
    const auto isWordChar = [](char c)
    { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; };
    for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1))
    {
        const std::size_t end = at + word.size();
        if ((at == 0 || !isWordChar(text[at - 1])) && (end == text.size() || !isWordChar(text[end])))
            return true;
    }
    return false;
}

} // namespace parsertest

#endif
