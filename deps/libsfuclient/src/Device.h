// The transport client's starting point for one room: loads the router's RTP capabilities, switches the
// media engine's FEC field trials, works out what this client can send and receive, and creates transports.
#ifndef SFUCLIENT_DEVICE_H_
#define SFUCLIENT_DEVICE_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "PeerConnection.h"
#include "Transport.h"

namespace sfuclient {

// One device serves one room. Until Load has run, CanProduce answers false and GetRtpCapabilities
// returns a null JSON value, so loading comes first. LoadStaticTrial goes before Load, because
// Load then settles which audio switches stay on. Copying is disabled.
class Device {
 public:
  struct WebRtcTrial {
    uint8_t rqFec = 0;
    uint8_t rsFec = 0;
    uint8_t flexFec = 0;
  };
  // The caller's wish for the two audio features. After Load a feature stays on only if it is set
  // here and the router also lists the matching audio codec.
  struct WebRtcStaticTrial {
    uint8_t audioFec = 0;
    uint8_t audioRtx = 0;
  };

  Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  void LoadStaticTrial(const WebRtcStaticTrial& trial);
  // Takes the router's capabilities by value, so the caller's JSON is left alone. Options may be
  // null. Loading again appends the whole trial text once more instead of replacing it: with
  // fecFlags 2, the text after two calls is the first text twice.
  void Load(nlohmann::json routerRtpCapabilities, const PeerConnection::Options* options = nullptr,
            bool useRegex = true);
  bool IsLoaded() const { return loaded; }
  // Returns a reference into this object, so it must not outlive the device. After Load the
  // content is what both the router and this client support, not the router's full list.
  const nlohmann::json& GetRtpCapabilities() const;
  const nlohmann::json& GetSctpCapabilities() const;
  // An unknown kind such as "data" gives false. A router with only video codecs gives false for
  // "audio" and true for "video".
  bool CanProduce(const std::string& kind);

  SendTransport* CreateSendTransport(SendTransport::Listener* listener, const std::string& id,
                                     const nlohmann::json& iceParameters, const nlohmann::json& iceCandidates,
                                     const nlohmann::json& dtlsParameters, const nlohmann::json& srtpParameters,
                                     const nlohmann::json& sctpParameters,
                                     const PeerConnection::Options* options = nullptr,
                                     const nlohmann::json& appData = nlohmann::json::object());
  // The same creation for callers that have no SRTP or SCTP parameters to pass.
  SendTransport* CreateSendTransport(SendTransport::Listener* listener, const std::string& id,
                                     const nlohmann::json& iceParameters, const nlohmann::json& iceCandidates,
                                     const nlohmann::json& dtlsParameters,
                                     const PeerConnection::Options* options = nullptr,
                                     const nlohmann::json& appData = nlohmann::json::object());
  RecvTransport* CreateRecvTransport(Transport::Listener* listener, const std::string& id,
                                     const nlohmann::json& iceParameters, const nlohmann::json& iceCandidates,
                                     const nlohmann::json& dtlsParameters, const nlohmann::json& srtpParameters,
                                     const nlohmann::json& sctpParameters,
                                     const PeerConnection::Options* options = nullptr,
                                     const nlohmann::json& appData = nlohmann::json::object());
  RecvTransport* CreateRecvTransport(Transport::Listener* listener, const std::string& id,
                                     const nlohmann::json& iceParameters, const nlohmann::json& iceCandidates,
                                     const nlohmann::json& dtlsParameters,
                                     const PeerConnection::Options* options = nullptr,
                                     const nlohmann::json& appData = nlohmann::json::object());
  // Needs no id, ICE or DTLS parameters from the server, so a transport can be made before they
  // are known. Options has no default here and must be passed, even if null.
  SendTransport* CreateSendTransportV2(SendTransport::Listener* listener, const PeerConnection::Options* options,
                                       const nlohmann::json& appData = nlohmann::json::object());
  RecvTransport* CreateRecvTransportV2(Transport::Listener* listener, const PeerConnection::Options* options,
                                       const nlohmann::json& appData = nlohmann::json::object());
  // Supplies a receive transport with the id, ICE, DTLS and SRTP parameters that
  // CreateRecvTransportV2 does not take. The outcome is reported as a bool.
  bool ConnectRecvTransport(RecvTransport* transport, const std::string& id, const nlohmann::json& iceParameters,
                            const nlohmann::json& iceCandidates, const nlohmann::json& dtlsParameters,
                            const nlohmann::json& srtpParameters);
  // Returns shared ownership, unlike the other creation methods, which return plain pointers.
  std::shared_ptr<StreamTransport> CreateStreamTransport(const std::string& id, Transport::Listener* listener,
                                                         const PeerConnection::Options* options,
                                                         const nlohmann::json& appData = nlohmann::json::object());

  // The flags as given in the options, unknown bits included. Bit 1 selects FlexFEC, 2 selects
  // RSFec and 4 selects RQFec, so 6 turns on the last two; 8 is stored but adds no trial.
  uint16_t GetFecFlags() const { return fecFlags; }
  // 2 when the router lists a video rs-fec codec, 0 when it lists no video FEC.
  uint16_t GetRemoteVideoFecType() const { return remoteVideoFecType; }
  // Tells what the router offers, whatever LoadStaticTrial asked for: it can be true while the
  // audio FEC trial is off.
  bool IsRemoteAudioFecSupported() const { return remoteAudioFecSupported; }
  bool IsRemoteAudioRtxSupported() const { return remoteAudioRtxSupported; }
  // The field-trial text applied so far.
  const std::string& GetFieldTrials() const { return fieldTrials; }

 private:
  void LoadTrial(const WebRtcTrial& trial);
  // The checks shared by every V1 creation; validates the server's parameters on copies.
  void CheckCreation(const char* operation, const nlohmann::json& appData) const;
  // The parameters are non-const references, so the const JSON received by the creation methods
  // cannot be passed directly; it has to be copied first.
  static void ValidateServerParameters(nlohmann::json& iceParameters, nlohmann::json& iceCandidates,
                                       nlohmann::json& dtlsParameters, nlohmann::json& sctpParameters);

  bool loaded{false};
  nlohmann::json extendedRtpCapabilities;
  nlohmann::json recvRtpCapabilities;
  // Both kinds start as false, which is why nothing can be produced before Load.
  std::map<std::string, bool> canProduceByKind{{"audio", false}, {"video", false}};
  nlohmann::json sctpCapabilities;
  std::string fieldTrials;
  uint16_t fecFlags{0};
  uint16_t remoteVideoFecType{0};
  bool remoteAudioFecSupported{false};
  bool remoteAudioRtxSupported{false};
};

}  // namespace sfuclient

#endif  // SFUCLIENT_DEVICE_H_
