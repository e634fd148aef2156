// Shared parts of tracks and sources: the observer list and a track's id, enabled flag and state.
#ifndef PC_MEDIA_STREAM_TRACK_H_
#define PC_MEDIA_STREAM_TRACK_H_

#include <algorithm>
#include <list>
#include <mutex>
#include <string>

#include "api/media_stream_interface.h"

namespace webrtc {

// Observers are told synchronously on the thread that made the change. An observer may unregister itself
// (or others) from OnChanged().
template <class T>
class Notifier : public T {
 public:
  // A null or already registered observer is ignored, so registering twice still gives one call
  // per change and needs one unregister.
  void RegisterObserver(ObserverInterface* observer) override {
    std::lock_guard<std::mutex> lock(observers_mutex_);
    if (observer && std::find(observers_.begin(), observers_.end(), observer) == observers_.end())
      observers_.push_back(observer);
  }
  void UnregisterObserver(ObserverInterface* observer) override {
    std::lock_guard<std::mutex> lock(observers_mutex_);
    // Does nothing if the observer is not in the list.
    observers_.remove(observer);
  }

 protected:
  void FireOnChanged() {
    // The loop walks a copy, so callbacks can edit observers_ without invalidating the iteration.
    // An observer added during a round is not in the copy and first hears of the next change.
    std::list<ObserverInterface*> copy;
    {
      std::lock_guard<std::mutex> lock(observers_mutex_);
      copy = observers_;
    }
    for (ObserverInterface* observer : copy) {
      bool still_registered;
      {
        std::lock_guard<std::mutex> lock(observers_mutex_);
        // Looked up again before each call because an earlier callback may have removed this one.
        // With A and B registered, if A unregisters B, B is still in the copy but gets skipped.
        still_registered = std::find(observers_.begin(), observers_.end(), observer) != observers_.end();
      }
      // Called with observers_mutex_ released, since UnregisterObserver() takes the same mutex.
      if (still_registered) observer->OnChanged();
    }
  }

 private:
  std::mutex observers_mutex_;
  // Raw pointers, not owned: an observer has to unregister before it is destroyed.
  std::list<ObserverInterface*> observers_;
};

template <class T>
class MediaStreamTrack : public Notifier<T> {
 public:
  std::string id() const override { return id_; }
  bool enabled() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return enabled_;
  }
  bool set_enabled(bool enable) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Setting the current value returns false and notifies nobody.
      if (enabled_ == enable) return false;
      enabled_ = enable;
    }
    // Outside the lock, so that an observer can call enabled() or state() from its callback.
    this->FireOnChanged();
    return true;
  }
  MediaStreamTrackInterface::TrackState state() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_;
  }
  // Returns true when the state changed.
  bool set_state(MediaStreamTrackInterface::TrackState state) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (state_ == state) return false;
      state_ = state;
    }
    this->FireOnChanged();
    return true;
  }

 protected:
  explicit MediaStreamTrack(const std::string& id) : id_(id) {}

 private:
  const std::string id_;
  // Mutable because the const getters lock it.
  mutable std::mutex mutex_;
  bool enabled_ = true;
  MediaStreamTrackInterface::TrackState state_ = MediaStreamTrackInterface::kLive;
};

}  // namespace webrtc

#endif  // PC_MEDIA_STREAM_TRACK_H_
