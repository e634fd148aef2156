// The SDP of the media server's side of one transport, built from the server's JSON transport parameters:
// one media section per negotiated transceiver or data channel, written as text for every remote description.
#ifndef SFUCLIENT_SDP_REMOTESDP_H_
#define SFUCLIENT_SDP_REMOTESDP_H_

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/sdp/MediaSection.h"

namespace sfuclient {
namespace Sdp {

class RemoteSdp {
 public:
  struct MediaSectionIdx {
    std::size_t idx = 0;
    std::string reuseMid;
  };

  RemoteSdp();
  RemoteSdp(const nlohmann::json& iceParameters, const nlohmann::json& iceCandidates,
            const nlohmann::json& dtlsParameters, const nlohmann::json& sctpParameters,
            const nlohmann::json& srtpParameters);
  RemoteSdp(const RemoteSdp&) = delete;
  RemoteSdp& operator=(const RemoteSdp&) = delete;

  // UpdateRemoteSdp and UpdateDTLSOrSrtpParameters return false (and log) when the DTLS or SRTP set is
  // malformed; that line is then left as it was, nothing throws.
  bool UpdateRemoteSdp(const nlohmann::json& iceParameters, const nlohmann::json& iceCandidates,
                       const nlohmann::json& dtlsParameters, const nlohmann::json& sctpParameters,
                       const nlohmann::json& srtpParameters);
  bool UpdateDTLSOrSrtpParameters();
  // False (and nothing changed) when the parameters lack a string ufrag or password.
  bool UpdateIceParameters(const nlohmann::json& iceParameters);
  void UpdateDtlsRole(const std::string& role);
  MediaSectionIdx GetNextMediaSectionIdx() const;

  // The building operations return false, and leave the sections as they were, when the parameters are
  // malformed (the reason is logged) or `reuseMid` names no section.
  bool Send(const nlohmann::json& offerMediaObject, const std::string& reuseMid,
            nlohmann::json& offerRtpParameters, nlohmann::json& answerRtpParameters,
            const nlohmann::json* codecOptions = nullptr);
  bool Receive(const std::string& mid, const std::string& kind, const std::string& reuseMid,
               const nlohmann::json& offerRtpParameters, const std::string& streamId, const std::string& trackId);
  bool SendSctpAssociation(const nlohmann::json& offerMediaObject);
  bool RecvSctpAssociation();

  void AddMediaSection(std::unique_ptr<MediaSection> section);
  bool ReplaceMediaSection(std::unique_ptr<MediaSection> section, const std::string& reuseMid);
  // False when no section bears `mid`.
  bool CloseMediaSection(const std::string& mid);
  bool DisableMediaSection(const std::string& mid);
  void ReplaceMediaProtocol(MediaSection& section, bool isData);
  void RegenerateBundleMids();

  // Raises the session version by one and writes the session; empty text when it cannot be written.
  std::string GetSdp();

  // For inspection; entry i of "media" is a copy of section i.
  const nlohmann::json& GetSdpObject() const { return sdpObject; }
  std::size_t GetMediaSectionCount() const { return mediaSections.size(); }

 private:
  void BuildTemplate();
  void SetIceLite();
  // Index of the section bearing `mid`, or -1.
  long IndexOf(const std::string& mid) const;

  nlohmann::json iceParameters;
  nlohmann::json iceCandidates;
  nlohmann::json dtlsParameters;
  nlohmann::json srtpParameters;
  nlohmann::json sctpParameters;
  std::vector<std::unique_ptr<MediaSection>> mediaSections;
  std::map<std::string, std::size_t> midToIndex;
  std::string firstMid;
  nlohmann::json sdpObject;
};

}  // namespace Sdp
}  // namespace sfuclient

#endif  // SFUCLIENT_SDP_REMOTESDP_H_
