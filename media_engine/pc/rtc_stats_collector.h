// Turns one snapshot of a peer connection (transports, data channels, transceivers with their media info)
// into an RTCStatsReport. The peer connection fills the snapshot on its own threads and hands it over
// through a provider function; the collector keeps the last report for 50 ms so that callers polling
// in quick succession share one collection, and filters it for one sender or receiver.
#ifndef PC_RTC_STATS_COLLECTOR_H_
#define PC_RTC_STATS_COLLECTOR_H_

#include <stdint.h>

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "api/data_channel_interface.h"
#include "api/scoped_refptr.h"
#include "api/stats/rtc_stats_collector_callback.h"
#include "api/stats/rtc_stats_report.h"
#include "call/av_sync_stats_info.h"
#include "media/base/media_channel.h"
#include "pc/transport_stats.h"

namespace webrtc {

struct DataChannelStatsInfo {
  // From a live channel; `internal_id` is the peer connection's own stable number for it.
  static DataChannelStatsInfo FromChannel(const DataChannelInterface& channel, int internal_id);

  int internal_id = 0;
  std::string label;
  std::string protocol;
  // SCTP stream id, -1 while not chosen.
  int id = -1;
  DataChannelInterface::DataState state = DataChannelInterface::kConnecting;
  uint32_t messages_sent = 0;
  uint64_t bytes_sent = 0;
  uint32_t messages_received = 0;
  uint64_t bytes_received = 0;
};

struct RtpSenderStatsInfo {
  // The peer connection's stable number for the sender; also the selector key.
  int attachment_id = 0;
  // Empty when the sender has no track.
  std::string track_id;
  std::vector<std::string> stream_ids;
  // Matches the sender to its MediaSenderInfo; 0 while none is assigned.
  uint32_t ssrc = 0;
  // The SSRCs of all its encodings (simulcast layers), `ssrc` first.
  std::vector<uint32_t> ssrcs;
};

struct RtpReceiverStatsInfo {
  int attachment_id = 0;
  std::string track_id;
  std::vector<std::string> stream_ids;
  // 0 for a receiver of unsignalled SSRCs: it then takes the transceiver's only receiver info.
  uint32_t ssrc = 0;
};

struct RtpTransceiverStatsInfo {
  // "audio" or "video".
  std::string kind;
  std::string mid;
  // The transport the section is sent on (the BUNDLE transport's name when bundled).
  std::string transport_name;
  std::vector<RtpSenderStatsInfo> senders;
  std::vector<RtpReceiverStatsInfo> receivers;
  // The media channel's figures, matching `kind`; absent before media is set up.
  std::optional<cricket::VoiceMediaInfo> voice_media_info;
  std::optional<cricket::VideoMediaInfo> video_media_info;
};

// Transport-wide figures of congestion control and loss estimation; unset when not measured.
struct TransportBandwidthInfo {
  // What the candidate pair can carry each way, bits per second.
  std::optional<uint64_t> available_outgoing_bitrate;
  std::optional<uint64_t> available_incoming_bitrate;
  std::optional<uint64_t> total_sent_bitrate;
  std::optional<uint64_t> padding_bitrate;
  std::optional<uint64_t> transport_estimate_bandwidth;
  std::optional<uint64_t> transport_send_expected;
  std::optional<uint64_t> transport_recv_expected;
  std::optional<uint32_t> transport_send_loss;
  std::optional<uint32_t> transport_recv_loss;
  std::optional<double> transport_cc_loss;
  std::optional<double> transport_cc_rtt;
  std::optional<uint64_t> transport_delay_bandwidth;
  std::optional<uint64_t> transport_loss_bandwidth;
};

struct RTCStatsSnapshot {
  std::vector<cricket::TransportStats> transports;
  // By transport name.
  std::map<std::string, TransportBandwidthInfo> transport_bandwidth;
  std::vector<DataChannelStatsInfo> data_channels;
  // Channels that reached "open", and open channels that later closed, over the connection's life.
  uint32_t data_channels_opened = 0;
  uint32_t data_channels_closed = 0;
  std::vector<RtpTransceiverStatsInfo> transceivers;
  // The call's records (Call::Stats::av_sync_stats), in its order.
  std::vector<AVSyncStatsInfo> av_syncs;
};

class RTCStatsCollector {
 public:
  using SnapshotProvider = std::function<RTCStatsSnapshot()>;

  // A report younger than this is handed out again instead of collecting anew.
  static constexpr int64_t kCacheLifetimeUs = 50 * 1000;

  // `provider` runs on the requesting thread under the collector's lock; it must not call the collector.
  explicit RTCStatsCollector(SnapshotProvider provider);
  RTCStatsCollector(const RTCStatsCollector&) = delete;
  RTCStatsCollector& operator=(const RTCStatsCollector&) = delete;
  ~RTCStatsCollector();

  // The whole connection.
  rtc::scoped_refptr<const RTCStatsReport> GetStatsReport();
  // What concerns one sender or receiver: its RTP streams and every object they refer to, directly or
  // through others (track, media source, codec, transport, candidate pair, candidates, certificates,
  // remote-inbound/outbound). An unknown attachment id gives an empty report.
  rtc::scoped_refptr<const RTCStatsReport> GetSenderStatsReport(int attachment_id);
  rtc::scoped_refptr<const RTCStatsReport> GetReceiverStatsReport(int attachment_id);

  // The same, delivered to `callback` on the calling thread before returning.
  void GetStatsReport(const rtc::scoped_refptr<RTCStatsCollectorCallback>& callback);
  void GetSenderStatsReport(int attachment_id, const rtc::scoped_refptr<RTCStatsCollectorCallback>& callback);
  void GetReceiverStatsReport(int attachment_id, const rtc::scoped_refptr<RTCStatsCollectorCallback>& callback);

  // Forgets the cached report (the connection changed shape: new transceiver, description, channel).
  void ClearCachedStatsReport();

  // Builds a report from `snapshot` stamped `timestamp_us`, without the cache. Transport rates are
  // computed against the previous report this collector built.
  rtc::scoped_refptr<RTCStatsReport> ProduceReport(const RTCStatsSnapshot& snapshot, int64_t timestamp_us);

 private:
  struct TransportSample {
    int64_t timestamp_us = 0;
    uint64_t bytes_sent = 0;
    uint64_t bytes_received = 0;
  };

  // Fresh or cached full report; these require mutex_.
  rtc::scoped_refptr<const RTCStatsReport> GetCachedOrNewReport();
  rtc::scoped_refptr<RTCStatsReport> ProduceReportLocked(const RTCStatsSnapshot& snapshot, int64_t timestamp_us);
  rtc::scoped_refptr<const RTCStatsReport> FilteredReport(const std::set<std::string>& start_ids) const;

  void ProduceTransportStats(const RTCStatsSnapshot& snapshot, int64_t timestamp_us, RTCStatsReport* report);
  void ProduceRtpStats(const RTCStatsSnapshot& snapshot, int64_t timestamp_us, RTCStatsReport* report);
  // One "avsync" object per synchronised peer, and the drift event when audio and video are far apart.
  void ProduceAVSyncStats(const RTCStatsSnapshot& snapshot, int64_t timestamp_us, RTCStatsReport* report);

  const SnapshotProvider provider_;
  std::mutex mutex_;
  rtc::scoped_refptr<const RTCStatsReport> cached_report_;
  int64_t cache_timestamp_us_ = 0;
  // Per transport stats id, the byte counts of the previous report.
  std::map<std::string, TransportSample> previous_samples_;
  // RTP stream ids of each sender and receiver in the last report built.
  std::map<int, std::set<std::string>> sender_stream_ids_;
  std::map<int, std::set<std::string>> receiver_stream_ids_;
};

}  // namespace webrtc

#endif  // PC_RTC_STATS_COLLECTOR_H_
