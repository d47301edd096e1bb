// A test front end that speaks the message catalogue to a back end: it runs
// on its own thread with its own message context, sends control requests
// from that thread (a waiting send must come from its context's thread),
// keeps a copy of everything the back end sends it, and answers the
// parser's file look-ups from one folder, as the real front end does from
// its library paths. Also a collector of the pixels that 'VImg' messages
// deliver, and a session that allows every file access.
#ifndef QEL_TESTS_BACKEND_TESTFRONTEND_H
#define QEL_TESTS_BACKEND_TESTFRONTEND_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qelms/messagecatalogue.h"
#include "base/path.h"
#include "base/platformbase.h"
#include "base/stringutilities.h"
#include "qelms/qelmscontext.h"
#include "qelms/qelmscpp.h"

namespace backendtest
{

/// Fills a message before it is sent.
typedef std::function<void(QELMS_Message&)> Filler;

class TestFrontend
{
public:
    /// Control messages go to `backend`; file look-ups are answered from
    /// `folder` (names that are not absolute are taken relative to it).
    explicit TestFrontend(QELMSAddress backend, std::string folder = std::string())
        : mBackend(backend), mFolder(std::move(folder))
    {
        std::promise<QELMSAddress> ready;
        std::future<QELMSAddress> address = ready.get_future();
        mThread = std::thread([this, &ready] { Main(ready); });
        mAddress = address.get();
    }
    ~TestFrontend()
    {
        Run([this](QELMSContext*) { mStop = true; });
        mThread.join();
    }
    TestFrontend(const TestFrontend&) = delete;
    TestFrontend& operator=(const TestFrontend&) = delete;

    QELMSAddress Address() const { return mAddress; }

    /// Sends a request that waits for its answer and returns the answer.
    QELMS_Message Request(QELMSType messageClass, QELMSType identifier, const Filler& fill = Filler())
    {
        QELMS_Message answer;
        Run(
            [&](QELMSContext* context)
            {
                QELMS_Message message(qel::objclass::ControlData, messageClass, identifier);
                if (fill)
                    fill(message);
                message.SetDestinationAddress(mBackend);
                QELMS_Object result(qel::objclass::ResultData);
                try
                {
                    QELMS_SendMessage(context, message, &result, 2);
                    answer = QELMS_Message(result);
                }
                catch (const qel_base::Exception& e)
                {
                    answer = QELMS_Message(qel::objclass::ResultData, messageClass, QELMSFourCC("NoAn"));
                    answer.SetInt(qel::msgkey::ErrorNumber, e.code(0));
                }
            });
        return answer;
    }

    /// Sends a message that is never answered ('StaP', 'StaR').
    void Post(QELMSType messageClass, QELMSType identifier, const Filler& fill = Filler())
    {
        Run(
            [&](QELMSContext* context)
            {
                QELMS_Message message(qel::objclass::ControlData, messageClass, identifier);
                if (fill)
                    fill(message);
                message.SetDestinationAddress(mBackend);
                QELMS_SendMessage(context, message, nullptr, 3);
            });
    }

    /// Waits (at most 60 s, so that a missing message fails rather than
    /// hangs) for the first message that `match` accepts; hands over every
    /// message up to and including it. Empty when none came.
    std::vector<QELMS_Message> Until(const std::function<bool(QELMS_Message&)>& match)
    {
        std::unique_lock<std::mutex> lock(mMutex);
        std::size_t end = 0;
        const bool found = mChanged.wait_for(lock, std::chrono::seconds(60),
                                             [&]
                                             {
                                                 for (; end < mMessages.size(); ++end)
                                                     if (match(mMessages[end]))
                                                         return true;
                                                 return false;
                                             });
        std::vector<QELMS_Message> taken;
        if (!found)
            return taken;
        for (std::size_t i = 0; i <= end; ++i)
            taken.push_back(mMessages[i]);
        mMessages.erase(mMessages.begin(), mMessages.begin() + std::ptrdiff_t(end + 1));
        return taken;
    }
    /// Until the first message of the class and identifier.
    std::vector<QELMS_Message> Until(QELMSType messageClass, QELMSType identifier)
    {
        return Until([&](QELMS_Message& m) { return m.GetClass() == messageClass && m.GetIdentifier() == identifier; });
    }
    /// Hands over everything that arrived so far.
    std::vector<QELMS_Message> TakeAll()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        std::vector<QELMS_Message> taken(mMessages.begin(), mMessages.end());
        mMessages.clear();
        return taken;
    }

    /// The candidate lists of the file look-ups so far.
    std::vector<std::vector<std::string>> Lookups()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mLookups;
    }

private:
    typedef std::function<void(QELMSContext*)> Command;

    static constexpr QELMSType kWake = QELMSFourCC("TWak");

    /// Runs the command on the front end's thread and waits for it.
    void Run(const Command& command)
    {
        auto done = std::make_shared<std::promise<void>>();
        std::future<void> finished = done->get_future();
        QELMS_Message wake(qel::objclass::ControlData, kWake, kWake);
        wake.SetSourceAddress(mAddress);
        wake.SetDestinationAddress(mAddress);
        {
            // The wake-up is posted before the thread can see the command: a
            // thread still draining an earlier wake-up could otherwise run a
            // stop command and close its context before this one is posted.
            std::lock_guard<std::mutex> lock(mMutex);
            mCommands.push_back(
                [command, done](QELMSContext* context)
                {
                    command(context);
                    done->set_value();
                });
            try
            {
                QELMS_SendMessage(wake);
            }
            catch (...)
            {
                mCommands.pop_back();
                throw;
            }
        }
        finished.wait();
    }

    void Main(std::promise<QELMSAddress>& ready)
    {
        QELMS_Open_Context(&mContext);
        for (QELMSType c : {qel::msgclass::BackendControl, qel::msgclass::SceneOutput, qel::msgclass::ViewOutput,
                            qel::msgclass::ViewImage, qel::msgclass::FileAccess})
            QELMS_AddReceiveHandler(mContext, &TestFrontend::Receive, c, kQELMSWildcard, this);
        QELMS_AddReceiveHandler(mContext, &TestFrontend::Wake, kWake, kQELMSWildcard, this);
        QELMSAddress address = 0;
        QELMS_GetContextAddress(&address, mContext);
        ready.set_value(address);
        while (!mStop)
            QELMS_ProcessNextMessage(mContext, true, true);
        QELMS_Close_Context(mContext);
    }

    static int Wake(QELMSValue*, QELMSValue*, int, void* user)
    {
        TestFrontend* self = static_cast<TestFrontend*>(user);
        for (;;)
        {
            Command command;
            {
                std::lock_guard<std::mutex> lock(self->mMutex);
                if (self->mCommands.empty())
                    return 0;
                command = self->mCommands.front();
                self->mCommands.pop_front();
            }
            command(self->mContext);
        }
    }

    static int Receive(QELMSValue* value, QELMSValue* result, int, void* user)
    {
        TestFrontend* self = static_cast<TestFrontend*>(user);
        QELMSValue copy;
        QELMSObject_Copy(value, &copy);
        QELMS_Message message(copy);
        if (message.GetClass() == qel::msgclass::FileAccess && message.GetIdentifier() == qel::msgid::FindFile &&
            result != nullptr)
            self->AnswerFindFile(message, result);
        std::lock_guard<std::mutex> lock(self->mMutex);
        self->mMessages.push_back(message);
        self->mChanged.notify_all();
        return 0;
    }

    /// The first candidate that exists in the folder, as a full name.
    void AnswerFindFile(QELMS_Message& message, QELMSValue* result)
    {
        QELMS_List candidates;
        message.Get(qel::msgkey::ReadFileName, candidates);
        std::vector<std::string> names;
        std::string found;
        for (int i = 1; i <= candidates.GetListSize(); ++i)
        {
            QELMS_Attribute candidate;
            candidates.GetNth(i, candidate);
            const std::string name = qel_base::ConvertUCS2ToASCII(candidate.GetUCS2String());
            names.push_back(name);
            const std::string full = (name.empty() || name[0] == '/' || mFolder.empty()) ? name : mFolder + "/" + name;
            if (found.empty() && qel_base::Path(full.c_str()).FileExists())
                found = full;
        }
        if (!found.empty())
            QELMSObject_SetUCS2String(result, qel::msgkey::ReadFileName,
                                      qel_base::ConvertASCIIToUCS2(found.c_str()).c_str());
        std::lock_guard<std::mutex> lock(mMutex);
        mLookups.push_back(names);
    }

    QELMSAddress mBackend;
    std::string mFolder;
    QELMSAddress mAddress = 0;
    QELMSContext* mContext = nullptr;
    bool mStop = false; ///< written and read on the front end's thread only
    std::thread mThread;
    std::mutex mMutex;
    std::condition_variable mChanged;
    std::deque<QELMS_Message> mMessages;
    std::deque<Command> mCommands;
    std::vector<std::vector<std::string>> mLookups;
};

/// The pixels of a view as 'VImg' messages deliver them: how often each
/// pixel came as a final one (with 'PiId') and its last colour, and how many
/// preview points came.
class PixelCollector
{
public:
    PixelCollector(unsigned int imageWidth, unsigned int imageHeight)
        : width(imageWidth), height(imageHeight), finalCount(std::size_t(imageWidth) * imageHeight, 0),
          colours(std::size_t(imageWidth) * imageHeight * 5, -1.0f)
    {
    }

    /// Takes in every pixel message among the messages.
    void Add(std::vector<QELMS_Message>& messages)
    {
        for (QELMS_Message& m : messages)
        {
            if (m.GetClass() != qel::msgclass::ViewImage)
                continue;
            const bool final = m.HasKey(qel::msgkey::PixelId);
            if (m.GetIdentifier() == qel::msgid::PixelBlockSet)
            {
                const int left = m.GetInt(qel::msgkey::Left);
                const int top = m.GetInt(qel::msgkey::Top);
                const int right = m.GetInt(qel::msgkey::Right);
                const int bottom = m.GetInt(qel::msgkey::Bottom);
                const std::vector<float> values = m.GetFloatVector(qel::msgkey::PixelBlock);
                std::size_t i = 0;
                for (int y = top; y <= bottom; ++y)
                    for (int x = left; x <= right; ++x, i += 5)
                        Put(x, y, &values[i], final);
                ++blockMessages;
            }
            else if (m.GetIdentifier() == qel::msgid::PixelSet)
            {
                const std::vector<int> positions = m.GetIntVector(qel::msgkey::PixelPositions);
                const std::vector<float> values = m.GetFloatVector(qel::msgkey::PixelColors);
                for (std::size_t p = 0; p * 2 < positions.size(); ++p)
                    Put(positions[p * 2], positions[p * 2 + 1], &values[p * 5], final);
                ++pointMessages;
            }
        }
    }

    /// Whether every pixel came exactly once as a final pixel.
    bool EveryPixelFinalOnce() const
    {
        for (int c : finalCount)
            if (c != 1)
                return false;
        return true;
    }
    /// Channel (0 red ... 4 transmit) of pixel (x, y).
    float Channel(unsigned int x, unsigned int y, int channel) const
    {
        return colours[(std::size_t(y) * width + x) * 5 + std::size_t(channel)];
    }

    unsigned int width;
    unsigned int height;
    std::vector<int> finalCount;
    std::vector<float> colours;
    std::size_t previewPoints = 0;
    std::size_t blockMessages = 0;
    std::size_t pointMessages = 0;
    bool outside = false; ///< a pixel outside the image came

private:
    void Put(int x, int y, const float* values, bool final)
    {
        if (x < 0 || y < 0 || unsigned(x) >= width || unsigned(y) >= height)
        {
            outside = true;
            return;
        }
        const std::size_t at = std::size_t(y) * width + unsigned(x);
        if (final)
            ++finalCount[at];
        else
            ++previewPoints;
        for (int c = 0; c < 5; ++c)
            colours[at * 5 + std::size_t(c)] = values[c];
    }
};

/// A session that allows every file access while it lives.
class OpenSession : public qel_base::SessionHook
{
public:
    OpenSession() { qel_base::SetCurrentSession(this); }
    ~OpenSession() override { qel_base::SetCurrentSession(nullptr); }
};

} // namespace backendtest

#endif
