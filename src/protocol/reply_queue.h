// The queue of accepted datagrams, oldest first, read by position by the phase
// handlers. It owns its entries; CopyReply hands out copies. Appending, and reading
// the positions a scan goes through in order, take constant time, so the work for
// each arriving datagram does not grow with what the queue holds.
#pragma once

#include <cstdint>

#include "platform/platform.h"
#include "protocol/datagram.h"

// A flood of datagrams may not exhaust memory: beyond this many entries a datagram is
// dropped as if memory were exhausted, unless an entry that the running handler has
// already examined and passed over can make room (the oldest such entry goes), or,
// for a discovery reply, the oldest entry that is not one.
constexpr int MAX_QUEUED_REPLIES = 8192;

// 1 when one datagram was received, accepted and queued; else 0.
int ReceiveReply(SocketHandle socket);
// The same receive, telling apart an empty socket from a datagram that was dropped
// (rejected by the acceptance test, or no room for it), so a reader can go on.
enum ReceiveOutcome { RECEIVED_NOTHING, RECEIVED_DROPPED, RECEIVED_QUEUED };
ReceiveOutcome ReceiveReplyOutcome(SocketHandle socket);
// 1 after copying the datagram at position into buffer; 0 (buffer untouched) when
// there is none or it is longer than capacity.
int CopyReply(int position, std::uint8_t* buffer, int capacity);
// The header of the datagram at position, read in place; returns the datagram's
// length, 0 when there is no entry at position.
int ReadReplyHeader(int position, DatagramHeader* header);
// 1 after removing the entry at position; 0 when there is none.
int RemoveReply(int position);
void ClearReplies();
// Reads and drops what waits in the socket (at most MAX_QUEUED_REPLIES datagrams);
// returns how many.
int DiscardWaitingDatagrams(SocketHandle socket);
int QueuedReplyCount();

// What the running handler has examined: the entries before FirstUnexaminedReply()
// did not answer what it waits for, so a handler called again for the next arrival
// starts there and finds the same reply as a scan from position 0 would. A handler
// whose criteria change (the module query's next station) forgets what it examined.
int FirstUnexaminedReply();
void MarkRepliesExamined(int count);
void ForgetExaminedReplies();
