/*
 * Defines the stats objects that carry WebRTC call metrics, together with the strings used for
 * their enumerated values. Each constructor passes id and timestamp up to the RTCStats base and
 * gives each member its reported name; a collector then assigns values to the members it has data
 * for. WEBRTC_RTCSTATS_IMPL links a class to its parent, its type string and the members to
 * enumerate, so generic code can copy and list an object without knowing its concrete class. A
 * metric therefore needs both a macro entry and a constructor initializer here. RTP and media
 * source stats build on intermediate classes, and enumeration follows that parent chain.
 */
#include "api/stats/rtcstats_objects.h"

namespace webrtc {

// These strings are the reported form of the state, so changing one changes what stats consumers
// see. Both the pointer and the characters are const, and the literals have static storage, so a
// caller may hold on to the pointer for the life of the program.
const char* const RTCDataChannelState::kConnecting = "connecting";
const char* const RTCDataChannelState::kOpen = "open";
const char* const RTCDataChannelState::kClosing = "closing";
const char* const RTCDataChannelState::kClosed = "closed";

// This set shares the text "failed" with RTCDtlsTransportState, so a bare string does not say
// which kind of state it belongs to. Interpret it together with the type of the stats object that
// carries it.
const char* const RTCStatsIceCandidatePairState::kFrozen = "frozen";
const char* const RTCStatsIceCandidatePairState::kWaiting = "waiting";
// The reported text is hyphenated, unlike the others in this set, so it cannot be derived by
// lowercasing the constant's name. Compare against the constant instead of building the string.
const char* const RTCStatsIceCandidatePairState::kInProgress = "in-progress";
const char* const RTCStatsIceCandidatePairState::kFailed = "failed";
const char* const RTCStatsIceCandidatePairState::kSucceeded = "succeeded";

// The candidate type is separate from the stats type string: a local relay candidate has type()
// "local-candidate" and can carry "relay" in its candidate_type member.
const char* const RTCIceCandidateType::kHost = "host";
const char* const RTCIceCandidateType::kSrflx = "srflx";
const char* const RTCIceCandidateType::kPrflx = "prflx";
const char* const RTCIceCandidateType::kRelay = "relay";

// "connecting" and "closed" are spelled as in RTCDataChannelState, but the sets differ: here the
// established state is "connected", where a data channel uses "open". Code that handles both must
// not treat the two sets as interchangeable.
const char* const RTCDtlsTransportState::kNew = "new";
const char* const RTCDtlsTransportState::kConnecting = "connecting";
const char* const RTCDtlsTransportState::kConnected = "connected";
const char* const RTCDtlsTransportState::kClosed = "closed";
const char* const RTCDtlsTransportState::kFailed = "failed";

// These have the same const char* form that the RTCMediaStreamTrackStats constructor takes as
// track_kind, so one of them can be passed there directly.
const char* const RTCMediaStreamTrackKind::kAudio = "audio";
const char* const RTCMediaStreamTrackKind::kVideo = "video";

const char* const RTCNetworkType::kBluetooth = "bluetooth";
const char* const RTCNetworkType::kCellular = "cellular";
const char* const RTCNetworkType::kEthernet = "ethernet";
const char* const RTCNetworkType::kWifi = "wifi";
const char* const RTCNetworkType::kWimax = "wimax";
const char* const RTCNetworkType::kVpn = "vpn";
// An explicit value for a network that could not be classified. It differs from leaving a
// network_type member unset, which reports no value at all.
const char* const RTCNetworkType::kUnknown = "unknown";

// clang-format off
WEBRTC_RTCSTATS_IMPL(RTCCertificateStats, RTCStats, "certificate",
    &fingerprint, &fingerprint_algorithm, &base64_certificate, &issuer_certificate_id)
// clang-format on

RTCCertificateStats::RTCCertificateStats(const std::string& id, int64_t timestamp_us)
    : RTCStats(id, timestamp_us),
      fingerprint("fingerprint"),
      fingerprint_algorithm("fingerprintAlgorithm"),
      base64_certificate("base64Certificate"),
      issuer_certificate_id("issuerCertificateId") {}
// A member constructed from only a name starts out undefined rather than empty, so a collector can
// skip what it does not know and consumers can tell "not reported" from an empty string. The
// destructor is defaulted here, outside the class body, so the teardown of the members is
// generated in this translation unit and not in each one that includes the header.
RTCCertificateStats::~RTCCertificateStats() = default;

// clang-format off
WEBRTC_RTCSTATS_IMPL(RTCCodecStats, RTCStats, "codec",
    &transport_id, &payload_type, &mime_type, &clock_rate, &channels, &sdp_fmtp_line)
// clang-format on

RTCCodecStats::RTCCodecStats(const std::string& id, int64_t timestamp_us)
    : RTCStats(id, timestamp_us),
      transport_id("transportId"),
      payload_type("payloadType"),
      mime_type("mimeType"),
      clock_rate("clockRate"),
      channels("channels"),
      sdp_fmtp_line("sdpFmtpLine") {}
// The strings in the constructor are the public camelCase names, while the C++ members are
// snake_case: sdp_fmtp_line is reported as "sdpFmtpLine". Nothing derives one from the other, so
// renaming a member leaves the reported name as it was, and the literal has to be changed
// separately when both should move.
RTCCodecStats::~RTCCodecStats() = default;

// clang-format off
WEBRTC_RTCSTATS_IMPL(RTCDataChannelStats, RTCStats, "data-channel",
    &label, &protocol, &data_channel_identifier, &state, &messages_sent, &bytes_sent, &messages_received,
    &bytes_received)
// clang-format on

RTCDataChannelStats::RTCDataChannelStats(const std::string& id, int64_t timestamp_us)
    : RTCStats(id, timestamp_us),
      label("label"),
      protocol("protocol"),
      data_channel_identifier("dataChannelIdentifier"),
      state("state"),
      messages_sent("messagesSent"),
      bytes_sent("bytesSent"),
      messages_received("messagesReceived"),
      bytes_received("bytesReceived") {}
// The message and byte counters start undefined, not at zero. A channel that has carried no
// traffic shows "messagesSent" as 0 only if the collector assigns 0; otherwise the metric counts
// as absent. The state member is where the RTCDataChannelState strings belong.
RTCDataChannelStats::~RTCDataChannelStats() = default;

// clang-format off
WEBRTC_RTCSTATS_IMPL(RTCIceCandidatePairStats, RTCStats, "candidate-pair",
    &transport_id, &local_candidate_id, &remote_candidate_id, &state, &priority, &nominated, &writable,
    &readable, &packets_sent, &packets_discarded_on_send, &bytes_sent, &bytes_received,
    &total_round_trip_time, &current_round_trip_time, &available_outgoing_bitrate,
    &available_incoming_bitrate, &requests_received, &requests_sent, &responses_received, &responses_sent,
    &consent_requests_sent)
// clang-format on

RTCIceCandidatePairStats::RTCIceCandidatePairStats(const std::string& id, int64_t timestamp_us)
    : RTCStats(id, timestamp_us),
      transport_id("transportId"),
      local_candidate_id("localCandidateId"),
      remote_candidate_id("remoteCandidateId"),
      state("state"),
      priority("priority"),
      nominated("nominated"),
      writable("writable"),
      readable("readable"),
      packets_sent("packetsSent"),
      packets_discarded_on_send("packetsDiscardedOnSend"),
      bytes_sent("bytesSent"),
      bytes_received("bytesReceived"),
      total_round_trip_time("totalRoundTripTime"),
      current_round_trip_time("currentRoundTripTime"),
      available_outgoing_bitrate("availableOutgoingBitrate"),
      available_incoming_bitrate("availableIncomingBitrate"),
      requests_received("requestsReceived"),
      requests_sent("requestsSent"),
      responses_received("responsesReceived"),
      responses_sent("responsesSent"),
      consent_requests_sent("consentRequestsSent") {}
// The pair refers to its two candidates and its transport by id, not by pointer, so a consumer has
// to look those ids up in the same report. Keeping ids means that copying a pair does not extend
// the lifetime of the objects it names. The flags nominated, writable and readable also start
// undefined, so a missing flag must not be read as false.
RTCIceCandidatePairStats::~RTCIceCandidatePairStats() = default;

// clang-format off
WEBRTC_RTCSTATS_IMPL(RTCIceCandidateStats, RTCStats, "abstract-ice-candidate",
    &transport_id, &is_remote, &network_type, &ip, &port, &protocol, &relay_protocol, &candidate_type,
    &priority, &url, &deleted)
// clang-format on

RTCIceCandidateStats::RTCIceCandidateStats(const std::string& id, int64_t timestamp_us, bool remote)
    : RTCStats(id, timestamp_us),
      transport_id("transportId"),
      is_remote("isRemote", remote),
      network_type("networkType"),
      ip("ip"),
      port("port"),
      protocol("protocol"),
      relay_protocol("relayProtocol"),
      candidate_type("candidateType"),
      priority("priority"),
      url("url"),
      deleted("deleted", false) {}
// Two members are given values at construction, unlike the rest: is_remote takes the flag chosen
// by the subclass, and deleted starts as false. Both are therefore defined even if a collector
// sets nothing else, and a candidate counts as present until deleted is changed. The type
// "abstract-ice-candidate" belongs to this shared base; the local and remote subclasses below
// replace it with their own.
RTCIceCandidateStats::~RTCIceCandidateStats() = default;

// The local and remote classes write out kType, copy() and type() by hand instead of using the
// macro. They add no metrics, so the member list inherited from RTCIceCandidateStats already
// covers them. A metric added only to one subclass would not be enumerated until that class also
// supplied its own list.
const char RTCLocalIceCandidateStats::kType[] = "local-candidate";
// Fixes is_remote to false, so the flag and the "local-candidate" type string agree from
// construction on and callers cannot pass a mismatched value.
RTCLocalIceCandidateStats::RTCLocalIceCandidateStats(const std::string& id, int64_t timestamp_us)
    : RTCIceCandidateStats(id, timestamp_us, false) {}
// Overrides the copy that the base class gets from the macro. Without this override, copying
// through an RTCStats pointer would build a plain RTCIceCandidateStats, and the duplicate would
// report "abstract-ice-candidate" instead of "local-candidate".
std::unique_ptr<RTCStats> RTCLocalIceCandidateStats::copy() const {
  // The copy constructor carries over id, timestamp and members, including which members are still
  // undefined. The new object goes straight into the unique_ptr, so the caller owns it and it is
  // later destroyed through the RTCStats base.
  return std::unique_ptr<RTCStats>(new RTCLocalIceCandidateStats(*this));
}
// Inside this class kType names its own array, which hides the one in RTCIceCandidateStats. The
// override is needed because the base version of type() would return the base's string even for a
// local candidate.
const char* RTCLocalIceCandidateStats::type() const { return kType; }

// Differs from the local string so that consumers can separate the two sides by type alone,
// without reading is_remote.
const char RTCRemoteIceCandidateStats::kType[] = "remote-candidate";
// Passes true for is_remote, the counterpart of the local constructor. If this value and kType
// were changed independently, one object would describe itself as both local and remote.
RTCRemoteIceCandidateStats::RTCRemoteIceCandidateStats(const std::string& id, int64_t timestamp_us)
    : RTCIceCandidateStats(id, timestamp_us, true) {}
// Must construct the remote class for the same reason as in the local one: the static type of the
// new expression decides which type() the duplicate answers with.
std::unique_ptr<RTCStats> RTCRemoteIceCandidateStats::copy() const {
  return std::unique_ptr<RTCStats>(new RTCRemoteIceCandidateStats(*this));
}
// Returns a pointer to a static array, so the result stays valid after the stats object has been
// destroyed.
const char* RTCRemoteIceCandidateStats::type() const { return kType; }

// The order of the addresses sets the order in which members are enumerated, and only members
// listed here take part in it. Each entry must be a member of this class; those of a parent are
// reached through the parent named in the second argument.
WEBRTC_RTCSTATS_IMPL(RTCMediaStreamStats, RTCStats, "stream", &stream_identifier, &track_ids)

RTCMediaStreamStats::RTCMediaStreamStats(const std::string& id, int64_t timestamp_us)
    : RTCStats(id, timestamp_us), stream_identifier("streamIdentifier"), track_ids("trackIds") {}
// A stream lists its tracks through track_ids, which holds ids to be looked up elsewhere in the
// report. Left unset it means the tracks were not reported, which is different from an empty list
// assigned for a stream without tracks.
RTCMediaStreamStats::~RTCMediaStreamStats() = default;

// clang-format off
WEBRTC_RTCSTATS_IMPL(RTCMediaStreamTrackStats, RTCStats, "track",
    &track_identifier, &media_source_id, &remote_source, &ended, &detached, &kind, &jitter_buffer_delay,
    &jitter_buffer_emitted_count, &frame_width, &frame_height, &frames_per_second, &frames_sent,
    &huge_frames_sent, &frames_received, &frames_decoded, &frames_dropped, &freeze_count, &pause_count,
    &total_freezes_duration, &total_pauses_duration, &total_frames_duration, &audio_level,
    &total_audio_energy, &echo_return_loss, &echo_return_loss_enhancement, &total_samples_received,
    &total_samples_duration, &concealed_samples, &silent_concealed_samples, &concealment_events,
    &inserted_samples_for_deceleration, &removed_samples_for_acceleration, &jitter_buffer_flushes,
    &framerate_rendered, &framerate_decoded, &in_band_fec_received_nb, &in_band_fec_discarded_nb,
    &dred_received_nb, &dred_discarded_nb, &neteq_version, &in_band_fec_decode_rate,
    &in_band_fec_discard_rate, &dred_decode_rate, &dred_discard_rate, &residual_echo_likelihood,
    &residual_echo_likelihood_recent_max, &dlnoise_process_ms, &dlnoise_process_ms_max,
    &dlnoise_overpro_rate, &apm_process_ms, &ana_encode_speed, &packet_loss_rate, &expand_rate,
    &speech_expand_rate, &preemptive_rate, &accelerate_rate, &echo_delay_ms, &dlnoise_process_enabled,
    &aec_process_mode, &capture_audio_level, &current_buffer_size_ms, &preferred_buffer_size_ms,
    &jitter_peaks_found, &dlnoise_model_ver)
// clang-format on

RTCMediaStreamTrackStats::RTCMediaStreamTrackStats(const std::string& id, int64_t timestamp_us,
                                                   const char* track_kind)
    : RTCStats(id, timestamp_us),
      track_identifier("trackIdentifier"),
      media_source_id("mediaSourceId"),
      remote_source("remoteSource"),
      ended("ended"),
      detached("detached"),
      kind("kind", track_kind),
      jitter_buffer_delay("jitterBufferDelay"),
      jitter_buffer_emitted_count("jitterBufferEmittedCount"),
      frame_width("frameWidth"),
      frame_height("frameHeight"),
      frames_per_second("framesPerSecond"),
      frames_sent("framesSent"),
      huge_frames_sent("hugeFramesSent"),
      frames_received("framesReceived"),
      frames_decoded("framesDecoded"),
      frames_dropped("framesDropped"),
      freeze_count("freezeCount"),
      pause_count("pauseCount"),
      total_freezes_duration("totalFreezesDuration"),
      total_pauses_duration("totalPausesDuration"),
      total_frames_duration("totalFramesDuration"),
      audio_level("audioLevel"),
      total_audio_energy("totalAudioEnergy"),
      echo_return_loss("echoReturnLoss"),
      echo_return_loss_enhancement("echoReturnLossEnhancement"),
      total_samples_received("totalSamplesReceived"),
      total_samples_duration("totalSamplesDuration"),
      concealed_samples("concealedSamples"),
      silent_concealed_samples("silentConcealedSamples"),
      concealment_events("concealmentEvents"),
      inserted_samples_for_deceleration("insertedSamplesForDeceleration"),
      removed_samples_for_acceleration("removedSamplesForAcceleration"),
      jitter_buffer_flushes("jitterBufferFlushes"),
      framerate_rendered("framerateRendered"),
      framerate_decoded("framerateDecoded"),
      in_band_fec_received_nb("inBandFecReceivedNb"),
      in_band_fec_discarded_nb("inBandFecDiscardedNb"),
      dred_received_nb("dredReceivedNb"),
      dred_discarded_nb("dredDiscardedNb"),
      neteq_version("neteqVersion"),
      in_band_fec_decode_rate("inBandFecDecodeRate"),
      in_band_fec_discard_rate("inBandFecDiscardRate"),
      dred_decode_rate("dredDecodeRate"),
      dred_discard_rate("dredDiscardRate"),
      residual_echo_likelihood("residualEchoLikelihood"),
      residual_echo_likelihood_recent_max("residualEchoLikelihoodRecentMax"),
      dlnoise_process_ms("dlnoise_process_ms"),
      dlnoise_process_ms_max("dlnoise_process_ms_max"),
      dlnoise_overpro_rate("dlnoise_overpro_rate"),
      apm_process_ms("apm_process_ms"),
      ana_encode_speed("ana_encode_speed"),
      packet_loss_rate("packetLossRate"),
      expand_rate("expandRate"),
      speech_expand_rate("speechExpandRate"),
      preemptive_rate("preemptiveRate"),
      accelerate_rate("accelerateRate"),
      echo_delay_ms("echoDelayMS"),
      dlnoise_process_enabled("dlnoise_process_enabled"),
      aec_process_mode("aec_process_mode"),
      capture_audio_level("captureAudioLevel"),
      current_buffer_size_ms("currentBufferSizeMs"),
      preferred_buffer_size_ms("preferredBufferSizeMs"),
      jitter_peaks_found("jitterPeaksFound"),
      dlnoise_model_ver("dlnoise_model_ver") {}
// kind is set from the constructor argument, so the track kind is known before any metric is
// filled in. Audio and video metrics share this one class, so for a given track many members
// normally stay undefined, and consumers should test for presence rather than expect zeros. The
// reported names mix two styles: most are camelCase, but some, such as "dlnoise_process_ms",
// "apm_process_ms" and "aec_process_mode", keep underscores, and "echoDelayMS" ends in capitals.
// Look them up exactly as spelled here.
RTCMediaStreamTrackStats::~RTCMediaStreamTrackStats() = default;

// The type string describes the object as a whole, while the id passed to the constructor
// identifies one instance. Two objects of this class share "peer-connection" and are told apart by
// id.
WEBRTC_RTCSTATS_IMPL(RTCPeerConnectionStats, RTCStats, "peer-connection", &data_channels_opened,
                     &data_channels_closed)

RTCPeerConnectionStats::RTCPeerConnectionStats(const std::string& id, int64_t timestamp_us)
    : RTCStats(id, timestamp_us),
      data_channels_opened("dataChannelsOpened"),
      data_channels_closed("dataChannelsClosed") {}
// Both counters need an assignment before they are reported. A connection that opened 3 channels
// and closed none shows "dataChannelsClosed" as 0 only when 0 is stored explicitly.
RTCPeerConnectionStats::~RTCPeerConnectionStats() = default;

// clang-format off
WEBRTC_RTCSTATS_IMPL(RTCRTPStreamStats, RTCStats, "rtp",
    &ssrc, &kind, &media_type, &track_id, &transport_id, &codec_id)
// clang-format on

RTCRTPStreamStats::RTCRTPStreamStats(const std::string& id, int64_t timestamp_us)
    : RTCStats(id, timestamp_us),
      ssrc("ssrc"),
      kind("kind"),
      media_type("mediaType"),
      track_id("trackId"),
      transport_id("transportId"),
      codec_id("codecId") {}
// This is the common root of the RTP stream classes below, and its six members appear in each of
// them through the parent chain. Adding a member here therefore extends the inbound, outbound,
// remote-inbound and remote-outbound objects alike. Unlike in the track stats, kind has no initial
// value and must be assigned by the collector.
RTCRTPStreamStats::~RTCRTPStreamStats() = default;

// clang-format off
WEBRTC_RTCSTATS_IMPL(RTCRtpLocalStreamStats, RTCRTPStreamStats, "local-rtp",
    &media_source_id, &fir_count, &pli_count, &nack_count, &qp_sum, &frame_width, &frame_height,
    &frames_per_second, &remote_peer_id, &round_trip_time, &media_bitrate, &e2e_delay, &encode_elapsed,
    &pacing_elapsed, &server_transform_elapsed, &jitter_buffer_elapsed, &decode_elapsed,
    &jitter_buffer_avg_ms, &jitter_avg_ms, &rtt_avg_ms, &loss_avg, &net_work_avg_fps, &decode_avg_fps,
    &render_avg_fps, &encode_avg_fps, &audio_level_avg_db, &media_avg_bitrate_bps, &block_ex_ratio,
    &block_duration_ex_ms, &render_duration_ex_ms, &block_ex_threshold, &audio_render_avg_sample_interval,
    &neteq_avg_use_ms, &block_info, &is_register_produce, &fps_drop_by_encoder_que,
    &fps_drop_by_rate_limiter, &max_packet_received_interval_ms, &block_revised_ms, &render_rtp_loss,
    &video_pre_processing_cost_ms, &smooth_render_fps, &smooth_render_cost_ms, &smooth_render_drop_frames,
    &media_set_encoder_bitrate_bps, &media_sent_bitrate_bps, &media_fec_bitrate_bps, &media_arq_bitrate_bps,
    &media_total_sent_bitrate_bps, &qp_avg, &up_link_cost_ms, &down_link_cost_ms,
    &video_post_processing_cost_ms, &jb_decodable_frames, &rejected_frames, &jb_dropped_frames,
    &decode_dropped_frames, &decode_failed_frames, &feedback_min_bitrate, &feedback_max_bitrate,
    &send_pkt_cost_ms_avg, &send_pkt_cost_ms_max, &mas_managed_status, &total_bitrate, &fec_type)
// clang-format on

RTCRtpLocalStreamStats::RTCRtpLocalStreamStats(const std::string& id, int64_t timestamp_us)
    : RTCRTPStreamStats(id, timestamp_us),
      media_source_id("mediaSourceId"),
      fir_count("firCount"),
      pli_count("pliCount"),
      nack_count("nackCount"),
      qp_sum("qpSum"),
      frame_width("frameWidth"),
      frame_height("frameHeight"),
      frames_per_second("framesPerSecond"),
      remote_peer_id("remotePeerId"),
      round_trip_time("roundTripTime"),
      media_bitrate("mediaBitrate"),
      e2e_delay("e2eDelay"),
      encode_elapsed("encodeElapsed"),
      pacing_elapsed("pacingElapsed"),
      server_transform_elapsed("serverTransformElapsed"),
      jitter_buffer_elapsed("jitterBufferElapsed"),
      decode_elapsed("decodeElapsed"),
      jitter_buffer_avg_ms("jitterBufferAvgMs"),
      jitter_avg_ms("jitterAvgMs"),
      rtt_avg_ms("rttAvgMs"),
      loss_avg("lossAvg"),
      net_work_avg_fps("netWorkAvgFps"),
      decode_avg_fps("decodeAvgFps"),
      render_avg_fps("renderAvgFps"),
      encode_avg_fps("encodeAvgFps"),
      audio_level_avg_db("audioLevelAvgDb"),
      media_avg_bitrate_bps("mediaAvgBitrateBps"),
      block_ex_ratio("block_ex_ratio"),
      block_duration_ex_ms("block_duration_ex_ms"),
      render_duration_ex_ms("render_duration_ex_ms"),
      block_ex_threshold("block_ex_threshold"),
      audio_render_avg_sample_interval("audioRenderAvgSampleInterval"),
      neteq_avg_use_ms("neteqAvgUseMs"),
      block_info("blockInfo"),
      is_register_produce("isRegisterProduce"),
      fps_drop_by_encoder_que("fpsDropByEncoderQue"),
      fps_drop_by_rate_limiter("fpsDropByRateLimiter"),
      max_packet_received_interval_ms("maxPacketReceivedIntervalMs"),
      block_revised_ms("blockRevisedMs"),
      render_rtp_loss("renderRtpLoss"),
      video_pre_processing_cost_ms("videoPreProcessingCostMs"),
      smooth_render_fps("smoothRenderFps"),
      smooth_render_cost_ms("smoothRenderCostMs"),
      smooth_render_drop_frames("smoothRenderDropFrames"),
      media_set_encoder_bitrate_bps("mediaSetEncoderBitrateBps"),
      media_sent_bitrate_bps("mediaSentBitrateBps"),
      media_fec_bitrate_bps("mediaFecBitrateBps"),
      media_arq_bitrate_bps("mediaArqBitrateBps"),
      media_total_sent_bitrate_bps("mediaTotalSentBitrateBps"),
      qp_avg("qpAvg"),
      up_link_cost_ms("upLinkCostMs"),
      down_link_cost_ms("downLinkCostMs"),
      video_post_processing_cost_ms("videoPostProcessingCostMs"),
      jb_decodable_frames("jbDecodableFrames"),
      rejected_frames("rejectedFrames"),
      jb_dropped_frames("jbDroppedFrames"),
      decode_dropped_frames("decodeDroppedFrames"),
      decode_failed_frames("decodeFailedFrames"),
      feedback_min_bitrate("feedbackMinBitrate"),
      feedback_max_bitrate("feedbackMaxBitrate"),
      send_pkt_cost_ms_avg("sendPktCostMsAvg"),
      send_pkt_cost_ms_max("sendPktCostMsMax"),
      mas_managed_status("masManagedStatus"),
      total_bitrate("totalBitrate"),
      fec_type("fec_type") {}
// An intermediate layer for the metrics that inbound and outbound streams have in common, so it
// holds both encode-side and decode-side values; a given stream is expected to fill only those
// that apply to its direction. Its parent is RTCRTPStreamStats, which keeps ssrc and the other
// shared members out of this list. Most names are camelCase, but the block_ex and duration_ex
// group and "fec_type" are reported with underscores, so a lookup of "blockExRatio" would not
// match "block_ex_ratio".
RTCRtpLocalStreamStats::~RTCRtpLocalStreamStats() = default;

// clang-format off
WEBRTC_RTCSTATS_IMPL(RTCInboundRTPStreamStats, RTCRtpLocalStreamStats, "inbound-rtp",
    &packets_received, &bytes_received, &header_bytes_received, &packets_lost,
    &last_packet_received_timestamp, &jitter, &fraction_lost, &jitter_buffer_delay,
    &jitter_buffer_emitted_count, &total_samples_received, &concealed_samples, &audio_level,
    &frames_received, &frames_decoded, &key_frames_decoded, &frames_dropped, &total_decode_time,
    &decoder_implementation, &remote_id, &jitter_buffer_delay_ms, &block_ratio, &block_render_duration_ms,
    &render_duration_ms, &fec_recover_ratio, &rtp_expected, &rtp_loss_after_recover,
    &rtp_loss_before_recover, &rtx_effective_ratio, &rtx_recover_ratio, &last_packet_received_to_now_ms)
// clang-format on

RTCInboundRTPStreamStats::RTCInboundRTPStreamStats(const std::string& id, int64_t timestamp_us)
    : RTCRtpLocalStreamStats(id, timestamp_us),
      packets_received("packetsReceived"),
      bytes_received("bytesReceived"),
      header_bytes_received("headerBytesReceived"),
      packets_lost("packetsLost"),
      last_packet_received_timestamp("lastPacketReceivedTimestamp"),
      jitter("jitter"),
      fraction_lost("fractionLost"),
      jitter_buffer_delay("jitterBufferDelay"),
      jitter_buffer_emitted_count("jitterBufferEmittedCount"),
      total_samples_received("totalSamplesReceived"),
      concealed_samples("concealedSamples"),
      audio_level("audioLevel"),
      frames_received("framesReceived"),
      frames_decoded("framesDecoded"),
      key_frames_decoded("keyFramesDecoded"),
      frames_dropped("framesDropped"),
      total_decode_time("totalDecodeTime"),
      decoder_implementation("decoderImplementation"),
      remote_id("remoteId"),
      jitter_buffer_delay_ms("jitterBufferDelayMs"),
      block_ratio("blockRatio"),
      block_render_duration_ms("blockRenderDurationMs"),
      render_duration_ms("renderDurationMs"),
      fec_recover_ratio("fecRecoverRatio"),
      rtp_expected("rtpExpected"),
      rtp_loss_after_recover("rtpLossAfterRecover"),
      rtp_loss_before_recover("rtpLossBeforeRecover"),
      rtx_effective_ratio("rtxEffectiveRatio"),
      rtx_recover_ratio("rtxRecoverRatio"),
      last_packet_received_to_now_ms("lastPacketReceivedToNowMs") {}
// Enumeration walks up the parents: the six members of RTCRTPStreamStats, those of
// RTCRtpLocalStreamStats, and the ones listed for this class. Before adding a metric, check the
// ancestors for the same reported name, because a repeat would appear twice in one object. Close
// names are separate metrics: "jitterBufferDelay" and "jitterBufferDelayMs" are set independently,
// as are "blockRatio" here and "block_ex_ratio" in the parent.
RTCInboundRTPStreamStats::~RTCInboundRTPStreamStats() = default;

// clang-format off
WEBRTC_RTCSTATS_IMPL(RTCOutboundRTPStreamStats, RTCRtpLocalStreamStats, "outbound-rtp",
    &rid, &packets_sent, &retransmitted_packets_sent, &bytes_sent, &header_bytes_sent,
    &retransmitted_bytes_sent, &target_bitrate, &frames_encoded, &key_frames_encoded, &total_encode_time,
    &total_encoded_bytes_target, &frames_sent, &huge_frames_sent, &total_packet_send_delay,
    &quality_limitation_reason, &encoder_implementation, &remote_id, &video_frame_width, &video_frame_height,
    &encode_usage, &fec_redundancy_ratio, &rtx_redundancy_ratio, &source_bitrate_bps, &target_media_bitrate)
// clang-format on

RTCOutboundRTPStreamStats::RTCOutboundRTPStreamStats(const std::string& id, int64_t timestamp_us)
    : RTCRtpLocalStreamStats(id, timestamp_us),
      rid("rid"),
      packets_sent("packetsSent"),
      retransmitted_packets_sent("retransmittedPacketsSent"),
      bytes_sent("bytesSent"),
      header_bytes_sent("headerBytesSent"),
      retransmitted_bytes_sent("retransmittedBytesSent"),
      target_bitrate("targetBitrate"),
      frames_encoded("framesEncoded"),
      key_frames_encoded("keyFramesEncoded"),
      total_encode_time("totalEncodeTime"),
      total_encoded_bytes_target("totalEncodedBytesTarget"),
      frames_sent("framesSent"),
      huge_frames_sent("hugeFramesSent"),
      total_packet_send_delay("totalPacketSendDelay"),
      quality_limitation_reason("qualityLimitationReason"),
      encoder_implementation("encoderImplementation"),
      remote_id("remoteId"),
      video_frame_width("videoFrameWidth"),
      video_frame_height("videoFrameHeight"),
      encode_usage("encodeUsage"),
      fec_redundancy_ratio("fecRedundancyRatio"),
      rtx_redundancy_ratio("rtxRedundancyRatio"),
      source_bitrate_bps("sourceBitrateBps"),
      target_media_bitrate("targetMediaBitrate") {}
// The parent already reports "frameWidth" and "frameHeight", so the additional sizes here use the
// distinct names "videoFrameWidth" and "videoFrameHeight". The same holds for bitrates:
// "targetBitrate" and "targetMediaBitrate" are two members, and setting one leaves the other
// undefined. remote_id exists here and in the inbound class but not in their shared parent, so
// code that holds only an RTCRtpLocalStreamStats cannot reach it.
RTCOutboundRTPStreamStats::~RTCOutboundRTPStreamStats() = default;

// clang-format off
WEBRTC_RTCSTATS_IMPL(RTCRemoteInboundRtpStreamStats, RTCRTPStreamStats, "remote-inbound-rtp",
    &packets_lost, &jitter, &fraction_lost, &local_id, &round_trip_time, &total_round_trip_time,
    &round_trip_time_measurements)
// clang-format on

RTCRemoteInboundRtpStreamStats::RTCRemoteInboundRtpStreamStats(const std::string& id, int64_t timestamp_us)
    : RTCRTPStreamStats(id, timestamp_us),
      packets_lost("packetsLost"),
      jitter("jitter"),
      fraction_lost("fractionLost"),
      local_id("localId"),
      round_trip_time("roundTripTime"),
      total_round_trip_time("totalRoundTripTime"),
      round_trip_time_measurements("roundTripTimeMeasurements") {}
// Derives directly from RTCRTPStreamStats, skipping the local layer, because it describes the far
// end's view of a stream. That is also why it declares its own round_trip_time:
// RTCRtpLocalStreamStats has one with the same reported name, and moving this class under that
// parent would make "roundTripTime" appear twice. local_id points back to the matching local
// stream, as remote_id does in the other direction.
RTCRemoteInboundRtpStreamStats::~RTCRemoteInboundRtpStreamStats() = default;

// clang-format off
WEBRTC_RTCSTATS_IMPL(RTCRemoteOutboundRtpStreamStats, RTCRTPStreamStats, "remote-outbound-rtp",
    &local_id, &remote_timestamp, &reports_sent, &packets_sent, &bytes_sent)
// clang-format on

RTCRemoteOutboundRtpStreamStats::RTCRemoteOutboundRtpStreamStats(const std::string& id, int64_t timestamp_us)
    : RTCRTPStreamStats(id, timestamp_us),
      local_id("localId"),
      remote_timestamp("remoteTimestamp"),
      reports_sent("reportsSent"),
      packets_sent("packetsSent"),
      bytes_sent("bytesSent") {}
// remote_timestamp is kept apart from the timestamp given to the constructor: the latter goes to
// the RTCStats base and stamps the stats object itself. "packetsSent" and "bytesSent" are also
// names in the outbound class, but the two classes are on separate branches, so they do not
// collide; a consumer must check type() to know whose count it reads.
RTCRemoteOutboundRtpStreamStats::~RTCRemoteOutboundRtpStreamStats() = default;

// "parent-media-source" marks this as the shared base. The audio and video subclasses both report
// "media-source" instead, so a search for that string does not match an object of this class.
WEBRTC_RTCSTATS_IMPL(RTCMediaSourceStats, RTCStats, "parent-media-source", &track_identifier, &kind)

RTCMediaSourceStats::RTCMediaSourceStats(const std::string& id, int64_t timestamp_us)
    : RTCStats(id, timestamp_us), track_identifier("trackIdentifier"), kind("kind") {}
// Neither member gets an initial value, not even kind. The subclass constructors do not set it
// either, so creating an RTCAudioSourceStats does not by itself make kind "audio"; the collector
// has to assign it.
RTCMediaSourceStats::~RTCMediaSourceStats() = default;

// This type string is deliberately equal to the one of RTCVideoSourceStats, so type() alone cannot
// decide which of the two classes an object is. Check kind before casting down to either.
WEBRTC_RTCSTATS_IMPL(RTCAudioSourceStats, RTCMediaSourceStats, "media-source", &audio_level,
                     &total_audio_energy, &total_samples_duration)

RTCAudioSourceStats::RTCAudioSourceStats(const std::string& id, int64_t timestamp_us)
    : RTCMediaSourceStats(id, timestamp_us),
      audio_level("audioLevel"),
      total_audio_energy("totalAudioEnergy"),
      total_samples_duration("totalSamplesDuration") {}
// "audioLevel", "totalAudioEnergy" and "totalSamplesDuration" are also reported by
// RTCMediaStreamTrackStats. The objects are independent, so assigning a value here does not update
// the track, and code that wants both must fill both.
RTCAudioSourceStats::~RTCAudioSourceStats() = default;

// Naming RTCMediaSourceStats as the parent is what brings track_identifier and kind into the
// enumeration. With RTCStats given there instead, both would still exist in the object but be
// missing from its listed members.
WEBRTC_RTCSTATS_IMPL(RTCVideoSourceStats, RTCMediaSourceStats, "media-source", &width, &height, &frames,
                     &frames_per_second)

RTCVideoSourceStats::RTCVideoSourceStats(const std::string& id, int64_t timestamp_us)
    : RTCMediaSourceStats(id, timestamp_us),
      width("width"),
      height("height"),
      frames("frames"),
      frames_per_second("framesPerSecond") {}
// The size is reported as "width" and "height", whereas track and RTP stream stats use
// "frameWidth" and "frameHeight". A consumer comparing source size with encoded size has to use a
// different key for each object.
RTCVideoSourceStats::~RTCVideoSourceStats() = default;

// clang-format off
WEBRTC_RTCSTATS_IMPL(RTCTransportStats, RTCStats, "transport",
    &bytes_sent, &bytes_received, &rtcp_transport_stats_id, &dtls_state, &selected_candidate_pair_id,
    &local_certificate_id, &remote_certificate_id, &tls_version, &dtls_cipher, &srtp_cipher,
    &selected_candidate_pair_changes, &packets_sent, &discarded_packets_sent, &transport_send_bps,
    &transport_recv_bps, &total_sent_bitrate, &padding_bitrate, &transport_estimate_bandwidth,
    &transport_send_expected, &transport_recv_expected, &transport_send_loss, &transport_recv_loss,
    &transport_cc_loss, &transport_cc_rtt, &transport_delay_bandwidth, &transport_loss_bandwidth,
    &round_trip_time)
// clang-format on

RTCTransportStats::RTCTransportStats(const std::string& id, int64_t timestamp_us)
    : RTCStats(id, timestamp_us),
      bytes_sent("bytesSent"),
      bytes_received("bytesReceived"),
      rtcp_transport_stats_id("rtcpTransportStatsId"),
      dtls_state("dtlsState"),
      selected_candidate_pair_id("selectedCandidatePairId"),
      local_certificate_id("localCertificateId"),
      remote_certificate_id("remoteCertificateId"),
      tls_version("tlsVersion"),
      dtls_cipher("dtlsCipher"),
      srtp_cipher("srtpCipher"),
      selected_candidate_pair_changes("selectedCandidatePairChanges"),
      packets_sent("packetsSent"),
      discarded_packets_sent("discardedPacketsSent"),
      transport_send_bps("transportSendBps"),
      transport_recv_bps("transportRecvBps"),
      total_sent_bitrate("totalSentBitrate"),
      padding_bitrate("paddingBitrate"),
      transport_estimate_bandwidth("transportEstimateBandwidth"),
      transport_send_expected("transportSendExpected"),
      transport_recv_expected("transportRecvExpected"),
      transport_send_loss("transportSendLoss"),
      transport_recv_loss("transportRecvLoss"),
      transport_cc_loss("transportCcLoss"),
      transport_cc_rtt("transportCcRtt"),
      transport_delay_bandwidth("transportDelayBandwidth"),
      transport_loss_bandwidth("transportLossBandwidth"),
      round_trip_time("roundTripTime") {}
// Certificates, the selected candidate pair and the RTCP transport are referenced by id, so
// following them takes a lookup in the report. dtls_state is the place for the
// RTCDtlsTransportState strings. The send, receive and congestion-control values are separate
// members with no calculation between them here: setting "transportSendExpected" does not produce
// a "transportSendLoss", so each value must be computed before it is assigned.
RTCTransportStats::~RTCTransportStats() = default;

// clang-format off
WEBRTC_RTCSTATS_IMPL(RTCAVSyncStats, RTCStats, "avsync",
    &peer_id, &audio_ssrc, &video_ssrc, &audio_timestamp, &video_timestamp, &av_sync_difference,
    &av_extra_audio_delay_ms, &av_extra_video_delay_ms)
// clang-format on

RTCAVSyncStats::RTCAVSyncStats(const std::string& id, int64_t timestamp_us)
    : RTCAVSyncStats(std::string(id), timestamp_us) {}

// The const reference overload above delegates to this one, so the member names are written only
// once. It wraps id in a new std::string to get an rvalue; passing id unchanged would select the
// same overload again and delegate to itself. For a named string "sync", the call goes through the
// const overload, a temporary copy of "sync", this constructor and then RTCStats. std::move is
// needed because a named rvalue reference is itself an lvalue. The base is initialized before the
// members, and no member initializer reads id after the move.
RTCAVSyncStats::RTCAVSyncStats(std::string&& id, int64_t timestamp_us)
    : RTCStats(std::move(id), timestamp_us),
      peer_id("peerId"),
      audio_ssrc("audioSsrc"),
      video_ssrc("videoSsrc"),
      audio_timestamp("audioTimeStamp"),
      video_timestamp("videoTimeStamp"),
      av_sync_difference("avSyncDifference"),
      av_extra_audio_delay_ms("avExtraAudioDelayMs"),
      av_extra_video_delay_ms("avExtraVideoDelayMs") {}
// The two timestamps are reported as "audioTimeStamp" and "videoTimeStamp", with a capital S that
// the member names do not suggest. av_sync_difference is not calculated from them in this class,
// so a collector that changes a timestamp must also assign the difference.
RTCAVSyncStats::~RTCAVSyncStats() = default;

}  // namespace webrtc
