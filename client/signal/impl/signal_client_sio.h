// The signalling client over our socket.io library: requests are events with acknowledgements on "/client".
#ifndef CLIENT_SIGNAL_IMPL_SIGNAL_CLIENT_SIO_H_
#define CLIENT_SIGNAL_IMPL_SIGNAL_CLIENT_SIO_H_

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client/signal/signal_client.h"
#include "internal/sio_packet.h"
#include "sio_client.h"

namespace zrtc {
namespace client {
namespace signal {

class SignalClientSio : public SignalClient {
 public:
  SignalClientSio();
  ~SignalClientSio() override;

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

  // Conversions between JSON text and messages (exposed for tests).
  sio::message::ptr __GetMessage(const std::string& json);
  std::string __GetJson(const sio::message::ptr& msg);

 private:
  struct SyncWait;

  void __Init();
  void __ReleaseSyncWaits();
  ResponseSink responseSink();
  StatsSink statsSink();
  ErrorCallback errorSink();

  sio::client client_;
  std::mutex sink_mutex_;  // the sinks are set on the room thread and read on the event loop
  ResponseSink response_sink_;
  StatsSink stats_sink_;
  ErrorCallback error_sink_;
  sio::packet_manager codec_;
  std::mutex codec_mutex_;
  std::mutex sync_mutex_;
  std::vector<std::weak_ptr<SyncWait>> sync_waits_;
};

}  // namespace signal
}  // namespace client
}  // namespace zrtc

#endif  // CLIENT_SIGNAL_IMPL_SIGNAL_CLIENT_SIO_H_
