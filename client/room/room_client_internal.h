// What the room client's source files share and nothing else needs: settings readers, the process-wide
// signal-strength thresholds, the nested transport listeners and the codes of its reports.
#ifndef CLIENT_ROOM_ROOM_CLIENT_INTERNAL_H_
#define CLIENT_ROOM_ROOM_CLIENT_INTERNAL_H_

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "client/room/room_client.h"

namespace zrtc {
namespace client {
namespace room {
namespace internal {

// SDK configuration readers; a boolean is on only for the exact text "true".
std::string config(const char* key);
bool configTrue(const char* key);
int64_t configLong(const char* key, int64_t fallback);

// Four ascending thresholds that grade a network score into a signal strength of 5 (best) to 1; shared by
// every room client and replaced by each one's "network_signal_score".
std::vector<int> networkScore();
void setNetworkScore(std::vector<int> thresholds);
// 5 below the first threshold, down to 1 at or above the last; 0 when the score is not a number or fewer
// than four thresholds are held.
int signalStrength(float score, const std::vector<int>& thresholds);
// The adapter's score: its round-trip time, grown by the loss (4x at 10 %, 2x at 1 %); the worst value
// (infinity) at 100 % loss or more.
float networkScoreOf(uint32_t avgRtt, float lossRate);

// Where the dump manager's loss summaries reach the room client; emptied by its destructor.
struct LossInfoSlot {
  std::mutex mutex;
  RoomClient* client = nullptr;
};

}  // namespace internal

class RoomClient::SendTransportListener : public sfuclient::SendTransport::Listener {
 public:
  explicit SendTransportListener(RoomClient* client) : client_(client) {}
  bool OnConnect(sfuclient::Transport* transport, const nlohmann::json& dtlsParameters,
                 const nlohmann::json& srtpParameters) override;
  void OnConnectionStateChange(sfuclient::Transport* transport, const std::string& state) override;
  void OnSelectAdapterChange(sfuclient::Transport* transport, rtc::AdapterInfo info) override;
  void OnAdapterInfo(sfuclient::Transport* transport, const std::vector<rtc::NetWorkInfo>& list) override;
  void OnMediaNetWorkChange(sfuclient::Transport* transport, bool changed) override;
  std::string OnProduce(sfuclient::SendTransport* transport, const std::string& kind, nlohmann::json rtpParameters,
                        const nlohmann::json& appData) override;
  std::string OnProduceData(sfuclient::SendTransport* transport, const nlohmann::json& sctpStreamParameters,
                            const std::string& label, const std::string& protocol,
                            const nlohmann::json& appData) override;

 private:
  RoomClient* const client_;
};

class RoomClient::RecvTransportListener : public sfuclient::Transport::Listener {
 public:
  explicit RecvTransportListener(RoomClient* client) : client_(client) {}
  bool OnConnect(sfuclient::Transport* transport, const nlohmann::json& dtlsParameters,
                 const nlohmann::json& srtpParameters) override;
  void OnConnectionStateChange(sfuclient::Transport* transport, const std::string& state) override;
  void OnSelectAdapterChange(sfuclient::Transport* transport, rtc::AdapterInfo info) override;
  void OnAdapterInfo(sfuclient::Transport* transport, const std::vector<rtc::NetWorkInfo>& list) override;
  void OnMediaNetWorkChange(sfuclient::Transport* transport, bool changed) override;

 private:
  RoomClient* const client_;
};

// Per-subscription stream transports connect through their SDP answer: nothing to send here.
class RoomClient::StreamTransportListener : public sfuclient::Transport::Listener {
 public:
  explicit StreamTransportListener(RoomClient* client) : client_(client) {}
  bool OnConnect(sfuclient::Transport*, const nlohmann::json&, const nlohmann::json&) override { return true; }
  void OnConnectionStateChange(sfuclient::Transport* transport, const std::string& state) override;
  void OnSelectAdapterChange(sfuclient::Transport*, rtc::AdapterInfo) override {}
  void OnAdapterInfo(sfuclient::Transport*, const std::vector<rtc::NetWorkInfo>&) override {}
  void OnMediaNetWorkChange(sfuclient::Transport*, bool) override {}

 private:
  RoomClient* const client_;
};

template <typename F>
void RoomClient::post(const char* where, F&& task) {
  (void)where;
  invoker_.AsyncInvoke<void>(RTC_FROM_HERE, roomClientThread_.get(), std::forward<F>(task));
}

}  // namespace room
}  // namespace client
}  // namespace zrtc

#endif  // CLIENT_ROOM_ROOM_CLIENT_INTERNAL_H_
