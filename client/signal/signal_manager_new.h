// The room client's one path to the signalling service: picks and replaces the client, stamps request ids,
// and brings replies, notifications and link events to the room thread.
#ifndef CLIENT_SIGNAL_SIGNAL_MANAGER_NEW_H_
#define CLIENT_SIGNAL_SIGNAL_MANAGER_NEW_H_

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "api/peer_connection_interface.h"
#include "api/scoped_refptr.h"
#include "client/signal/signal_client.h"
#include "rtc_base/async_invoker.h"
#include "rtc_base/thread.h"

namespace zrtc {
namespace client {
namespace signal {

class PeerConnectionAdpterObserver;

class SignalManagerNew {
 public:
  typedef std::function<void(const std::string&)> SuccessCallback;
  typedef std::function<void(const std::string&, const int&, const std::string&)> ErrorCallback;
  // Tests: makes the client of a type in place of the socket.io (0) and data-channel (other) clients.
  typedef std::function<std::unique_ptr<SignalClient>(const SignalType&)> ClientFactory;

  SignalManagerNew(rtc::Thread* roomThread, rtc::AsyncInvoker& invoker);
  ~SignalManagerNew();
  SignalManagerNew(const SignalManagerNew&) = delete;
  SignalManagerNew& operator=(const SignalManagerNew&) = delete;

  void Connect(const SignalType& type, const std::string& url, const std::map<std::string, std::string>& query,
               const std::string& bindIp, const std::string& sdkVersion, const std::string& deviceType,
               PeerConnectionAdpterObserver* observer,
               rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> factory, bool is_gm);
  void DisConnect(bool async, bool disconnect);
  void Request(const std::string& name, const std::string& body, const SuccessCallback& onSuccess,
               const ErrorCallback& onError);
  void RequestSync(const std::string& name, const std::string& body, const SuccessCallback& onSuccess,
                   const ErrorCallback& onError);
  void InterruptSyncRequest();
  void OnResponse(const std::string& name, const std::function<void(const std::string&)>& handler);
  void OnStats(const std::function<void(SignalStats, const std::string&)>& callback);
  void OnError(const ErrorCallback& callback);
  SignalNetWorkStats UpdateNewWorkInfo(const std::vector<ZRTCNetWorkInfo>& infos);
  void SetOnline(bool online);
  SignalNetWorkStats GetNetWorkStats();
  std::string GetBindIp();

  void SetClientFactoryForTesting(const ClientFactory& factory) { factory_ = factory; }
  // The request body as sent: "requestId" added when absent, members in key order.
  static std::string StampRequestId(const std::string& body);

 private:
  void __InitSignalClient(SignalClient* client);
  void __SetSignalBindIp(const std::string& ip);
  void __SetNetworkStats(SignalNetWorkStats stats);
  std::function<void(response&)> __GetBindEventResponse(const std::string& name);
  std::shared_ptr<SignalClient> currentClient();
  void OnClientResponse(const std::string& name, const std::string& data);
  void OnClientStats(SignalStats stat, const std::string& text);
  void OnClientError(const std::string& event, int code, const std::string& text);

  std::map<std::string, std::function<void(response&)>> handlers_;
  std::function<void(SignalStats, const std::string&)> stats_callback_;
  ErrorCallback error_callback_;
  std::mutex client_mutex_;  // the client is replaced on the room thread and read by blocking callers
  std::shared_ptr<SignalClient> client_;
  const std::string nsp_ = "/client";
  rtc::AsyncInvoker& invoker_;
  rtc::AsyncInvoker own_invoker_;
  rtc::Thread* room_thread_;
  std::unique_ptr<rtc::Thread> garbage_thread_;
  std::mutex lock_;
  std::string bind_ip_;
  SignalNetWorkStats network_stats_ = kSignalNetWeak;
  float score_limit_ = 3000.0f;
  int ignore_times_ = 0;
  int leave_timeout_ = 500;
  ClientFactory factory_;
};

}  // namespace signal
}  // namespace client
}  // namespace zrtc

#endif  // CLIENT_SIGNAL_SIGNAL_MANAGER_NEW_H_
