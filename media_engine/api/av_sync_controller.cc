/*
 * Keeps a table from stream to peer id for audio and one for video, and repoints video streams
 * when an entry changes. A video's report pairs at once; an audio's report first unpairs the old
 * peer's videos, then queues a delay reset and the new pairing on the process thread. One mutex
 * guards the tables and the count of running resets, and it is free while a reset runs. Removal
 * erases the stream before pairing again, so the peer's videos choose among the streams still
 * registered.
 */
#include "api/av_sync_controller.h"

#include "rtc_base/location.h"
#include "rtc_base/logging.h"
#include "rtc_base/task_utils/to_queued_task.h"
#include "rtc_base/thread.h"

namespace webrtc {
namespace {

const void* Ptr(const void* stream) { return stream; }

}  // namespace

AVSyncController::AVSyncController(rtc::Thread* worker_thread) : worker_thread_(worker_thread) {
  // Blocks until the worker thread has run an empty task, so construction goes on only once that
  // thread handles work.
  if (worker_thread_) worker_thread_->Invoke<void>(RTC_FROM_HERE, [] {});
  process_thread_ = ProcessThread::Create("AVSyncProcessThread");
  process_thread_->Start();
}

// Queued tasks hold a bare `this`, so the process thread is stopped here, before the mutex and
// tables they use are destroyed.
AVSyncController::~AVSyncController() {
  if (worker_thread_ && !worker_thread_->IsCurrent()) {
    worker_thread_->Invoke<void>(RTC_FROM_HERE, [this] { process_thread_->Stop(); });
  } else {
    process_thread_->Stop();
  }
}

// The map is ordered by pointer, so of two audio streams of a peer the one first in that order is
// followed, whichever reported first. With no audio left, the videos get null and play
// unsynchronised.
void AVSyncController::SyncPeer(uint32_t peer_id) {
  AVSyncAudioStream* audio = nullptr;
  for (const auto& [stream, peer] : audio_streams_) {
    if (peer == peer_id) {
      audio = stream;
      break;
    }
  }
  std::vector<AVSyncVideoStream*> videos;
  for (const auto& [stream, peer] : video_streams_) {
    if (peer == peer_id && stream->is_need_sync()) videos.push_back(stream);
  }
  if (!videos.empty()) {
    for (AVSyncVideoStream* video : videos) {
      RTC_LOG(LS_WARNING) << "[AVSync] Sync " << peer_id << " success [" << Ptr(video) << ":" << Ptr(audio) << "]";
      video->SetSync(audio ? audio->syncable() : nullptr);
    }
    return;
  }
  RTC_LOG(LS_INFO) << "[AVSync] Sync " << peer_id << " failed [" << "video_stream" << ":" << Ptr(audio) << "]";
  for (const auto& [stream, peer] : video_streams_) {
    RTC_LOG(LS_WARNING) << "[AVSync] Error :PeerId " << peer_id << " It PeerId:" << peer << " :" << Ptr(stream)
                        << " IsNeedSync:" << (stream->is_need_sync() ? 1 : 0);
  }
}

void AVSyncController::OnAddAudioReceiveStream(AVSyncAudioStream* stream) {
  std::lock_guard<std::mutex> lock(mutex_);
  // 0 means no peer named yet. Adding a registered stream again leaves its entry and peer as they
  // are.
  audio_streams_.emplace(stream, 0);
}

void AVSyncController::OnAddVideoReceiveStream(AVSyncVideoStream* stream) {
  std::lock_guard<std::mutex> lock(mutex_);
  video_streams_.emplace(stream, 0);
}

void AVSyncController::OnRecvRtpPacketFromPeer(AVSyncAudioStream* stream, uint32_t peer_id) {
  if (peer_id == 0) return;
  std::lock_guard<std::mutex> lock(mutex_);
  // Streams register when made; a report from one not (or no longer) registered is from a stream going away,
  // which must not come back into the tables.
  auto it = audio_streams_.find(stream);
  if (it == audio_streams_.end()) return;
  const uint32_t old_peer = it->second;
  it->second = peer_id;
  // Done at once, not on the process thread: when the audio moves from peer 7 to 9, the videos of
  // 7 stop following it before this call returns, while those of 9 wait for the queued task.
  for (const auto& [video, peer] : video_streams_) {
    if (peer != old_peer) continue;
    video->SetSync(nullptr);
    RTC_LOG(LS_WARNING) << "[AVSync] Sync " << old_peer << " clear old Peer Sync success " << Ptr(video);
  }
  // The reset may wait up to 3000 ms for the audio's thread: it runs on the process thread, and the pairing
  // after it, in the order the reports came.
  process_thread_->PostTask(ToQueuedTask([this, stream, peer_id] { ResetAndSync(stream, peer_id); }));
}

void AVSyncController::ResetAndSync(AVSyncAudioStream* stream, uint32_t peer_id) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (audio_streams_.count(stream) == 0) return;  // removed meanwhile
    // Counted under the lock, so that EraseAudio() sees the reset coming before the lock is given
    // up for the slow call below.
    ++resets_running_[stream];
  }
  stream->SetBaseMinimumPlayoutDelayMsFromWorkThread(0);
  std::lock_guard<std::mutex> lock(mutex_);
  if (--resets_running_[stream] == 0) resets_running_.erase(stream);
  reset_done_.notify_all();
  // Pairing reads the current table. If reports for 7 and then 9 were queued before either ran,
  // the first task no longer finds this stream under 7, and the second pairs it with 9.
  if (audio_streams_.count(stream) != 0) SyncPeer(peer_id);
}

bool AVSyncController::EraseAudio(AVSyncAudioStream* stream, uint32_t* peer_id,
                                  std::unique_lock<std::mutex>& lock) {
  auto it = audio_streams_.find(stream);
  if (it == audio_streams_.end()) return false;
  *peer_id = it->second;
  audio_streams_.erase(it);
  // The entry is erased first, so no new reset of this stream can start and the count can only
  // fall. The wait releases the mutex, which the running reset needs in order to finish.
  reset_done_.wait(lock, [this, stream] { return resets_running_.count(stream) == 0; });
  return true;
}

void AVSyncController::OnRecvRtpPacketFromPeer(AVSyncVideoStream* stream, uint32_t peer_id) {
  if (peer_id == 0) return;
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = video_streams_.find(stream);
  if (it == video_streams_.end()) return;  // not, or no longer, registered
  it->second = peer_id;
  SyncPeer(peer_id);
}

void AVSyncController::OnRemoveAudioReceiveStream(AVSyncAudioStream* stream) {
  std::unique_lock<std::mutex> lock(mutex_);
  uint32_t peer = 0;
  if (!EraseAudio(stream, &peer, lock)) {
    RTC_LOG(LS_INFO) << "[AVSync] Remove Failed stream:" << Ptr(stream);
    return;
  }
  // Must follow the erase, or the peer's videos could be pointed at the stream being removed
  // again.
  if (peer != 0) SyncPeer(peer);
  RTC_LOG(LS_INFO) << "[AVSync] PeerId:" << peer << " Remove Success stream:" << Ptr(stream);
}

void AVSyncController::OnRemoveVideoReceiveStream(AVSyncVideoStream* stream) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = video_streams_.find(stream);
  if (it == video_streams_.end()) {
    RTC_LOG(LS_INFO) << "[AVSync] Remove Failed stream:" << Ptr(stream);
    return;
  }
  const uint32_t peer = it->second;
  video_streams_.erase(it);
  if (peer != 0) SyncPeer(peer);
  RTC_LOG(LS_INFO) << "[AVSync] PeerId:" << peer << " Remove Success stream:" << Ptr(stream);
}

void AVSyncController::OnAudioReceiveStreamDestroyed(AVSyncAudioStream* stream) {
  std::unique_lock<std::mutex> lock(mutex_);
  uint32_t peer = 0;
  // A stream already removed ends here without a log line, so destruction may follow an ordinary
  // removal.
  if (!EraseAudio(stream, &peer, lock)) return;
  RTC_LOG(LS_WARNING) << "[AVSync] Sync " << peer << " AudioStream Destroy " << Ptr(stream);
  if (peer != 0) SyncPeer(peer);
}

std::vector<AVSyncStatsInfo> AVSyncController::GetAVSyncStats() {
  struct Pair {
    AVSyncAudioStream* audio = nullptr;
    AVSyncVideoStream* video = nullptr;
  };
  std::map<uint32_t, Pair> peers;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [stream, peer] : audio_streams_) {
      // emplace keeps the first fresh audio of a peer, in the order SyncPeer() searches.
      if (peer != 0 && stream->IsPeerIdFresh()) peers.emplace(peer, Pair{stream, nullptr});
    }
    for (const auto& [stream, peer] : video_streams_) {
      auto it = peers.find(peer);
      // Here the last fresh video wins, whether or not it needs synchronising. Peers without a
      // fresh audio have no entry and are passed over.
      if (it != peers.end() && stream->IsPeerIdFresh()) it->second.video = stream;
    }
  }
  std::vector<AVSyncStatsInfo> records;
  // The lock is released by now and the stream pointers are still used, which relies on the caller
  // being on the thread where streams are destroyed.
  for (const auto& [peer, pair] : peers) {
    if (!pair.audio || !pair.video) continue;
    AVSyncStatsInfo record;
    record.peer_id = peer;
    record.audio_ssrc = pair.audio->remote_ssrc();
    record.video_ssrc = pair.video->remote_ssrc();
    if (pair.video->GetAVSyncStats(&record)) records.push_back(record);
  }
  return records;
}

}  // namespace webrtc
