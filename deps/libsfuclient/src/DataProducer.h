// One data channel the client sends on through a send transport.
#ifndef SFUCLIENT_DATA_PRODUCER_H_
#define SFUCLIENT_DATA_PRODUCER_H_

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "api/data_channel_interface.h"
#include "api/scoped_refptr.h"
#include "ChannelStateLatch.h"

namespace sfuclient {

class DataProducer : public webrtc::DataChannelObserver {
 public:
  class PrivateListener {
   public:
    virtual void OnClose(DataProducer* dataProducer) = 0;
    // The object is going away without a Close (the owner dropped it): forget it.
    virtual void OnDestroyed(DataProducer* dataProducer) { (void)dataProducer; }

   protected:
    virtual ~PrivateListener() = default;
  };

  class Listener {
   public:
    virtual void OnOpen(DataProducer* dataProducer) = 0;
    virtual void OnClose(DataProducer* dataProducer) = 0;
    virtual void OnBufferedAmountChange(DataProducer* dataProducer, uint64_t sentDataSize) = 0;
    virtual void OnTransportClose(DataProducer* dataProducer) = 0;

   protected:
    virtual ~Listener() = default;
  };

  DataProducer(PrivateListener* privateListener, Listener* listener, const std::string& id,
               webrtc::DataChannelInterface* dataChannel, const nlohmann::json& sctpStreamParameters,
               const nlohmann::json& appData);
  // Unregisters from the channel, which keeps only a plain pointer to its observer.
  ~DataProducer() override;

  DataProducer(const DataProducer&) = delete;
  DataProducer& operator=(const DataProducer&) = delete;

  const std::string& GetId() const { return id; }
  std::string GetLocalId() const;
  const nlohmann::json& GetSctpStreamParameters() const { return sctpStreamParameters; }
  webrtc::DataChannelInterface::DataState GetReadyState() const;
  std::string GetLabel() const;
  std::string GetProtocol() const;
  uint64_t GetBufferedAmount() const;
  const nlohmann::json& GetAppData() const { return appData; }
  bool IsClosed() const { return closed; }

  bool Send(const webrtc::DataBuffer& buffer);
  void Close();
  void TransportClosed();
  // The transport is going away: never call into it again.
  void DetachTransport();

  // webrtc::DataChannelObserver, called on the signaling thread.
  void OnStateChange() override;
  void OnMessage(const webrtc::DataBuffer& buffer) override;
  void OnBufferedAmountChange(uint64_t sentDataSize) override;

 private:
  PrivateListener* privateListener;
  Listener* listener;
  std::string id;
  rtc::scoped_refptr<webrtc::DataChannelInterface> dataChannel;
  bool closed{false};
  ChannelStateLatch reported;
  nlohmann::json sctpStreamParameters;
  nlohmann::json appData;
};

}  // namespace sfuclient

#endif  // SFUCLIENT_DATA_PRODUCER_H_
