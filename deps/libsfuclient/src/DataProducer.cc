/*
 * Sends on one data channel and reports its opening, closing and buffered amount to the
 * application's listener. The constructor registers as the channel's observer and at once reports
 * a state that was already reached. Close tells the transport, TransportClosed tells the
 * application, and a shared closed flag lets only the first of them act.
 */
#include "DataProducer.h"

#include "Logger.h"

namespace sfuclient {

DataProducer::DataProducer(PrivateListener* privateListener, Listener* listener, const std::string& id,
                           webrtc::DataChannelInterface* dataChannel,
                           const nlohmann::json& sctpStreamParameters, const nlohmann::json& appData)
    : privateListener(privateListener),
      listener(listener),
      id(id),
      dataChannel(dataChannel),
      sctpStreamParameters(sctpStreamParameters),
      appData(appData) {
  this->dataChannel->RegisterObserver(this);
  OnStateChange();  // a state the channel reached before we registered
}

DataProducer::~DataProducer() {
  if (privateListener) privateListener->OnDestroyed(this);
  // The channel may outlive us and report states later; it must not reach freed memory.
  dataChannel->UnregisterObserver();
}

std::string DataProducer::GetLocalId() const { return std::to_string(dataChannel->id()); }

webrtc::DataChannelInterface::DataState DataProducer::GetReadyState() const { return dataChannel->state(); }

std::string DataProducer::GetLabel() const { return dataChannel->label(); }

std::string DataProducer::GetProtocol() const { return dataChannel->protocol(); }

uint64_t DataProducer::GetBufferedAmount() const { return dataChannel->buffered_amount(); }

// Goes by the channel's answer alone: closed is not consulted, and false means the channel did not
// take the message.
bool DataProducer::Send(const webrtc::DataBuffer& buffer) { return dataChannel->Send(buffer); }

void DataProducer::Close() {
  if (closed) return;
  closed = true;
  // The observer stays registered, so the application still gets OnClose once the channel reaches
  // kClosed.
  dataChannel->Close();
  if (privateListener) privateListener->OnClose(this);
}

void DataProducer::DetachTransport() {
  // Stops later Close and TransportClosed calls from acting, without closing the channel or
  // telling the listener.
  closed = true;
  privateListener = nullptr;
}

void DataProducer::TransportClosed() {
  if (closed) return;
  closed = true;
  dataChannel->Close();
  listener->OnTransportClose(this);
}

void DataProducer::OnStateChange() {
  const webrtc::DataChannelInterface::DataState state = dataChannel->state();
  if (!reported.Advance(state)) return;
  switch (state) {
    case webrtc::DataChannelInterface::kOpen:
      listener->OnOpen(this);
      break;
    case webrtc::DataChannelInterface::kClosed:
      listener->OnClose(this);
      break;
    // Connecting and closing advance the latch but have no producer callback.
    default:
      break;
  }
}

void DataProducer::OnMessage(const webrtc::DataBuffer& /*buffer*/) {
  SFU_LOG_ERROR("DataProducer", "OnMessage", "message received on DataProducer [dataProducer.id:%s]", id.c_str());
}

void DataProducer::OnBufferedAmountChange(uint64_t sentDataSize) {
  listener->OnBufferedAmountChange(this, sentDataSize);
}

}  // namespace sfuclient
