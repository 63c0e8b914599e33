// Reply queue: a doubly linked list of separately allocated entries with a head, a
// tail and a count, and a cursor that remembers the last position read, so that a
// scan in position order moves one link per step instead of walking from the head.
#include "protocol/reply_queue.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "protocol/bytes.h"

struct ReplyEntry {
    ReplyEntry* previous;
    ReplyEntry* next;
    // The datagram's bytes follow the entry in the same allocation.
    std::uint8_t* Datagram() { return reinterpret_cast<std::uint8_t*>(this + 1); }
};

namespace {

// The stored length comes from the datagram's own header, as accepted.
int StoredLength(ReplyEntry* entry) {
    const std::uint8_t* d = entry->Datagram();
    return ReadU16(d + OFFSET_HEADER_LENGTH) + ReadU16(d + OFFSET_PAYLOAD_LENGTH);
}

bool IsDiscoveryReply(const std::uint8_t* datagram) { return ReadU16(datagram + OFFSET_COMMAND_WORD) == REPLY_FIND; }

ReplyEntry* ReplyAt(ReplyQueue& queue, int position) {
    if (position < 0 || position >= queue.count) return nullptr;
    // Start from whichever known place is nearest: the head, the tail or the cursor.
    ReplyEntry* e = queue.first;
    int at = 0;
    if (queue.count - 1 - position < position) {
        e = queue.last;
        at = queue.count - 1;
    }
    if (queue.cursor && std::abs(queue.cursorPosition - position) < std::abs(at - position)) {
        e = queue.cursor;
        at = queue.cursorPosition;
    }
    for (; at < position; ++at) e = e->next;
    for (; at > position; --at) e = e->previous;
    queue.cursor = e;
    queue.cursorPosition = position;
    return e;
}

void UnlinkReply(ReplyQueue& queue, ReplyEntry* entry, int position) {
    if (entry->previous)
        entry->previous->next = entry->next;
    else
        queue.first = entry->next;
    if (entry->next)
        entry->next->previous = entry->previous;
    else
        queue.last = entry->previous;
    --queue.count;
    if (!IsDiscoveryReply(entry->Datagram())) --queue.others;
    if (position < queue.othersFrom) --queue.othersFrom;
    if (queue.cursor == entry) {
        queue.cursor = entry->next;  // the entry that now stands at the same position
    } else if (position < queue.cursorPosition) {
        --queue.cursorPosition;
    }
    if (position < queue.examined) --queue.examined;
    std::free(entry);
}

// The oldest entry that is not a discovery reply; one must exist.
int OldestOtherReply(ReplyQueue& queue) {
    while (IsDiscoveryReply(ReplyAt(queue, queue.othersFrom)->Datagram())) ++queue.othersFrom;
    return queue.othersFrom;
}

// Room for one more entry. A full queue gives up its oldest entry that the running
// handler has examined and passed over; failing that, a discovery reply takes the place
// of the oldest entry of another kind, which a search never uses: a flood of junk during
// the search must not keep the stations' answers out. Otherwise the datagram is refused.
bool MakeRoom(ReplyQueue& queue, bool forDiscoveryReply) {
    if (queue.count < MAX_QUEUED_REPLIES) return true;
    if (queue.examined > 0) {
        UnlinkReply(queue, queue.first, 0);
        return true;
    }
    if (!forDiscoveryReply || queue.others == 0) return false;
    const int position = OldestOtherReply(queue);
    UnlinkReply(queue, ReplyAt(queue, position), position);
    return true;
}

ReplyEntry* AppendReply(ReplyQueue& queue, const std::uint8_t* datagram, int length) {
    if (!MakeRoom(queue, IsDiscoveryReply(datagram))) return nullptr;
    void* memory = std::malloc(sizeof(ReplyEntry) + static_cast<std::size_t>(length));
    if (!memory) return nullptr;
    auto* entry = new (memory) ReplyEntry{queue.last, nullptr};
    if (queue.last)
        queue.last->next = entry;
    else
        queue.first = entry;
    queue.last = entry;
    ++queue.count;
    std::memcpy(entry->Datagram(), datagram, static_cast<std::size_t>(length));
    if (!IsDiscoveryReply(datagram)) ++queue.others;
    return entry;
}

}  // namespace

ReplyQueue::~ReplyQueue() { ClearReplies(*this); }

ReceiveOutcome ReceiveReplyOutcome(ReplyQueue& queue, SocketHandle socket, const StationId& local) {
    std::uint8_t buffer[MAX_DATAGRAM];
    bool received = false;
    const int length = ReceiveDatagram(socket, local, buffer, &received);
    if (!received) return RECEIVED_NOTHING;
    if (length == 0 || !AppendReply(queue, buffer, length)) return RECEIVED_DROPPED;
    return RECEIVED_QUEUED;
}

int ReceiveReply(ReplyQueue& queue, SocketHandle socket, const StationId& local) {
    return ReceiveReplyOutcome(queue, socket, local) == RECEIVED_QUEUED ? 1 : 0;
}

int CopyReply(ReplyQueue& queue, int position, std::uint8_t* buffer, int capacity) {
    ReplyEntry* entry = ReplyAt(queue, position);
    if (!entry) return 0;
    const int length = StoredLength(entry);
    if (length > capacity) return 0;
    std::memcpy(buffer, entry->Datagram(), static_cast<std::size_t>(length));
    return 1;
}

int ReadReplyHeader(ReplyQueue& queue, int position, DatagramHeader* header) {
    ReplyEntry* entry = ReplyAt(queue, position);
    if (!entry) return 0;
    const int length = StoredLength(entry);
    *header = ReadHeader(entry->Datagram(), length);
    return length;
}

int RemoveReply(ReplyQueue& queue, int position) {
    ReplyEntry* entry = ReplyAt(queue, position);
    if (!entry) return 0;
    UnlinkReply(queue, entry, position);
    return 1;
}

void ClearReplies(ReplyQueue& queue) {
    while (queue.first) UnlinkReply(queue, queue.first, 0);
    queue.cursor = nullptr;
    queue.cursorPosition = 0;
    queue.examined = 0;
    queue.others = 0;
    queue.othersFrom = 0;
}

int DiscardWaitingDatagrams(SocketHandle socket) {
    std::uint8_t buffer[MAX_DATAGRAM];
    int discarded = 0;
    while (discarded < MAX_QUEUED_REPLIES && ReceiveDatagramBytes(socket, buffer, MAX_DATAGRAM) >= 0) ++discarded;
    return discarded;
}

int QueuedReplyCount(const ReplyQueue& queue) { return queue.count; }

int FirstUnexaminedReply(const ReplyQueue& queue) { return queue.examined; }

void MarkRepliesExamined(ReplyQueue& queue, int count) {
    if (count > queue.count) count = queue.count;
    if (count > queue.examined) queue.examined = count;
}

void ForgetExaminedReplies(ReplyQueue& queue) { queue.examined = 0; }
