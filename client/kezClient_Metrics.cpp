/*
 * Reads the in-memory counters into a snapshot and implements version-00 W3C traceparent text.
 * TraceParent formats and parses the fixed-width text and makes new ids from per-thread random
 * hex. It also moves the text in and out of a header table under "traceparent". parse and
 * RandomHex both enforce that ids are lower-case hex and never all zeros.
 */
#include "kezClient_Metrics.h"

#include <algorithm>
#include <random>

namespace kez::amqp {

// Blocked time is kept as a raw millisecond count and wrapped back into a duration here.
InMemoryMetrics::Snapshot InMemoryMetrics::snapshot() const {
    Snapshot snapshot;
    snapshot.connections_opened = FConnectionsOpened.load();
    snapshot.connections_lost = FConnectionsLost.load();
    snapshot.connections_closed = FConnectionsClosed.load();
    snapshot.channels_opened = FChannelsOpened.load();
    snapshot.channels_closed = FChannelsClosed.load();
    snapshot.published = FPublished.load();
    snapshot.published_octets = FPublishedOctets.load();
    snapshot.confirmed = FConfirmed.load();
    snapshot.nacked = FNacked.load();
    snapshot.returned = FReturned.load();
    snapshot.delivered = FDelivered.load();
    snapshot.delivered_octets = FDeliveredOctets.load();
    snapshot.acked = FAcked.load();
    snapshot.rejected = FRejected.load();
    snapshot.recoveries = FRecoveries.load();
    snapshot.time_blocked = std::chrono::milliseconds(FBlockedMs.load());
    snapshot.confirm_buffer_messages = FBufferMessages.load();
    snapshot.confirm_buffer_octets = FBufferOctets.load();
    return snapshot;
}

namespace {

// True only for exactly aLength characters, each 0-9 or a-f. Upper-case digits fail.
bool IsLowerHex(std::string_view aText, size_t aLength) {
    return aText.size() == aLength && std::all_of(aText.begin(), aText.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

bool AllZero(std::string_view aText) {
    return std::all_of(aText.begin(), aText.end(), [](char c) { return c == '0'; });
}

// Each 64-bit draw yields up to 16 digits, low nibble first, so 32 digits take two draws. A result
// of all '0' is drawn again, because parse rejects such ids.
std::string RandomHex(size_t aLength) {
    // One generator per thread, seeded once from random_device, so threads never share generator
    // state.
    thread_local std::mt19937_64 random{std::random_device{}()};
    static constexpr char Digits[] = "0123456789abcdef";
    std::string text;
    do {
        text.clear();
        while (text.size() < aLength) {
            uint64_t bits = random();
            for (int i = 0; i < 16 && text.size() < aLength; ++i, bits >>= 4)
                text.push_back(Digits[bits & 15]);
        }
    } while (AllZero(text));
    return text;
}

} // namespace

std::string TraceParent::to_string() const {
    // The version is always 00, and the flags are only 01 or 00, taken from sampled.
    return "00-" + trace_id + "-" + parent_id + (sampled ? "-01" : "-00");
}

std::optional<TraceParent> TraceParent::parse(std::string_view aText) {
    // version(2)-trace-id(32)-parent-id(16)-flags(2)
    if (aText.size() != 55 || aText[2] != '-' || aText[35] != '-' || aText[52] != '-') return std::nullopt;
    if (aText.substr(0, 2) != "00") return std::nullopt;
    const std::string_view trace = aText.substr(3, 32);
    const std::string_view parent = aText.substr(36, 16);
    const std::string_view flags = aText.substr(53, 2);
    if (!IsLowerHex(trace, 32) || !IsLowerHex(parent, 16) || !IsLowerHex(flags, 2)) return std::nullopt;
    if (AllZero(trace) || AllZero(parent)) return std::nullopt;
    // The flags are parsed as hex and only bit 0 is kept. "03" gives 3, so sampled is true. The
    // other bits are dropped and are not written back by to_string.
    const int flagBits = std::stoi(std::string(flags), nullptr, 16);
    return TraceParent{std::string(trace), std::string(parent), (flagBits & 1) != 0};
}

// A new root is always sampled.
TraceParent TraceParent::make_root() { return {RandomHex(32), RandomHex(16), true}; }

// Keeps the trace id and the sampled flag. Only the span id is new.
TraceParent TraceParent::make_child() const { return {trace_id, RandomHex(16), sampled}; }

void TraceParent::inject(Table& aHeaders) const { aHeaders.set("traceparent", to_string()); }

std::optional<TraceParent> TraceParent::extract(const Table& aHeaders) {
    const FieldValue* value = aHeaders.find("traceparent");
    // Any other field type, or a missing header, yields none before parse runs.
    if (!value || (value->tag() != 'S' && value->tag() != 'x')) return std::nullopt;
    return parse(value->as_string());
}

} // namespace kez::amqp
