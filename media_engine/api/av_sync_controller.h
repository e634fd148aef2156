// Pairs, for the whole process, each remote peer's video receive streams with one of its audio receive
// streams. The only sign of which streams belong to one peer is the peer id (first CSRC) their packets
// carry; the streams report it and the controller tells each video stream whom to follow. It also owns
// the thread the synchronisers of all video receive streams run on, and gathers one statistics record per
// synchronised peer.
#ifndef API_AV_SYNC_CONTROLLER_H_
#define API_AV_SYNC_CONTROLLER_H_

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "call/av_sync_stats_info.h"
#include "call/syncable.h"
#include "modules/utility/include/process_thread.h"
#include "rtc_base/ref_count.h"

namespace rtc {
class Thread;
}

namespace webrtc {

// What the controller needs of an audio receive stream.
class AVSyncAudioStream {
 public:
  virtual Syncable* syncable() = 0;
  virtual uint32_t remote_ssrc() const = 0;
  // Whether the stream named its peer within the last 5 s.
  virtual bool IsPeerIdFresh() const = 0;
  // Sets the base minimum playout delay from the worker thread; returns once it ran or after 3000 ms.
  virtual void SetBaseMinimumPlayoutDelayMsFromWorkThread(int delay_ms) = 0;

 protected:
  virtual ~AVSyncAudioStream() = default;
};

// What the controller needs of a video receive stream.
class AVSyncVideoStream {
 public:
  virtual bool is_need_sync() const = 0;
  virtual uint32_t remote_ssrc() const = 0;
  virtual bool IsPeerIdFresh() const = 0;
  // The audio to follow (null: play unsynchronised).
  virtual void SetSync(Syncable* audio) = 0;
  virtual bool GetAVSyncStats(AVSyncStatsInfo* info) = 0;

 protected:
  virtual ~AVSyncVideoStream() = default;
};

class AVSyncControllerInterface : public rtc::RefCountInterface {
 public:
  virtual void OnAddAudioReceiveStream(AVSyncAudioStream* stream) = 0;
  virtual void OnRemoveAudioReceiveStream(AVSyncAudioStream* stream) = 0;
  virtual void OnAddVideoReceiveStream(AVSyncVideoStream* stream) = 0;
  virtual void OnRemoveVideoReceiveStream(AVSyncVideoStream* stream) = 0;
  // A stream's packets name `peer_id`; 0 is ignored. For audio the delay reset and the new pairing follow
  // on the process thread, in order, so the packet path never waits for the reset.
  virtual void OnRecvRtpPacketFromPeer(AVSyncAudioStream* stream, uint32_t peer_id) = 0;
  virtual void OnRecvRtpPacketFromPeer(AVSyncVideoStream* stream, uint32_t peer_id) = 0;
  virtual void OnAudioReceiveStreamDestroyed(AVSyncAudioStream* stream) = 0;
  virtual ProcessThread* GetProcessThread() = 0;
  // One record per peer with a fresh audio and video stream whose synchroniser has a fresh sample, in
  // ascending peer id. On the worker thread, where streams are also destroyed.
  virtual std::vector<AVSyncStatsInfo> GetAVSyncStats() = 0;

 protected:
  ~AVSyncControllerInterface() override = default;
};

class AVSyncController : public AVSyncControllerInterface {
 public:
  // Starts "AVSyncProcessThread". `worker_thread` (not owned) may be null in tests that have none.
  explicit AVSyncController(rtc::Thread* worker_thread);
  ~AVSyncController() override;

  void OnAddAudioReceiveStream(AVSyncAudioStream* stream) override;
  void OnRemoveAudioReceiveStream(AVSyncAudioStream* stream) override;
  void OnAddVideoReceiveStream(AVSyncVideoStream* stream) override;
  void OnRemoveVideoReceiveStream(AVSyncVideoStream* stream) override;
  void OnRecvRtpPacketFromPeer(AVSyncAudioStream* stream, uint32_t peer_id) override;
  void OnRecvRtpPacketFromPeer(AVSyncVideoStream* stream, uint32_t peer_id) override;
  void OnAudioReceiveStreamDestroyed(AVSyncAudioStream* stream) override;
  ProcessThread* GetProcessThread() override { return process_thread_.get(); }
  std::vector<AVSyncStatsInfo> GetAVSyncStats() override;

 private:
  void SyncPeer(uint32_t peer_id);  // mutex_ held
  void ResetAndSync(AVSyncAudioStream* stream, uint32_t peer_id);  // on the process thread
  // Erases `stream` and waits until no reset of it is under way, so the caller may destroy it.
  bool EraseAudio(AVSyncAudioStream* stream, uint32_t* peer_id, std::unique_lock<std::mutex>& lock);

  rtc::Thread* const worker_thread_;
  std::unique_ptr<ProcessThread> process_thread_;
  std::mutex mutex_;
  std::condition_variable reset_done_;
  std::map<AVSyncAudioStream*, uint32_t> audio_streams_;
  std::map<AVSyncVideoStream*, uint32_t> video_streams_;
  std::map<AVSyncAudioStream*, int> resets_running_;
};

}  // namespace webrtc

#endif  // API_AV_SYNC_CONTROLLER_H_
