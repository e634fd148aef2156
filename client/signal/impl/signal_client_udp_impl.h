// The data-channel signalling link: a peer connection of its own with the one channel "ZRTC_SIGNAL",
// negotiated through the HTTP access request, then requests, acknowledgements and notifications in the JSON
// envelope over that channel, with per-request timers and ten-second round-trip statistics.
#ifndef CLIENT_SIGNAL_IMPL_SIGNAL_CLIENT_UDP_IMPL_H_
#define CLIENT_SIGNAL_IMPL_SIGNAL_CLIENT_UDP_IMPL_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "PeerConnection.h"
#include "api/data_channel_interface.h"
#include "api/scoped_refptr.h"
#include "client/signal/impl/signal_client_interface.h"
#include "rtc_base/message_handler.h"
#include "rtc_base/thread.h"

namespace zrtc {
namespace client {
namespace signal {

// One request's time-out. Start() arms it on a thread; destroying it disarms it, also when its firing is
// already queued there (the callback then does not run).
class Timer {
 public:
  Timer(int64_t timeoutMs, std::function<void()> callback);
  ~Timer();
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;
  void Start(rtc::Thread* thread);

 private:
  struct Core;
  int64_t timeout_ms_;
  std::shared_ptr<Core> core_;
  rtc::Thread* thread_ = nullptr;
};

class SignalUdpClientImpl : public SignalClientInterface,
                            public sfuclient::PeerConnection::PrivateListener,
                            public rtc::MessageHandler,
                            public webrtc::DataChannelObserver {
 public:
  SignalUdpClientImpl(PeerConnectionAdpterObserver* observer,
                      rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> factory, bool is_gm);
  ~SignalUdpClientImpl() override;
  SignalUdpClientImpl(const SignalUdpClientImpl&) = delete;
  SignalUdpClientImpl& operator=(const SignalUdpClientImpl&) = delete;

  // SignalClientInterface.
  void set_open_listener(const con_listener& l) override;
  void set_fail_listener(const con_listener& l) override;
  void set_close_listener(const close_listener& l) override;
  void clear_con_listeners() override;
  void connect(const std::string& url, const std::map<std::string, std::string>& query,
               const std::string& sdkVersion, const std::string& deviceType) override;
  void close() override;
  bool opened() override;
  void on_error(const error_listener& l) override;
  void set_event_timeout(long ms) override;
  void on(const std::string& name, const data_listener& handler) override;
  std::string get_sessionid() override;
  void set_bind_ip(const std::string& ip) override;
  std::string get_bind_ip() override;
  int get_current_network_stats(const std::vector<ZRTCNetWorkInfo>& infos, float scoreLimit) override;
  void emit(const std::string& name, const std::string& body, const data_listener& ack) override;
  void set_online(bool online) override;

  // webrtc::DataChannelObserver.
  void OnStateChange() override;
  void OnMessage(const webrtc::DataBuffer& buffer) override;
  void OnBufferedAmountChange(uint64_t) override {}

  // sfuclient::PeerConnection::PrivateListener.
  void OnIceConnectionChange(webrtc::PeerConnectionInterface::IceConnectionState state) override;
  void OnSelectAdapterChange(rtc::AdapterInfo info) override;
  void OnAdapterInfo(std::vector<rtc::NetWorkInfo> infos) override;

  // rtc::MessageHandler: the statistics tick (id 0).
  void OnMessage(rtc::Message* msg) override;

  // The "ab_test" member of the access request: one record per A/B entry from the fifth on, when the summary
  // matches the name list; null otherwise.
  static nlohmann::json AbTestRecords(const std::vector<std::pair<bool, bool>>& inAndHit,
                                      const std::vector<std::string>& names);

  // Called by a request's timer.
  void OnMessageTimeout(const std::string& msgId);

  // Read by tests and by the owner's log lines.
  std::string answer_data();
  bool own_sctp_in_use();
  bool optimized_sctp_in_use();
  const sfuclient::PeerConnection::Options& connection_options() const { return options_; }
  rtc::Thread* signal_thread() { return thread_.get(); }
  // Tests: a channel of the test's own in place of the peer connection's (its state changes are observed).
  void AttachChannelForTesting(rtc::scoped_refptr<webrtc::DataChannelInterface> channel);

 private:
  struct Sample {
    int8_t timedOut;
    int64_t ms;
  };
  void __OnAccessSuccess(const std::string& method, const std::string& answer);
  void __OnAccessError(const std::string& method, int64_t http3, const std::string& url, int code,
                       const std::string& message);
  void __OnChannelState();
  void __OnFrame(const std::string& bytes, bool binary);
  void __OnTimeout(const std::string& msgId, uint64_t seq);
  // The link failed: online cleared, the fail listener told once per connect.
  void __ReportFailure(unsigned int n, const char* why);
  void __ReportStats();
  void __SendFrame(const webrtc::DataBuffer& frame);

  rtc::scoped_refptr<webrtc::DataChannelInterface> data_channel_;
  std::unordered_map<std::string, data_listener> acks_;
  struct PendingTimer {
    uint64_t seq;
    std::unique_ptr<Timer> timer;
  };
  std::unordered_map<std::string, PendingTimer> timers_;
  std::unordered_map<std::string, int64_t> send_times_;
  std::vector<Sample> samples_;
  sfuclient::PeerConnection::Options options_;
  rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> factory_;
  std::unique_ptr<sfuclient::PeerConnection> pc_;
  std::string answer_data_;
  std::string session_id_;
  const std::string bind_ip_;
  con_listener open_listener_;
  con_listener fail_listener_;
  close_listener close_listener_;
  error_listener error_listener_;
  std::map<std::string, data_listener> handlers_;
  std::vector<std::pair<std::string, std::string>> held_back_;
  int64_t event_timeout_ms_ = 5000;
  std::mutex lock_;
  std::unique_ptr<rtc::Thread> thread_;
  std::atomic<bool> online_{false};
  std::atomic<bool> ready_{false};
  std::atomic<bool> failure_reported_{false};
  const bool is_gm_;
  bool own_sctp_ = false;
  bool optimized_sctp_ = false;
  bool brotli_ = false;
  bool direct_srtp_ = false;
  bool aes_gcm_ = false;
  bool http_v2_ = false;
  uint64_t next_seq_ = 0;
  PeerConnectionAdpterObserver* observer_;
};

}  // namespace signal
}  // namespace client
}  // namespace zrtc

#endif  // CLIENT_SIGNAL_IMPL_SIGNAL_CLIENT_UDP_IMPL_H_
