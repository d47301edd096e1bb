// Parses on two threads at once share the process's reserved words: each
// reads every word as its own id, and a parse that changes its words while
// the other reads them changes them for itself alone.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "parser/parsertesthelpers.h"

namespace
{

using namespace qel;
using parsertest::ParserHarness;

const std::chrono::seconds kGuard(30);

/// Every row of the vocabulary whose text the token reader can read as a
/// word, with its id; "local" is left out, as outside a directive the
/// token reader goes on to read the name after it.
struct Words
{
    std::string text;
    std::vector<int> ids;
};

Words Readable_Words(int repeats)
{
    Words words;
    for (int r = 0; r < repeats; ++r)
        for (const Reserved_Word_Struct& row : Reserved_Words)
        {
            const std::string text = row.Token_Name;
            bool word = !text.empty() && (std::isalpha(static_cast<unsigned char>(text[0])) || text[0] == '_');
            for (char c : text)
                word = word && (std::isalnum(static_cast<unsigned char>(c)) || c == '_');
            if (!word || row.Token_Number == LOCAL_TOKEN)
                continue;
            words.text += text + ' ';
            words.ids.push_back(row.Token_Number);
        }
    return words;
}

/// Lets the threads start together: each waits until all have arrived.
class StartLine
{
public:
    explicit StartLine(int count) : mWaiting(count) {}
    bool ArriveAndWait()
    {
        std::unique_lock<std::mutex> lock(mMutex);
        if (--mWaiting == 0)
            mAllThere.notify_all();
        return mAllThere.wait_for(lock, kGuard, [this] { return mWaiting == 0; });
    }

private:
    std::mutex mMutex;
    std::condition_variable mAllThere;
    int mWaiting;
};

TEST(ReservedWordThreads, TwoParsesAtOnceReadTheSameWords)
{
    const Words words = Readable_Words(4);
    ASSERT_GT(words.ids.size(), 1000u);
    StartLine start(2);

    // The reading parse checks every word; the changing one removes
    // "sphere" and adds "knot" to its own level 0 while the other reads,
    // and then reads the words too.
    std::vector<int> read;
    std::vector<int> readAfterChange;
    bool readOk = false, changeOk = false, startedBoth = true;
    std::thread reader(
        [&]
        {
            ParserHarness harness(words.text);
            startedBoth = start.ArriveAndWait() && startedBoth;
            readOk = harness.Open(
                [&](Parser& p)
                {
                    for (p.Read_Token(); p.Token.Token_Id != END_OF_FILE_TOKEN; p.Read_Token())
                        read.push_back(p.Token.Function_Id);
                });
        });
    std::thread changer(
        [&]
        {
            ParserHarness harness("box sphere knot " + words.text);
            const bool started = start.ArriveAndWait();
            changeOk = harness.Open(
                [&](Parser& p)
                {
                    p.Read_Token();
                    p.Remove_Symbol(0, "sphere", false, nullptr, SPHERE_TOKEN);
                    p.Add_Symbol(0, "knot", TORUS_TOKEN);
                    for (p.Read_Token(); p.Token.Token_Id != END_OF_FILE_TOKEN; p.Read_Token())
                        readAfterChange.push_back(p.Token.Function_Id);
                });
            if (!started)
                changeOk = false;
        });
    reader.join();
    changer.join();

    EXPECT_TRUE(startedBoth);
    EXPECT_TRUE(readOk);
    EXPECT_TRUE(changeOk);
    EXPECT_EQ(read, words.ids);
    std::vector<int> changedIds = {UNDECLARED_IDENTIFIER_TOKEN, TORUS_TOKEN};
    for (int id : words.ids)
        changedIds.push_back(id == SPHERE_TOKEN ? UNDECLARED_IDENTIFIER_TOKEN : id);
    EXPECT_EQ(readAfterChange, changedIds);
}

} // namespace
