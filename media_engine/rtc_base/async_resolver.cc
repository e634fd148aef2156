/*
 * Turns a host name into a list of IP addresses on a separate thread and delivers the outcome on
 * the thread that asked. Start spawns the worker, the worker posts a task back, and that task
 * stores the result and fires the signal. Resolver and worker share one Lookup, whose mutex guards
 * the owner pointer, so Destroy can cut off an answer at either stage.
 */
#include "rtc_base/async_resolver.h"

#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <mutex>
#include <thread>
#include <utility>

#include "rtc_base/checks.h"
#include "rtc_base/thread.h"

namespace rtc {

int ResolveHostName(const std::string& host_name, int family, std::vector<IPAddress>* addresses) {
  addresses->clear();
  struct addrinfo hints = {};
  hints.ai_family = family;
  // One entry per address, not one per socket type.
  hints.ai_socktype = SOCK_DGRAM;
  struct addrinfo* result = nullptr;
  const int error = getaddrinfo(host_name.c_str(), nullptr, &hints, &result);
  if (error != 0) return error;
  for (const struct addrinfo* it = result; it; it = it->ai_next) {
    IPAddress ip;
    if (IPFromAddrInfo(it, &ip) && std::find(addresses->begin(), addresses->end(), ip) == addresses->end())
      addresses->push_back(ip);
  }
  freeaddrinfo(result);
  return 0;
}

// What the worker shares with the resolver: the thread to answer on, and whether anyone still listens.
struct AsyncResolver::Lookup {
  std::mutex mutex;
  Thread* reply_to = nullptr;
  AsyncResolver* owner = nullptr;  // null once destroyed
  std::thread worker;
};

AsyncResolver::AsyncResolver() = default;

AsyncResolver::~AsyncResolver() = default;

void AsyncResolver::Start(const SocketAddress& address) {
  RTC_CHECK(!lookup_) << "a resolver starts once";
  address_ = address;
  lookup_ = std::make_shared<Lookup>();
  lookup_->reply_to = Thread::Current();
  RTC_CHECK(lookup_->reply_to) << "a resolver starts on a thread with a message queue";
  lookup_->owner = this;
  // Copied for the worker, which uses only this name and the Lookup, so the resolver may be
  // deleted mid-lookup.
  const std::string name = address.hostname();
  lookup_->worker = std::thread([lookup = lookup_, name] {
    std::vector<IPAddress> found;
    const int error = ResolveHostName(name, AF_UNSPEC, &found);
    std::lock_guard<std::mutex> guard(lookup->mutex);
    // A resolver destroyed meanwhile may have taken its thread with it: nothing is posted then.
    if (!lookup->owner) return;
    lookup->reply_to->PostTask([lookup, error, found = std::move(found)]() mutable {
      AsyncResolver* owner;
      {
        std::lock_guard<std::mutex> guard(lookup->mutex);
        owner = lookup->owner;
      }
      // Called with the mutex released: a handler that calls Destroy locks the same non-recursive
      // mutex and would deadlock.
      if (owner) owner->OnDone(error, std::move(found));
    });
  });
}

void AsyncResolver::OnDone(int error, std::vector<IPAddress> addresses) {
  error_ = error;
  addresses_ = std::move(addresses);
  SignalDone(this);
}

// Before the answer arrives the list is empty and error_ is 0, so this returns false and leaves
// the output untouched.
bool AsyncResolver::GetResolvedAddress(int family, SocketAddress* address) const {
  if (error_ != 0) return false;
  for (const IPAddress& ip : addresses_) {
    if (ip.family() != family) continue;
    *address = address_;
    address->SetResolvedIP(ip);
    return true;
  }
  return false;
}

void AsyncResolver::Destroy(bool wait) {
  if (lookup_) {
    // Joined before the mutex is taken: the worker locks it to finish, so joining under the lock
    // would deadlock.
    if (wait && lookup_->worker.joinable()) lookup_->worker.join();
    {
      std::lock_guard<std::mutex> guard(lookup_->mutex);
      lookup_->owner = nullptr;
    }
    // Destroying a std::thread that is still joinable terminates the process, so the handle is let
    // go first.
    if (lookup_->worker.joinable()) lookup_->worker.detach();
  }
  delete this;
}

}  // namespace rtc

namespace webrtc {

rtc::AsyncResolverInterface* BasicAsyncResolverFactory::Create() { return new rtc::AsyncResolver(); }

}  // namespace webrtc
