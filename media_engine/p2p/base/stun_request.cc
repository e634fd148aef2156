/*
 * A request is posted to the manager's thread and comes back in OnMessage, which writes it out
 * through SignalSendPacket and posts its next turn, until a response deletes it or a turn finds
 * timeout_ set. The manager's map from transaction id to request is the shared state: the manager
 * owns what is in it, and deleting a request takes it out again through Remove. Send and response
 * handlers may clear that map, so a request is looked up again after they return and before it is
 * touched.
 */
#include "p2p/base/stun_request.h"

#include <algorithm>
#include <vector>

#include "rtc_base/helpers.h"
#include "rtc_base/logging.h"
#include "rtc_base/time_utils.h"

namespace cricket {

namespace {
constexpr uint32_t MSG_STUN_SEND = 1;
}  // namespace

StunRequestManager::StunRequestManager(rtc::Thread* thread) : thread_(thread) {}

StunRequestManager::~StunRequestManager() { Clear(); }

void StunRequestManager::Send(StunRequest* request) { SendDelayed(request, 0); }

void StunRequestManager::SendDelayed(StunRequest* request, int delay) {
  request->set_manager(this);
  if (!origin_.empty() && request->origin_.empty()) request->origin_ = origin_;
  if (!requests_.emplace(request->id(), request).second) {
    // Two requests with one transaction id could never be told apart; the newcomer is refused.
    RTC_LOG(LS_ERROR) << "STUN request with a duplicate transaction id dropped";
    request->set_manager(nullptr);
    delete request;
    return;
  }
  // Even without a delay the send is posted, so no packet leaves before this call returns.
  if (delay > 0)
    thread_->PostDelayed(RTC_FROM_HERE, delay, request, MSG_STUN_SEND);
  else
    thread_->Post(RTC_FROM_HERE, request, MSG_STUN_SEND);
}

void StunRequestManager::Flush(int msg_type) {
  // Sending can delete requests and change the map, so the ids are copied first.
  std::vector<std::string> ids;
  for (const auto& kv : requests_) {
    if (msg_type == kAllRequests || msg_type == kv.second->type()) ids.push_back(kv.first);
  }
  for (const std::string& id : ids) {
    auto it = requests_.find(id);
    if (it == requests_.end()) continue;  // gone while an earlier one was sent
    StunRequest* request = it->second;
    // Drops the scheduled turn, since the flushed send posts its own; otherwise both would go on
    // posting retransmissions.
    thread_->Clear(request, MSG_STUN_SEND);
    thread_->Send(RTC_FROM_HERE, request, MSG_STUN_SEND);
  }
}

bool StunRequestManager::HasRequest(int msg_type) const {
  return std::any_of(requests_.begin(), requests_.end(), [msg_type](const auto& kv) {
    return msg_type == kAllRequests || kv.second->type() == msg_type;
  });
}

void StunRequestManager::Remove(StunRequest* request) {
  auto it = requests_.find(request->id());
  if (it != requests_.end() && it->second == request) {
    // A queued turn must not reach a request that is being deleted.
    thread_->Clear(request);
    requests_.erase(it);
  }
}

void StunRequestManager::Clear() {
  while (!requests_.empty()) delete requests_.begin()->second;  // each removes itself
}

bool StunRequestManager::CheckResponse(StunMessage* msg) {
  auto it = requests_.find(msg->transaction_id());
  if (it == requests_.end()) return false;
  StunRequest* request = it->second;
  if (msg->type() == GetStunSuccessResponseType(request->type())) {
    request->OnResponse(msg);
  } else if (msg->type() == GetStunErrorResponseType(request->type())) {
    request->OnErrorResponse(msg);
  } else {
    RTC_LOG(LS_WARNING) << "Received STUN message of type " << msg->type() << " for a request of type "
                        << request->type() << "; ignored";
    // The request stays in the map and keeps retransmitting.
    return false;
  }
  // The handler may have cleared the manager, taking the request with it.
  it = requests_.find(msg->transaction_id());
  if (it != requests_.end() && it->second == request) delete request;
  return true;
}

bool StunRequestManager::CheckResponse(const char* data, size_t size) {
  if (requests_.empty() || !StunMessage::IsStunMessage(data, size)) return false;
  // Find the request first, so the response is parsed as the kind of message it sent.
  std::string id(data + kStunHeaderSize - kStunTransactionIdLength, kStunTransactionIdLength);
  auto it = requests_.find(id);
  if (it == requests_.end()) {
    // The 12-byte id above starts at offset 8; this one takes 16 bytes from offset 4, so it covers
    // the cookie field too.
    id.assign(data + 4, kStunTransactionIdLength + 4);  // legacy 16-byte id
    it = requests_.find(id);
    if (it == requests_.end()) return false;
  }
  std::unique_ptr<StunMessage> response(it->second->msg()->CreateNew());
  rtc::ByteBufferReader buf(data, size);
  if (!response->Read(&buf)) {
    RTC_LOG(LS_WARNING) << "Failed to parse STUN response";
    return false;
  }
  return CheckResponse(response.get());
}

StunRequest::StunRequest() : msg_(new StunMessage()) {
  msg_->SetTransactionID(rtc::CreateRandomString(kStunTransactionIdLength));
}

StunRequest::StunRequest(StunMessage* request) : msg_(request) {
  if (!msg_) msg_.reset(new StunMessage());
}

StunRequest::~StunRequest() {
  if (manager_) manager_->Remove(this);
}

void StunRequest::Construct() {
  // Type 0 marks an unfilled message; once Prepare has set a type, a second call adds nothing.
  if (msg_->type() == 0) {
    if (!origin_.empty())
      msg_->AddAttribute(std::make_unique<StunByteStringAttribute>(STUN_ATTR_ORIGIN, origin_));
    Prepare(msg_.get());
  }
}

// Meaningful only after a send, as tstamp_ starts at 0.
int StunRequest::Elapsed() const { return static_cast<int>(rtc::TimeMillis() - tstamp_); }

void StunRequest::OnMessage(rtc::Message* pmsg) {
  if (pmsg->message_id != MSG_STUN_SEND || !manager_) return;
  // Set by OnSent at the last send, so this turn comes one full delay later. OnTimeout must leave
  // the request alive, because it is deleted next.
  if (timeout_) {
    OnTimeout();
    delete this;
    return;
  }
  tstamp_ = rtc::TimeMillis();
  rtc::ByteBufferWriter buf;
  if (!msg_->Write(&buf)) {
    RTC_LOG(LS_ERROR) << "STUN request could not be written; dropped";
    OnTimeout();
    delete this;
    return;
  }
  // Kept in locals because the request may be gone when the signal returns; the check below then
  // only compares its address.
  StunRequestManager* manager = manager_;
  const std::string id = msg_->transaction_id();
  manager->SignalSendPacket(buf.Data(), buf.Length(), this);
  // A send handler may have cleared the manager, deleting this request.
  auto it = manager->requests_.find(id);
  if (it == manager->requests_.end() || it->second != this) return;
  // Counted before the delay is asked for, since resend_delay depends on count_.
  OnSent();
  manager_->thread_->PostDelayed(RTC_FROM_HERE, resend_delay(), this, MSG_STUN_SEND);
}

void StunRequest::OnSent() {
  count_ += 1;
  // True at the ninth send: the first one and eight retransmissions.
  if (count_ > STUN_MAX_RETRANSMISSIONS) timeout_ = true;
}

int StunRequest::resend_delay() {
  if (count_ == 0) return 0;
  // Doubles once for each send after the first: count_ 1 gives 250, 4 gives 2000, and 6 or more
  // gives 8000. Stopping at the cap also keeps a large count from overflowing.
  int delay = STUN_INITIAL_RTO;
  for (int i = 1; i < count_ && delay < STUN_MAX_RTO; ++i) delay *= 2;
  return std::min(delay, STUN_MAX_RTO);
}

}  // namespace cricket
