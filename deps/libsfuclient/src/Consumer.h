// One remote audio or video track that a receive or stream transport receives from the media server.
#ifndef SFUCLIENT_CONSUMER_H_
#define SFUCLIENT_CONSUMER_H_

#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "api/media_stream_interface.h"
#include "api/media_types.h"
#include "api/rtp_media_feedback.h"
#include "api/rtp_receiver_interface.h"
#include "api/scoped_refptr.h"
#include "rtc_base/ref_counted_object.h"

namespace sfuclient {

class Consumer {
 public:
  class Listener {
   public:
    virtual void OnTransportClose(Consumer* consumer) = 0;
    virtual void OnFirstPacketReceived(Consumer* consumer) = 0;
    virtual void OnFirstFrameDecoded(Consumer* consumer) = 0;
    virtual void OnSEIMessageReceived(Consumer* consumer, const std::string& message) = 0;
  };

  class PrivateListener {
   public:
    virtual void OnClose(Consumer* consumer) = 0;
    virtual nlohmann::json OnGetStats(const Consumer* consumer) = 0;
    // The consumer is being destroyed; forget it (nothing is renegotiated).
    virtual void OnDestroyed(Consumer* consumer) { (void)consumer; }

   protected:
    virtual ~PrivateListener() = default;
  };

  // Installed on the receiver as its decode observer and its observer, which the receiver may keep after
  // the consumer is gone: the consumer removes it and cuts the back pointer under the lock in its
  // destructor, so late notifications go nowhere.
  class PrivateObserver : public rtc::RefCountedObject<webrtc::DecoderStatsFeedback>,
                          public webrtc::RtpReceiverObserverInterface {
   public:
    explicit PrivateObserver(Consumer* consumer) : consumer(consumer) {}
    void OnFirstFrameDecoded(cricket::MediaType mediaType) override;
    void OnSeiMsgReceived(std::string message) override;
    void OnFirstPacketReceived(cricket::MediaType mediaType) override;
    void Detach();

   private:
    std::recursive_mutex lock;
    Consumer* consumer;
  };

  Consumer(PrivateListener* privateListener, Listener* listener, const std::string& id,
           const std::string& streamId, const std::string& localId, const std::string& producerId,
           webrtc::RtpReceiverInterface* rtpReceiver, webrtc::MediaStreamTrackInterface* track,
           const nlohmann::json& rtpParameters, const nlohmann::json& appData);
  ~Consumer();

  Consumer(const Consumer&) = delete;
  Consumer& operator=(const Consumer&) = delete;

  const std::string& GetId() const { return id; }
  const std::string& GetLocalId() const { return localId; }
  const std::string& GetProducerId() const { return producerId; }
  bool IsClosed() const { return closed; }
  std::string GetKind() const;
  webrtc::RtpReceiverInterface* GetRtpReceiver() const { return rtpReceiver.get(); }
  webrtc::MediaStreamTrackInterface* GetTrack() const { return track; }
  const nlohmann::json& GetRtpParameters() const { return rtpParameters; }
  bool IsPaused() const;
  const nlohmann::json& GetAppData() const { return appData; }

  void Close();
  void TransportClosed();
  // The transport is being destroyed: the consumer closes (telling no one) and never calls it again.
  void DetachTransport();
  nlohmann::json GetStats() const;
  void Pause();
  void Resume();
  void RequestKeyFrame();
  nlohmann::json GetAudioLevel() const;

  void OnFirstPacketReceived(cricket::MediaType mediaType);
  void OnSEIRecv(const std::string& message, int type);
  void NotifyFirstFrameDecoded();

 private:
  PrivateListener* privateListener;
  Listener* listener;
  std::string id;
  std::string localId;
  std::string producerId;
  // Held so the receiver is still there when the destructor removes the observer.
  rtc::scoped_refptr<webrtc::RtpReceiverInterface> rtpReceiver;
  webrtc::MediaStreamTrackInterface* track;
  bool closed{false};
  nlohmann::json rtpParameters;
  bool paused{false};
  nlohmann::json appData;
  rtc::scoped_refptr<PrivateObserver> privateObserver;
};

}  // namespace sfuclient

#endif  // SFUCLIENT_CONSUMER_H_
