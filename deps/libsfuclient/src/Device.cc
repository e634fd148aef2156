/*
 * Works out what this client and the router can both handle, then creates transports from the
 * result. Load has to run first: it sets the field trials, compares native with router
 * capabilities and stores the outcome in members. The creation methods check the load state and
 * appData, validate any server parameters given, and hand the new transport pointers to those
 * members. The device must therefore stay alive for as long as a transport uses them.
 */
#include "Device.h"

#include "Handler.h"
#include "HandlerUtils.h"
#include "Logger.h"
#include "ortc.h"
#include "rtc_base/logging.h"
#include "sdpcodec/sdpcodec.h"
#include "system_wrappers/include/field_trial.h"

namespace sfuclient {

using json = nlohmann::json;

namespace {

constexpr char kDeviceClass[] = "Device";

}  // namespace

Device::Device() = default;

// Call this before Load. Load switches audio FEC or RTX off when the router lacks it, and a later
// call here could switch it on again. Any nonzero field counts as on.
void Device::LoadStaticTrial(const WebRtcStaticTrial& trial) {
  webrtc::field_trial::SetAudioFecFieldTrial(trial.audioFec != 0);
  webrtc::field_trial::SetAudioRtxFieldTrial(trial.audioRtx != 0);
}

void Device::Load(json routerRtpCapabilities, const PeerConnection::Options* options, bool useRegex) {
  if (loaded) SFU_LOG_ERROR(kDeviceClass, "Load", "throwing SfuClientInvalidStateError: already loaded");

  // Bit flags, one per FEC scheme: 1 is flexFec, 2 is rsFec and 4 is rqFec. A value of 5 turns on
  // flexFec and rqFec and leaves rsFec off; null options turn on none.
  fecFlags = options ? options->fecFlags : 0;
  WebRtcTrial trial;
  trial.flexFec = (fecFlags & 1) ? 1 : 0;
  trial.rsFec = (fecFlags & 2) ? 1 : 0;
  trial.rqFec = (fecFlags & 4) ? 1 : 0;
  // The trials go in before the native capabilities are read further down, so they are in place
  // for that query.
  LoadTrial(trial);

  RTC_LOG(LS_INFO) << "[Debug SDP] got router RTP capabilities: " << routerRtpCapabilities.dump();
  ortc::validateRtpCapabilities(routerRtpCapabilities);

  remoteVideoFecType = ortc::RtpCapabilitiesGetVideoFecType(routerRtpCapabilities);
  remoteAudioFecSupported = ortc::RtpCapabilitiesIsSupportAudioFec(routerRtpCapabilities);
  remoteAudioRtxSupported = ortc::RtpCapabilitiesIsSupportAudioRtx(routerRtpCapabilities);
  // Router support is only a veto. When it is present, the setting made earlier stays as it was
  // and is not turned on here.
  if (!remoteAudioFecSupported) {
    RTC_LOG(LS_INFO) << "[AudioFEC] Remote Not Support AudioFEC DisAble It ";
    webrtc::field_trial::SetAudioFecFieldTrial(false);
  }
  if (!remoteAudioRtxSupported) {
    RTC_LOG(LS_INFO) << "[AudioRTX] Remote Not Support AudioRTX DisAble It ";
    webrtc::field_trial::SetAudioRtxFieldTrial(false);
  }

  json nativeRtpCapabilities = Handler::GetNativeRtpCapabilities(options);
  RTC_LOG(LS_INFO) << "[Debug SDP] got native RTP capabilities: " << nativeRtpCapabilities.dump();
  ortc::validateRtpCapabilities(nativeRtpCapabilities);

  // Both inputs have passed validation by now. The send checks and the receive capabilities below
  // derive from this one result, so it has to be stored before them.
  extendedRtpCapabilities = ortc::getExtendedRtpCapabilities(nativeRtpCapabilities, routerRtpCapabilities);
  RTC_LOG(LS_INFO) << "[Debug SDP] got extended RTP capabilities:" << extendedRtpCapabilities.dump();

  canProduceByKind["audio"] = ortc::canSend("audio", extendedRtpCapabilities);
  canProduceByKind["video"] = ortc::canSend("video", extendedRtpCapabilities);

  recvRtpCapabilities = ortc::getRecvRtpCapabilities(extendedRtpCapabilities);
  RTC_LOG(LS_INFO) << "[Debug SDP] got receiving RTP capabilities: " << recvRtpCapabilities.dump();
  ortc::validateRtpCapabilities(recvRtpCapabilities);

  sctpCapabilities = Handler::GetNativeSctpCapabilities();
  SFU_LOG_DEBUG(kDeviceClass, "Load", "[Debug SDP] got receiving SCTP capabilities:\n%s", sctpCapabilities.dump().c_str());
  ortc::validateSctpCapabilities(sctpCapabilities);

  sdpcodec::parseUseRegex(useRegex);
  // Set last, so an exception from any step above leaves the device unloaded.
  loaded = true;
}

// Builds a list of name/group pairs. Every piece ends in a slash, so pieces can be appended in any
// combination; flexFec alone gives five pairs, the three fixed ones and its own two.
void Device::LoadTrial(const WebRtcTrial& trial) {
  fieldTrials += "WebRTC-GenericPictureId/Enabled/";
  fieldTrials += "WebRTC-GenericDescriptor/Enabled/";
  fieldTrials += "WebRTC-GenericDescriptorAdvertised/Enabled/";
  if (trial.flexFec) {
    RTC_LOG(LS_INFO) << "[FEC] Use FlexFEC ";
    fieldTrials += "WebRTC-FlexFEC-03/Enabled/";
    fieldTrials += "WebRTC-FlexFEC-03-Advertised/Enabled/";
  }
  if (trial.rsFec) {
    RTC_LOG(LS_INFO) << "[FEC] Use RSFEC ";
    fieldTrials += "WebRTC-RSFec/Enabled/";
  }
  if (trial.rqFec) {
    RTC_LOG(LS_INFO) << "[FEC] Use rqfec ";
    fieldTrials += "WebRTC-RQFec/Enabled/";
  }
  webrtc::field_trial::ApplyFieldTrialString(fieldTrials.c_str());
}

// Returns the receive side of the negotiated capabilities, not the raw native ones. The reference
// points into the device and must not outlive it.
const json& Device::GetRtpCapabilities() const {
  if (!loaded) SFU_LOG_ERROR(kDeviceClass, "GetRtpCapabilities", "throwing SfuClientInvalidStateError: not loaded");
  return recvRtpCapabilities;
}

const json& Device::GetSctpCapabilities() const {
  if (!loaded) SFU_LOG_ERROR(kDeviceClass, "GetSctpCapabilities", "throwing SfuClientInvalidStateError: not loaded");
  return sctpCapabilities;
}

bool Device::CanProduce(const std::string& kind) {
  if (!loaded) {
    SFU_LOG_ERROR(kDeviceClass, "CanProduce", "throwing SfuClientInvalidStateError: not loaded");
  } else if (kind != "audio" && kind != "video") {
    SFU_LOG_ERROR(kDeviceClass, "CanProduce", "throwing SfuClientTypeError: invalid kind");
  }
  // A lookup with find adds no entry for an unknown kind, as operator[] would, so such a kind
  // gives false and the map the send transports point to stays unchanged.
  auto it = canProduceByKind.find(kind);
  return it != canProduceByKind.end() && it->second;
}

// Reports at most one problem, the load state first. A default-constructed json is null and not an
// object, so callers without data of their own need to pass an empty object.
void Device::CheckCreation(const char* operation, const json& appData) const {
  if (!loaded) {
    SFU_LOG_ERROR(kDeviceClass, operation, "throwing SfuClientInvalidStateError: not loaded");
  } else if (!appData.is_object()) {
    SFU_LOG_ERROR(kDeviceClass, operation, "throwing SfuClientTypeError: appData must be a JSON object");
  }
}

void Device::ValidateServerParameters(json& iceParameters, json& iceCandidates, json& dtlsParameters,
                                      json& sctpParameters) {
  ortc::validateIceParameters(iceParameters);
  ortc::validateIceCandidates(iceCandidates);
  // SDES-keyed transports come without DTLS parameters.
  if (!handler_internal::IsEmpty(dtlsParameters)) ortc::validateDtlsParameters(dtlsParameters);
  // Null stands for a transport without SCTP, which is what the shorter overloads pass.
  if (!sctpParameters.is_null()) ortc::validateSctpParameters(sctpParameters);
}

SendTransport* Device::CreateSendTransport(SendTransport::Listener* listener, const std::string& id,
                                           const json& iceParameters, const json& iceCandidates,
                                           const json& dtlsParameters, const json& srtpParameters,
                                           const json& sctpParameters, const PeerConnection::Options* options,
                                           const json& appData) {
  CheckCreation("CreateSendTransport", appData);
  // ValidateServerParameters takes non-const references while the caller's values are const, so it
  // works on copies, and the transport is built from those same copies.
  json ice = iceParameters, candidates = iceCandidates, dtls = dtlsParameters, sctp = sctpParameters;
  ValidateServerParameters(ice, candidates, dtls, sctp);
  // The caller owns the returned transport.
  return new SendTransport(listener, id, ice, candidates, dtls, srtpParameters, sctp, options,
                           &extendedRtpCapabilities, &canProduceByKind, appData);
}

SendTransport* Device::CreateSendTransport(SendTransport::Listener* listener, const std::string& id,
                                           const json& iceParameters, const json& iceCandidates,
                                           const json& dtlsParameters, const PeerConnection::Options* options,
                                           const json& appData) {
  return CreateSendTransport(listener, id, iceParameters, iceCandidates, dtlsParameters, json(), json(), options,
                             appData);
}

RecvTransport* Device::CreateRecvTransport(Transport::Listener* listener, const std::string& id,
                                           const json& iceParameters, const json& iceCandidates,
                                           const json& dtlsParameters, const json& srtpParameters,
                                           const json& sctpParameters, const PeerConnection::Options* options,
                                           const json& appData) {
  CheckCreation("CreateRecvTransport", appData);
  json ice = iceParameters, candidates = iceCandidates, dtls = dtlsParameters, sctp = sctpParameters;
  ValidateServerParameters(ice, candidates, dtls, sctp);
  // Unlike the send side, no canProduceByKind is passed, since a receive transport produces
  // nothing.
  return new RecvTransport(listener, id, ice, candidates, dtls, srtpParameters, sctp, options,
                           &extendedRtpCapabilities, appData);
}

RecvTransport* Device::CreateRecvTransport(Transport::Listener* listener, const std::string& id,
                                           const json& iceParameters, const json& iceCandidates,
                                           const json& dtlsParameters, const PeerConnection::Options* options,
                                           const json& appData) {
  return CreateRecvTransport(listener, id, iceParameters, iceCandidates, dtlsParameters, json(), json(), options,
                             appData);
}

SendTransport* Device::CreateSendTransportV2(SendTransport::Listener* listener, const PeerConnection::Options* options,
                                             const json& appData) {
  // No server parameters exist at this point, so only the load state and appData can be checked.
  CheckCreation("CreateSendTransportV2", appData);
  return new SendTransport(listener, options, &extendedRtpCapabilities, &canProduceByKind, appData);
}

RecvTransport* Device::CreateRecvTransportV2(Transport::Listener* listener, const PeerConnection::Options* options,
                                             const json& appData) {
  CheckCreation("CreateRecvTransportV2", appData);
  return new RecvTransport(listener, options, &extendedRtpCapabilities, appData);
}

// Supplies the server parameters to a receive transport created without them, as
// CreateRecvTransportV2 does. True means only that Connect returned; a failure it throws passes
// through to the caller.
bool Device::ConnectRecvTransport(RecvTransport* transport, const std::string& id, const json& iceParameters,
                                  const json& iceCandidates, const json& dtlsParameters, const json& srtpParameters) {
  transport->Connect(id, iceParameters, iceCandidates, dtlsParameters, srtpParameters, json());
  return true;
}

std::shared_ptr<StreamTransport> Device::CreateStreamTransport(const std::string& id, Transport::Listener* listener,
                                                               const PeerConnection::Options* options,
                                                               const json& appData) {
  // Both checks here only warn, and the transport is created either way. Before Load it would
  // point to capabilities that are not filled in yet.
  if (!loaded) {
    SFU_LOG_WARN(kDeviceClass, "CreateStreamTransport", "Warning!!! not loaded");
  } else if (!appData.is_object()) {
    SFU_LOG_WARN(kDeviceClass, "CreateStreamTransport", "Warning!!! appData must be a JSON object");
  }
  return std::make_shared<StreamTransport>(id, listener, options, &extendedRtpCapabilities, appData);
}

}  // namespace sfuclient
