// Host names resolved off the calling thread: getaddrinfo runs on a worker thread of its own and the answer
// comes back as SignalDone on the thread that called Start, so a slow name service never stalls the network
// thread.
#ifndef RTC_BASE_ASYNC_RESOLVER_H_
#define RTC_BASE_ASYNC_RESOLVER_H_

#include <memory>
#include <vector>

#include "rtc_base/ip_address.h"
#include "rtc_base/sigslot.h"
#include "rtc_base/socket_address.h"

namespace rtc {

class AsyncResolverInterface {
 public:
  virtual ~AsyncResolverInterface() = default;
  // Resolves `address`'s host name; called once, on a thread with a message queue.
  virtual void Start(const SocketAddress& address) = 0;
  // The first address of `family` found, with the port of the address started; false when there is none.
  virtual bool GetResolvedAddress(int family, SocketAddress* address) const = 0;
  // 0, or the resolver's error code (getaddrinfo's) once done.
  virtual int GetError() const = 0;
  // Ends the resolver and deletes it. With `wait` false a lookup still running finishes on its own and its
  // answer is dropped; with `wait` true the call waits for it first.
  virtual void Destroy(bool wait) = 0;

  sigslot::signal1<AsyncResolverInterface*> SignalDone;
};

// Resolves one host name with getaddrinfo, on a worker thread of its own.
class AsyncResolver : public AsyncResolverInterface {
 public:
  AsyncResolver();
  void Start(const SocketAddress& address) override;
  bool GetResolvedAddress(int family, SocketAddress* address) const override;
  int GetError() const override { return error_; }
  void Destroy(bool wait) override;

  const std::vector<IPAddress>& addresses() const { return addresses_; }

 private:
  struct Lookup;
  ~AsyncResolver() override;
  void OnDone(int error, std::vector<IPAddress> addresses);

  SocketAddress address_;
  std::vector<IPAddress> addresses_;
  int error_ = 0;
  std::shared_ptr<Lookup> lookup_;
};

// getaddrinfo's answer for `host_name` (no service, any family), in the order given; the error code or 0.
int ResolveHostName(const std::string& host_name, int family, std::vector<IPAddress>* addresses);

}  // namespace rtc

namespace webrtc {

// Makes the resolvers of a transport channel; the channel destroys each with Destroy.
class AsyncResolverFactory {
 public:
  virtual ~AsyncResolverFactory() = default;
  virtual rtc::AsyncResolverInterface* Create() = 0;
};

class BasicAsyncResolverFactory : public AsyncResolverFactory {
 public:
  rtc::AsyncResolverInterface* Create() override;
};

}  // namespace webrtc

#endif  // RTC_BASE_ASYNC_RESOLVER_H_
