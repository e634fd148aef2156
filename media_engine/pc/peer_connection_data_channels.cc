/*
 * Wraps a DataChannelController and feeds it the SCTP transport of the connection. Channels the
 * controller announces travel through the relay to the callback given at construction. Start
 * brings the association up on the network thread and only then hands the transport to the
 * controller; Detach takes it back. The remembered transport pointer decides whether the
 * controller has to be told of a change.
 */
#include "pc/peer_connection_data_channels.h"

#include <utility>

#include "media/sctp/sctp_transport.h"
#include "pc/data_channel_controller.h"
#include "rtc_base/logging.h"
#include "rtc_base/thread.h"

namespace webrtc {

// Forwards the controller's signal to the callback.
struct PeerConnectionDataChannels::Relay : public sigslot::has_slots<> {
  explicit Relay(PeerConnectionDataChannels* owner) : owner(owner) {}
  void OnCreated(rtc::scoped_refptr<DataChannelInterface> channel) {
    // An empty callback is allowed; the announced channel is then dropped here.
    if (owner->on_remote_channel_) owner->on_remote_channel_(channel);
  }
  PeerConnectionDataChannels* owner;
};

PeerConnectionDataChannels::PeerConnectionDataChannels(
    rtc::Thread* signaling_thread, rtc::Thread* network_thread,
    std::function<void(rtc::scoped_refptr<DataChannelInterface>)> on_remote_channel)
    : signaling_thread_(signaling_thread),
      network_thread_(network_thread),
      on_remote_channel_(std::move(on_remote_channel)),
      relay_(std::make_unique<Relay>(this)) {
  controller_ = std::make_unique<DataChannelController>(signaling_thread_, network_thread_);
  controller_->SignalDataChannelCreated.connect(relay_.get(), &Relay::OnCreated);
}

PeerConnectionDataChannels::~PeerConnectionDataChannels() {
  Detach();
  // Members die in reverse order of declaration, which would take relay_ before controller_; the
  // explicit reset ends the controller while its relay still exists.
  controller_.reset();
}

rtc::scoped_refptr<DataChannelInterface> PeerConnectionDataChannels::Create(const std::string& label,
                                                                            const DataChannelInit* config) {
  return controller_->CreateDataChannel(label, config);
}

std::vector<rtc::scoped_refptr<DataChannelInterface>> PeerConnectionDataChannels::channels() const {
  std::vector<rtc::scoped_refptr<DataChannelInterface>> result;
  for (const auto& c : controller_->data_channels()) result.push_back(c);
  return result;
}

bool PeerConnectionDataChannels::empty() const { return controller_->data_channels().empty(); }

bool PeerConnectionDataChannels::Start(cricket::SctpTransportInternal* transport, int local_port, int remote_port,
                                       int max_message_size) {
  if (!transport) return false;
  // Invoke blocks until the network thread has run the lambda, so capturing the arguments by
  // reference is sound.
  const bool started = network_thread_->Invoke<bool>(RTC_FROM_HERE, [&] {
    return transport->Start(local_port, remote_port, max_message_size);
  });
  if (!started) return false;
  // A repeated Start on the same transport reaches the transport again but leaves the controller's
  // binding alone.
  if (transport != transport_) {
    transport_ = transport;
    controller_->SetSctpTransport(transport);
  }
  return true;
}

void PeerConnectionDataChannels::AllocateSids(rtc::SSLRole role) { controller_->AllocateSctpSids(role); }

void PeerConnectionDataChannels::Detach() {
  if (!transport_) return;
  transport_ = nullptr;
  controller_->SetSctpTransport(nullptr);
}

void PeerConnectionDataChannels::CloseAll() {
  // Clearing transport_ matters for reuse: otherwise a later Start with the same transport would
  // skip SetSctpTransport and leave the new controller without one.
  Detach();
  // A fresh controller: the old one closes its channels (their observers see closed) as it goes.
  controller_ = std::make_unique<DataChannelController>(signaling_thread_, network_thread_);
  controller_->SignalDataChannelCreated.connect(relay_.get(), &Relay::OnCreated);
}

}  // namespace webrtc
