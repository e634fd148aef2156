// What the signalling manager expects of a signalling client, and the small types between them.
#ifndef CLIENT_SIGNAL_SIGNAL_CLIENT_H_
#define CLIENT_SIGNAL_SIGNAL_CLIENT_H_

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "rtc_base/event.h"

namespace zrtc {
namespace client {
namespace signal {

// 0: socket.io; any other value: the data channel.
typedef int SignalType;

enum SignalStats {
  kSignalOpen = 0,
  kSignalBindIp = 1,
  kSignalClose = 2,
  kSignalServerClose = 3,
  kSignalFail = 4,
  kSignalSession = 5,
};

enum SignalNetWorkStats { kSignalNetWeak = 0, kSignalNetGood = 1, kSignalNetUnknown = 2 };

// The room client's record of one network interface, as it reports it upward and to signalling.
struct ZRTCNetWorkInfo {
  std::string ip;
  int32_t type = 0;
  // Milliseconds.
  uint32_t avgRtt = 0;
  int32_t gatewayRtt = 0;
  // Percent.
  float lossRate = 0.0f;
  // Lower is better; see RoomClient::UpdateNetworkInfo.
  float score = 0.0f;
  bool isSelect = false;
};

// What a registered notification handler is given.
struct response {
  std::string data;
};

struct response_adapter {
  static void adapt_func(const std::function<void(const std::string&)>& handler, response& r) {
    if (handler) handler(r.data);
  }
};

// The SDK error code of a failed reply's "status".
int SignalStatusToCode(int status);

class SignalClient {
 public:
  typedef std::function<void(const std::string&)> SuccessCallback;
  typedef std::function<void(const std::string&, const int&, const std::string&)> ErrorCallback;
  typedef std::function<void(const std::string& name, const std::string& data)> ResponseSink;
  typedef std::function<void(SignalStats, const std::string&)> StatsSink;

  SignalClient() : event_(false, false) {}
  virtual ~SignalClient() = default;

  virtual void Connect(const std::string& url, const std::map<std::string, std::string>& query,
                       const std::string& bindIp, const std::string& sdkVersion, const std::string& deviceType) = 0;
  virtual void DisConnect() = 0;
  virtual void OnResponse(const ResponseSink& sink) = 0;
  virtual void Request(const std::string& name, const std::string& body, const SuccessCallback& onSuccess,
                       const ErrorCallback& onError) = 0;
  virtual void RequestSync(const std::string& name, const std::string& body, const SuccessCallback& onSuccess,
                           const ErrorCallback& onError) = 0;
  virtual void OnStats(const StatsSink& sink) = 0;
  virtual void OnError(const ErrorCallback& sink) = 0;
  virtual void RegisterResponse(const std::string& nsp, const std::string& name) = 0;
  virtual void Clear() = 0;
  virtual void SetTimeOut(long ms) = 0;
  virtual bool IsConnected() = 0;
  virtual SignalNetWorkStats UpdateNewWorkInfo(const std::vector<ZRTCNetWorkInfo>& infos, float scoreLimit) = 0;
  virtual void SetOnline(bool online) = 0;

  // The data-channel client's blocking request waits on it; the manager sets it to release that wait.
  rtc::Event event_;
};

// Request and reply bodies for log lines: "token", "zrtcToken" and SRTP keying values are masked.
std::string RedactForLog(const std::string& body);

}  // namespace signal
}  // namespace client
}  // namespace zrtc

#endif  // CLIENT_SIGNAL_SIGNAL_CLIENT_H_
