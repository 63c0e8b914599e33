// The queue of accepted datagrams, oldest first, read by position by the phase
// handlers. It owns its entries; CopyReply hands out copies. Appending, and reading
// the positions a scan goes through in order, take constant time, so the work for
// each arriving datagram does not grow with what the queue holds.
#pragma once

#include <cstdint>

#include "seam/platform.h"
#include "protocol/datagram.h"

// A flood of datagrams may not exhaust memory: beyond this many entries a datagram is
// dropped as if memory were exhausted, unless an entry that the running handler has
// already examined and passed over can make room (the oldest such entry goes), or,
// for a discovery reply, the oldest entry that is not one.
constexpr int MAX_QUEUED_REPLIES = 8192;

struct ReplyEntry;

// A doubly linked list of separately allocated entries with a cursor that remembers the
// last position read, so that a scan in position order moves one link per step.
struct ReplyQueue {
    ReplyEntry* first = nullptr;
    ReplyEntry* last = nullptr;
    int count = 0;
    ReplyEntry* cursor = nullptr;  // the entry at cursorPosition, or nullptr
    int cursorPosition = 0;
    int examined = 0;    // leading entries the running handler has passed over
    int others = 0;      // entries that are not discovery replies
    int othersFrom = 0;  // every entry before this position is a discovery reply

    ReplyQueue() = default;
    ReplyQueue(const ReplyQueue&) = delete;
    ReplyQueue& operator=(const ReplyQueue&) = delete;
    ~ReplyQueue();
};

// 1 when one datagram was received, accepted (addressed to local or to every station)
// and queued; else 0.
int ReceiveReply(ReplyQueue& queue, SocketHandle socket, const StationId& local);
// The same receive, telling apart an empty socket from a datagram that was dropped
// (rejected by the acceptance test, or no room for it), so a reader can go on.
enum ReceiveOutcome { RECEIVED_NOTHING, RECEIVED_DROPPED, RECEIVED_QUEUED };
ReceiveOutcome ReceiveReplyOutcome(ReplyQueue& queue, SocketHandle socket, const StationId& local);
// 1 after copying the datagram at position into buffer; 0 (buffer untouched) when
// there is none or it is longer than capacity.
int CopyReply(ReplyQueue& queue, int position, std::uint8_t* buffer, int capacity);
// The header of the datagram at position, read in place; returns the datagram's
// length, 0 when there is no entry at position.
int ReadReplyHeader(ReplyQueue& queue, int position, DatagramHeader* header);
// 1 after removing the entry at position; 0 when there is none.
int RemoveReply(ReplyQueue& queue, int position);
void ClearReplies(ReplyQueue& queue);
// Reads and drops what waits in the socket (at most MAX_QUEUED_REPLIES datagrams);
// returns how many.
int DiscardWaitingDatagrams(SocketHandle socket);
int QueuedReplyCount(const ReplyQueue& queue);

// What the running handler has examined: the entries before FirstUnexaminedReply()
// did not answer what it waits for, so a handler called again for the next arrival
// starts there and finds the same reply as a scan from position 0 would. A handler
// whose criteria change (the module query's next station) forgets what it examined.
int FirstUnexaminedReply(const ReplyQueue& queue);
void MarkRepliesExamined(ReplyQueue& queue, int count);
void ForgetExaminedReplies(ReplyQueue& queue);
