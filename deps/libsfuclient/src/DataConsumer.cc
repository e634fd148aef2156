/*
 * Turns the states and messages of one data channel into calls on the application's listener, and
 * lets the application or the transport end it. The constructor registers as the channel's
 * observer, and each state passes through a latch before it is reported. Once the closed flag is
 * set, Close and TransportClosed do nothing.
 */
#include "DataConsumer.h"

namespace sfuclient {

DataConsumer::DataConsumer(Listener* listener, PrivateListener* privateListener, const std::string& id,
                           const std::string& dataProducerId, webrtc::DataChannelInterface* dataChannel,
                           const nlohmann::json& sctpStreamParameters, const nlohmann::json& appData)
    : listener(listener),
      privateListener(privateListener),
      id(id),
      dataProducerId(dataProducerId),
      dataChannel(dataChannel),
      sctpStreamParameters(sctpStreamParameters),
      appData(appData) {
  this->dataChannel->RegisterObserver(this);
  OnStateChange();  // a state the channel reached before we registered
}

DataConsumer::~DataConsumer() {
  if (privateListener) privateListener->OnDestroyed(this);
  // The channel may outlive us and report states later; it must not reach freed memory.
  dataChannel->UnregisterObserver();
}

std::string DataConsumer::GetLocalId() const { return std::to_string(dataChannel->id()); }

webrtc::DataChannelInterface::DataState DataConsumer::GetReadyState() const { return dataChannel->state(); }

std::string DataConsumer::GetLabel() const { return dataChannel->label(); }

std::string DataConsumer::GetProtocol() const { return dataChannel->protocol(); }

void DataConsumer::Close() {
  if (closed) return;
  closed = true;
  // Unregistering comes before closing, so an application that calls Close gets no OnClosing or
  // OnClose for it.
  dataChannel->UnregisterObserver();
  dataChannel->Close();
  if (privateListener) privateListener->OnClose(this);
}

void DataConsumer::DetachTransport() {
  // With closed set, a later Close returns at once, and the null pointer keeps the destructor from
  // calling OnDestroyed. The channel is left as it is.
  closed = true;
  privateListener = nullptr;
}

void DataConsumer::TransportClosed() {
  if (closed) return;
  closed = true;
  // The observer stays registered here, so the channel's closing and closed states still reach the
  // listener.
  dataChannel->Close();
  listener->OnTransportClose(this);
}

void DataConsumer::OnStateChange() {
  const webrtc::DataChannelInterface::DataState state = dataChannel->state();
  if (!reported.Advance(state)) return;
  switch (state) {
    case webrtc::DataChannelInterface::kConnecting:
      listener->OnConnecting(this);
      break;
    case webrtc::DataChannelInterface::kOpen:
      listener->OnOpen(this);
      break;
    case webrtc::DataChannelInterface::kClosing:
      listener->OnClosing(this);
      break;
    case webrtc::DataChannelInterface::kClosed:
      listener->OnClose(this);
      break;
  }
}

void DataConsumer::OnMessage(const webrtc::DataBuffer& buffer) { listener->OnMessage(this, buffer); }

void DataConsumer::OnBufferedAmountChange(uint64_t /*sentDataSize*/) {}

}  // namespace sfuclient
