// One synchronised remote peer's audio/video playout figures, gathered by the call for each statistics
// query: the pairing (peer, SSRCs) from the AV sync controller, the rest from the video stream's
// synchroniser.
#ifndef CALL_AV_SYNC_STATS_INFO_H_
#define CALL_AV_SYNC_STATS_INFO_H_

#include <cstdint>

namespace webrtc {

struct AVSyncStatsInfo {
  uint32_t peer_id = 0;  // the first CSRC of the peer's packets
  // Estimated capture times (NTP ms) of the audio playing now and of the last video frame shown on time.
  int64_t audio_ntp_ms = 0;
  int64_t video_ntp_ms = 0;
  uint32_t audio_rtp_timestamp = 0;
  uint32_t video_rtp_timestamp = 0;
  uint32_t audio_ssrc = 0;
  uint32_t video_ssrc = 0;
  // audio_ntp_ms - video_ntp_ms on their low 32 bits; positive: the audio playing is newer than the video.
  int32_t av_sync_diff_ms = 0;
  // Smoothed target delays.
  int32_t extra_audio_delay_ms = 0;
  int32_t extra_video_delay_ms = 0;
};

}  // namespace webrtc

#endif  // CALL_AV_SYNC_STATS_INFO_H_
