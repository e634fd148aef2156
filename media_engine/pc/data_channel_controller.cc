/*
 * Ties data channels, which live on the signaling thread, to an SCTP transport used on the network
 * thread. Calls down to the transport block in Invoke; its signals come back as AsyncInvoke hops
 * to the Handle methods, carrying copies of their arguments. Channel list, stream set, ready flag
 * and id allocator belong to the signaling thread, transport_ to the network thread. A stream id
 * is taken when a channel gets it and given back on closing, after the stream's reset if one is
 * needed. Loops that call into channels walk a copy of channels_, since a callback may close a
 * channel and remove it.
 */
#include "pc/data_channel_controller.h"

#include <algorithm>
#include <utility>

#include "pc/sctp_utils.h"
#include "rtc_base/checks.h"
#include "rtc_base/location.h"
#include "rtc_base/logging.h"

namespace webrtc {

DataChannelController::DataChannelController(rtc::Thread* signaling_thread, rtc::Thread* network_thread)
    : signaling_thread_(signaling_thread), network_thread_(network_thread) {}

DataChannelController::~DataChannelController() {
  RTC_DCHECK(signaling_thread_->IsCurrent());
  // Blocks until the signals are disconnected, so the transport queues no further hops once Clear
  // has run.
  SetSctpTransport(nullptr);
  // Cancel hops queued before the transport was let go; none runs after this.
  invoker_.Clear();
  for (const auto& channel : std::vector<rtc::scoped_refptr<SctpDataChannel>>(channels_)) {
    // Disconnected before the detach, so that a channel closing now does not enter
    // OnChannelClosed, which would change channels_ and post to invoker_. The application may hold
    // references that outlive the controller, hence the detach.
    channel->SignalClosed.disconnect(this);
    channel->DetachFromProvider();
  }
  channels_.clear();
}

void DataChannelController::SetSctpTransport(cricket::SctpTransportInternal* transport) {
  RTC_DCHECK(signaling_thread_->IsCurrent());
  // Streams opened earlier, or asked for while there was no transport, are opened on the new one.
  // They are not cleared on detaching, so a later transport gets them too.
  std::set<int> streams = streams_;
  network_thread_->Invoke<void>(RTC_FROM_HERE, [&] {
    // The old transport is disconnected first, so setting the same one again does not connect its
    // signals twice.
    if (transport_)
      DisconnectTransportSignals(transport_);
    transport_ = transport;
    if (!transport_)
      return;
    ConnectTransportSignals(transport_);
    for (int sid : streams)
      transport_->OpenStream(sid);
    // A transport that became ready before the signals were connected will not have told us, so
    // the hop is posted here. The size is read on the network thread and travels with it.
    if (transport_->ReadyToSendData()) {
      const size_t max_size = static_cast<size_t>(transport_->max_message_size());
      invoker_.AsyncInvoke<void>(RTC_FROM_HERE, signaling_thread_, [this, max_size] { HandleReadyToSend(max_size); });
    }
  });
  if (!transport) {
    ready_to_send_ = false;
    for (const auto& channel : std::vector<rtc::scoped_refptr<SctpDataChannel>>(channels_))
      channel->OnTransportReady(false);
  }
}

// Each signal connected here needs its counterpart in DisconnectTransportSignals, or a replaced
// transport would go on calling this object.
void DataChannelController::ConnectTransportSignals(cricket::SctpTransportInternal* transport) {
  transport->SignalReadyToSendData.connect(this, &DataChannelController::OnTransportReadyToSend);
  transport->SignalDataReceived.connect(this, &DataChannelController::OnTransportDataReceived);
  transport->SignalClosingProcedureStartedRemotely.connect(this,
                                                           &DataChannelController::OnTransportClosingStartedRemotely);
  transport->SignalClosingProcedureComplete.connect(this, &DataChannelController::OnTransportClosingComplete);
  transport->SignalClosedAbruptly.connect(this, &DataChannelController::OnTransportClosedAbruptly);
}

void DataChannelController::DisconnectTransportSignals(cricket::SctpTransportInternal* transport) {
  transport->SignalReadyToSendData.disconnect(this);
  transport->SignalDataReceived.disconnect(this);
  transport->SignalClosingProcedureStartedRemotely.disconnect(this);
  transport->SignalClosingProcedureComplete.disconnect(this);
  transport->SignalClosedAbruptly.disconnect(this);
}

void DataChannelController::AllocateSctpSids(rtc::SSLRole role) {
  RTC_DCHECK(signaling_thread_->IsCurrent());
  // Remembered, so that channels created from now on get their id at once in CreateDataChannel.
  dtls_role_ = role;
  for (const auto& channel : std::vector<rtc::scoped_refptr<SctpDataChannel>>(channels_)) {
    if (channel->id() >= 0 || channel->state() == DataChannelInterface::kClosed)
      continue;
    int sid = -1;
    // Data channel rules give even ids to the DTLS client and odd ones to the server, so both
    // peers can open channels at the same time without choosing the same id. When none is left,
    // the channel is closed and the loop goes on to the others.
    if (!sid_allocator_.AllocateSid(role, &sid)) {
      RTC_LOG(LS_ERROR) << "No SCTP stream id left for data channel '" << channel->label() << "'";
      channel->OnTransportChannelClosed();
      continue;
    }
    channel->SetSctpSid(sid);
  }
}

rtc::scoped_refptr<DataChannelInterface> DataChannelController::CreateDataChannel(const std::string& label,
                                                                                  const DataChannelInit* config) {
  RTC_DCHECK(signaling_thread_->IsCurrent());
  // Checked as the caller gave it, before an unnegotiated id is dropped.
  if (config && !SctpDataChannel::IsValidConfig(*config))
    return nullptr;
  InternalDataChannelInit internal = config ? InternalDataChannelInit(*config) : InternalDataChannelInit();
  // Three cases: an id from the config is reserved, and a taken one fails the call; without an id
  // but with a known role one is allocated; without either the id stays negative until
  // AllocateSctpSids assigns it.
  if (internal.id >= 0) {
    if (!sid_allocator_.ReserveSid(internal.id)) {
      RTC_LOG(LS_ERROR) << "Data channel id " << internal.id << " is already in use";
      return nullptr;
    }
  } else if (dtls_role_) {
    int sid = -1;
    if (!sid_allocator_.AllocateSid(*dtls_role_, &sid)) {
      RTC_LOG(LS_ERROR) << "No SCTP stream id left for data channel '" << label << "'";
      return nullptr;
    }
    internal.id = sid;
  }
  rtc::scoped_refptr<SctpDataChannel> channel = SctpDataChannel::Create(this, label, internal, signaling_thread_);
  if (!channel) {
    // The id was taken above, so it is given back, or it would stay in use without a channel.
    if (internal.id >= 0)
      sid_allocator_.ReleaseSid(internal.id);
    return nullptr;
  }
  channel->SignalClosed.connect(this, &DataChannelController::OnChannelClosed);
  channels_.push_back(channel);
  // If the transport is not ready yet, HandleReadyToSend tells the channel later.
  if (ready_to_send_)
    channel->OnTransportReady(true);
  return channel;
}

bool DataChannelController::SendData(const cricket::SendDataParams& params, const rtc::CopyOnWriteBuffer& payload,
                                     cricket::SendDataResult* result) {
  // The captures by reference and the result pointer hold because Invoke returns only after the
  // lambda has run. The caller waits that long.
  return network_thread_->Invoke<bool>(RTC_FROM_HERE, [&] {
    if (!transport_) {
      *result = cricket::SDR_ERROR;
      return false;
    }
    return transport_->SendData(params, payload, result);
  });
}

void DataChannelController::AddSctpDataStream(int sid) {
  RTC_DCHECK(signaling_thread_->IsCurrent());
  // Recorded even without a transport, for SetSctpTransport to open later. A second call for the
  // same id opens nothing.
  if (!streams_.insert(sid).second)
    return;
  network_thread_->Invoke<void>(RTC_FROM_HERE, [&] {
    if (transport_)
      transport_->OpenStream(sid);
  });
}

void DataChannelController::RemoveSctpDataStream(int sid) {
  RTC_DCHECK(signaling_thread_->IsCurrent());
  // The id stays in streams_ while the reset runs; HandleClosingComplete removes it when the
  // transport reports the end. Until then it cannot be given to a new channel.
  network_thread_->Invoke<void>(RTC_FROM_HERE, [&] {
    if (transport_)
      transport_->ResetStream(sid);
  });
}

void DataChannelController::OnTransportReadyToSend() {
  const size_t max_size = static_cast<size_t>(transport_->max_message_size());
  invoker_.AsyncInvoke<void>(RTC_FROM_HERE, signaling_thread_, [this, max_size] { HandleReadyToSend(max_size); });
}

void DataChannelController::OnTransportDataReceived(const cricket::ReceiveDataParams& params,
                                                    const rtc::CopyOnWriteBuffer& payload) {
  // params and payload are captured by value, as the references need not outlive the signal call.
  invoker_.AsyncInvoke<void>(RTC_FROM_HERE, signaling_thread_, [this, params, payload] { HandleData(params, payload); });
}

void DataChannelController::OnTransportClosingStartedRemotely(int sid) {
  // The channel is looked up inside the hop, not before: channels_ belongs to the signaling
  // thread, and the channel may be gone by the time the hop runs.
  invoker_.AsyncInvoke<void>(RTC_FROM_HERE, signaling_thread_, [this, sid] {
    if (SctpDataChannel* channel = FindChannel(sid))
      channel->OnClosingProcedureStartedRemotely(sid);
  });
}

void DataChannelController::OnTransportClosingComplete(int sid) {
  invoker_.AsyncInvoke<void>(RTC_FROM_HERE, signaling_thread_, [this, sid] { HandleClosingComplete(sid); });
}

void DataChannelController::OnTransportClosedAbruptly() {
  invoker_.AsyncInvoke<void>(RTC_FROM_HERE, signaling_thread_, [this] { HandleTransportClosed(); });
}

void DataChannelController::HandleReadyToSend(size_t max_message_size) {
  // Both values are stored before the loop, so a channel that asks ReadyToSendData or
  // max_message_size during its callback gets the new ones.
  ready_to_send_ = true;
  max_message_size_ = max_message_size;
  for (const auto& channel : std::vector<rtc::scoped_refptr<SctpDataChannel>>(channels_))
    channel->OnTransportReady(true);
}

void DataChannelController::HandleData(const cricket::ReceiveDataParams& params,
                                       const rtc::CopyOnWriteBuffer& payload) {
  // An open message is handled before the lookup because its stream normally has no channel yet.
  // Other control messages go to the stream's channel like data.
  if (params.type == cricket::DMT_CONTROL && IsOpenMessage(payload)) {
    HandleOpenMessage(params, payload);
    return;
  }
  if (SctpDataChannel* channel = FindChannel(params.sid)) {
    channel->OnDataReceived(params, payload);
    return;
  }
  RTC_LOG(LS_WARNING) << "Data on SCTP stream " << params.sid << " without a channel dropped";
}

void DataChannelController::HandleOpenMessage(const cricket::ReceiveDataParams& params,
                                              const rtc::CopyOnWriteBuffer& payload) {
  std::string label;
  InternalDataChannelInit config;
  if (!ParseDataChannelOpenMessage(payload, &label, &config)) {
    RTC_LOG(LS_WARNING) << "Malformed open message on SCTP stream " << params.sid << " ignored";
    return;
  }
  // The id is the stream the message arrived on. As acker, the new channel answers the peer's open
  // message instead of sending its own.
  config.id = params.sid;
  config.negotiated = false;
  config.open_handshake_role = InternalDataChannelInit::kAcker;
  // Validity is tested first, so an invalid config reserves nothing. A second open message on a
  // stream in use fails at ReserveSid and leaves the existing channel alone.
  if (!SctpDataChannel::IsValidConfig(config) || !sid_allocator_.ReserveSid(params.sid)) {
    RTC_LOG(LS_WARNING) << "Open message on SCTP stream " << params.sid << " that is in use or invalid ignored";
    return;
  }
  rtc::scoped_refptr<SctpDataChannel> channel = SctpDataChannel::Create(this, label, config, signaling_thread_);
  if (!channel) {
    sid_allocator_.ReleaseSid(params.sid);
    return;
  }
  channel->SignalClosed.connect(this, &DataChannelController::OnChannelClosed);
  channels_.push_back(channel);
  // Before the announcement, so the application receives the channel with the transport's state
  // already applied.
  channel->OnTransportReady(ready_to_send_);
  SignalDataChannelCreated(rtc::scoped_refptr<DataChannelInterface>(channel.get()));
}

void DataChannelController::HandleClosingComplete(int sid) {
  // Erased before the channel is told. OnChannelClosed looks in streams_, and if it still found
  // the id it would ask for another reset instead of releasing it. Example without a channel: 3
  // closed after a failed send, so OnChannelClosed dropped it and started the reset; now 3 is
  // erased, no channel is found, and the id is released here.
  const bool had_stream = streams_.erase(sid) > 0;
  SctpDataChannel* channel = FindChannel(sid);
  if (channel) {
    channel->OnClosingProcedureComplete(sid);  // Closed: OnChannelClosed releases the id.
  } else if (had_stream) {
    sid_allocator_.ReleaseSid(sid);
  }
}

void DataChannelController::HandleTransportClosed() {
  ready_to_send_ = false;
  // Flag and set are cleared first, so that OnChannelClosed, run for the closing channels,
  // releases their ids directly and asks for no reset on a transport that is gone.
  streams_.clear();
  for (const auto& channel : std::vector<rtc::scoped_refptr<SctpDataChannel>>(channels_))
    channel->OnTransportChannelClosed();
}

void DataChannelController::OnChannelClosed(SctpDataChannel* channel) {
  // Negative if the channel closed before it was given an id; then there is nothing to release.
  const int sid = channel->id();
  if (sid >= 0) {
    if (streams_.count(sid) && ready_to_send_) {
      // Closed without the reset (a send failed): reset now; the id is free once that completes.
      RemoveSctpDataStream(sid);
    } else {
      streams_.erase(sid);
      sid_allocator_.ReleaseSid(sid);
    }
  }
  channel->SignalClosed.disconnect(this);
  // Dropped once the current call chain is done with it: the channel may be inside its own method.
  rtc::scoped_refptr<SctpDataChannel> keep(channel);
  channels_.erase(std::remove_if(channels_.begin(), channels_.end(),
                                 [channel](const rtc::scoped_refptr<SctpDataChannel>& c) { return c.get() == channel; }),
                  channels_.end());
  // The empty task only holds the reference: if it is the last one, the channel is destroyed when
  // the task is, after the present calls have returned.
  invoker_.AsyncInvoke<void>(RTC_FROM_HERE, signaling_thread_, [keep] {});
}

// The pointer is borrowed from channels_; a caller that keeps the channel beyond its removal needs
// a reference of its own.
SctpDataChannel* DataChannelController::FindChannel(int sid) const {
  for (const auto& channel : channels_) {
    if (channel->id() == sid)
      return channel.get();
  }
  return nullptr;
}

}  // namespace webrtc
