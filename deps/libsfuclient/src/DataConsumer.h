// One data channel the client receives on through a receive transport.
#ifndef SFUCLIENT_DATA_CONSUMER_H_
#define SFUCLIENT_DATA_CONSUMER_H_

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "api/data_channel_interface.h"
#include "api/scoped_refptr.h"
#include "ChannelStateLatch.h"

namespace sfuclient {

class DataConsumer : public webrtc::DataChannelObserver {
 public:
  class Listener {
   public:
    virtual void OnConnecting(DataConsumer* dataConsumer) = 0;
    virtual void OnOpen(DataConsumer* dataConsumer) = 0;
    virtual void OnClosing(DataConsumer* dataConsumer) = 0;
    virtual void OnClose(DataConsumer* dataConsumer) = 0;
    virtual void OnMessage(DataConsumer* dataConsumer, const webrtc::DataBuffer& buffer) = 0;
    virtual void OnTransportClose(DataConsumer* dataConsumer) = 0;

   protected:
    virtual ~Listener() = default;
  };

  class PrivateListener {
   public:
    virtual void OnClose(DataConsumer* dataConsumer) = 0;
    // The object is going away without a Close (the owner dropped it): forget it.
    virtual void OnDestroyed(DataConsumer* dataConsumer) { (void)dataConsumer; }

   protected:
    virtual ~PrivateListener() = default;
  };

  DataConsumer(Listener* listener, PrivateListener* privateListener, const std::string& id,
               const std::string& dataProducerId, webrtc::DataChannelInterface* dataChannel,
               const nlohmann::json& sctpStreamParameters, const nlohmann::json& appData);
  // Unregisters from the channel, which keeps only a plain pointer to its observer.
  ~DataConsumer() override;

  DataConsumer(const DataConsumer&) = delete;
  DataConsumer& operator=(const DataConsumer&) = delete;

  const std::string& GetId() const { return id; }
  std::string GetLocalId() const;
  const std::string& GetDataProducerId() const { return dataProducerId; }
  const nlohmann::json& GetSctpStreamParameters() const { return sctpStreamParameters; }
  webrtc::DataChannelInterface::DataState GetReadyState() const;
  std::string GetLabel() const;
  std::string GetProtocol() const;
  const nlohmann::json& GetAppData() const { return appData; }
  bool IsClosed() const { return closed; }

  void Close();
  void TransportClosed();
  // The transport is going away: never call into it again.
  void DetachTransport();

  // webrtc::DataChannelObserver, called on the signaling thread.
  void OnStateChange() override;
  void OnMessage(const webrtc::DataBuffer& buffer) override;
  void OnBufferedAmountChange(uint64_t sentDataSize) override;

 private:
  Listener* listener;
  PrivateListener* privateListener;
  std::string id;
  std::string dataProducerId;
  rtc::scoped_refptr<webrtc::DataChannelInterface> dataChannel;
  bool closed{false};
  ChannelStateLatch reported;
  nlohmann::json sctpStreamParameters;
  nlohmann::json appData;
};

}  // namespace sfuclient

#endif  // SFUCLIENT_DATA_CONSUMER_H_
