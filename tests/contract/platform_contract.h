// The rules of the platform seam that the core's timing and upload pacing rely on, as one
// table of named scenarios. A scenario acts through the seam's own functions
// (SetWindowTimer, SubscribeDatagrams, SelectStreamEvents, SendStream, ...) and through a
// Driver for what the seam cannot do by itself: let time pass, play the peer, and record
// what reached each window. Any implementation of the seam that has a Driver runs the
// whole table; needs GoogleTest.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "seam/platform.h"

namespace contract {

// What reached a window, and when (MillisecondClock, from the driver's start).
struct Delivery {
    enum class Kind { Timer, Datagram, Upload };
    Window window = nullptr;
    Kind kind = Kind::Timer;
    unsigned timerId = 0;
    SocketHandle socket = NO_SOCKET;  // the upload notification's socket
    std::uint32_t lParam = 0;
    std::uint32_t atMs = 0;
};

// How the peer of a connection attempt behaves.
enum class Peer {
    Accepts,
    Refuses,
    TakesItsTime,  // the attempt stays under way until PeerAnswers
};

class Driver {
   public:
    virtual ~Driver() = default;

    // Two dialogs of one program; deliveries to either are recorded.
    virtual Window First() const = 0;
    virtual Window Second() const = 0;

    // Time passes and what falls due meanwhile is delivered as it falls due.
    virtual void Advance(std::uint32_t ms) = 0;
    // Time passes and nothing is delivered, as when the thread was busy elsewhere.
    virtual void Stall(std::uint32_t ms) = 0;
    // Everything that is ready now is delivered; no time passes.
    virtual void Settle() = 0;

    // A datagram socket with a peer of its own, not yet subscribed; the peer sends it one.
    virtual SocketHandle OpenDatagram() = 0;
    virtual void PeerSends(SocketHandle datagramSocket) = 0;
    // A stream socket, not yet connecting; Connect starts as ConnectStream does, to peer.
    virtual SocketHandle OpenStream() = 0;
    virtual void Connect(SocketHandle stream, Peer peer) = 0;
    virtual void PeerAnswers(SocketHandle stream) = 0;  // Peer::TakesItsTime: made now
    virtual void PeerReadsAll(SocketHandle stream) = 0;
    virtual void PeerCloses(SocketHandle stream) = 0;

    // Everything delivered so far, in order.
    const std::vector<Delivery>& Log() const { return log_; }
    // Runs inside each delivery, after it is recorded: what a dialog does in its handler.
    std::function<void(const Delivery&)> during;

   protected:
    // The driver's clock starts now: call once the seam reads the driver's time.
    void StartClock();
    void Record(Delivery delivery);

   private:
    std::vector<Delivery> log_;
    std::uint32_t startMs_ = 0;
};

// One line per delivery, for readable comparisons: "A timer 1 @100",
// "B datagram @0", "A upload 5 connect error 10061 @0".
std::string Describe(const Driver& driver, const Delivery& delivery);
std::vector<std::string> Described(const Driver& driver);

struct Scenario {
    const char* name;  // a test name
    const char* rule;  // the rule of the seam it holds the platform to
    void (*run)(Driver& driver);
};

const std::vector<Scenario>& Scenarios();
void PrintTo(const Scenario& scenario, std::ostream* out);  // for the test's name in reports

}  // namespace contract
