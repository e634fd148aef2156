// One local audio or video track that a send transport sends to the media server.
#ifndef SFUCLIENT_PRODUCER_H_
#define SFUCLIENT_PRODUCER_H_

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "FrameTransformer.h"
#include "api/media_stream_interface.h"
#include "api/rtp_media_feedback.h"
#include "api/rtp_parameters.h"
#include "api/rtp_sender_interface.h"
#include "api/scoped_refptr.h"
#include "rtc_base/ref_counted_object.h"

namespace sfuclient {

class Producer {
 public:
  class Listener {
   public:
    virtual void OnTransportClose(Producer* producer) = 0;
    virtual void OnSceneChanged(Producer* producer, int value, bool flag) = 0;
    virtual void OnKeyFrameRequested(Producer* producer) = 0;
    virtual void OnTargetBitrateUpdated(Producer* producer, unsigned int bitrate) = 0;

   protected:
    virtual ~Listener() = default;
  };

  class PrivateListener {
   public:
    virtual void OnClose(Producer* producer) = 0;
    virtual void OnReplaceTrack(const Producer* producer, webrtc::MediaStreamTrackInterface* newTrack) = 0;
    virtual void OnSetMaxSpatialLayer(const Producer* producer, uint8_t maxSpatialLayer) = 0;
    virtual nlohmann::json OnGetStats(const Producer* producer) = 0;
    virtual void OnUpdateTemporalLayersNumber(const Producer* producer, int temporalLayersNumber) = 0;
    // The producer is being destroyed; forget it (nothing is renegotiated).
    virtual void OnDestroyed(Producer* producer) { (void)producer; }

   protected:
    virtual ~PrivateListener() = default;
  };

  // The encoder calls these on its own thread. They hold a back pointer that the producer clears under the
  // lock when it dies, so a late call never reaches a freed producer.
  class FeedbackLink {
   public:
    explicit FeedbackLink(Producer* producer) : producer(producer) {}
    void Detach();

   protected:
    template <typename F>
    void WithProducer(F&& f) {
      std::lock_guard<std::recursive_mutex> guard(lock);
      if (producer) f(producer);
    }

   private:
    std::recursive_mutex lock;
    Producer* producer;
  };

  class SceneChangeFeedback : public webrtc::SceneChangeFeedback, public FeedbackLink {
   public:
    explicit SceneChangeFeedback(Producer* producer) : FeedbackLink(producer) {}
    void OnSceneChanged(int value, bool flag) override;
  };

  class CustomKeyFrameRequest : public webrtc::EncoderStatsFeedback, public FeedbackLink {
   public:
    explicit CustomKeyFrameRequest(Producer* producer) : FeedbackLink(producer) {}
    void OnTargetBitrateUpdated(unsigned int bitrate) override;
    void OnKeyFrameRequested() override;
  };

  Producer(PrivateListener* privateListener, Listener* listener, const std::string& id, const std::string& localId,
           webrtc::RtpSenderInterface* rtpSender, webrtc::MediaStreamTrackInterface* track,
           const nlohmann::json& rtpParameters, const nlohmann::json& appData);
  // Removes the feedback objects and the SEI transformer from the sender before the producer goes.
  ~Producer();

  Producer(const Producer&) = delete;
  Producer& operator=(const Producer&) = delete;

  const std::string& GetId() const { return id; }
  const std::string& GetLocalId() const { return localId; }
  bool IsClosed() const { return closed; }
  std::string GetKind() const;
  webrtc::RtpSenderInterface* GetRtpSender() const { return rtpSender.get(); }
  webrtc::MediaStreamTrackInterface* GetTrack() const { return track; }
  const nlohmann::json& GetRtpParameters() const { return rtpParameters; }
  bool IsPaused() const;
  uint8_t GetMaxSpatialLayer() const { return maxSpatialLayer; }
  const nlohmann::json& GetAppData() const { return appData; }
  std::string GetMimeType() const;

  void Close();
  void TransportClosed();
  // The transport is being destroyed: the producer closes (telling no one) and never calls it again.
  void DetachTransport();
  nlohmann::json GetStats() const;
  void Pause();
  void Resume();
  void ReplaceTrack(webrtc::MediaStreamTrackInterface* newTrack);
  void SetMaxSpatialLayer(uint8_t spatialLayer);
  void UpdateTemporalLayersNumber(int number);
  void SetEncodeParams(const std::vector<webrtc::RtpEncodingParameters>& encodings);
  void EnableSceneChange(bool enable);
  void EnableEncoderObserver(bool enable);
  void SendSEIMessage(const std::string& message, SEI_PAYLOAD_TYPE payloadType);
  nlohmann::json GetAudioLevel() const;

  void OnKeyFrameRequested();
  void OnTargetBitrateUpdated(unsigned int bitrate);
  void OnSceneChanged(int value, bool flag);

 private:
  PrivateListener* privateListener;
  Listener* listener;
  std::string id;
  std::string localId;
  bool closed{false};
  // Held so the sender is still there when the destructor removes what it installed.
  rtc::scoped_refptr<webrtc::RtpSenderInterface> rtpSender;
  webrtc::MediaStreamTrackInterface* track;
  rtc::scoped_refptr<rtc::RefCountedObject<SceneChangeFeedback>> sceneChangeFeedback;
  nlohmann::json rtpParameters;
  uint8_t maxSpatialLayer{0};
  nlohmann::json appData;
  rtc::scoped_refptr<FrameH264SEITransformer> seiTransformer;
  // The encoder observer last installed; only kept to cut its back pointer.
  rtc::scoped_refptr<rtc::RefCountedObject<CustomKeyFrameRequest>> keyFrameRequest;
};

// {"peerId": id, "volume": level} of an engine audio level, or null when the id part is 0.
nlohmann::json AudioLevelToJson(webrtc::ZRTCAudioLevel value);

}  // namespace sfuclient

#endif  // SFUCLIENT_PRODUCER_H_
