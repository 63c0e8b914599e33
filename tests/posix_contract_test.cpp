// The seam's contract table run against the POSIX loop, on a virtual clock. Peers are
// the other ends of AF_UNIX pairs and connections to socket files in a private
// directory: nothing is opened in any network namespace.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "contract/platform_contract.h"
#include "hosts/posix/event_loop.h"
#include "hosts/posix/posix_host.h"

namespace {

using contract::Delivery;
using contract::Peer;
using posix_host::EventLoop;

// A socket file: a listening one takes connections, a bound one that never listens
// refuses them (ECONNREFUSED), as a station's closed port does.
struct SocketFile {
    int fd = -1;
    sockaddr_un address = {};

    // Binds to the path, and listens only when asked. A socket that is bound but not listening
    // refuses connections. The address starts zeroed and strncpy copies at most size minus one
    // bytes, so sun_path always ends in a NUL.
    SocketFile(const std::string& path, bool listening) {
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        EXPECT_EQ(::bind(fd, Address(), sizeof address), 0) << path << ": " << std::strerror(errno);
        if (listening) {
            EXPECT_EQ(::listen(fd, 16), 0);
        }
    }
    // Unlinks the socket file so that the directory's rmdir, which runs later, finds the directory
    // empty.
    ~SocketFile() {
        ::close(fd);
        ::unlink(address.sun_path);
    }
    const sockaddr* Address() const { return reinterpret_cast<const sockaddr*>(&address); }
};

class PosixDriver : public contract::Driver {
   public:
    // Members are built in declaration order. The directory comes first, then the two socket files
    // inside it, and the loop last. Destruction runs in reverse, so the loop goes first and the
    // directory goes last.
    PosixDriver()
        : directory_(MakeDirectory()),
          listening_(directory_.path + "/listening", true),
          refusing_(directory_.path + "/refusing", false) {
        // Points the seam's functions at this loop. The destructor points them away again with
        // nullptr.
        posix_host::UseHostLoop(&loop_);
        // Each window's sink turns timer, datagram and upload deliveries into Delivery records
        // tagged with that window.
        for (Window window : {First(), Second()}) {
            loop_.SetSink(window, {[this, window](unsigned id) {
                                       Record({window, Delivery::Kind::Timer, id});
                                   },
                                   [this, window] {
                                       Record({window, Delivery::Kind::Datagram});
                                   },
                                   [this, window](SocketHandle socket, std::uint32_t lParam) {
                                       Record({window, Delivery::Kind::Upload, 0, socket, lParam});
                                   }});
        }
        StartClock();
    }

    // The loop's sockets are closed before the seam is detached. The peer ends held in peers_ are
    // closed last.
    ~PosixDriver() override {
        loop_.CloseAllSockets();
        posix_host::UseHostLoop(nullptr);
        for (const auto& [socket, fd] : peers_) ::close(fd);
    }

    // A window is the address of one of two int fields. const_cast lets these const methods hand
    // out the address.
    Window First() const override { return const_cast<int*>(&first_); }
    Window Second() const override { return const_cast<int*>(&second_); }

    // Turns the loop until the virtual clock reaches the target. An idle turn advances now_ by its
    // poll timeout. For example, with now_ = 5000 and ms = 300, one idle turn with a 300 ms
    // timeout brings the clock to 5300. If RunOnce has nothing to wait for, the clock jumps
    // straight to the target, but only after checking that poll did not fail.
    void Advance(std::uint32_t ms) override {
        const std::uint64_t target = now_ + ms;
        for (int turns = 0; now_ < target; ++turns) {
            ASSERT_LT(turns, 100000) << "time does not pass: something is ready at every turn";
            if (!loop_.RunOnce(nullptr, static_cast<int>(target - now_))) {
                ASSERT_EQ(loop_.PollError(), 0);
                now_ = target;  // nothing could arrive
            }
        }
        Settle();
    }

    // Moves the clock without running any turn, as a thread that was held up would see it.
    void Stall(std::uint32_t ms) override { now_ += ms; }

    // Runs at most 8 turns with a zero timeout and stops at the first turn that finds nothing to
    // do. A zero timeout never moves now_.
    void Settle() override {
        for (int turn = 0; turn < 8; ++turn) {
            if (!loop_.RunOnce(nullptr, 0)) break;
        }
    }

    SocketHandle OpenDatagram() override {
        int fds[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds), 0);
        const SocketHandle socket = loop_.AddSocket(fds[0]);
        peers_[socket] = fds[1];
        return socket;
    }

    // at() throws for a socket that has no peer recorded.
    void PeerSends(SocketHandle socket) override { EXPECT_EQ(::send(peers_.at(socket), "x", 1, 0), 1); }

    SocketHandle OpenStream() override {
        return loop_.AddSocket(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    }

    // A refused connect records no peer. The other two cases accept the pending connection below,
    // so each accepted socket gets its own peer descriptor.
    void Connect(SocketHandle socket, Peer peer) override {
        switch (peer) {
            case Peer::Refuses:
                EXPECT_EQ(posix_host::StartConnect(socket, refusing_.Address(), sizeof refusing_.address), -1);
                return;
            case Peer::Accepts:
                // A socket file answers at once: the immediate outcome, reported as a later one.
                EXPECT_EQ(posix_host::StartConnect(socket, listening_.Address(), sizeof listening_.address), 0);
                break;
            case Peer::TakesItsTime: {
                // Made at once as well, so the loop is told it is under way, as after
                // EINPROGRESS, and the poll holds its readiness back until the answer.
                const int fd = loop_.DescriptorOf(socket);
                EXPECT_EQ(::connect(fd, listening_.Address(), sizeof listening_.address), 0);
                held_.insert(fd);
                loop_.StreamConnectStarted(socket, 0, true);
                break;
            }
        }
        // The listening socket is non-blocking, so accept4 returns -1 if no connection is pending.
        // The EXPECT_GE below catches that case.
        peers_[socket] = ::accept4(listening_.fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        EXPECT_GE(peers_[socket], 0);
    }

    // Once the descriptor leaves held_, Poll reports its readiness again from the next turn on.
    void PeerAnswers(SocketHandle socket) override { held_.erase(loop_.DescriptorOf(socket)); }

    // Reads until recv returns 0 for a closed connection or -1 for EAGAIN on the non-blocking
    // peer.
    void PeerReadsAll(SocketHandle socket) override {
        char buffer[65536];
        while (::recv(peers_.at(socket), buffer, sizeof buffer, 0) > 0) {
        }
    }

    void PeerCloses(SocketHandle socket) override {
        ::close(peers_.at(socket));
        peers_.erase(socket);
    }

   private:
    // mkdtemp fills in the XXXXXX in place within the string's buffer. It returns nullptr on
    // failure.
    static std::string MakeDirectory() {
        std::string path = (std::filesystem::temp_directory_path() / "posix-contract-XXXXXX").string();
        EXPECT_NE(::mkdtemp(path.data()), nullptr);
        return path;
    }

    // Directory removal comes last, after the socket files are gone.
    struct Directory {
        std::string path;
        explicit Directory(std::string p) : path(std::move(p)) {}
        ~Directory() { ::rmdir(path.c_str()); }
    };

    // Polls with a zero timeout every time, so the test never really waits. Readiness on held
    // descriptors is cleared and taken off the count. When nothing is ready, a positive timeout is
    // added to now_ in place of the wait. A negative timeout leaves the clock where it is. Errors
    // are returned unchanged.
    int Poll(pollfd* fds, nfds_t count, int timeoutMs) {
        int ready = ::poll(fds, count, 0);
        if (ready < 0) return ready;
        for (nfds_t i = 0; i < count; ++i) {
            if (fds[i].revents == 0 || held_.count(fds[i].fd) == 0) continue;
            fds[i].revents = 0;
            --ready;
        }
        if (ready == 0 && timeoutMs > 0) now_ += static_cast<std::uint64_t>(timeoutMs);
        return ready;
    }

    int first_ = 0, second_ = 0;
    std::uint64_t now_ = 5000;
    std::set<int> held_;
    std::map<SocketHandle, int> peers_;
    Directory directory_;
    SocketFile listening_;
    SocketFile refusing_;
    // Declared last, so the fields that its clock and poll lambdas reach through this already
    // exist when it is built.
    EventLoop loop_{[this] { return now_; },
                    [this](pollfd* fds, nfds_t count, int timeoutMs) { return Poll(fds, count, timeoutMs); }};
};

class PlatformContract : public ::testing::TestWithParam<contract::Scenario> {};

// Each scenario runs on a fresh driver. SCOPED_TRACE labels any failure with the scenario's rule.
TEST_P(PlatformContract, HoldsOnThePosixLoop) {
    SCOPED_TRACE(GetParam().rule);
    PosixDriver driver;
    GetParam().run(driver);
}

// Each test instance is named after its scenario's name.
INSTANTIATE_TEST_SUITE_P(PosixLoop, PlatformContract, ::testing::ValuesIn(contract::Scenarios()),
                         [](const ::testing::TestParamInfo<contract::Scenario>& info) { return info.param.name; });

}  // namespace
