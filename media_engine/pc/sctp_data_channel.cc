/*
 * Implements a data channel as a state machine that lives on the signaling thread, plus the
 * allocator for stream ids. Public calls hop to that thread, while controller callbacks must
 * already be on it. UpdateState moves the channel forward once transport, stream id and handshake
 * allow, and SetState tells the observer and the owner. Messages go straight to the provider
 * unless it is blocked, in which case they queue until OnTransportReady drains them. Received
 * messages likewise queue until there is an observer and the channel is open or closing.
 */
#include "pc/sctp_data_channel.h"

#include <utility>

#include "pc/sctp_utils.h"
#include "rtc_base/checks.h"
#include "rtc_base/logging.h"
#include "rtc_base/ref_counted_object.h"

namespace webrtc {

// Never yields kAcker, so for a channel the peer opened, the role and the id have to be set after
// construction.
InternalDataChannelInit::InternalDataChannelInit(const DataChannelInit& base)
    : DataChannelInit(base), open_handshake_role(base.negotiated ? kNone : kOpener) {
  // Without negotiation the engine picks the stream (by DTLS role), whatever the caller put in `id`.
  if (!negotiated)
    id = -1;
}

bool SctpSidAllocator::AllocateSid(rtc::SSLRole role, int* sid) {
  // Steps by two to keep the parity: a client with 0 and 2 in use gets 4, a server with nothing in
  // use gets 1. On failure *sid is left untouched.
  for (int candidate = role == rtc::SSL_CLIENT ? 0 : 1; candidate <= cricket::kMaxSctpSid; candidate += 2) {
    if (!used_sids_.count(candidate)) {
      used_sids_.insert(candidate);
      *sid = candidate;
      return true;
    }
  }
  return false;
}

// Parity is not checked, since a channel opened by the peer carries an id of the other role's
// parity.
bool SctpSidAllocator::ReserveSid(int sid) {
  if (!IsSidAvailable(sid))
    return false;
  used_sids_.insert(sid);
  return true;
}

void SctpSidAllocator::ReleaseSid(int sid) { used_sids_.erase(sid); }

bool SctpSidAllocator::IsSidAvailable(int sid) const {
  return sid >= cricket::kMinSctpSid && sid <= cricket::kMaxSctpSid && !used_sids_.count(sid);
}

bool SctpDataChannel::IsValidConfig(const DataChannelInit& config) {
  if (config.maxRetransmits && config.maxRetransmitTime) {
    RTC_LOG(LS_ERROR) << "maxRetransmits and maxRetransmitTime cannot both be set";
    return false;
  }
  if ((config.maxRetransmits && *config.maxRetransmits < 0) ||
      (config.maxRetransmitTime && *config.maxRetransmitTime < 0)) {
    RTC_LOG(LS_ERROR) << "Negative data channel retransmission limit";
    return false;
  }
  // An id of -1 means not assigned yet. It is refused for negotiated channels, whose id both ends
  // must agree on beforehand.
  if (config.id < -1 || config.id > cricket::kMaxSctpSid || (config.negotiated && config.id < 0)) {
    RTC_LOG(LS_ERROR) << "Data channel id " << config.id << " is invalid"
                      << (config.negotiated ? " for a negotiated channel" : "");
    return false;
  }
  // The open message carries this length in 16 bits, so 65535 bytes pass and 65536 do not. Create
  // applies the same limit to the label, which is not part of the config.
  if (config.protocol.size() > 0xffff) {
    RTC_LOG(LS_ERROR) << "Data channel protocol longer than 65535 bytes";
    return false;
  }
  return true;
}

rtc::scoped_refptr<SctpDataChannel> SctpDataChannel::Create(SctpDataChannelProviderInterface* provider,
                                                            const std::string& label,
                                                            const InternalDataChannelInit& config,
                                                            rtc::Thread* signaling_thread) {
  if (!IsValidConfig(config) || label.size() > 0xffff)
    return nullptr;
  rtc::scoped_refptr<SctpDataChannel> channel(
      new rtc::RefCountedObject<SctpDataChannel>(provider, label, config, signaling_thread));
  return channel;
}

SctpDataChannel::SctpDataChannel(SctpDataChannelProviderInterface* provider, const std::string& label,
                                 const InternalDataChannelInit& config, rtc::Thread* signaling_thread)
    : signaling_thread_(signaling_thread), provider_(provider), label_(label), config_(config) {
  // A negotiated channel starts out ready, so it opens without sending any control message once it
  // has a writable transport and an id.
  switch (config_.open_handshake_role) {
    case InternalDataChannelInit::kOpener:
      handshake_state_ = kHandshakeShouldSendOpen;
      break;
    case InternalDataChannelInit::kAcker:
      handshake_state_ = kHandshakeShouldSendAck;
      break;
    case InternalDataChannelInit::kNone:
      handshake_state_ = kHandshakeReady;
      break;
  }
}

SctpDataChannel::~SctpDataChannel() = default;

void SctpDataChannel::RegisterObserver(DataChannelObserver* observer) {
  OnSignalingThread([&] {
    observer_ = observer;
    // Messages that came in before there was an observer are handed over within this call, oldest
    // first, if the channel is open or closing.
    DeliverQueuedReceivedData();
  });
}

void SctpDataChannel::UnregisterObserver() {
  // Runs synchronously on the thread that makes the callbacks, so none begins after this returns
  // to a caller on another thread.
  OnSignalingThread([&] { observer_ = nullptr; });
}

int SctpDataChannel::id() const {
  // Read on the signaling thread because SetSctpSid can change the id after creation.
  return OnSignalingThread([&] { return config_.id; });
}

DataChannelInterface::DataState SctpDataChannel::state() const {
  return OnSignalingThread([&] { return state_; });
}

uint32_t SctpDataChannel::messages_sent() const {
  return OnSignalingThread([&] { return messages_sent_; });
}

uint64_t SctpDataChannel::bytes_sent() const {
  return OnSignalingThread([&] { return bytes_sent_; });
}

uint32_t SctpDataChannel::messages_received() const {
  return OnSignalingThread([&] { return messages_received_; });
}

uint64_t SctpDataChannel::bytes_received() const {
  return OnSignalingThread([&] { return bytes_received_; });
}

uint64_t SctpDataChannel::buffered_amount() const {
  // Counts only what is held here, not what the provider has already accepted.
  return OnSignalingThread([&] { return queued_send_bytes_; });
}

void SctpDataChannel::Close() {
  OnSignalingThread([&] {
    if (state_ == kClosing || state_ == kClosed)
      return;
    SetState(kClosing);
    // With nothing queued this starts the stream reset at once. Otherwise the channel stays
    // closing until the queue has drained.
    UpdateState();
  });
}

// True means sent or queued, not delivered. A message that is too large or does not fit the buffer
// is refused, but the channel stays open.
bool SctpDataChannel::Send(const DataBuffer& buffer) {
  return OnSignalingThread([&] {
    if (state_ != kOpen || !provider_)
      return false;
    if (buffer.size() > provider_->max_message_size()) {
      RTC_LOG(LS_WARNING) << "Data channel " << config_.id << ": message of " << buffer.size()
                          << " bytes exceeds the largest the transport takes (" << provider_->max_message_size()
                          << ")";
      return false;
    }
    // Tried directly only when nothing waits, since otherwise this message would overtake the
    // queued ones.
    if (queued_send_data_.empty()) {
      bool blocked = false;
      if (SendDataMessage(buffer, &blocked))
        return true;
      if (!blocked) {
        // The transport refused a message it should take: the channel cannot go on.
        RTC_LOG(LS_ERROR) << "Data channel " << config_.id << ": sending failed; closing";
        CloseAbruptly();
        return false;
      }
    }
    // The limit is inclusive: with 16777000 bytes queued, a message of 216 bytes still fits and
    // one of 217 does not.
    if (queued_send_bytes_ + buffer.size() > kMaxQueuedSendDataBytes) {
      RTC_LOG(LS_WARNING) << "Data channel " << config_.id << ": send buffer full";
      return false;
    }
    queued_send_data_.push_back(buffer);
    queued_send_bytes_ += buffer.size();
    return true;
  });
}

void SctpDataChannel::SetSctpSid(int sid) {
  RTC_DCHECK(signaling_thread_->IsCurrent());
  RTC_DCHECK_LT(config_.id, 0);
  config_.id = sid;
  // The stream is added before UpdateState, which may send the open message on it right away.
  if (provider_ && !stream_added_) {
    provider_->AddSctpDataStream(sid);
    stream_added_ = true;
  }
  UpdateState();
}

void SctpDataChannel::OnTransportReady(bool writable) {
  RTC_DCHECK(signaling_thread_->IsCurrent());
  // Losing writability is only recorded. An open channel stays open, and Send goes on queueing
  // when the provider blocks.
  writable_ = writable;
  if (!writable)
    return;
  // A channel created with its id never passes through SetSctpSid, so its stream is added here.
  if (config_.id >= 0 && provider_ && !stream_added_) {
    provider_->AddSctpDataStream(config_.id);
    stream_added_ = true;
  }
  // Called on both sides of the drain: first so a connecting channel can send its open or ack,
  // then so a closing channel whose queue has just emptied can start its reset.
  UpdateState();
  SendQueuedDataMessages();
  UpdateState();
}

void SctpDataChannel::OnDataReceived(const cricket::ReceiveDataParams& params,
                                     const rtc::CopyOnWriteBuffer& payload) {
  RTC_DCHECK(signaling_thread_->IsCurrent());
  if (params.sid != config_.id || state_ == kClosed)
    return;
  if (params.type == cricket::DMT_CONTROL) {
    if (handshake_state_ != kHandshakeWaitingForAck) {
      RTC_LOG(LS_WARNING) << "Data channel " << config_.id << ": unexpected control message dropped";
      return;
    }
    // A control message that does not parse as an ack leaves the handshake waiting.
    if (ParseDataChannelOpenAckMessage(payload))
      handshake_state_ = kHandshakeReady;
    return;
  }
  // Any message from the peer means it has seen our open.
  if (handshake_state_ == kHandshakeWaitingForAck)
    handshake_state_ = kHandshakeReady;
  ++messages_received_;
  bytes_received_ += payload.size();
  DataBuffer buffer(payload, params.type == cricket::DMT_BINARY);
  // The queue must be empty, or this message would reach the observer ahead of older ones.
  if ((state_ == kOpen || state_ == kClosing) && observer_ && queued_received_data_.empty()) {
    observer_->OnMessage(buffer);
    return;
  }
  if (queued_received_bytes_ + payload.size() > kMaxQueuedReceivedDataBytes) {
    // Nobody reads this channel; keeping more would grow without bound, dropping would lose data silently.
    RTC_LOG(LS_ERROR) << "Data channel " << config_.id << ": receive buffer full; closing";
    CloseAbruptly();
    return;
  }
  queued_received_data_.push_back(std::move(buffer));
  queued_received_bytes_ += payload.size();
  DeliverQueuedReceivedData();
}

void SctpDataChannel::OnClosingProcedureStartedRemotely(int sid) {
  RTC_DCHECK(signaling_thread_->IsCurrent());
  if (sid != config_.id || state_ == kClosed)
    return;
  // The transport resets our direction itself; what we still hold for the stream can no longer go.
  started_closing_procedure_ = true;
  queued_send_data_.clear();
  // With the queue empty and the closing flag set, UpdateState will not ask the provider to remove
  // the stream.
  queued_send_bytes_ = 0;
  if (state_ != kClosing)
    SetState(kClosing);
}

void SctpDataChannel::OnClosingProcedureComplete(int sid) {
  RTC_DCHECK(signaling_thread_->IsCurrent());
  if (sid != config_.id || state_ == kClosed)
    return;
  if (state_ != kClosing)
    SetState(kClosing);
  stream_added_ = false;
  SetState(kClosed);
}

void SctpDataChannel::OnTransportChannelClosed() {
  RTC_DCHECK(signaling_thread_->IsCurrent());
  CloseAbruptly();
}

void SctpDataChannel::DetachFromProvider() {
  RTC_DCHECK(signaling_thread_->IsCurrent());
  // Closes while the provider is still set, and only then forgets it. Later sends fail on the null
  // check or the closed state.
  CloseAbruptly();
  provider_ = nullptr;
}

// Closes without draining the queue or resetting the stream. It still passes through closing, so
// the observer sees the same sequence as in an orderly close.
void SctpDataChannel::CloseAbruptly() {
  if (state_ == kClosed)
    return;
  queued_send_data_.clear();
  queued_send_bytes_ = 0;
  writable_ = false;
  if (state_ != kClosing)
    SetState(kClosing);
  SetState(kClosed);
}

void SctpDataChannel::SetState(DataState state) {
  if (state_ == state)
    return;
  // Stored before the callback, so an observer that asks for the state in OnStateChange gets the
  // new one.
  state_ = state;
  if (observer_)
    observer_->OnStateChange();
  if (state_ == kOpen)
    DeliverQueuedReceivedData();
  if (state_ == kClosed) {
    // Stop reading and writing; received data nobody took goes.
    queued_received_data_.clear();
    queued_received_bytes_ = 0;
    // Fired last, when the queues no longer hold anything, because the owner may drop the channel
    // in response.
    SignalClosed(this);
  }
}

// Can be called at any time: it does nothing while the conditions for the next step are unmet.
void SctpDataChannel::UpdateState() {
  switch (state_) {
    case kConnecting:
      if (!writable_ || config_.id < 0 || !provider_)
        return;
      if (handshake_state_ == kHandshakeShouldSendOpen || handshake_state_ == kHandshakeShouldSendAck) {
        if (!SendOpenOrAck())
          return;  // Tried again when the transport is ready.
      }
      // Waiting for the ack is enough to open, so the opener can send without losing a round trip.
      if (handshake_state_ == kHandshakeReady || handshake_state_ == kHandshakeWaitingForAck)
        SetState(kOpen);
      break;
    case kOpen:
      break;
    case kClosing:
      if (!queued_send_data_.empty())
        return;  // Drained first; UpdateState runs again once it is.
      if (config_.id < 0 || !provider_) {
        SetState(kClosed);  // Never had a stream.
        return;
      }
      // The flag keeps repeated calls from removing the stream twice. After the removal the
      // channel stays closing until OnClosingProcedureComplete.
      if (!started_closing_procedure_) {
        started_closing_procedure_ = true;
        if (!stream_added_) {
          // The stream was never set up on the transport: nothing to reset.
          SetState(kClosed);
          return;
        }
        provider_->RemoveSctpDataStream(config_.id);
      }
      break;
    case kClosed:
      break;
  }
}

void SctpDataChannel::DeliverQueuedReceivedData() {
  if (!observer_ || (state_ != kOpen && state_ != kClosing))
    return;
  // The observer is checked again each round because it may unregister itself from within
  // OnMessage.
  while (!queued_received_data_.empty() && observer_) {
    // Taken out of the queue, with the byte count adjusted, before the callback, so a call back
    // into the channel finds consistent state.
    DataBuffer buffer = std::move(queued_received_data_.front());
    queued_received_data_.pop_front();
    queued_received_bytes_ -= buffer.size();
    observer_->OnMessage(buffer);
  }
}

void SctpDataChannel::SendQueuedDataMessages() {
  while (!queued_send_data_.empty() && provider_) {
    bool blocked = false;
    // The message stays at the front until the provider accepts it, so a block loses nothing and
    // the next OnTransportReady resumes with it.
    if (!SendDataMessage(queued_send_data_.front(), &blocked)) {
      if (blocked)
        return;
      RTC_LOG(LS_ERROR) << "Data channel " << config_.id << ": sending buffered data failed; closing";
      CloseAbruptly();
      return;
    }
    // Saved first, because pop_front destroys the buffer it is read from.
    const size_t size = queued_send_data_.front().size();
    queued_send_data_.pop_front();
    queued_send_bytes_ -= size;
    if (observer_)
      observer_->OnBufferedAmountChange(size);
  }
}

bool SctpDataChannel::SendDataMessage(const DataBuffer& buffer, bool* blocked) {
  *blocked = false;
  if (!provider_)
    return false;
  cricket::SendDataParams params;
  params.sid = config_.id;
  params.type = buffer.binary ? cricket::DMT_BINARY : cricket::DMT_TEXT;
  // Until the peer acknowledges the open, messages must not overtake it.
  params.ordered = config_.ordered || handshake_state_ == kHandshakeWaitingForAck;
  // At most one of the two limits is set, as IsValidConfig rejects both together. With neither,
  // the provider's defaults stay in place.
  if (config_.maxRetransmits)
    params.max_rtx_count = *config_.maxRetransmits;
  if (config_.maxRetransmitTime)
    params.max_rtx_ms = *config_.maxRetransmitTime;
  // Starts as an error, so a provider that fails without giving a reason counts as refusing, not
  // as blocked.
  cricket::SendDataResult result = cricket::SDR_ERROR;
  if (provider_->SendData(params, buffer.data, &result)) {
    // Counted on acceptance, so a queued message adds to the totals only when it drains. Control
    // messages do not come through here.
    ++messages_sent_;
    bytes_sent_ += buffer.size();
    return true;
  }
  *blocked = result == cricket::SDR_BLOCK;
  return false;
}

bool SctpDataChannel::SendOpenOrAck() {
  const bool is_open = handshake_state_ == kHandshakeShouldSendOpen;
  rtc::CopyOnWriteBuffer payload;
  if (is_open) {
    if (!WriteDataChannelOpenMessage(label_, config_, &payload)) {
      CloseAbruptly();
      return false;
    }
  } else {
    WriteDataChannelOpenAckMessage(&payload);
  }
  cricket::SendDataParams params;
  params.sid = config_.id;
  params.type = cricket::DMT_CONTROL;
  // Ordered whatever the channel's own setting, so that ordered data sent afterwards cannot arrive
  // before it.
  params.ordered = true;
  cricket::SendDataResult result = cricket::SDR_ERROR;
  if (provider_->SendData(params, payload, &result)) {
    // The opener now waits for the peer, whereas the acker has nothing left to do.
    handshake_state_ = is_open ? kHandshakeWaitingForAck : kHandshakeReady;
    return true;
  }
  // When merely blocked, the handshake state is unchanged, so the next UpdateState sends the same
  // message again.
  if (result != cricket::SDR_BLOCK) {
    RTC_LOG(LS_ERROR) << "Data channel " << config_.id << ": could not send the " << (is_open ? "open" : "ack")
                      << " message; closing";
    CloseAbruptly();
  }
  return false;
}

}  // namespace webrtc
