// The transport under the data-channel signalling client: connect, listeners, requests and notifications.
#ifndef CLIENT_SIGNAL_IMPL_SIGNAL_CLIENT_INTERFACE_H_
#define CLIENT_SIGNAL_IMPL_SIGNAL_CLIENT_INTERFACE_H_

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "client/signal/signal_client.h"
#include "rtc_base/network_adapter_info.h"

namespace zrtc {
namespace client {
namespace signal {

// Implemented by the room client: network adapter information that the signalling link's peer connection
// reports. Neither call may block the calling engine thread.
class PeerConnectionAdpterObserver {
 public:
  // Virtual, so deleting an implementation through this base runs the derived destructor.
  virtual ~PeerConnectionAdpterObserver() = default;
  // The list is passed by reference, so an implementation that defers its work to another thread
  // has to copy it first.
  virtual void OnAdpterInfo(const std::vector<rtc::NetWorkInfo>& infos) = 0;
  // Passed by value, so the implementation has its own copy to move into deferred work.
  virtual void OnSelectAdapter(rtc::AdapterInfo info) = 0;
};

// Holds no state and no default behaviour: an implementation has to supply each of the calls
// below.
class SignalClientInterface {
 public:
  // Opening and failing share this type, so one callable can serve both.
  typedef std::function<void(unsigned)> con_listener;
  typedef std::function<void(const int&)> close_listener;
  typedef std::function<void(const std::string&, const int&, const std::string&)> error_listener;
  // Used for events in on() and for replies in emit(); it carries text alone, so no status code
  // comes beside it.
  typedef std::function<void(const std::string&)> data_listener;

  SignalClientInterface() = default;
  virtual ~SignalClientInterface() = default;

  virtual void set_open_listener(const con_listener& l) = 0;
  virtual void set_fail_listener(const con_listener& l) = 0;
  virtual void set_close_listener(const close_listener& l) = 0;
  virtual void clear_con_listeners() = 0;
  virtual void connect(const std::string& url, const std::map<std::string, std::string>& query,
                       const std::string& sdkVersion, const std::string& deviceType) = 0;
  virtual void close() = 0;
  virtual bool opened() = 0;
  virtual void on_error(const error_listener& l) = 0;
  virtual void set_event_timeout(long ms) = 0;
  virtual void on(const std::string& name, const data_listener& handler) = 0;
  // Returned by value, so the text stays valid whatever the link does next.
  virtual std::string get_sessionid() = 0;
  virtual void set_bind_ip(const std::string& ip) = 0;
  virtual std::string get_bind_ip() = 0;
  virtual int get_current_network_stats(const std::vector<ZRTCNetWorkInfo>& infos, float scoreLimit) = 0;
  // Calling an empty std::function throws, so an implementation has to test the callback before
  // using it.
  virtual void emit(const std::string& name, const std::string& body, const data_listener& callback) = 0;
  virtual void set_online(bool online) = 0;
};

}  // namespace signal
}  // namespace client
}  // namespace zrtc

#endif  // CLIENT_SIGNAL_IMPL_SIGNAL_CLIENT_INTERFACE_H_
