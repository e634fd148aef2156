// One "m=" section of the SDP that stands for the media server's side of a transport, built from the
// server's JSON parameters: an answer section for a send transport, an offer section for a receive one.
#ifndef SFUCLIENT_SDP_MEDIASECTION_H_
#define SFUCLIENT_SDP_MEDIASECTION_H_

#include <string>

#include <nlohmann/json.hpp>

namespace sfuclient {
namespace Sdp {

// "audio/opus" -> "opus" (prefix matched in any letter case); anything else comes back unchanged.
std::string codecNameFromMimeType(const std::string& mimeType);

// Codec parameters as an fmtp config text: keys in ascending byte order, "key=value" joined with ";".
std::string codecParametersText(const nlohmann::json& parameters);

// True for null, an empty array or an empty object.
bool isEmptyValue(const nlohmann::json& value);

class MediaSection {
 public:
  MediaSection(const nlohmann::json& iceParameters, const nlohmann::json& iceCandidates);
  virtual ~MediaSection() = default;
  MediaSection(const MediaSection&) = delete;
  MediaSection& operator=(const MediaSection&) = delete;

  virtual void SetDtlsRole(const std::string& role) = 0;

  void SetIceParameters(const nlohmann::json& iceParameters);
  std::string GetMid() const;
  std::string GetKind() const;
  bool IsClosed() const;
  nlohmann::json& GetObject() { return sectionObject; }
  nlohmann::json GetObject() const { return sectionObject; }
  void Disable();
  void Close();

 protected:
  nlohmann::json sectionObject = nlohmann::json::object();
};

class AnswerMediaSection : public MediaSection {
 public:
  // `codecOptions` may be null (no options).
  AnswerMediaSection(const nlohmann::json& iceParameters, const nlohmann::json& iceCandidates,
                     const nlohmann::json& dtlsParameters, const nlohmann::json& sctpParameters,
                     const nlohmann::json& offerMediaObject, nlohmann::json& offerRtpParameters,
                     nlohmann::json& answerRtpParameters, const nlohmann::json* codecOptions);
  void SetDtlsRole(const std::string& role) override;
};

class OfferMediaSection : public MediaSection {
 public:
  OfferMediaSection(const nlohmann::json& iceParameters, const nlohmann::json& iceCandidates,
                    const nlohmann::json& dtlsParameters, const nlohmann::json& sctpParameters,
                    const std::string& mid, const std::string& kind, const nlohmann::json& offerRtpParameters,
                    const std::string& streamId, const std::string& trackId);
  void SetDtlsRole(const std::string& role) override;
};

}  // namespace Sdp
}  // namespace sfuclient

#endif  // SFUCLIENT_SDP_MEDIASECTION_H_
