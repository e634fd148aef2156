// The own data transport's protocol: packets (a 17-byte header, extension records, payload), streams that
// fragment, repeat and acknowledge messages, and the handler that keeps the link alive with heartbeats and
// dispatches every datagram. Everything runs on the thread that created the handler; time is the engine's
// millisecond clock (rtc::TimeMillis), so tests drive it with a fake clock.
//
// Streams repeat every fragment until it is acknowledged, unreliable ones too: the format has no way to
// tell the peer to skip a fragment.
#ifndef MEDIA_SCTP_TMXSCTP_TMXSCTP_H_
#define MEDIA_SCTP_TMXSCTP_TMXSCTP_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "media/sctp/tmxsctp/tmxsctp_cc.h"
#include "modules/video_coding/histogram.h"
#include "rtc_base/traffic_statistics.h"

namespace rtc {
class Thread;
}

namespace TMXSctp {

enum PacketType : uint8_t {
  kData = 0,
  kDataRetrans = 1,
  kSack = 3,
  kHeartBeat = 4,
  kHeartBeatAck = 5,
};

enum ExtType : uint8_t {
  kStreamConfig = 0,
  kLossRate = 1,
};

constexpr size_t kHeaderSize = 17;
constexpr size_t kPacketExtMax = 63;
constexpr size_t kMaxFragmentSize = 1000;
constexpr size_t kMaxSackBitmapBytes = 1000;
constexpr size_t kMaxPacketSize = 1417;
constexpr uint32_t kMaxStreams = 1024;
constexpr uint32_t kHeartBeatSid = 255;
constexpr size_t kMaxMessageSize = 262144;
// Fragments a stream keeps ahead of the next one to deliver; later ones go unacknowledged and are repeated.
// Larger than what a sender can hold (its cache limit plus one message), so a well-behaved peer never hits it.
constexpr uint16_t kReceiveWindowFragments = 12288;
// Received payload bytes one handler keeps across its streams, beyond the head message of each stream.
constexpr int64_t kReceiveBufferLimit = 32 * 1024 * 1024;

// Serial order of 16-bit sequence numbers: a is newer than b (half the range apart: the larger is newer).
bool SeqNewer(uint16_t a, uint16_t b);
// 32-bit timestamps: a is at or before b.
bool TsAtOrBefore(uint32_t a, uint32_t b);
struct SeqOrder {
  bool operator()(uint16_t a, uint16_t b) const { return SeqNewer(b, a); }
};

struct FrameInfo;

// One packet in wire form, with the bookkeeping its stream keeps beside it.
class Packet {
 public:
  Packet();

  // Checks the layout (header, extension records within their area, sizes); false leaves nothing usable.
  bool Parse(const uint8_t* data, size_t length);

  const uint8_t* data() const { return wire_.data(); }
  uint8_t* data() { return wire_.data(); }
  size_t length() const { return length_; }

  uint8_t flags() const { return wire_[0]; }
  uint8_t version() const { return wire_[0] & 0x0F; }
  bool begin() const { return wire_[0] & 0x10; }
  bool end() const { return wire_[0] & 0x20; }
  uint8_t ppid() const { return wire_[0] >> 6; }
  uint8_t type() const { return wire_[1]; }
  uint8_t ext_len() const { return wire_[2]; }
  uint16_t seq() const;
  uint32_t sid() const;
  uint32_t global_seq() const;
  uint32_t ts() const;
  const uint8_t* payload() const { return wire_.data() + kHeaderSize + ext_len(); }
  size_t payload_size() const { return length_ - kHeaderSize - ext_len(); }

  void set_flags(uint8_t v) { wire_[0] = v; }
  void set_type(uint8_t v) { wire_[1] = v; }
  void set_seq(uint16_t v);
  void set_sid(uint32_t v);
  void set_global_seq(uint32_t v);
  void set_ts(uint32_t v);
  // Header with no extensions and `payload` behind it; `size` must fit.
  void Build(uint8_t flags, uint8_t type, uint16_t seq, uint32_t sid, uint32_t ts, const uint8_t* payload,
             size_t size);
  void ClearExtensions();

  // The value of the record of `type`, or null.
  const uint8_t* FindExt(uint8_t type, size_t* value_size) const;
  // Writes into the existing record, else appends one (the payload moves back). False when it cannot fit.
  bool SetExt(uint8_t type, const uint8_t* value, size_t value_size);

  // Stream bookkeeping.
  bool acked = false;
  bool delivered = false;
  int send_count = 0;
  int64_t recv_time = 0;
  std::shared_ptr<FrameInfo> frame;

 private:
  std::array<uint8_t, kMaxPacketSize> wire_;
  size_t length_ = kHeaderSize;
};

struct RecvParams {
  uint16_t seq = 0;
  uint32_t ts = 0;
  int type = 0;
};

struct HandlerSettings {
  uint32_t cc_kind = 0;
  uint64_t send_cache_limit = 0xA00000;
  bool debug_log = false;
  bool weak_tick = false;
  bool timeout_retrans = false;
  uint32_t extra_resend = 0;
};

class Handler;

class HandlerListener {
 public:
  virtual ~HandlerListener() = default;
  virtual void SendPacket(const uint8_t* data, size_t length) = 0;
  virtual void OnRecvData(uint32_t sid, const uint8_t* data, size_t length, const RecvParams& params) = 0;
  virtual void OnRemoteRecvSuccess(uint32_t sid, uint16_t first_seq, uint16_t last_seq, int64_t delay_ms) = 0;
  virtual void OnConnected(Handler* handler) = 0;
  virtual HandlerSettings GetSettings() = 0;
};

// Shared by the fragments of one message; reports the message acknowledged when the last one lets go.
struct FrameInfo {
  FrameInfo(Handler* handler, uint32_t sid, uint16_t first, uint16_t last, int64_t queued_ms)
      : handler(handler), sid(sid), first_seq(first), last_seq(last), queued_ms(queued_ms) {}
  ~FrameInfo();
  Handler* handler;
  uint32_t sid;
  uint16_t first_seq;
  uint16_t last_seq;
  int64_t queued_ms;
};

// The receive state of a stream: the base (lowest number not received) and which numbers after it arrived.
class SackBitmap {
 public:
  // Whether `seq` is new (not before the base).
  bool Add(uint16_t seq);
  uint16_t base() const { return base_; }
  const std::vector<uint8_t>& bitmap() const { return bitmap_; }
  std::string ToString() const;

 private:
  uint16_t base_ = 0;
  std::vector<uint8_t> bitmap_;
};

class Session {
 public:
  enum State { kNew = 0, kConnecting = 1, kConnected = 2, kTimedOut = 3 };

  Session(Handler* handler, bool ordered, bool reliable, uint32_t sid, State state, int64_t now);

  bool ordered() const { return ordered_; }
  bool reliable() const { return reliable_; }
  uint32_t sid() const { return sid_; }
  State state() const { return state_; }
  int32_t srtt() const { return srtt_; }
  uint64_t cache_bytes() const { return cache_bytes_; }
  size_t send_cache_size() const { return send_cache_.size(); }
  size_t receive_cache_size() const { return recv_cache_.size(); }
  uint16_t next_seq() const { return next_seq_; }
  const SackBitmap& sack_record() const { return sack_; }

  // Sending side.
  bool Queue(int type, const uint8_t* data, size_t size, int64_t now, uint16_t* first_seq);
  Packet* SendFirstPacket(int64_t now);
  void SendData(int64_t now, std::vector<Packet*>* out);
  void UpdateRtt(int64_t now, uint32_t ts);
  uint64_t TakeAckedBytes() {
    uint64_t bytes = acked_bytes_;
    acked_bytes_ = 0;
    return bytes;
  }

  // Data, SACK or unknown packet of this stream. Returns whether new data arrived.
  bool OnPacket(const Packet& packet, int64_t now, std::vector<Packet*>* out);
  void SetPeerTs(uint32_t ts, int64_t now) {
    peer_ts_ = ts;
    peer_ts_arrival_ = now;
    has_peer_ts_ = true;
  }
  bool MakeSack(uint32_t echo, int64_t now, bool by_timer, uint16_t seq);
  Packet* CollectTimeouts(int64_t now);
  // The fragments of one complete message after `seq` was accepted, or false.
  bool ReadFrame(uint16_t seq, std::vector<const Packet*>* fragments);
  void DropDelivered();
  std::string ToString() const;

 private:
  friend class Handler;
  void OnRecvSack(const Packet& packet, int64_t now, std::vector<Packet*>* out);
  bool OnData(const Packet& packet, int64_t now, std::vector<Packet*>* out);
  void Repeat(Packet* packet, int64_t now, std::vector<Packet*>* out);
  void SetState(State state);

  Handler* const handler_;
  const bool ordered_;
  const bool reliable_;
  const uint32_t sid_;
  State state_;
  uint16_t next_seq_ = 0;
  uint16_t highest_sent_ = 0;
  std::map<uint16_t, std::unique_ptr<Packet>, SeqOrder> send_cache_;
  uint64_t cache_bytes_ = 0;
  uint64_t acked_bytes_ = 0;
  uint64_t in_flight_ = 0;
  int32_t srtt_ = -1;
  int64_t last_first_packet_ = 0;
  bool has_first_packet_ = false;
  int64_t last_sack_received_;

  std::map<uint16_t, std::unique_ptr<Packet>, SeqOrder> recv_cache_;
  int64_t recv_bytes_ = 0;
  uint16_t call_2_seq_ = 0;
  SackBitmap sack_;
  Packet sack_packet_;
  uint64_t received_since_sack_ = 0;
  int64_t last_sack_sent_ = 0;
  bool sack_sent_ = false;
  bool has_peer_ts_ = false;
  uint32_t peer_ts_ = 0;
  int64_t peer_ts_arrival_ = 0;
  struct Counters {
    uint64_t total = 0, too_old = 0, first = 0, repeats = 0, duplicates = 0, refused = 0;
  } counters_;

  rtc::TrafficRateCounter acked_window_, input_window_, output_window_, send_window_, recv_window_;
};

class Handler {
 public:
  enum State { kConnecting = 1, kConnected = 2, kTimedOut = 3 };

  explicit Handler(HandlerListener* listener);
  ~Handler();
  Handler(const Handler&) = delete;
  Handler& operator=(const Handler&) = delete;

  // Queues a message; false when refused (not connected, sid out of range, message too large, flags unlike
  // the stream's, full send cache).
  bool Send(uint32_t sid, int type, bool ordered, bool reliable, const uint8_t* data, size_t size,
            uint16_t* first_seq);
  void OnPacket(const uint8_t* data, size_t length);
  void OnTimer();
  void ConnectRemote();
  void Detach() { listener_ = nullptr; }

  State state() const { return state_; }
  int32_t rtt() const { return rtt_; }
  float peer_loss() const { return peer_loss_; }
  // Receive jitter in ms (the 0.97 quantile).
  int jitter_ms() const;
  uint64_t dropped_packets() const { return dropped_packets_; }
  const Session* session(uint32_t sid) const;
  // Whether a message for `sid` would fit the send cache now.
  bool CanQueue(uint32_t sid) const;
  // Whether everything sent on `sid` is acknowledged.
  bool SendIdle(uint32_t sid) const;
  std::string StatusLine(int64_t now);

  HandlerListener* listener() const { return listener_; }
  rtc::Thread* thread() const { return thread_; }

 private:
  friend class Session;
  void CheckThread() const;
  void SendOut(Packet* packet, int64_t now);
  void StampPacket(Packet* packet, int64_t now);
  void SendHeartBeat(int64_t now);
  void OnHeartBeatPacket(const Packet& packet, int64_t now);
  void ProcessSession(Session* session, bool force, int64_t now);
  void DeliverMessages(Session* session, uint16_t seq, bool ordered);
  void RecordGlobalSeq(uint32_t value);
  void AddJitterSample(uint32_t ts, int64_t now);
  int64_t BufferedBytes() const { return recv_buffered_bytes_; }

  HandlerListener* listener_;
  rtc::Thread* const thread_;
  std::map<uint32_t, std::unique_ptr<Session>> streams_;
  State state_ = kConnecting;
  int64_t last_heartbeat_sent_ = 0;
  bool heartbeat_sent_ = false;
  int64_t last_heartbeat_ack_ = 0;
  std::unique_ptr<Packet> heartbeat_ack_;
  Packet heartbeat_;
  Packet received_;
  uint32_t global_seq_ = 0;

  struct GlobalSeqRecorder {
    bool has_min_max = false;
    uint32_t min = 0, max = 0;
    bool has_last = false;
    uint32_t last = 0;
    uint32_t count = 0;
    bool has_jump = false;
    uint32_t jump = 0;
    void Update(uint32_t v);
  } recorder_;
  int64_t last_loss_report_ = 0;
  bool loss_reported_ = false;
  int32_t rtt_ = -1;
  float peer_loss_ = 0;
  bool peer_loss_valid_ = false;

  webrtc::Histogram jitter_;
  bool has_jitter_sample_ = false;
  uint32_t prev_ts_ = 0;
  int64_t prev_arrival_ = 0;
  bool has_newest_ts_ = false;
  uint32_t newest_ts_ = 0;
  int64_t newest_arrival_ = 0;

  rtc::TrafficRateCounter ack_window_, input_window_, output_window_, send_window_, recv_window_;
  Bucket bucket_;
  uint32_t cc_kind_ = 0;
  uint64_t send_cache_limit_ = 0xA00000;
  bool timeout_retrans_ = false;
  uint32_t extra_resend_ = 0;
  int64_t sack_gap_interval_ = 10;
  int64_t sack_nogap_interval_ = 50;
  int64_t dump_interval_ = 5000;
  int64_t last_dump_ = 0;
  int64_t recv_buffered_bytes_ = 0;
  uint64_t dropped_packets_ = 0;
};

}  // namespace TMXSctp

#endif  // MEDIA_SCTP_TMXSCTP_TMXSCTP_H_
