// The self-closing file descriptor: each descriptor is closed once, by the
// object that holds it last, and never while something still holds it.
#include "platform/FileDescriptor.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <unistd.h>

namespace {

// A pipe whose write end is what the descriptor under test holds. Whether that
// end is still open shows at the read end, whatever number the kernel hands
// out next: a read sees end of file only once every write end is closed.
class Pipe {
public:
    Pipe() { EXPECT_EQ(pipe2(m_ends, O_NONBLOCK | O_CLOEXEC), 0); }
    ~Pipe() { ::close(m_ends[0]); }
    int WriteEnd() const { return m_ends[1]; }
    bool WriteEndOpen() const
    {
        char byte;
        return ::read(m_ends[0], &byte, 1) < 0 && errno == EAGAIN;
    }

private:
    int m_ends[2] = {-1, -1};
};

} // namespace

TEST(FileDescriptor, ClosesWhenItsLastHolderGoes)
{
    Pipe pipe;
    {
        FileDescriptor first(pipe.WriteEnd());
        {
            FileDescriptor second(std::move(first));
            EXPECT_EQ(first.Get(), -1);
            EXPECT_EQ(second.Get(), pipe.WriteEnd());
            FileDescriptor third;
            third = std::move(second);
            EXPECT_EQ(second.Get(), -1);
            EXPECT_EQ(third.Get(), pipe.WriteEnd());
            first = std::move(third);
        }
        EXPECT_TRUE(pipe.WriteEndOpen()) << "moved-from holders close nothing";
    }
    EXPECT_FALSE(pipe.WriteEndOpen());
}

TEST(FileDescriptor, ReleaseKeepsItOpenAndResetClosesItAtOnce)
{
    const struct {
        const char* what;
        std::function<void(FileDescriptor&, Pipe& other)> act;
        bool openInScope; // right after the act
        bool openAfter;   // once the holder is gone
    } cases[] = {
        {"nothing done", [](FileDescriptor&, Pipe&) {}, true, false},
        {"released", [](FileDescriptor& fd, Pipe&) { EXPECT_GE(fd.Release(), 0); }, true, true},
        {"reset to none", [](FileDescriptor& fd, Pipe&) { fd.Reset(); }, false, false},
        {"reset to another", [](FileDescriptor& fd, Pipe& other) { fd.Reset(dup(other.WriteEnd())); }, false, false},
        {"reset to itself", [](FileDescriptor& fd, Pipe&) { fd.Reset(fd.Get()); }, true, false},
        {"assigned over", [](FileDescriptor& fd, Pipe& other) { fd = FileDescriptor(dup(other.WriteEnd())); },
         false, false},
    };
    for (const auto& c : cases) {
        Pipe pipe;
        Pipe other;
        {
            FileDescriptor fd(pipe.WriteEnd());
            c.act(fd, other);
            EXPECT_EQ(pipe.WriteEndOpen(), c.openInScope) << c.what;
        }
        EXPECT_EQ(pipe.WriteEndOpen(), c.openAfter) << c.what;
        if (c.openAfter)
            ::close(pipe.WriteEnd());
        ::close(other.WriteEnd());
        EXPECT_FALSE(other.WriteEndOpen()) << c.what << ": the other descriptor was closed with its holder";
    }
}
