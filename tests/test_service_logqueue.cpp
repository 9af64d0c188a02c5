// The service's queue of log lines (service/common/svc_logqueue): lines leave
// in order, stamped and whole; a full queue says once how many it dropped;
// threads adding and flushing at once lose and repeat nothing and keep each
// thread's order; a flush stuck on its stream never holds up an add; and a
// writer may wait on the queue's event for the lines added.
#include <gtest/gtest.h>

#include <windows.h>
#include <stdio.h>
#include <string.h>

#include <atomic>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "service/common/svc_logqueue.h"
#include "support/service.h"
#include "support/stuck_pipe.h"

namespace {

using svctest::WaitFor;

// The lines of a text file, without their ends.
std::vector<std::string> Lines(const std::string &text)
{
    std::vector<std::string> lines;
    size_t start = 0, end;
    while ((end = text.find('\n', start)) != std::string::npos) {
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
        start = end + 1;
    }
    EXPECT_EQ(text.size(), start) << "the text ends inside a line";
    return lines;
}

const std::regex kStamped(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ (.*))");

// The text after a line's stamp; "" (and a failure) when it has none.
std::string Unstamped(const std::string &line)
{
    std::smatch m;
    EXPECT_TRUE(std::regex_match(line, m, kStamped)) << line;
    return m.size() > 1 ? m[1].str() : "";
}

struct LogQueueTest : ::testing::Test {
    std::string dir, path;
    FILE *out = nullptr;

    void SetUp() override
    {
        dir = svctest::TempDir("logqueue");
        ASSERT_FALSE(dir.empty());
        path = dir + "/queue.log";
        out = fopen(path.c_str(), "w");
        ASSERT_NE(nullptr, out);
    }

    void TearDown() override
    {
        if (out)
            fclose(out);
        svctest::RemoveTree(dir);
    }

    std::vector<std::string> Written()
    {
        fclose(out);
        out = nullptr;
        return Lines(svctest::ReadFile(path));
    }
};

TEST_F(LogQueueTest, LinesLeaveInOrderStampedAndWholeAndAFullQueueSaysOnceWhatItDropped)
{
    char storage[4][SVC_LOG_LINE_SIZE];
    SvcLogQueue queue;
    SvcLogQueueInit(&queue, storage, 4, out, "(%lu test lines lost)");
    for (int i = 0; i < 7; i++)
        SvcLogQueueAdd(&queue, "line %d of %s", i, "seven");
    SvcLogQueueFlush(&queue);
    SvcLogQueueFlush(&queue);  // nothing left: the count is not said again
    std::string longest(2 * SVC_LOG_LINE_SIZE, 'x');
    SvcLogQueueAdd(&queue, "%s", longest.c_str());
    SvcLogQueueAdd(&queue, "after the long one");
    SvcLogQueueFlush(&queue);
    SvcLogQueueFree(&queue);

    std::vector<std::string> lines = Written();
    ASSERT_EQ(7u, lines.size());
    for (int i = 0; i < 4; i++)
        EXPECT_EQ("line " + std::to_string(i) + " of seven", Unstamped(lines[i]));
    EXPECT_EQ("(3 test lines lost)", lines[4]);
    // Cut to the queue's line, its end kept: the next line stands on its own.
    EXPECT_EQ(std::string(SVC_LOG_LINE_SIZE - 2 - 21, 'x'), Unstamped(lines[5]));
    EXPECT_EQ("after the long one", Unstamped(lines[6]));
}

TEST_F(LogQueueTest, AQueueWithoutAStreamTakesNothing)
{
    char storage[2][SVC_LOG_LINE_SIZE];
    SvcLogQueue queue;
    SvcLogQueueInit(&queue, storage, 2, nullptr, "(%lu lost)");
    for (int i = 0; i < 5; i++)
        SvcLogQueueAdd(&queue, "dropped %d", i);
    EXPECT_EQ(0, queue.count);
    EXPECT_EQ(0u, queue.lost);
    SvcLogQueueFlush(&queue);
    SvcLogQueueFree(&queue);
}

// A writer that waits on the queue's event, as the stream's tests' writer
// does: each line added from another thread wakes it, and it writes them all.
TEST_F(LogQueueTest, AWriterWaitingOnTheEventWritesEachLineAdded)
{
    char storage[4][SVC_LOG_LINE_SIZE];
    SvcLogQueue queue;
    SvcLogQueueInit(&queue, storage, 4, out, "(%lu lost)");
    EXPECT_EQ(nullptr, queue.added);  // no event unless the owner sets one
    queue.added = CreateEventA(NULL, FALSE, FALSE, NULL);
    ASSERT_NE(nullptr, queue.added);
    std::atomic<bool> stop{false};
    std::atomic<int> flushes{0};
    std::thread writer([&] {
        while (!stop) {
            WaitForSingleObject(queue.added, INFINITE);
            SvcLogQueueFlush(&queue);
            flushes++;
        }
    });
    for (int i = 0; i < 3; i++) {
        int before = flushes;
        SvcLogQueueAdd(&queue, "line %d", i);
        // Woken by the add alone: no other call reaches the writer.
        EXPECT_TRUE(WaitFor([&] { return flushes > before; })) << "line " << i;
        EXPECT_TRUE(WaitFor([&] { return queue.count == 0; }));
    }
    stop = true;
    SetEvent(queue.added);
    writer.join();
    CloseHandle(queue.added);
    SvcLogQueueFree(&queue);
    std::vector<std::string> lines = Written();
    ASSERT_EQ(3u, lines.size());
    for (int i = 0; i < 3; i++)
        EXPECT_EQ("line " + std::to_string(i), Unstamped(lines[i]));
}

// Four threads add numbered lines and flush as they go, into a queue small
// enough to fill: every line is written exactly once or counted as dropped,
// and each thread's lines stay in the order it added them.
TEST_F(LogQueueTest, ThreadsAddingAndFlushingAtOnceLoseAndRepeatNothing)
{
    const int kThreads = 4, kLines = 1500;
    static char storage[32][SVC_LOG_LINE_SIZE];
    SvcLogQueue queue;
    SvcLogQueueInit(&queue, storage, 32, out, "(%lu lines lost)");
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kLines; i++) {
                SvcLogQueueAdd(&queue, "thread %d line %d", t, i);
                if (i % 7 == t)
                    SvcLogQueueFlush(&queue);
            }
            SvcLogQueueFlush(&queue);
        });
    }
    for (std::thread &t : threads)
        t.join();
    SvcLogQueueFree(&queue);

    const std::regex numbered(R"(thread (\d) line (\d+))"), dropped(R"(\((\d+) lines lost\))");
    std::vector<int> last(kThreads, -1);
    unsigned long written = 0, lost = 0;
    for (const std::string &line : Written()) {
        std::smatch m;
        if (std::regex_match(line, m, dropped)) {
            lost += std::stoul(m[1].str());
            continue;
        }
        std::string text = Unstamped(line);
        ASSERT_TRUE(std::regex_match(text, m, numbered)) << line;
        int t = std::stoi(m[1].str()), i = std::stoi(m[2].str());
        ASSERT_LT(t, kThreads);
        EXPECT_GT(i, last[t]) << "thread " << t << ": out of order or twice";
        last[t] = i;
        written++;
    }
    EXPECT_EQ((unsigned long)(kThreads * kLines), written + lost);
    EXPECT_GT(written, 0u);
}

// The stream is a pipe the test fills and leaves unread, so the flush that
// took the first line waits in its write; meanwhile another thread's adds all
// return (what the queue cannot hold is counted), and once the pipe is read
// again every line taken is written, with the count.
TEST_F(LogQueueTest, AFlushStuckOnItsStreamNeverHoldsUpAnAdd)
{
    StuckPipe pipe;
    ASSERT_TRUE(pipe.Open('~'));

    char storage[4][SVC_LOG_LINE_SIZE];
    SvcLogQueue queue;
    SvcLogQueueInit(&queue, storage, 4, pipe.file, "(%lu lines lost)");
    SvcLogQueueAdd(&queue, "taken by the stuck flush");
    std::atomic<bool> flushed{false};
    std::thread stuck([&] {
        SvcLogQueueFlush(&queue);
        flushed = true;
    });
    ASSERT_TRUE(WaitFor([&] {
        EnterCriticalSection(&queue.csLines);
        int queued = queue.count;
        LeaveCriticalSection(&queue.csLines);
        return queued == 0;
    }, 30000)) << "the flush never took its line";
    std::atomic<int> added{0};
    std::thread adder([&] {
        for (int i = 0; i < 10; i++, added++)
            SvcLogQueueAdd(&queue, "added meanwhile %d", i);
    });
    EXPECT_TRUE(WaitFor([&] { return added.load() == 10; }, 30000)) << "an add waited for the stream";
    EXPECT_FALSE(flushed.load()) << "the stream was never stuck";

    std::string seen;
    pipe.StartReading([&](const std::string &bytes) { seen += bytes; });
    adder.join();
    stuck.join();
    SvcLogQueueFlush(&queue);
    SvcLogQueueFree(&queue);
    pipe.Close();
    std::vector<std::string> lines = Lines(seen);
    ASSERT_EQ(6u, lines.size()) << seen;
    EXPECT_EQ("taken by the stuck flush", Unstamped(lines[0]));
    for (int i = 0; i < 4; i++)
        EXPECT_EQ("added meanwhile " + std::to_string(i), Unstamped(lines[1 + i]));
    EXPECT_EQ("(6 lines lost)", lines[5]);
}

}  // namespace
