// Whole reads and writes: every byte through a pipe that a signal keeps interrupting, and
// the errno of the call that failed.
#include "host/files/whole_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <thread>
#include <vector>

#include "tests/support/temp_tree.h"

namespace zv::host {
namespace {

// Atomic because the signal handler adds to it in the middle of whatever the test thread is doing.
// The tests read it at the end to prove that calls really were interrupted.
std::atomic<int> g_interruptions{0};

// SIGALRM every half millisecond, without SA_RESTART, for as long as it lives: a blocking
// read or write on a pipe then comes back short, or with EINTR, again and again. Only the
// thread that makes it takes the signal; threads started after it block the signal.
class Interruptions {
  public:
    Interruptions() {
        struct sigaction action {};
        action.sa_handler = [](int) { g_interruptions.fetch_add(1); };
        sigemptyset(&action.sa_mask);
        // The handler goes in before the timer starts, because the default action of SIGALRM ends
        // the process.
        sigaction(SIGALRM, &action, &old_action_);
        g_interruptions = 0;
        // The first pair is the repeat interval and the second the delay to the first alarm, each
        // 0 s and 500 µs. A zero delay would leave the timer off.
        const itimerval every{{0, 500}, {0, 500}};
        setitimer(ITIMER_REAL, &every, nullptr);
    }
    ~Interruptions() {
        // An all-zero value disarms the timer. This comes before the old handler returns, or a
        // late alarm could meet the default action and end the test program.
        const itimerval off{};
        setitimer(ITIMER_REAL, &off, nullptr);
        sigaction(SIGALRM, &old_action_, nullptr);
    }
    // A copy's destructor would stop the timer and restore the handler while the first object
    // still counts on both.
    Interruptions(const Interruptions&) = delete;
    Interruptions& operator=(const Interruptions&) = delete;

  private:
    struct sigaction old_action_ {};
};

// The timer's signal is sent to the process, and the kernel may hand it to any thread that does
// not block it. Blocking it in the helper thread leaves the thread under test to take the
// interruptions, and lets the helper use plain read and write without retrying on EINTR.
void block_alarm_in_this_thread() {
    sigset_t alarm;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    pthread_sigmask(SIG_BLOCK, &alarm, nullptr);
}

std::vector<uint8_t> pattern(size_t size) {
    std::vector<uint8_t> bytes(size);
    // 251 is prime, so the pattern does not line up with power-of-two block sizes. A lost
    // 4096-byte block shifts what follows by 4096 % 251 = 80 and shows up in the comparison.
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i % 251);
    return bytes;
}

// Owns both descriptors. An end set to -1 is closed already, so a test can close one early and the
// destructor will not close that number again.
struct Pipe {
    int ends[2] = {-1, -1};
    Pipe() { EXPECT_EQ(::pipe(ends), 0); }
    ~Pipe() {
        close_read();
        close_write();
    }
    void close_read() { close_end(0); }
    void close_write() { close_end(1); }

  private:
    void close_end(int which) {
        if (ends[which] >= 0) ::close(ends[which]);
        ends[which] = -1;
    }
};

TEST(WholeIo, EveryByteArrivesInOrderThoughSignalsInterruptTheCalls) {
    // 4 MiB is far more than a Linux pipe holds by default, so the writer has to wait for the
    // reader.
    const std::vector<uint8_t> sent = pattern(4 << 20);
    {
        Pipe pipe;
        Interruptions interruptions;
        std::vector<uint8_t> received;
        // A slow reader, so that the writer blocks on a full pipe many times.
        std::thread reader([&] {
            block_alarm_in_this_thread();
            std::vector<uint8_t> piece(4096);
            // read returns 0 only once the write end is closed and the pipe is drained, which is
            // what ends this loop.
            for (ssize_t n; (n = ::read(pipe.ends[0], piece.data(), piece.size())) > 0;) {
                received.insert(received.end(), piece.begin(), piece.begin() + n);
                ::usleep(20);
            }
        });
        const Transfer written = write_all(pipe.ends[1], sent);
        // The close has to come before the join: without it the reader would wait for more bytes
        // and join would never return.
        pipe.close_write();
        reader.join();
        EXPECT_TRUE(written.ok()) << written.error;
        EXPECT_EQ(written.done, sent.size());
        // Compared inside EXPECT_TRUE so that a failure does not print megabytes of vector.
        EXPECT_TRUE(received == sent);
        EXPECT_GT(g_interruptions.load(), 0) << "the writer was never interrupted";
    }
    {
        Pipe pipe;
        Interruptions interruptions;
        // A slow writer, so that the reader waits on an empty pipe many times.
        std::thread writer([&] {
            block_alarm_in_this_thread();
            // A sixteenth is 262144 bytes: 262 pieces of 1000 and a last one of 144.
            for (size_t at = 0; at < sent.size() / 16; at += 1000) {
                const size_t n = std::min<size_t>(1000, sent.size() / 16 - at);
                // A piece is smaller than PIPE_BUF, so a blocking pipe takes it whole and a short
                // count means a real failure.
                if (::write(pipe.ends[1], sent.data() + at, n) != static_cast<ssize_t>(n)) break;
                ::usleep(20);
            }
            // Closed in this thread because the main one is inside read_to_end, which returns only
            // at the end of the stream.
            pipe.close_write();
        });
        const WholeFile read = read_to_end(pipe.ends[0]);
        writer.join();
        EXPECT_EQ(read.error, 0);
        EXPECT_TRUE(read.bytes ==
                    std::vector<uint8_t>(sent.begin(), sent.begin() + sent.size() / 16));
        EXPECT_GT(g_interruptions.load(), 0) << "the reader was never interrupted";
    }
}

TEST(WholeIo, ReadUpToStopsAtTheEndOrWhenTheBufferIsFull) {
    zv::test::TempTree tree{"whole-io"};
    tree.write("ten", std::string("0123456789"));
    const int fd = ::open(tree.path("ten").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::vector<uint8_t> buffer(6);
    // The file has ten bytes and the buffer six, so the first call fills the buffer and the second
    // meets the end of the file after four.
    const Transfer first = read_up_to(fd, buffer);
    EXPECT_TRUE(first.ok());
    EXPECT_EQ(first.done, 6u);
    EXPECT_EQ(std::string(buffer.begin(), buffer.end()), "012345");
    const Transfer rest = read_up_to(fd, buffer);
    EXPECT_TRUE(rest.ok());
    EXPECT_EQ(rest.done, 4u) << "short of the buffer: the end of the file";
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 4), "6789");
    ::close(fd);
    EXPECT_EQ(read_whole_file(tree.path("ten")).bytes.size(), 10u);
}

TEST(WholeIo, AFailureGivesTheErrnoOfTheCallThatFailed) {
    zv::test::TempTree tree{"whole-io"};
    tree.make_directory("folder");
    // On Linux a directory can be opened for reading and it is read() that fails, while a missing
    // name fails in open(); both errors come out through the same field.
    EXPECT_EQ(read_whole_file(tree.path("folder")).error, EISDIR);
    EXPECT_EQ(read_whole_file(tree.path("missing")).error, ENOENT);

    const std::vector<uint8_t> bytes = pattern(100);
    // Every write to /dev/full fails with ENOSPC, which gives a full disk without filling one.
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    const Transfer on_full = write_all(full, bytes);
    EXPECT_EQ(on_full.error, ENOSPC);
    EXPECT_EQ(on_full.done, 0u);
    ::close(full);

    // By default SIGPIPE would end the process before write could return EPIPE, so it is ignored
    // until the old handler is put back.
    void (*old_pipe_handler)(int) = std::signal(SIGPIPE, SIG_IGN);
    Pipe pipe;
    pipe.close_read();
    EXPECT_EQ(write_all(pipe.ends[1], bytes).error, EPIPE);
    std::signal(SIGPIPE, old_pipe_handler);

    EXPECT_EQ(write_all(-1, bytes).error, EBADF);
    std::vector<uint8_t> buffer(4);
    EXPECT_EQ(read_up_to(-1, buffer).error, EBADF);
}

}  // namespace
}  // namespace zv::host
