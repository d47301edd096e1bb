// The render-state file's writer thread: the file holds exactly the bytes
// the records would have made written one by one, in order; every wait and
// the destructor leave no record handed over unwritten, and a record that
// wakes no one still reaches the file; a failing stream fails the writer
// without a hang.
#include "frontend/renderstatewriter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "qelms/messagecatalogue.h"
#include "base/fileinputoutput.h"
#include "frontendtesthelpers.h"

namespace fe = qel_frontend;
namespace msgkey = qel::msgkey;

namespace
{

std::shared_ptr<qel_base::OStream> OpenFile(const std::string& name)
{
    std::shared_ptr<qel_base::OStream> stream = qel_base::NewOStream(qel_base::Path(name.c_str()), 22, false);
    EXPECT_NE(stream, nullptr) << name;
    return stream;
}

/// Record `i` of a run: its own length and content, so that a lost, doubled
/// or reordered record shows in the bytes.
std::string Record(int i, std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t k = 0; k < size; ++k)
        bytes[k] = char((i * 131 + int(k)) & 0xFF);
    return bytes;
}

/// A final pixel block of `side` x `side` pixels, block number `id`.
QELMS_Message Block(int id, int side)
{
    QELMS_Message message(qel::objclass::PixelData, qel::msgclass::ViewImage, qel::msgid::PixelBlockSet);
    message.SetInt(msgkey::PixelId, id);
    message.SetInt(msgkey::PixelSize, 1);
    message.SetInt(msgkey::Left, 0);
    message.SetInt(msgkey::Top, 0);
    message.SetInt(msgkey::Right, side - 1);
    message.SetInt(msgkey::Bottom, side - 1);
    std::vector<float> colours(std::size_t(side) * side * 5);
    for (std::size_t k = 0; k < colours.size(); ++k)
        colours[k] = float((id + int(k)) % 17) / 16.0f;
    QELMS_Attribute pixels(colours);
    message.Set(msgkey::PixelBlock, pixels);
    return message;
}

/// Whether the process has the file open (also once it was deleted).
bool OpenInProcess(const std::string& name)
{
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error))
    {
        std::error_code linkError;
        const std::string target = std::filesystem::read_symlink(entry.path(), linkError).string();
        if (!linkError && (target == name || target == name + " (deleted)"))
            return true;
    }
    return false;
}

} // namespace

TEST(RenderStateWriter, WritesTheRecordsBytesInOrder)
{
    fetest::OpenSession session;
    qeltest::TempDir folder;
    // A limit below every record makes each hand-over wait for the one
    // before; a middling one lets records pile up and go out together; a
    // record above the limit still goes whole.
    const struct
    {
        const char* name;
        std::size_t limit;
    } rows[] = {{"one at a time", 1}, {"batched", 64 * 1024}, {"default limit", fe::RenderStateWriter::kDefaultPendingLimit}};
    // Each writer after the first writes on the worker the one before left,
    // as each frame of an animation does.
    std::size_t workers = 0;
    for (const auto& row : rows)
    {
        if (&row == &rows[1])
            workers = qel_base::PooledThread::WorkersMade();
        const std::string name = folder.file(std::string(row.name) + ".bin");
        std::string expected;
        {
            fe::RenderStateWriter writer(OpenFile(name), row.limit);
            for (int i = 0; i < 400; ++i)
            {
                const std::string record = Record(i, i == 200 ? 300 * 1024 : 1 + std::size_t(i * 37 % 5000));
                EXPECT_TRUE(writer.Append(record.data(), record.size())) << row.name;
                expected += record;
            }
        }
        EXPECT_EQ(qeltest::ReadFile(name) == expected, true) << row.name << ": the same bytes in the same order";
    }
    EXPECT_EQ(qel_base::PooledThread::WorkersMade(), workers);

    // Messages give the very bytes QELMS_Object::Write makes on the stream
    // itself, after what the stream held already, also between records
    // handed over as bytes and while hand-overs wait for room.
    const std::string direct = folder.file("direct.bin");
    const std::string handed = folder.file("handed.bin");
    {
        std::shared_ptr<qel_base::OStream> plain = OpenFile(direct);
        std::shared_ptr<qel_base::OStream> stream = OpenFile(handed);
        plain->WriteBytes("head", 4);
        stream->WriteBytes("head", 4);
        fe::RenderStateWriter writer(stream, 16 * 1024);
        for (int id = 0; id < 50; ++id)
        {
            QELMS_Message block = Block(id, 1 + id % 20);
            QELMS_Object::OutputStreamT<qel_base::OStream> out(*plain);
            block.Write(out);
            writer.Append(block);
            if (id % 7 == 3)
            {
                const std::string record = Record(id, 1 + std::size_t(id) * 97);
                plain->WriteBytes(record.data(), record.size());
                EXPECT_TRUE(writer.Append(record.data(), record.size()));
            }
        }
    }
    const std::string written = qeltest::ReadFile(handed);
    EXPECT_GT(written.size(), 50u * 20);
    EXPECT_EQ(written == qeltest::ReadFile(direct), true) << "the file equals the one written in place";
}

TEST(RenderStateWriter, LeavesNoRecordUnwrittenOnWaitOrDestruction)
{
    fetest::OpenSession session;
    qeltest::TempDir folder;
    const std::string name = folder.file("v.qel-state");
    // Far more than the writer can write before the next step: a Wait, a
    // look at the stream or a destruction that does not wait shows a short
    // file.
    const std::string record = Record(7, 256 * 1024);
    constexpr std::size_t kRecords = 64;
    std::unique_ptr<fe::RenderStateWriter> writer(new fe::RenderStateWriter(OpenFile(name)));
    for (std::size_t i = 0; i < kRecords; ++i)
        writer->Append(record.data(), record.size());
    writer->Wait();
    EXPECT_EQ(qeltest::ReadFile(name).size(), kRecords * record.size()) << "after Wait";

    for (std::size_t i = 0; i < kRecords; ++i)
        writer->Append(record.data(), record.size());
    EXPECT_EQ(writer->Stream().Tell(), std::int64_t(2 * kRecords * record.size())) << "the stream once reached";

    for (std::size_t i = 0; i < kRecords; ++i)
        writer->Append(record.data(), record.size());
    writer.reset();
    EXPECT_EQ(qeltest::ReadFile(name).size(), 3 * kRecords * record.size()) << "after the destruction";
}

TEST(RenderStateWriter, AFailingStreamFailsTheWriterWithoutAHang)
{
    fetest::OpenSession session;
    qeltest::TempDir folder;
    const std::string name = folder.file("v.qel-state");
    const std::string record = Record(1, 64 * 1024);
    {
        qeltest::FileSizeLimit limit(1 << 20);
        fe::RenderStateWriter writer(OpenFile(name), 128 * 1024);
        // The writer is bound to have failed once 4 MB were handed over.
        bool refused = false;
        for (int i = 0; i < 64 && !refused; ++i)
            refused = !writer.Append(record.data(), record.size());
        writer.Wait();
        EXPECT_TRUE(writer.Failed());
        EXPECT_FALSE(writer.Append(record.data(), record.size())) << "nothing more is taken";
        QELMS_Message block = Block(0, 4);
        EXPECT_NO_THROW(writer.Append(block)) << "a message is not even encoded";
    }
    EXPECT_LE(qeltest::ReadFile(name).size(), std::size_t(1) << 20);

    // A stream that is not open is failed from the start.
    fe::RenderStateWriter closed(std::make_shared<qel_base::OStream>(22));
    EXPECT_TRUE(closed.Failed());
    EXPECT_FALSE(closed.Append(record.data(), record.size()));
}

TEST(RenderStateWriter, ClosesInTheBackgroundAfterThePendingRecords)
{
    fetest::OpenSession session;
    qeltest::TempDir folder;
    const std::string name = folder.file("v.qel-state");
    const std::string record = Record(3, 256 * 1024);
    std::unique_ptr<fe::RenderStateWriter> writer(new fe::RenderStateWriter(OpenFile(name)));
    for (int i = 0; i < 32; ++i)
        writer->Append(record.data(), record.size());
    writer->CloseInBackground();
    EXPECT_FALSE(writer->Append(record.data(), record.size())) << "nothing is taken once closing";
    writer.reset();
    EXPECT_EQ(qeltest::ReadFile(name).size(), 32 * record.size()) << "what was handed over before is in the file";
    EXPECT_FALSE(OpenInProcess(name)) << "the file is closed once the writer is gone";
}

TEST(RenderStateWriter, WritesARecordBelowTheWakeThresholdWhateverComesNext)
{
    fetest::OpenSession session;
    qeltest::TempDir folder;
    // A single small record does not wake the writer for its size: each way
    // of going on must still get it into the file. A lost wake-up hangs the
    // step, which the guard turns into a failure.
    const std::string record = Record(5, 100);
    const struct
    {
        const char* name;
        std::function<void(std::unique_ptr<fe::RenderStateWriter>&)> next;
    } rows[] = {
        {"nothing: the delay runs out", [](std::unique_ptr<fe::RenderStateWriter>&) {}},
        {"Wait", [](std::unique_ptr<fe::RenderStateWriter>& w) { w->Wait(); }},
        {"Stream", [](std::unique_ptr<fe::RenderStateWriter>& w) { w->Stream(); }},
        {"CloseInBackground", [](std::unique_ptr<fe::RenderStateWriter>& w) { w->CloseInBackground(); }},
        {"destruction", [](std::unique_ptr<fe::RenderStateWriter>& w) { w.reset(); }},
    };
    int n = 0;
    for (const auto& row : rows)
    {
        const std::string name = folder.file("small" + std::to_string(n++) + ".bin");
        std::unique_ptr<fe::RenderStateWriter> writer(new fe::RenderStateWriter(OpenFile(name)));
        // The second record comes while the writer's delay for the first
        // one may be running, the third after the first batch was written.
        for (int i = 0; i < 3; ++i)
        {
            ASSERT_TRUE(writer->Append(record.data(), record.size())) << row.name;
            if (i == 1)
                std::this_thread::sleep_for(fe::RenderStateWriter::kWriteDelay * 2);
        }
        std::future<void> step = std::async(std::launch::async, [&] { row.next(writer); });
        ASSERT_EQ(step.wait_for(std::chrono::seconds(20)), std::future_status::ready) << row.name << ": a lost wake-up";
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (qeltest::ReadFile(name).size() < 3 * record.size() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(qeltest::ReadFile(name), record + record + record) << row.name;
        writer.reset();
    }
}
