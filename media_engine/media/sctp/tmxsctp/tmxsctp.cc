/*
 * Splits outgoing messages into numbered fragments, repeats those that get lost, and joins
 * incoming fragments back into messages over a packet link reached through the listener. Handler
 * owns the connection: Send queues a message in its stream's Session, OnPacket checks and routes
 * what arrives, and OnTimer drives heartbeats, connection retries, repeats and periodic SACKs. A
 * Session keeps unacknowledged and undelivered fragments and hands back pointers to packets it
 * still owns; Handler stamps and sends them straight away. The streams share the handler's token
 * bucket, receive buffer total and jitter estimate, so one stream affects what another may send or
 * store. These entry points belong on the thread that created the Handler.
 */
#include "media/sctp/tmxsctp/tmxsctp.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "rtc_base/checks.h"
#include "rtc_base/logging.h"
#include "rtc_base/thread.h"
#include "rtc_base/time_utils.h"

namespace TMXSctp {
namespace {

// The per-packet lines: info with the debug setting, else below verbose. The newest handler decides.
std::atomic<int> g_debug_severity{rtc::LS_SENSITIVE};
// The severity is read again for each line, so a handler created later changes logging for the
// whole process. Relaxed order is enough because the value guards no other data.
#define TMX_DLOG \
  RTC_LOG_V(static_cast<rtc::LoggingSeverity>(g_debug_severity.load(std::memory_order_relaxed))) << "[TmxSCTP] "

// Applies to one stream with fragments still in its send cache; kHandlerTimeoutMs is the matching
// limit for the connection, measured from the last heartbeat answer.
constexpr int64_t kSessionTimeoutMs = 10000;
constexpr int64_t kHandlerTimeoutMs = 10000;
constexpr int64_t kFirstPacketIntervalMs = 51;
// Up to this many new fragments a SACK waits for its interval; the 500th one forces it out at
// once.
constexpr uint64_t kForcedSackFragments = 499;
// A message of the largest allowed size spans this many fragments; a stream always takes them, so the
// message it waits for can complete whatever the shared buffer holds.
constexpr uint16_t kHeadFragments = (kMaxMessageSize + kMaxFragmentSize - 1) / kMaxFragmentSize;
constexpr int kJitterQuantileQ30 = 1041529569;  // 0.97

// Wire numbers are big-endian and are put together byte by byte, so neither alignment nor host
// byte order matters.
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t Get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
         p[3];
}
void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
void Put32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// Serial comparison that survives wrap-around: 2 is newer than 0xFFFFFFFF because the difference
// is 3. At exactly half the range the larger value wins, so that just one of the two argument
// orders gives true.
bool Newer32(uint32_t a, uint32_t b) {
  const uint32_t d = a - b;
  return a != b && (d < 0x80000000u || (d == 0x80000000u && a > b));
}
// The shorter way round the number circle, whichever value is ahead: 1 and 0xFFFFFFFF are 2 apart.
uint32_t SerialDistance32(uint32_t a, uint32_t b) { return std::min(a - b, b - a); }

// Walks the extension records of an area already checked by Packet::Parse (or written by SetExt).
const uint8_t* FindRecord(const uint8_t* area, size_t area_len, uint8_t type, size_t* value_size) {
  size_t off = 0;
  while (off + 2 <= area_len) {
    const size_t len = area[off + 1];
    if (len < 2 || off + len > area_len) return nullptr;
    if (area[off] == type) {
      *value_size = len - 2;
      return area + off + 2;
    }
    off += len;
  }
  return nullptr;
}

bool IsData(uint8_t type) { return type == kData || type == kDataRetrans; }

}  // namespace

// The 16-bit form of Newer32: 2 is newer than 65535, and at a distance of exactly 0x8000 the
// larger number wins.
bool SeqNewer(uint16_t a, uint16_t b) {
  const uint16_t d = static_cast<uint16_t>(a - b);
  return a != b && (d < 0x8000 || (d == 0x8000 && a > b));
}

// If a is earlier, a - b wraps to a large value: 5 against 7 gives 0xFFFFFFFE, which passes, while
// 7 against 5 gives 2, which fails.
bool TsAtOrBefore(uint32_t a, uint32_t b) { return a == b || (a - b) > 0x7FFFFFFEu; }

// The peer echoes our time; an echo older than this is no round trip (a made-up one would overflow the
// smoothing and stop resends by time for good).
constexpr uint32_t kMaxRttMs = 60000;
// The order test comes first because a time ahead of now would make now - ts wrap. Both sides are
// the low 32 bits of the millisecond clock, so the check holds across a wrap.
bool IsRecentEcho(uint32_t ts, uint32_t now) { return TsAtOrBefore(ts, now) && now - ts <= kMaxRttMs; }

// ---- Packet ----

Packet::Packet() { std::memset(wire_.data(), 0, kHeaderSize); }

// Header layout: flags, type and extension length take one byte each, then come the sequence
// number at 3, stream id at 5, global sequence at 9 and time stamp at 13. The extension area
// follows the header, and the payload follows that area.
uint16_t Packet::seq() const { return Get16(&wire_[3]); }
uint32_t Packet::sid() const { return Get32(&wire_[5]); }
uint32_t Packet::global_seq() const { return Get32(&wire_[9]); }
uint32_t Packet::ts() const { return Get32(&wire_[13]); }
void Packet::set_seq(uint16_t v) { Put16(&wire_[3], v); }
void Packet::set_sid(uint32_t v) { Put32(&wire_[5], v); }
void Packet::set_global_seq(uint32_t v) { Put32(&wire_[9], v); }
void Packet::set_ts(uint32_t v) { Put32(&wire_[13], v); }

// The whole extension area is checked before anything is copied, so a rejected packet leaves the
// object as it was. Records must fill the area exactly: with 6 bytes, one record of length 6
// passes, but one of length 5 leaves a single byte and fails.
bool Packet::Parse(const uint8_t* data, size_t length) {
  if (length < kHeaderSize || length > kMaxPacketSize) return false;
  const size_t ext = data[2];
  if (ext > kPacketExtMax || kHeaderSize + ext > length) return false;
  size_t off = 0;
  while (off < ext) {
    if (ext - off < 2) return false;
    const size_t len = data[kHeaderSize + off + 1];
    if (len < 2 || off + len > ext) return false;
    off += len;
  }
  std::memcpy(wire_.data(), data, length);
  length_ = length;
  // The object is reused for packet after packet, so the bookkeeping of the previous one must not
  // carry over.
  acked = delivered = false;
  send_count = 0;
  frame.reset();
  return true;
}

// Rewrites the header and drops earlier extensions by zeroing their length, which lets SACK and
// heartbeat packets be rebuilt in place. The send and delivery bookkeeping is left alone. An
// oversized payload stops the process, so callers must bound it; payload may be null when size is
// 0.
void Packet::Build(uint8_t flags, uint8_t type, uint16_t seq, uint32_t sid, uint32_t ts, const uint8_t* payload,
                   size_t size) {
  RTC_CHECK(kHeaderSize + size <= kMaxPacketSize);
  wire_[0] = flags;
  wire_[1] = type;
  wire_[2] = 0;
  set_seq(seq);
  set_sid(sid);
  set_global_seq(0);
  set_ts(ts);
  if (size > 0) std::memcpy(&wire_[kHeaderSize], payload, size);
  length_ = kHeaderSize + size;
}

// Moves the payload down over the extension area. The two ranges can overlap, hence memmove.
void Packet::ClearExtensions() {
  const size_t ext = ext_len();
  if (ext == 0) return;
  std::memmove(&wire_[kHeaderSize], &wire_[kHeaderSize + ext], length_ - kHeaderSize - ext);
  length_ -= ext;
  wire_[2] = 0;
}

const uint8_t* Packet::FindExt(uint8_t type, size_t* value_size) const {
  return FindRecord(&wire_[kHeaderSize], ext_len(), type, value_size);
}

// Overwrites a record of the same type in place if the size matches, otherwise fails without a
// change. A new record goes at the end of the area: a 4-byte value needs 6 bytes, so the payload
// first moves up by 6 and the extension length grows by 6.
bool Packet::SetExt(uint8_t type, const uint8_t* value, size_t value_size) {
  size_t existing = 0;
  if (uint8_t* at = const_cast<uint8_t*>(FindExt(type, &existing))) {
    if (existing != value_size) return false;
    std::memcpy(at, value, value_size);
    return true;
  }
  const size_t record = value_size + 2;
  const size_t ext = ext_len();
  if (ext + record > kPacketExtMax || length_ + record > kMaxPacketSize) return false;
  uint8_t* area_end = &wire_[kHeaderSize + ext];
  // The payload must move before the record is written, because the record takes the place where
  // the payload started.
  std::memmove(area_end + record, area_end, length_ - kHeaderSize - ext);
  area_end[0] = type;
  area_end[1] = static_cast<uint8_t>(record);
  std::memcpy(area_end + 2, value, value_size);
  wire_[2] = static_cast<uint8_t>(ext + record);
  length_ += record;
  return true;
}

// ---- FrameInfo ----

FrameInfo::~FrameInfo() {
  if (handler && handler->listener()) {
    handler->listener()->OnRemoteRecvSuccess(sid, first_seq, last_seq, rtc::TimeMillis() - queued_ms);
  }
}

// ---- SackBitmap ----

bool SackBitmap::Add(uint16_t seq) {
  const uint16_t d = static_cast<uint16_t>(seq - base_);
  if (d >= 0x8000) return false;
  if (d != 0) {
    const size_t bit = d - 1;
    if (bitmap_.size() <= bit / 8) bitmap_.resize(d / 8 + 1, 0);
    bitmap_[bit / 8] |= static_cast<uint8_t>(0x80 >> (bit % 8));
    return true;
  }
  // The gap at base_ is now filled, so base_ moves past the run of set bits to the next missing
  // number. With base 10 and bits 1101 (11, 12 and 14 present), adding 10 gives run 2, shift 3,
  // base 13 and bits 1000, where the set bit is 14.
  size_t run = 0;
  while (run < bitmap_.size() * 8 && (bitmap_[run / 8] & (0x80 >> (run % 8)))) ++run;
  const size_t shift = run + 1;
  base_ = static_cast<uint16_t>(base_ + shift);
  // The bit at index run is clear or past the end, so when the shift covers the whole map no
  // received number is lost by clearing it.
  if (bitmap_.size() * 8 <= shift) {
    bitmap_.clear();
    return true;
  }
  // Shifts the map left by whole bytes and then by bits. The case r == 0 is separate because only
  // then would a byte be taken unchanged, with nothing borrowed from the next one.
  const size_t q = shift / 8, r = shift % 8;
  for (size_t j = 0; j + q < bitmap_.size(); ++j) {
    const uint8_t hi = bitmap_[j + q];
    const uint8_t lo = j + q + 1 < bitmap_.size() ? bitmap_[j + q + 1] : 0;
    bitmap_[j] = r == 0 ? hi : static_cast<uint8_t>(hi << r | lo >> (8 - r));
  }
  bitmap_.resize(bitmap_.size() - q);
  if (!bitmap_.empty() && bitmap_.back() == 0) bitmap_.pop_back();
  return true;
}

std::string SackBitmap::ToString() const {
  std::string text = "BaseSeq:" + std::to_string(base_);
  if (bitmap_.empty()) return text + " BitMap:Empty";
  text += " BitMap:";
  for (size_t i = 0; i < bitmap_.size(); ++i) {
    for (int b = 7; b >= 0; --b) text += (bitmap_[i] >> b & 1) ? '1' : '0';
    // The number after each byte is the sequence its last bit stands for: with base 10 the first
    // byte covers 11 to 18.
    text += ":" + std::to_string(static_cast<uint16_t>(base_ + 8 * (i + 1))) + " ";
  }
  return text;
}

// ---- Session ----

Session::Session(Handler* handler, bool ordered, bool reliable, uint32_t sid, State state, int64_t now)
    : handler_(handler), ordered_(ordered), reliable_(reliable), sid_(sid), state_(state), last_sack_received_(now) {}

void Session::SetState(State state) {
  if (state == state_) return;
  TMX_DLOG << "Sid:" << sid_ << " Status Change:" << state_ << "->" << state;
  state_ = state;
}

// Cuts the message into fragments with consecutive numbers and caches them; nothing is sent here.
// The limit is tested before the message is added, so the cache may pass it by one message, and a
// refused message uses up no sequence numbers.
bool Session::Queue(int type, const uint8_t* data, size_t size, int64_t now, uint16_t* first_seq) {
  if (cache_bytes_ >= handler_->send_cache_limit_) {
    RTC_LOG(LS_ERROR) << "[TmxSCTP] Sid:" << sid_ << " Session Cache Fulled:" << cache_bytes_ << "->"
                      << handler_->send_cache_limit_;
    return false;
  }
  // The time-out clock runs only while something waits for an acknowledgement.
  if (send_cache_.empty()) last_sack_received_ = now;
  // Rounds up, so a message one byte longer than a fragment takes two. The last number is first +
  // n - 1 and may wrap past 65535.
  const size_t n = (size + kMaxFragmentSize - 1) / kMaxFragmentSize;
  auto frame = std::make_shared<FrameInfo>(handler_, sid_, next_seq_, static_cast<uint16_t>(next_seq_ + n - 1), now);
  // The type travels in the top two bits of the flags, and a value outside 0 to 3 is sent as 0.
  // Bit 0x10 marks the first fragment and 0x20 the last; a message of one fragment carries both.
  const uint8_t ppid = static_cast<uint8_t>((type >= 0 && type < 4 ? type : 0) << 6);
  for (size_t i = 0; i < n; ++i) {
    const size_t off = i * kMaxFragmentSize;
    const size_t len = std::min(kMaxFragmentSize, size - off);
    const uint8_t flags = ppid | (i == 0 ? 0x10 : 0) | (i + 1 == n ? 0x20 : 0);
    auto packet = std::make_unique<Packet>();
    packet->Build(flags, kData, next_seq_, sid_, static_cast<uint32_t>(now), data + off, len);
    packet->frame = frame;
    send_cache_[next_seq_++] = std::move(packet);
  }
  cache_bytes_ += size;
  input_window_.update(static_cast<int64_t>(size), now);
  handler_->input_window_.update(static_cast<int64_t>(size), now);
  *first_seq = frame->first_seq;
  TMX_DLOG << "Sid:" << sid_ << " SendFrame:" << frame->first_seq << "-" << frame->last_seq << " SendSize:" << size
           << " PPid:" << type << " SendCache:" << cache_bytes_;
  return true;
}

// Opens the stream: until the peer answers, the oldest fragment is offered again at most every 51
// ms and the rest wait. It keeps the type kData on each repeat, because the receiver creates a
// stream only from kData that carries kStreamConfig.
Packet* Session::SendFirstPacket(int64_t now) {
  if (send_cache_.empty()) return nullptr;
  if (has_first_packet_ && now - last_first_packet_ < kFirstPacketIntervalMs) return nullptr;
  has_first_packet_ = true;
  last_first_packet_ = now;
  Packet* first = send_cache_.begin()->second.get();
  size_t size = 0;
  // The record stays in the cached packet, so it is added once. Bit 0 says ordered and bit 1
  // reliable.
  if (!first->FindExt(kStreamConfig, &size)) {
    const uint8_t config[4] = {static_cast<uint8_t>((ordered_ ? 1 : 0) | (reliable_ ? 2 : 0)), 0, 0, 0};
    first->SetExt(kStreamConfig, config, sizeof(config));
  }
  ++first->send_count;
  TMX_DLOG << "Sid:" << sid_ << " SendFirstPacket:" << first->seq() << " SendCnt:" << first->send_count;
  return first;
}

// Queues a fragment again, marked as a repeat if it has gone out before. A fragment that a SACK
// selects before its first send keeps kData. The extra copies count in the send window, but
// send_count rises by one for the whole batch and the caller takes tokens for one copy.
void Session::Repeat(Packet* packet, int64_t now, std::vector<Packet*>* out) {
  if (packet->send_count > 0) {
    if (packet->type() == kData) packet->set_type(kDataRetrans);
  } else if (SeqNewer(packet->seq(), highest_sent_)) {
    highest_sent_ = packet->seq();
  }
  ++packet->send_count;
  for (uint32_t i = 0; i <= handler_->extra_resend_; ++i) {
    out->push_back(packet);
    send_window_.update(static_cast<int64_t>(packet->length()), now);
  }
}

// Walks the cache from its oldest fragment, sending what has never gone out and, if enabled,
// repeating what has waited too long. An empty bucket ends the walk, so older fragments get the
// bandwidth first and in_flight_ then covers just the part walked.
void Session::SendData(int64_t now, std::vector<Packet*>* out) {
  in_flight_ = 0;
  for (auto& entry : send_cache_) {
    Packet* p = entry.second.get();
    if (!p->acked && p->send_count > 0) ++in_flight_;
    if (p->send_count == 0) {
      if (!handler_->bucket_.Consume(static_cast<int64_t>(p->length()), now)) {
        TMX_DLOG << "Sid:" << sid_ << " SendData Bandwidth Full: Seq:" << entry.first;
        return;
      }
      if (SeqNewer(entry.first, highest_sent_)) highest_sent_ = entry.first;
      ++p->send_count;
      ++in_flight_;
      out->push_back(p);
      // The packet's time stamp is that of its last send, and the allowed wait grows with each
      // attempt: with a smoothed round trip of 100 ms, a fragment sent once waits 135 ms and one
      // sent twice 160 ms.
      send_window_.update(static_cast<int64_t>(p->length()), now);
    } else if (!p->acked && handler_->timeout_retrans_ &&
               srtt_ * (1 + 0.25 * p->send_count) + 10 <
                   static_cast<int32_t>(static_cast<uint32_t>(now) - p->ts())) {
      if (!handler_->bucket_.Consume(static_cast<int64_t>(p->length()), now)) return;
      TMX_DLOG << "Sid:" << sid_ << " SendData TimeOut ReSend " << entry.first;
      Repeat(p, now, out);
    }
  }
}

void Session::UpdateRtt(int64_t now, uint32_t ts) {
  const uint32_t now32 = static_cast<uint32_t>(now);
  if (!IsRecentEcho(ts, now32)) {
    RTC_LOG(LS_WARNING) << "[TmxSCTP] Sid:" << sid_ << " UpdateRtt Error:" << ts << " Now:" << now32;
    return;
  }
  // A round trip under one millisecond counts as 1. Later samples weigh a quarter: 100 followed by
  // a sample of 60 gives (300 + 60) / 4 = 90.
  const int32_t sample = now32 == ts ? 1 : static_cast<int32_t>(now32 - ts);
  srtt_ = srtt_ < 0 ? sample : (3 * srtt_ + sample) / 4;
}

// Returns true only when a new data fragment was stored, which tells the handler to look for a
// finished message. Packets to send are appended to out.
bool Session::OnPacket(const Packet& packet, int64_t now, std::vector<Packet*>* out) {
  if (IsData(packet.type())) return OnData(packet, now, out);
  recv_window_.update(static_cast<int64_t>(packet.length()), now);
  if (packet.type() != kSack) {
    ++counters_.total;
    return false;
  }
  last_sack_received_ = now;
  // A SACK proves that the peer knows the stream, so it ends both the opening phase and a
  // time-out.
  if (state_ == kTimedOut || state_ == kConnecting) SetState(kConnected);
  const uint64_t before = acked_bytes_;
  OnRecvSack(packet, now, out);
  SendData(now, out);
  acked_window_.update(static_cast<int64_t>(acked_bytes_ - before), now);
  return false;
}

// Everything before base has arrived, base itself is missing, and the bitmap describes the numbers
// after it. Relies on Handler::OnPacket having refused SACK payloads shorter than 4 bytes, as the
// subtraction below would wrap.
void Session::OnRecvSack(const Packet& packet, int64_t now, std::vector<Packet*>* out) {
  if (send_cache_.empty()) return;
  const uint16_t base = packet.seq();
  const uint32_t jitter_ts = Get32(packet.payload());
  const uint8_t* bitmap = packet.payload() + 4;
  const size_t bits = (packet.payload_size() - 4) * 8;
  const uint16_t lowest = send_cache_.begin()->first;
  // SACKs can overtake each other; one whose base lies behind the cache start tells nothing new
  // about what was already released.
  if (SeqNewer(lowest, base)) {
    TMX_DLOG << "Sid:" << sid_ << " Recv Old Sack Ignore It Remote:" << base << " Now:" << lowest;
    return;
  }
  if (SeqNewer(base, lowest)) {
    while (!send_cache_.empty() && SeqNewer(base, send_cache_.begin()->first)) {
      // The node is taken out first, so that the map and byte counts are already up to date when
      // its destruction calls the listener.
      auto node = send_cache_.extract(send_cache_.begin());
      Packet* p = node.mapped().get();
      cache_bytes_ -= std::min<uint64_t>(cache_bytes_, p->payload_size());
      // Fragments acknowledged earlier through the bitmap were counted then and must not count
      // twice.
      if (!p->acked) acked_bytes_ += p->payload_size();
      // The node dies here, and with the message's last fragment its completion report.
    }
    TMX_DLOG << "Sid:" << sid_ << " SendCache Clear:" << lowest << "->" << static_cast<uint16_t>(base - 1)
             << " SendCacheSize:" << cache_bytes_;
    if (send_cache_.empty()) return;
  }
  // The cache now starts at base and its numbers are consecutive, so k is the distance from base
  // and bit k - 1 belongs to it. k = 0 has no bit, since base is missing by definition.
  uint16_t k = 0;
  for (auto it = send_cache_.begin(); it != send_cache_.end() && it->first == static_cast<uint16_t>(base + k);
       ++it, ++k) {
    Packet* p = it->second.get();
    const bool peer_has = k > 0 && static_cast<size_t>(k - 1) < bits && (bitmap[(k - 1) / 8] & (0x80 >> ((k - 1) % 8)));
    if (peer_has) {
      if (!p->acked) {
        p->acked = true;
        // An unordered message may be reported complete while an earlier one is still missing. An
        // ordered one keeps its FrameInfo until base passes it.
        if (!ordered_) p->frame.reset();
        acked_bytes_ += p->payload_size();
      }
      continue;
    }
    // The peer's time limit is in our clock: a fragment last sent at or after it may still be on
    // its way. With a limit of 5000, one sent at 4980 is repeated and one sent at 5000 is left
    // alone. A clear bit also never takes back an earlier acknowledgement.
    if (p->acked || TsAtOrBefore(jitter_ts, p->ts())) continue;
    if (!handler_->bucket_.Consume(static_cast<int64_t>(p->length()), now)) {
      TMX_DLOG << "Sid:" << sid_ << " SendData Bandwidth Full: Seq:" << it->first;
      continue;
    }
    TMX_DLOG << "Sid:" << sid_ << " SendData Recv Sack Retrans Seq:" << it->first;
    Repeat(p, now, out);
  }
}

// Stores a fragment that is neither a duplicate, nor already passed, nor beyond the buffer limits,
// then sends a SACK if one is due. A duplicate draws no SACK from here; the timer repeats SACKs,
// which covers a lost one.
bool Session::OnData(const Packet& packet, int64_t now, std::vector<Packet*>* out) {
  recv_window_.update(static_cast<int64_t>(packet.length()), now);
  const uint16_t s = packet.seq();
  if (state_ != kConnected && state_ != kTimedOut) {
    TMX_DLOG << "Sid:" << sid_ << " Recv Packet " << s << " But Session Not Connected Ignore It";
    return false;
  }
  if (recv_cache_.count(s)) {
    ++counters_.total;
    ++counters_.duplicates;
    return false;
  }
  // Distance ahead of the next number to deliver. Numbers behind it wrap to large values: with 100
  // expected, 98 gives 65534 and is too old.
  const uint16_t d = static_cast<uint16_t>(s - call_2_seq_);
  if (d >= 32767) {
    ++counters_.total;
    ++counters_.too_old;
    TMX_DLOG << "Sid:" << sid_ << " Recv Packet Too Old seq:" << s << " call_2_seq:" << call_2_seq_;
    return false;
  }
  // Beyond what we keep: left unacknowledged, so the sender repeats it once there is room.
  const int64_t size = static_cast<int64_t>(packet.payload_size());
  if (d >= kReceiveWindowFragments ||
      (d >= kHeadFragments && handler_->recv_buffered_bytes_ + size > kReceiveBufferLimit)) {
    ++counters_.refused;
    return false;
  }
  ++received_since_sack_;
  auto copy = std::make_unique<Packet>(packet);
  copy->recv_time = now;
  copy->delivered = false;
  recv_cache_[s] = std::move(copy);
  recv_bytes_ += size;
  handler_->recv_buffered_bytes_ += size;
  // Add must come before MakeSack so that the SACK covers this fragment. out receives a pointer to
  // the session's single SACK packet, which has to be sent before the next one is built.
  if (sack_.Add(s) && MakeSack(packet.ts(), now, false, s)) out->push_back(&sack_packet_);
  ++counters_.total;
  ++(packet.type() == kData ? counters_.first : counters_.repeats);
  return true;
}

// Builds sack_packet_ and returns true, or returns false while the interval runs. The interval is
// shorter when the bitmap is not empty, so gaps are reported sooner. The first SACK of a stream
// goes out without waiting.
bool Session::MakeSack(uint32_t echo, int64_t now, bool by_timer, uint16_t seq) {
  if (received_since_sack_ <= kForcedSackFragments && sack_sent_) {
    const int64_t interval = sack_.bitmap().empty() ? handler_->sack_nogap_interval_ : handler_->sack_gap_interval_;
    if (now < last_sack_sent_ + interval) return false;
  }
  std::array<uint8_t, 4 + kMaxSackBitmapBytes> payload;
  // Numbers beyond the bitmap limit are left out; the sender treats them as unacknowledged until
  // the base moves closer.
  const size_t bitmap_bytes = std::min(sack_.bitmap().size(), kMaxSackBitmapBytes);
  // Estimates the peer's current clock from its newest time stamp and subtracts the jitter: what
  // was sent before this time should have arrived. A newest stamp of 5000 that came 20 ms ago,
  // with 30 ms of jitter, gives 4990.
  const uint32_t jitter_ts = handler_->newest_ts_ + static_cast<uint32_t>(now - handler_->newest_arrival_) -
                             static_cast<uint32_t>(handler_->jitter_ms());
  Put32(payload.data(), jitter_ts);
  if (bitmap_bytes) std::memcpy(payload.data() + 4, sack_.bitmap().data(), bitmap_bytes);
  sack_packet_.Build(0, kSack, sack_.base(), sid_, echo, payload.data(), 4 + bitmap_bytes);
  send_window_.update(static_cast<int64_t>(sack_packet_.length()), now);
  TMX_DLOG << "Sid:" << sid_ << (by_timer ? " Timer" : " Recv:" + std::to_string(seq)) << " Ts:" << echo
           << " JitterTS:" << jitter_ts << " " << sack_.ToString();
  last_sack_sent_ = now;
  sack_sent_ = true;
  received_since_sack_ = 0;
  return true;
}

Packet* Session::CollectTimeouts(int64_t now) {
  // Only a stream waiting for acknowledgements can miss them.
  if (state_ == kConnected && !send_cache_.empty() && now >= last_sack_received_ + kSessionTimeoutMs) {
    TMX_DLOG << "Sid:" << sid_ << " TimeOut";
    SetState(kTimedOut);
  }
  // Repeats a SACK only after data has triggered a first one. The echoed time is moved forward by
  // how long we held it, so waiting does not count as round trip: a stamp of 7000 received 40 ms
  // ago is echoed as 7040.
  if ((state_ == kConnected || state_ == kTimedOut) && has_peer_ts_ && sack_sent_ &&
      MakeSack(peer_ts_ + static_cast<uint32_t>(now - peer_ts_arrival_), now, true, 0)) {
    return &sack_packet_;
  }
  return nullptr;
}

// Finds the complete message around seq, appends its fragments in order and marks them delivered.
// The pointers lead into recv_cache_ and hold until DropDelivered erases the entries. Returns
// false if a fragment is missing or, on an ordered stream, if an earlier message is still due.
bool Session::ReadFrame(uint16_t seq, std::vector<const Packet*>* fragments) {
  uint16_t h = seq;
  // Lets the caller repeat the call with the same seq. If 10 completes message 10-11, the next
  // number becomes 12; the second call finds 10 behind it and looks at 12 instead, releasing
  // messages that were waiting.
  if (ordered_ && !(seq == call_2_seq_ || SeqNewer(seq, call_2_seq_))) h = call_2_seq_;
  auto it = recv_cache_.find(h);
  if (it == recv_cache_.end()) return false;
  uint16_t start = h;
  // Walks back to the fragment with the begin mark. Meeting h again means the whole number circle
  // was walked without finding one.
  while (!recv_cache_.at(start)->begin()) {
    --start;
    if (!recv_cache_.count(start) || start == h) return false;
  }
  if (ordered_ && start != call_2_seq_) {
    TMX_DLOG << "Sid:" << sid_ << " Need Order But:" << start << " Need:" << call_2_seq_;
    return false;
  }
  uint16_t end = h;
  while (!recv_cache_.at(end)->end()) {
    ++end;
    if (!recv_cache_.count(end) || end == h) return false;
  }
  for (uint16_t s = start;; ++s) {
    if (recv_cache_.at(s)->delivered) {
      fragments->clear();
      return false;
    }
    fragments->push_back(recv_cache_.at(s).get());
    if (s == end) break;
  }
  for (const Packet* p : *fragments) const_cast<Packet*>(p)->delivered = true;
  if (ordered_) {
    call_2_seq_ = static_cast<uint16_t>(end + 1);
  } else if (start == call_2_seq_) {
    // A delivered message closes the gap at the front, so the next number also skips messages
    // delivered earlier: with 11 and 12 already delivered, the arrival of a single-fragment
    // message 10 moves it to 13.
    for (auto f = recv_cache_.find(call_2_seq_); f != recv_cache_.end() && f->second->delivered;
         f = recv_cache_.find(call_2_seq_)) {
      ++call_2_seq_;
    }
  }
  return true;
}

void Session::DropDelivered() {
  // Only what lies before the next number to deliver: a delivered fragment of an unordered stream after a
  // gap must stay, or its late copy would pass as new and be delivered again.
  while (!recv_cache_.empty() && recv_cache_.begin()->second->delivered &&
         SeqNewer(call_2_seq_, recv_cache_.begin()->first)) {
    const int64_t size = static_cast<int64_t>(recv_cache_.begin()->second->payload_size());
    recv_bytes_ -= size;
    handler_->recv_buffered_bytes_ -= size;
    recv_cache_.erase(recv_cache_.begin());
  }
}

std::string Session::ToString() const {
  std::string text = "Sid:" + std::to_string(sid_) + " State:" + std::to_string(state_) +
                     " Ordered:" + std::to_string(ordered_) + " Reliable:" + std::to_string(reliable_) +
                     " NextSeq:" + std::to_string(next_seq_) + " HighestSent:" + std::to_string(highest_sent_) +
                     " SendCache:" + std::to_string(send_cache_.size()) + "/" + std::to_string(cache_bytes_) +
                     " InFlight:" + std::to_string(in_flight_) + " Srtt:" + std::to_string(srtt_) +
                     " RecvCache:" + std::to_string(recv_cache_.size()) + " Call2Seq:" + std::to_string(call_2_seq_) +
                     " " + sack_.ToString() + " Recv:" + std::to_string(counters_.total) +
                     " TooOld:" + std::to_string(counters_.too_old) + " Data:" + std::to_string(counters_.first) +
                     " Retrans:" + std::to_string(counters_.repeats) + " Dup:" + std::to_string(counters_.duplicates) +
                     " Refused:" + std::to_string(counters_.refused);
  return text;
}

// ---- Handler ----

void Handler::GlobalSeqRecorder::Update(uint32_t v) {
  if (count == 0 || !has_min_max) {
    min = max = v;
    has_min_max = true;
  } else {
    if (Newer32(min, v)) min = v;
    if (Newer32(v, max)) max = v;
  }
  if (has_last) {
    const uint32_t d = SerialDistance32(v, last);
    if (!has_jump || d > jump) {
      jump = d;
      has_jump = true;
    }
  }
  ++count;
  last = v;
  has_last = true;
}

Handler::Handler(HandlerListener* listener)
    : listener_(listener), thread_(rtc::Thread::Current()), jitter_(1000, 32604, 2.0) {
  // Without a listener the default settings apply, and packets are counted but handed to no one.
  const HandlerSettings settings = listener_ ? listener_->GetSettings() : HandlerSettings{};
  cc_kind_ = settings.cc_kind;
  g_debug_severity.store(settings.debug_log ? rtc::LS_INFO : rtc::LS_SENSITIVE);
  send_cache_limit_ = settings.send_cache_limit;
  timeout_retrans_ = settings.timeout_retrans;
  extra_resend_ = settings.extra_resend;
  dump_interval_ = settings.weak_tick ? 20000 : 5000;
  sack_gap_interval_ = settings.weak_tick ? 100 : 10;
  sack_nogap_interval_ = settings.weak_tick ? 250 : 50;
}

Handler::~Handler() {
  // Cached fragments let go of their messages without reporting them.
  listener_ = nullptr;
  streams_.clear();
}

// A handler created where no rtc::Thread was current has no thread to compare with, so the check
// then passes from anywhere.
void Handler::CheckThread() const { RTC_CHECK(!thread_ || thread_->IsCurrent()) << "thread_->IsCurrent()"; }

// Samples are stored in steps of 10 ms, so the quantile is scaled back to milliseconds.
int Handler::jitter_ms() const { return jitter_.Quantile(kJitterQuantileQ30) * 10; }

const Session* Handler::session(uint32_t sid) const {
  auto it = streams_.find(sid);
  return it == streams_.end() ? nullptr : it->second.get();
}

// An unknown stream counts as having room. This looks at the cache alone; Send can still refuse
// for its other reasons.
bool Handler::CanQueue(uint32_t sid) const {
  const Session* s = session(sid);
  return !s || s->cache_bytes() < send_cache_limit_;
}

bool Handler::SendIdle(uint32_t sid) const {
  const Session* s = session(sid);
  return !s || s->send_cache_size() == 0;
}

// Queues a message and tries to send at once. The first message on a stream fixes its ordered and
// reliable modes, and later messages must use the same ones. Success means queued: the bucket or
// the opening phase may hold the data back until a SACK or a timer tick.
bool Handler::Send(uint32_t sid, int type, bool ordered, bool reliable, const uint8_t* data, size_t size,
                   uint16_t* first_seq) {
  CheckThread();
  if (sid >= kMaxStreams) {
    RTC_LOG(LS_ERROR) << "[TmxSCTP] Send Failed: sid more than max";
    return false;
  }
  if (size > kMaxMessageSize) {
    RTC_LOG(LS_ERROR) << "[TmxSCTP] Send Failed: message of " << size << " bytes is over " << kMaxMessageSize;
    return false;
  }
  if (state_ != kConnected && state_ != kTimedOut) {
    RTC_LOG(LS_ERROR) << "[TmxSCTP] Send Failed: Handler Status Error:" << state_;
    return false;
  }
  const int64_t now = rtc::TimeMillis();
  auto it = streams_.find(sid);
  if (it == streams_.end()) {
    it = streams_.emplace(sid, std::make_unique<Session>(this, ordered, reliable, sid, Session::kNew, now)).first;
  } else if (it->second->ordered() != ordered || it->second->reliable() != reliable) {
    RTC_LOG(LS_ERROR) << "[TmxSCTP] Send Failed: Sid:" << sid << " is ordered:" << it->second->ordered()
                      << " reliable:" << it->second->reliable();
    return false;
  }
  Session* session = it->second.get();
  uint16_t first = 0;
  if (!session->Queue(type, data, size, now, &first)) return false;
  bucket_.OnFirstSend(cc_kind_ != 0);
  // Forced, because a new stream does nothing on its own until its first fragment is pushed out.
  ProcessSession(session, true, now);
  if (first_seq) *first_seq = first;
  return true;
}

// Stamping happens at the moment of sending, so a repeated fragment gets a fresh global number and
// a new time for its resend clock.
void Handler::SendOut(Packet* packet, int64_t now) {
  StampPacket(packet, now);
  if (listener_) listener_->SendPacket(packet->data(), packet->length());
  send_window_.update(static_cast<int64_t>(packet->length()), now);
}

// Gives each outgoing packet its own global number. SACKs and heartbeat answers keep the peer's
// echoed time instead of ours, and they are also the packets that carry our loss report.
void Handler::StampPacket(Packet* packet, int64_t now) {
  packet->set_global_seq(global_seq_++);
  if (packet->type() != kSack && packet->type() != kHeartBeatAck) {
    packet->set_ts(static_cast<uint32_t>(now));
    return;
  }
  if (!loss_reported_) {
    loss_reported_ = true;
    last_loss_report_ = now;
    return;
  }
  const uint32_t n = recorder_.count;
  // A report is due after 500 ms or after at least 200 packets. The count rises to the largest
  // jump seen, so that heavy reordering is not mistaken for loss in a short sample.
  const uint32_t threshold = recorder_.has_jump && recorder_.jump > 200 ? recorder_.jump : 200;
  if (!(last_loss_report_ + 500 < now || (n > 0 && n >= threshold))) return;
  const uint32_t expected = recorder_.max - recorder_.min + 1;
  // Duplicates can push n above expected, where the unsigned difference would wrap; that case
  // counts as no loss. Numbers 100 to 299 make 200 expected, so 190 received give 5 percent, sent
  // as 3276 of 65535.
  const double loss = n > 0 && n < expected ? (expected - n) * 100.0 / expected : 0.0;
  TMX_DLOG << " Report Global Seq Loss:" << loss << " Seq:" << recorder_.min << "-" << recorder_.max << " Count:" << n
           << " Jitter:" << recorder_.jump;
  if (n > 0) {
    recorder_.count = 0;
    recorder_.has_min_max = false;
  }
  recorder_.has_jump = false;
  last_loss_report_ = now;
  uint8_t value[2];
  Put16(value, static_cast<uint16_t>(loss * 65535 / 100));
  packet->SetExt(kLossRate, value, sizeof(value));
}

// Sends every 500 ms while connected, and every 40 ms otherwise to get or regain the connection
// quickly. Actual spacing also depends on how often OnTimer runs. A connection without an answer
// for over 10 seconds is marked timed out, but probing goes on.
void Handler::SendHeartBeat(int64_t now) {
  if (state_ == kConnected && last_heartbeat_ack_ + kHandlerTimeoutMs < now) state_ = kTimedOut;
  const int64_t interval = state_ == kConnected ? 500 : 40;
  if (heartbeat_sent_ && now < last_heartbeat_sent_ + interval) return;
  heartbeat_sent_ = true;
  last_heartbeat_sent_ = now;
  heartbeat_.Build(0, kHeartBeat, 0, kHeartBeatSid, 0, nullptr, 0);
  SendOut(&heartbeat_, now);
}

void Handler::ConnectRemote() {
  CheckThread();
  RTC_LOG(LS_ERROR) << "[TmxSCTP] ConnectRemote status error:" << state_;
}

// Answers a heartbeat with its own time stamp, from which the peer measures the round trip. An
// answer to ours connects the handler; OnConnected is called when it was connecting, not when it
// returns from a time-out.
void Handler::OnHeartBeatPacket(const Packet& packet, int64_t now) {
  if (packet.type() == kHeartBeat) {
    if (!heartbeat_ack_) heartbeat_ack_ = std::make_unique<Packet>();
    heartbeat_ack_->Build(0, kHeartBeatAck, 0, kHeartBeatSid, packet.ts(), nullptr, 0);
    SendOut(heartbeat_ack_.get(), now);
    return;
  }
  last_heartbeat_ack_ = now;
  if (state_ == kConnected) return;
  TMX_DLOG << " Status Change:" << state_ << "->" << kConnected;
  const bool first = state_ == kConnecting;
  // Connected before the listener hears it, so a send from its callback is taken.
  state_ = kConnected;
  if (first && listener_) listener_->OnConnected(this);
}

// Compares the spacing at the sender with the spacing on arrival. If stamps differ by 20 ms and
// arrivals by 50 ms, the deviation is 30 ms and falls in bucket 3; larger deviations are capped at
// bucket 999.
void Handler::AddJitterSample(uint32_t ts, int64_t now) {
  if (has_jitter_sample_) {
    const int64_t d = static_cast<int64_t>(static_cast<int32_t>(ts - prev_ts_)) - (now - prev_arrival_);
    jitter_.Add(static_cast<int>(std::min<int64_t>((d < 0 ? -d : d) / 10, 999)));
  }
  has_jitter_sample_ = true;
  prev_ts_ = ts;
  prev_arrival_ = now;
  // A late packet must not pull the newest stamp back, because MakeSack derives its resend limit
  // from it.
  if (!has_newest_ts_ || Newer32(ts, newest_ts_)) {
    has_newest_ts_ = true;
    newest_ts_ = ts;
    newest_arrival_ = now;
  }
}

// Checks a packet, updates the connection-wide estimates, and then routes it. The estimates must
// come first, since the SACK built by the session uses the newest time stamp and jitter.
void Handler::OnPacket(const uint8_t* data, size_t length) {
  CheckThread();
  const int64_t now = rtc::TimeMillis();
  recv_window_.update(static_cast<int64_t>(length), now);
  if (!data || !received_.Parse(data, length)) {
    ++dropped_packets_;
    return;
  }
  if (received_.version() != 0) {
    RTC_LOG(LS_ERROR) << "[TmxSCTP] Protocol VerSion UnSupport:" << static_cast<int>(received_.version());
    ++dropped_packets_;
    return;
  }
  const uint8_t type = received_.type();
  const size_t payload = received_.payload_size();
  // The session code reads four bytes of a SACK payload and computes sizes without checking again,
  // so these bounds have to hold before it is called.
  if ((IsData(type) && (payload == 0 || payload > kMaxFragmentSize)) ||
      (type == kSack && (payload < 4 || payload > 4 + kMaxSackBitmapBytes))) {
    ++dropped_packets_;
    return;
  }
  received_.recv_time = now;
  recorder_.Update(received_.global_seq());
  const uint32_t ts = received_.ts();
  // These two types carry our own time back, so they give a round trip for the connection and its
  // streams. The other types carry the peer's clock and feed the jitter estimate instead.
  if (type == kSack || type == kHeartBeatAck) {
    size_t size = 0;
    const uint8_t* loss = received_.FindExt(kLossRate, &size);
    peer_loss_valid_ = loss && size >= 2;
    peer_loss_ = peer_loss_valid_ ? Get16(loss) * 100.0f / 65535 : 0;
    if (IsRecentEcho(ts, static_cast<uint32_t>(now))) {
      rtt_ = static_cast<int32_t>(static_cast<uint32_t>(now) - ts);
      for (auto& s : streams_) s.second->UpdateRtt(now, ts);
    } else {
      RTC_LOG(LS_WARNING) << "[TmxSCTP] UpdateRtt Error:" << ts;
    }
    TMX_DLOG << " Ack Recv Rtt:" << rtt_ << " Loss:" << peer_loss_;
  } else {
    if (IsData(type) || type == kHeartBeat) {
      for (auto& s : streams_) s.second->SetPeerTs(ts, now);
    }
    AddJitterSample(ts, now);
  }
  if (type == kHeartBeat || type == kHeartBeatAck) {
    OnHeartBeatPacket(received_, now);
    return;
  }
  const uint32_t sid = received_.sid();
  auto it = sid < kMaxStreams ? streams_.find(sid) : streams_.end();
  // An unknown stream is opened only by kData with a configuration record. Other packets for it
  // are dropped, and the sender's repeated first packet opens it later.
  if (it == streams_.end()) {
    size_t size = 0;
    const uint8_t* config = type == kData ? received_.FindExt(kStreamConfig, &size) : nullptr;
    if (!config || size < 1 || sid >= kMaxStreams) {
      // Type and length only: the payload may carry the application's secrets.
      RTC_LOG(LS_WARNING) << "[TmxSCTP] Recv unknow Packet type:" << static_cast<int>(type) << " len:" << length;
      ++dropped_packets_;
      return;
    }
    const bool ordered = config[0] & 1, reliable = config[0] & 2;
    TMX_DLOG << "Sid:" << sid << " RecvData Config: reliable:" << reliable << " ordered:" << ordered;
    // The receiving side starts connected, because the peer's fragment already proves that the
    // stream is in use. The peer time is set again here, as the loop above ran before this stream
    // existed.
    it = streams_.emplace(sid, std::make_unique<Session>(this, ordered, reliable, sid, Session::kConnected, now)).first;
    it->second->SetPeerTs(ts, now);
  }
  Session* session = it->second.get();
  std::vector<Packet*> out;
  const bool new_data = session->OnPacket(received_, now, &out);
  for (Packet* p : out) SendOut(p, now);
  if (type == kSack) ack_window_.update(static_cast<int64_t>(session->TakeAckedBytes()), now);
  if (IsData(type) && new_data) DeliverMessages(session, received_.seq(), session->ordered());
}

// Hands over the message that seq completed and, on an ordered stream, those that were waiting
// behind it. On an unordered stream a fragment can finish only its own message, so one pass is
// enough.
void Handler::DeliverMessages(Session* session, uint16_t seq, bool ordered) {
  std::vector<const Packet*> fragments;
  std::vector<uint8_t> message;
  while (session->ReadFrame(seq, &fragments)) {
    message.clear();
    for (const Packet* p : fragments) message.insert(message.end(), p->payload(), p->payload() + p->payload_size());
    const RecvParams params{fragments.front()->seq(), fragments.front()->ts(), fragments.front()->ppid()};
    // The bytes are copied and the pointers dropped before the callback: a Send from inside it can
    // run DropDelivered and erase these fragments.
    fragments.clear();
    const int64_t now = rtc::TimeMillis();
    session->output_window_.update(static_cast<int64_t>(message.size()), now);
    output_window_.update(static_cast<int64_t>(message.size()), now);
    if (listener_) listener_->OnRecvData(session->sid(), message.data(), message.size(), params);
    if (!ordered) break;
  }
}

// Advances one stream by its state, from Send with force set and from the timer without. While
// connecting, only the first packet is repeated. Once connected, a due SACK goes ahead of the
// data, and a stream in any state gives back delivered receive buffers at the end.
void Handler::ProcessSession(Session* session, bool force, int64_t now) {
  switch (session->state()) {
    case Session::kNew:
    case Session::kConnecting:
      if (force || session->state() == Session::kConnecting) {
        if (Packet* first = session->SendFirstPacket(now)) {
          session->SetState(Session::kConnecting);
          SendOut(first, now);
        }
      }
      break;
    case Session::kConnected:
    case Session::kTimedOut: {
      if (Packet* sack = session->CollectTimeouts(now)) SendOut(sack, now);
      // A timed-out stream keeps sending: what reaches the peer draws the SACK that revives it.
      std::vector<Packet*> out;
      session->SendData(now, &out);
      for (Packet* p : out) SendOut(p, now);
      break;
    }
  }
  session->DropDelivered();
}

// Needs to be called regularly: apart from Send and incoming packets, nothing else triggers
// repeats, SACKs or heartbeats. The heartbeat runs first.
void Handler::OnTimer() {
  CheckThread();
  const int64_t now = rtc::TimeMillis();
  SendHeartBeat(now);
  // Decided once per tick, so the stream lines and the handler line appear together; streams with
  // both caches empty are left out.
  const bool quiet = last_dump_ + dump_interval_ >= now;
  for (auto& entry : streams_) {
    Session* s = entry.second.get();
    ProcessSession(s, false, now);
    if (!quiet && (s->send_cache_size() || s->receive_cache_size())) {
      RTC_LOG(LS_INFO) << "[TmxSCTP] Session {" << s->ToString() << "}";
    }
  }
  if (!quiet) {
    RTC_LOG(LS_INFO) << "[TmxSCTP] Handler:" << StatusLine(now);
    last_dump_ = now;
  }
}

namespace {
// Converts KiB per second to bits and picks a unit in steps of 1024: 128 becomes 1048576 bits and
// prints as 1.000Mbps.
std::string FormatRate(double kib_per_s) {
  const double bps = kib_per_s * 1024 * 8;
  char text[32];
  if (bps >= 1048576) {
    std::snprintf(text, sizeof(text), "%.3fMbps", bps / 1048576);
  } else if (bps >= 1024) {
    std::snprintf(text, sizeof(text), "%.3fKbps", bps / 1024);
  } else {
    std::snprintf(text, sizeof(text), "%.3fbps", bps);
  }
  return text;
}
}  // namespace

std::string Handler::StatusLine(int64_t now) {
  return " rtt:" + std::to_string(rtt_) + " loss:" + std::to_string(peer_loss_) +
         " GlobalSeq:" + std::to_string(global_seq_) + " Status:" + std::to_string(state_) +
         " Jitter:" + std::to_string(jitter_ms()) + " Ack:" + FormatRate(ack_window_.rate(now)) +
         " Input:" + FormatRate(input_window_.rate(now)) + " Output:" + FormatRate(output_window_.rate(now)) +
         " Send:" + FormatRate(send_window_.rate(now)) + " Recv:" + FormatRate(recv_window_.rate(now)) +
         bucket_.ToString();
}

}  // namespace TMXSctp
