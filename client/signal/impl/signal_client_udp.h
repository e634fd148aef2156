// The default signalling client: the SignalClient contract over the data-channel link.
#ifndef CLIENT_SIGNAL_IMPL_SIGNAL_CLIENT_UDP_H_
#define CLIENT_SIGNAL_IMPL_SIGNAL_CLIENT_UDP_H_

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "api/scoped_refptr.h"
#include "client/signal/impl/signal_client_interface.h"
#include "client/signal/signal_client.h"
#include "rtc_base/critical_section.h"

namespace webrtc {
class PeerConnectionFactoryInterface;
}

namespace zrtc {
namespace client {
namespace signal {

class SignalClientUdp : public SignalClient {
 public:
  SignalClientUdp(PeerConnectionAdpterObserver* observer,
                  rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> factory, bool is_gm);
  // Tests: any transport behind the same interface (owned).
  explicit SignalClientUdp(std::unique_ptr<SignalClientInterface> transport);
  ~SignalClientUdp() override;
  SignalClientUdp(const SignalClientUdp&) = delete;
  SignalClientUdp& operator=(const SignalClientUdp&) = delete;

  void Connect(const std::string& url, const std::map<std::string, std::string>& query, const std::string& bindIp,
               const std::string& sdkVersion, const std::string& deviceType) override;
  void DisConnect() override;
  void OnResponse(const ResponseSink& sink) override;
  void Request(const std::string& name, const std::string& body, const SuccessCallback& onSuccess,
               const ErrorCallback& onError) override;
  void RequestSync(const std::string& name, const std::string& body, const SuccessCallback& onSuccess,
                   const ErrorCallback& onError) override;
  void OnStats(const StatsSink& sink) override;
  void OnError(const ErrorCallback& sink) override;
  void RegisterResponse(const std::string& nsp, const std::string& name) override;
  void Clear() override;
  void SetTimeOut(long ms) override;
  bool IsConnected() override;
  SignalNetWorkStats UpdateNewWorkInfo(const std::vector<ZRTCNetWorkInfo>& infos, float scoreLimit) override;
  void SetOnline(bool online) override;

  SignalClientInterface* transport() { return transport_.get(); }

 private:
  struct SyncCall;
  void __Init();

  rtc::CriticalSection lock_;  // recursive
  ResponseSink response_sink_;
  StatsSink stats_sink_;
  ErrorCallback error_sink_;
  // One blocking request at a time: they share the client's one event, so a second one would reset it
  // under the first, or take the first one's wake-up.
  std::mutex sync_serial_;
  // The blocking requests still waiting; released when the link is closed.
  std::mutex sync_mutex_;
  std::vector<std::shared_ptr<SyncCall>> sync_calls_;
  std::unique_ptr<SignalClientInterface> transport_;
};

}  // namespace signal
}  // namespace client
}  // namespace zrtc

#endif  // CLIENT_SIGNAL_IMPL_SIGNAL_CLIENT_UDP_H_
