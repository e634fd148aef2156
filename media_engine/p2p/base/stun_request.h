// STUN transactions: a request is sent, retransmitted on the owning thread's clock until a response or a
// time-out, and matched to its response by transaction id.
#ifndef P2P_BASE_STUN_REQUEST_H_
#define P2P_BASE_STUN_REQUEST_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "p2p/base/stun.h"
#include "rtc_base/message_handler.h"
#include "rtc_base/sigslot.h"
#include "rtc_base/thread.h"

namespace cricket {

class StunRequest;

// Flush/HasRequest: every message type.
constexpr int kAllRequests = 0;

// First retransmission time-out, its cap, and how many retransmissions follow the first send: sends at 0, 250,
// 750, 1750, 3750, 7750, 15750, 23750 and 31750 ms, time-out at 39750 ms (RFC 5389 section 7.2.1 pacing).
constexpr int STUN_INITIAL_RTO = 250;
constexpr int STUN_MAX_RTO = 8000;
constexpr int STUN_MAX_RETRANSMISSIONS = 8;
constexpr int STUN_TOTAL_TIMEOUT = 39750;

// Owns the outstanding requests; all calls on `thread`.
class StunRequestManager {
 public:
  explicit StunRequestManager(rtc::Thread* thread);
  ~StunRequestManager();
  StunRequestManager(const StunRequestManager&) = delete;
  StunRequestManager& operator=(const StunRequestManager&) = delete;

  // Takes ownership and sends now (or after delay ms).
  void Send(StunRequest* request);
  void SendDelayed(StunRequest* request, int delay);
  // Sends at once the waiting requests of the type (kAllRequests: all), ahead of their schedule.
  void Flush(int msg_type);
  bool HasRequest(int msg_type) const;
  // Forgets the request without deleting it (its owner does).
  void Remove(StunRequest* request);
  // Deletes every outstanding request without calling its handlers.
  void Clear();

  // Hands a response to the request with its transaction id, then deletes the request. False when no request
  // matches or the message type does not answer the request's.
  bool CheckResponse(StunMessage* msg);
  // The same from raw bytes (parsed as the kind of message the request uses).
  bool CheckResponse(const char* data, size_t size);

  bool empty() const { return requests_.empty(); }
  rtc::Thread* thread() const { return thread_; }
  void set_origin(const std::string& origin) { origin_ = origin; }

  // Fired with the bytes of each (re)transmission.
  sigslot::signal3<const void*, size_t, StunRequest*> SignalSendPacket;

 private:
  friend class StunRequest;
  rtc::Thread* const thread_;
  std::map<std::string, StunRequest*> requests_;
  std::string origin_;
};

class StunRequest : public rtc::MessageHandler {
 public:
  StunRequest();
  // Takes ownership of the message.
  explicit StunRequest(StunMessage* request);
  ~StunRequest() override;

  // Whether the check leaves through the port's second socket.
  virtual bool IsSecondSocketRequest() const { return false; }

  // Lets the subclass fill the message (Prepare) when it has no type yet.
  void Construct();

  StunRequestManager* manager() { return manager_; }
  const std::string& id() const { return msg_->transaction_id(); }
  int type() const { return msg_->type(); }
  const StunMessage* msg() const { return msg_.get(); }
  StunMessage* mutable_msg() { return msg_.get(); }
  // Milliseconds since the last (re)transmission.
  int Elapsed() const;

 protected:
  virtual void Prepare(StunMessage* /*request*/) {}
  virtual void OnResponse(StunMessage* /*response*/) {}
  virtual void OnErrorResponse(StunMessage* /*response*/) {}
  virtual void OnTimeout() {}
  // Counts the transmission; after the last retransmission the next turn times out.
  virtual void OnSent();
  // Wait before the next transmission.
  virtual int resend_delay();

  void set_timed_out() { timeout_ = true; }

  int count_ = 0;
  bool timeout_ = false;
  std::string origin_;

 private:
  friend class StunRequestManager;
  void set_manager(StunRequestManager* manager) { manager_ = manager; }
  void OnMessage(rtc::Message* pmsg) override;

  StunRequestManager* manager_ = nullptr;
  std::unique_ptr<StunMessage> msg_;
  int64_t tstamp_ = 0;
};

}  // namespace cricket

#endif  // P2P_BASE_STUN_REQUEST_H_
