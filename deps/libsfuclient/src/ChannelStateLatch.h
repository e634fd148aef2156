// The states of a data channel as its owner reports them: each at most once and only forwards. The channel
// may change state on the signaling thread before its owner registers (while the server is asked for the
// channel's id), so the owner reports the state it finds on registering as well as the changes it is told of.
#ifndef SFUCLIENT_CHANNEL_STATE_LATCH_H_
#define SFUCLIENT_CHANNEL_STATE_LATCH_H_

#include <atomic>

#include "api/data_channel_interface.h"

namespace sfuclient {

class ChannelStateLatch {
 public:
  using State = webrtc::DataChannelInterface::DataState;

  // Whether `s` is later than every state reported so far; if so it counts as reported.
  bool Advance(State s) {
    int prev = reported.load();
    while (prev < s) {
      if (reported.compare_exchange_weak(prev, s)) return true;
    }
    return false;
  }

 private:
  std::atomic<int> reported{-1};
};

}  // namespace sfuclient

#endif  // SFUCLIENT_CHANNEL_STATE_LATCH_H_
