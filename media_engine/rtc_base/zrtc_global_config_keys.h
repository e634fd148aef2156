// The tuning keys of ZRtcGlobalConfig, in the order the constructor reads them:
//   X(key, kind, built-in default)
// The field that receives a kept key carries the key's own name. This table is the only list of the keys:
// the fields, the reading code, the key descriptors and the tests all expand it.
//
// Kinds (field type; reading rule):
//   Bool           bool;                 exactly "true" / "false"
//   AtomicBool     std::atomic<bool>;    as Bool, sequentially consistent stores (switched while media runs)
//   RelaxedBool    std::atomic<bool>;    as Bool, relaxed (re-read after construction, nothing depends on it)
//   Int32          int32_t;              whole text a base-10 integer, starting with a digit or "-", in range
//   Int64          int64_t;              as Int32, 64-bit range
//   Int64In32      int64_t;              as Int32 (int32 range), stored widened
//   Double         double;               whole text a number as strtod reads it, no overflow or underflow
//   Float          float;                as Double, and within single-precision range
//   Text           std::string;          any non-empty text
//   PacingText     std::string;          as Text, then checked for "<number>,<integer>" (else cleared)
//   OverrideBool / OverrideInt64 / OverrideDouble: as Bool / Int64 / Double, plus an override slot
//   BoolAsInt32    int32_t;              Bool rule, stores 1 or 0
//   Int64AsBool    bool;                 Int64 rule, stores value != 0
//   UdpSignal      (no field);           Int64 rule into a local; sets udp_signal_enabled (value == 1)
//   LogEcho        (no field);           the process-wide system-log echo flag: on only for "true"
//   Dscp           (no field);           parsed into the DSCP settings
// Rows without a fixed built-in value (the A/B switches, the two audio debug switches, the frame-dropper
// switch and the A/V sync report thresholds) start from the SDK registry's defaults for the same keys.
#ifndef RTC_BASE_ZRTC_GLOBAL_CONFIG_KEYS_H_
#define RTC_BASE_ZRTC_GLOBAL_CONFIG_KEYS_H_

// Rows 1-4: re-read whenever a pushed SDK configuration arrives (reloadAudioDebugKeys).
#define ZRTC_AUDIO_DEBUG_KEYS(X) \
  X(dump_audio_denoised, AtomicBool, false) /* 1 */ \
  X(noise_suppression_ex_disable, AtomicBool, false) /* 2 */ \
  X(tmxai_ans_aec_enable, RelaxedBool, false) /* 3 */ \
  X(tmxai_ans_aec_dump, RelaxedBool, false) /* 4 */

// Rows 5-387: read once, by the constructor.
#define ZRTC_TUNING_KEYS(X) \
  X(enable_tmxopus_all, Bool, true) /* 5 */ \
  X(dump_audio_neteq, Bool, false) /* 6 */ \
  X(dump_audio_input_pcm, Bool, false) /* 7 */ \
  X(dump_audio_mixer_pcm, Bool, false) /* 8 */ \
  X(dump_audio_neteq_pcm, Bool, false) /* 9 */ \
  X(dump_audio_rtp, Bool, false) /* 10 */ \
  X(dump_video_rtp, Bool, false) /* 11 */ \
  X(audio_active_nack, Bool, true) /* 12 */ \
  X(audio_active_nack_on_audio_fec, Bool, true) /* 13 */ \
  X(rtc_use_tmx264, Bool, false) /* 14 */ \
  X(rtc_screen_use_tmx264, Bool, false) /* 15 */ \
  X(dump_tmx264_enable, Bool, false) /* 16 */ \
  X(dump_h264_stream, Bool, false) /* 17 */ \
  X(downmixer_convertData_enable, Bool, false) /* 18 */ \
  X(check_audio_data_enable, Bool, false) /* 19 */ \
  X(report_pc_audio_apm_data_enable, Bool, false) /* 20 */ \
  X(report_pc_audio_adm_data_enable, Bool, false) /* 21 */ \
  X(report_audio_received_data_enable, Bool, false) /* 22 */ \
  X(report_audio_send_data_enable, Bool, false) /* 23 */ \
  X(report_mobile_audio_adm_data_enable, Bool, false) /* 24 */ \
  X(report_audio_play_data_enable, Bool, false) /* 25 */ \
  X(tonaro_audio_coding_module_enable, Bool, false) /* 26 */ \
  X(audio_replay_enable, Bool, false) /* 27 */ \
  X(audio_capture_enable, Bool, false) /* 28 */ \
  X(audio_listener_volume_enable, Bool, false) /* 29 */ \
  X(dump_tmx264_yuv_count, Int64, 0) /* 30 */ \
  X(dump_tmx264_encoded_count, Int64, 0) /* 31 */ \
  X(max_desktop_frame_width, Int64, 1920) /* 32 */ \
  X(max_smooth_desktop_frame_width, Int64, 960) /* 33 */ \
  X(max_desktop_frame_fps, Int64, 15) /* 34 */ \
  X(max_smooth_desktop_frame_fps, Int64, 25) /* 35 */ \
  X(scale_video_algo, Int64, 0) /* 36 */ \
  X(dump_onnx_time_cpu, Bool, false) /* 37 */ \
  X(open_second_socket, Bool, false) /* 38 */ \
  X(residual_echo_detector_v2, Bool, false) /* 39 */ \
  X(enable_stream_pause_probe, Bool, false) /* 40 */ \
  X(stream_pause_probe_interval, Int64, 5) /* 41 */ \
  X(enable_neteq_ver2, RelaxedBool, true) /* 42 */ \
  X(enable_neteq_tmx, Bool, false) /* 43 */ \
  X(enable_ptp_time_rtp_ext, Bool, false) /* 44 */ \
  X(enable_crash_on_dead_lock, Bool, false) /* 45 */ \
  X(video_jitter_gain_param, Text, "") /* 46 */ \
  X(audio_send_transport_seq, Bool, false) /* 47 */ \
  X(audio_fec_decode_fec_recover_packet, Bool, false) /* 48 */ \
  X(audio_fec_decode_fec_recover_count, Int64, 5) /* 49 */ \
  X(audio_fec_decode_repost_it_ex, Bool, false) /* 50 */ \
  X(set_sdp_call_get_stat, Bool, false) /* 51 */ \
  X(yuv_filter_box_enable, Bool, false) /* 52 */ \
  X(av_sync_report_event_threshold_min, Int64, 2000) /* 53 */ \
  X(av_sync_report_event_threshold_max, Int64, 99999999) /* 54 */ \
  X(neteq_discard_samples_sec, OverrideInt64, 10) /* 55 */ \
  X(video_first_frame_time_threshold, Int64, 3000) /* 56 */ \
  X(dlnoise_disable_flow_max_ms, Int64, 10) /* 57 */ \
  X(dlnoise_disable_flow_count, Int64, 3) /* 58 */ \
  X(noise_suppression_ex_ver2, Bool, false) /* 59 */ \
  X(overload_count_threshold, Int64, 9) /* 60 */ \
  X(lowload_count_threshold, Int64, 6) /* 61 */ \
  X(pause_count_threshold, Int64, 9) /* 62 */ \
  X(overload_time_threshold, Double, 10.0) /* 63 */ \
  X(lowload_time_threshold, Double, 5.0) /* 64 */ \
  X(over_process_threshold, Double, 9.0) /* 65 */ \
  X(rtp_loss_info_up, Bool, false) /* 66 */ \
  X(network_make_ip_key, Bool, false) /* 67 */ \
  X(enable_dead_lock_monitor, Bool, false) /* 68 */ \
  X(channel_log_connection_interval, Int64, 10000) /* 69 */ \
  X(udp_bind_fail_retry_count, Int64, 3) /* 70 */ \
  X(candidate_gather_count, Int64, 1) /* 71 */ \
  X(candidate_gather_step_delay, Int64, 500) /* 72 */ \
  X(unresponsive_window_filter_enable, Bool, false) /* 73 */ \
  X(screen_bitrate_alloc_ratio, Double, 0.2) /* 74 */ \
  X(enable_screen_specific_bitrate_alloc, Bool, false) /* 75 */ \
  X(screen_specific_bitrate_alloc_factor, Double, 2.0) /* 76 */ \
  X(enable_e2e_bitrate_allocate, Bool, false) /* 77 */ \
  X(e2e_bitrate_allocate_support_nvn, Bool, false) /* 78 */ \
  X(nvn_support_full_layer_coverage, Bool, false) /* 79 */ \
  X(simulcast_bitrate_allocate_optimize, Bool, false) /* 80 */ \
  X(video_goog_min_bitrate, Int64, 300) /* 81 */ \
  X(video_goog_max_bitrate, Int64, 4000) /* 82 */ \
  X(video_goog_start_bitrate, Int64, 1000) /* 83 */ \
  X(enable_simulcast_fallback, Bool, false) /* 84 */ \
  X(enable_reduce_fps2, Bool, false) /* 85 */ \
  X(enable_stream_av_sync, Bool, true) /* 86 */ \
  X(enable_normal_av_sync, Bool, true) /* 87 */ \
  X(enable_screen_av_sync, Bool, false) /* 88 */ \
  X(enable_av_sync_v2, Bool, false) /* 89 */ \
  X(max_delay_diff_tolerance_audio_beyond_video, Int64, 80) /* 90 */ \
  X(max_delay_diff_tolerance_video_beyond_audio, Int64, 80) /* 91 */ \
  X(max_sync_drag_down_tolerance_, Int64, 600) /* 92 */ \
  X(enable_limited_avsync_trendline, Bool, true) /* 93 */ \
  X(enable_limited_avsync_relative_upperbound, Bool, true) /* 94 */ \
  X(limited_avsync_trend_slope_threshold, Double, 0.5) /* 95 */ \
  X(limited_avsync_trend_confidence_count, Int64, 3) /* 96 */ \
  X(limited_avsync_trend_window_size, Int64, 5) /* 97 */ \
  X(limited_avsync_smooth_filter_length, Int64, 16) /* 98 */ \
  X(limited_avsync_max_change_diff_ms, Int64, 80) /* 99 */ \
  X(limited_avsync_max_audio_beyond_video, Int64, 80) /* 100 */ \
  X(limited_avsync_max_video_beyond_audio, Int64, 80) /* 101 */ \
  X(limited_avsync_max_extra_delay, Int64, 3000) /* 102 */ \
  X(enable_all_thread_dispatch_monitor, Bool, true) /* 103 */ \
  X(sctp_t1_rto_backoff_factor, Int64, 150) /* 104 */ \
  X(sctp_rto_backoff_factor, Int64, 120) /* 105 */ \
  X(sctp_rtx_max_num, Int64, 10000) /* 106 */ \
  X(sctp_init_rtx_max_num, Int64, 20) /* 107 */ \
  X(sctp_recv_window_size, Int64, 262144) /* 108 */ \
  X(sctp_send_window_size, Int64, 262144) /* 109 */ \
  X(sctp_max_chunks_on_queue, Int64, 512) /* 110 */ \
  X(sctp_rto_max, Int64, 800) /* 111 */ \
  X(sctp_rto_min, Int64, 20) /* 112 */ \
  X(sctp_rto_initial, Int64, 100) /* 113 */ \
  X(sctp_rto_max_initchunk, Int64, 3000) /* 114 */ \
  X(sctp_L2_abc_variable, Int64, 4) /* 115 */ \
  X(enable_sctp_rto_fast_recover, Bool, false) /* 116 */ \
  X(enable_dtlsv1_fast_rto, Bool, false) /* 117 */ \
  X(enable_srtp_aes_gcm, Bool, false) /* 118 */ \
  X(enable_dc_signal_brotli, Bool, false) /* 119 */ \
  X(enable_httplib_debug, Bool, false) /* 120 */ \
  X(enable_httplib_tls13, Bool, false) /* 121 */ \
  X(enable_thread_top_n, Bool, false) /* 122 */ \
  X(thread_top_n_number, Int64, 5) /* 123 */ \
  X(thread_top_n_dispatch_threshold, Int64, 5000) /* 124 */ \
  X(httplib_version, Text, "v0") /* 125 */ \
  X(wifi_no_bad_switch_count, Int64, 1) /* 126 */ \
  X(light_load_period, Int64, 60000) /* 127 */ \
  X(light_load_network_score_threshold, Int64, 10) /* 128 */ \
  X(enable_light_load_detect, Bool, true) /* 129 */ \
  X(network_switch_interval, Int64, 0) /* 130 */ \
  X(zrtc_access_sdp_enable, Bool, true) /* 131 */ \
  X(zrtc_access_sdp_url, Text, "https://internal-api.brisvel.invalid") /* 132 */ \
  X(camera_plug_unplug_check_enable, Bool, true) /* 133 */ \
  X(screen_audio_capture_new_enable, Bool, false) /* 134 */ \
  X(audio_device_channel_force_two_enable, Bool, false) /* 135 */ \
  X(compatibility_ds_and_mf_enable, Bool, false) /* 136 */ \
  X(calculate_audio_burst_loss, Bool, false) /* 137 */ \
  X(audio_recv_transport_seq, Bool, false) /* 138 */ \
  X(enable_audio_burst_loss_fec, Bool, false) /* 139 */ \
  X(opus_encoder_tmx_packet_loss_percent, Int64, 90) /* 140 */ \
  X(opus_encoder_tmx_dred_preset, Text, "auto") /* 141 */ \
  X(opus_encoder_tmx_bitrate, Int64, 48000) /* 142 */ \
  X(opus_encoder_tmx_dred_duration, Int64, 100) /* 143 */ \
  X(enable_opus_encoder_tmx, Bool, false) /* 144 */ \
  X(enable_opus_decoder_tmx, Bool, false) /* 145 */ \
  X(enable_opus_celt_cn_patch, OverrideBool, true) /* 146 */ \
  X(enable_tmxopus_encoder, Bool, false) /* 147 */ \
  X(enable_sctp_debug, Bool, true) /* 148 */ \
  X(enable_tmxsctp, Bool, false) /* 149 */ \
  X(tmxsctp_ticket_weak, Bool, false) /* 150 */ \
  X(tmxsctp_open_debug_log, Bool, false) /* 151 */ \
  X(tmxsctp_log_signal_trace, Bool, false) /* 152 */ \
  X(tmxsctp_enable_time_out_retrans, Bool, false) /* 153 */ \
  X(tmxsctp_retrans_resend_time, Int64, 0) /* 154 */ \
  X(audio_frame_block_threshold, Int64, 80) /* 155 */ \
  X(video_block_report_threshold, Int64, 300) /* 156 */ \
  X(screen_block_report_threshold, Int64, 1500) /* 157 */ \
  X(video_receive_extreme_speed, Bool, false) /* 158 */ \
  X(pacing_rtp_packet, Bool, true) /* 159 */ \
  X(pacing_audio_packet, Bool, true) /* 160 */ \
  X(enable_desktop_dynamic_optimize, Bool, false) /* 161 */ \
  X(video_fps_block_threshold, Int64, 1) /* 162 */ \
  X(video_min_enc_fps_by_br, Int64, 10) /* 163 */ \
  X(screen_min_enc_fps_by_br, Int64, 1) /* 164 */ \
  X(interrupt_sync_request_on_disconnect_ex, Bool, true) /* 165 */ \
  X(neteq_cng_timeout_ms, OverrideInt64, 0) /* 166 */ \
  X(neteq_nack_playout_tolerance_threshold, OverrideInt64, 1000) /* 167 */ \
  X(enable_video_jtrbuf_quantile_adaption, Bool, true) /* 168 */ \
  X(video_jitter_buffer_quantile, Double, 0.97) /* 169 */ \
  X(video_jitbuf_base_delay, Int64, 100) /* 170 */ \
  X(video_jtrbuf_forget_factor, Double, 0.995) /* 171 */ \
  X(max_video_jtrbuf_red, Double, 1.0) /* 172 */ \
  X(min_video_jtrbuf_red, Double, 0.0) /* 173 */ \
  X(video_jtrbuf_red_step, Double, 0.02) /* 174 */ \
  X(video_jtrbuf_block_treshold, Double, 0.02) /* 175 */ \
  X(neteq_v2_quantile, OverrideDouble, 0.9) /* 176 */ \
  X(neteq_v2_forget_factor, OverrideDouble, 0.997) /* 177 */ \
  X(enable_neteq_v2_quantile_adaption, OverrideBool, true) /* 178 */ \
  X(enable_frame_dropper_limit, Bool, true) /* 179 */ \
  X(enable_neteq_v2_burst_jitter_base_delay, OverrideBool, false) /* 180 */ \
  X(neteq_v2_min_burst_cover_delay, OverrideInt64, 40) /* 181 */ \
  X(neteq_v2_max_burst_cover_delay, OverrideInt64, 100) /* 182 */ \
  X(neteq_v2_burst_cover_duration, OverrideInt64, 15000) /* 183 */ \
  X(enable_neteq_v2_dynamic_quantile, OverrideBool, true) /* 184 */ \
  X(enable_forward_predictive_nack, OverrideBool, false) /* 185 */ \
  X(enable_audio_nack_congestion_control, OverrideBool, false) /* 186 */ \
  X(forward_predictive_nack_window_size, OverrideInt64, 8) /* 187 */ \
  X(audio_nack_cc_retries_affector, OverrideInt64, 2) /* 188 */ \
  X(audio_nack_cc_max_retries_limit, OverrideInt64, 10) /* 189 */ \
  X(audio_time_out_send_nack, Bool, true) /* 190 */ \
  X(disable_howling_detect, Bool, false) /* 191 */ \
  X(audio_active_nack_on_fec, Bool, true) /* 192 */ \
  X(enable_debug_qoe_trace, Bool, false) /* 193 */ \
  X(opus_dtx_interval, Int64, 2) /* 194 */ \
  X(enable_video_pacer_emergency_stop, Bool, true) /* 195 */ \
  X(enable_video_encode_frame_dropper, AtomicBool, false) /* 196 */ \
  X(video_pacing_config, PacingText, "") /* 197 */ \
  X(screen_pacing_config, PacingText, "") /* 198 */ \
  X(enable_video_pacing_stats_feedback, Bool, true) /* 199 */ \
  X(enable_video_layer_indicator_extension, Bool, false) /* 200 */ \
  X(video_critical_indication_factor, Double, 0.15) /* 201 */ \
  X(spatial_layer_stable_reference_ms, Int64, 3000) /* 202 */ \
  X(enable_recent_video_quality_feedback, Bool, false) /* 203 */ \
  X(enable_recent_audio_quality_feedback, Bool, false) /* 204 */ \
  X(enable_ice_mrc, Bool, false) /* 205 */ \
  X(mrc_change_score_by_priority, Int64, 50) /* 206 */ \
  X(ios_use_defaulte_network, Bool, true) /* 207 */ \
  X(ios_force_use_defaulte_network, Bool, false) /* 208 */ \
  X(enable_ice_udp_priority, Bool, false) /* 209 */ \
  X(check_connection_type, Bool, true) /* 210 */ \
  X(rtc_udp_signal, UdpSignal, 1) /* 211 */ \
  X(audio_encode_min_bitrate, Int64, 16000) /* 212 */ \
  X(audio_encode_max_bitrate, Int64, 64000) /* 213 */ \
  X(audio_allow_max_bitrate, Int64, 200000) /* 214 */ \
  X(enable_limit_redundancy, Bool, false) /* 215 */ \
  X(video_max_rtx_limit, Int64, 10) /* 216 */ \
  X(socket_buffer_up_size_on_full, Int64, 0) /* 217 */ \
  X(reset_socket_on_failed, Bool, true) /* 218 */ \
  X(reset_socket_send_failed_count, Int64, 10) /* 219 */ \
  X(reset_socket_send_failed_duration, Int64, 1000) /* 220 */ \
  X(reset_socket_on_error_nos, Text, "") /* 221 */ \
  X(videoframe_finder_use_gop_seq_wrapper, Bool, false) /* 222 */ \
  X(audio_level_threshold_min, Int64, 127) /* 223 */ \
  X(enable_audio_low_level_detect, Bool, false) /* 224 */ \
  X(audio_low_level_active_duration, Int64, 3000) /* 225 */ \
  X(audio_low_level_active_db_level, Int64, 80) /* 226 */ \
  X(spr_block_threshold_ms, Int64, 200) /* 227 */ \
  X(spr_block_ratio_threshold, Double, 5.0) /* 228 */ \
  X(spr_init_cached_frames, Int64, 1) /* 229 */ \
  X(spr_max_cached_frames, Int64, 5) /* 230 */ \
  X(max_enable_spr_stream, Int64, 6) /* 231 */ \
  X(support_hw_encode_generic_color_format, Bool, false) /* 232 */ \
  X(enable_audio_allocate_bitrate, Bool, false) /* 233 */ \
  X(enable_video_fec_optimize, Int32, 0) /* 234 */ \
  X(enable_smooth_loss, BoolAsInt32, 0) /* 235 */ \
  X(enable_audio_fec_optimize, Int32, 0) /* 236 */ \
  X(uplink_audio_retransmit_times, Int32, -1) /* 237 */ \
  X(uplink_video_retransmit_times, Int32, -1) /* 238 */ \
  X(downlink_audio_retransmit_times, Int32, -1) /* 239 */ \
  X(downlink_video_retransmit_times, Int32, -1) /* 240 */ \
  X(positive_probe, Int32, 0) /* 241 */ \
  X(support_advance_frame_control, Bool, false) /* 242 */ \
  X(support_camera_use_system_timestamp, Bool, false) /* 243 */ \
  X(ping_remote_timeout, Int64In32, 5) /* 244 */ \
  X(enable_detect_gate_way, Bool, false) /* 245 */ \
  X(weak_detect_destination, Text, "") /* 246 */ \
  X(icmp_2_gateway_interval_ms, Int64In32, 1000) /* 247 */ \
  X(icmp_2_remote_interval_ms, Int64In32, 1000) /* 248 */ \
  X(network_weak_score_threshold, Int64In32, 1000) /* 249 */ \
  X(scc_select_interrupt_threshold, Int64In32, 0) /* 250 */ \
  X(scc_current_rtt_best_threshold, Int64In32, 0) /* 251 */ \
  X(scc_current_loss_best_threshold, Int64In32, 0) /* 252 */ \
  X(scc_select_lr_rtt_bad_threshold, Int64In32, 0) /* 253 */ \
  X(scc_select_lr_loss_bad_threshold, Int64In32, 0) /* 254 */ \
  X(scc_select_rtt_bad_threshold, Int64In32, 0) /* 255 */ \
  X(scc_select_loss_bad_threshold, Int64In32, 0) /* 256 */ \
  X(scc_select_rtt_large_threshold, Int64In32, 0) /* 257 */ \
  X(scc_select_rtt_large_mult, Int64In32, 0) /* 258 */ \
  X(scc_current_rtt_threshold, Int64In32, 0) /* 259 */ \
  X(disable_network_enhance, Bool, false) /* 260 */ \
  X(enable_tmx_vcm_jitter, Bool, true) /* 261 */ \
  X(support_first_frame_callback, Bool, false) /* 262 */ \
  X(max_wait_for_keyframe_ms, Int64In32, 200) /* 263 */ \
  X(max_wait_for_frame_ms, Int64In32, 3000) /* 264 */ \
  X(enable_video_quality_control, Bool, true) /* 265 */ \
  X(enable_video_quality_control_nvn, Bool, false) /* 266 */ \
  X(vqc_encoder_use_max, Bool, true) /* 267 */ \
  X(vqc_clarity_is_first, Bool, false) /* 268 */ \
  X(vqc_clarity_is_first_min_fps, Int64, 5) /* 269 */ \
  X(vqc_allocat_bitrate, Bool, true) /* 270 */ \
  X(min_vqc_reset_codec_interval, Int32, 2000) /* 271 */ \
  X(enable_notify_video_profile, Bool, false) /* 272 */ \
  X(vqc_change_stream_on_mulit_stream_active, Bool, true) /* 273 */ \
  X(vqc_bitrate_change_mode, Int32, 0) /* 274 */ \
  X(woker_clear_que_strategy, Int32, 0) /* 275 */ \
  X(peer_priority, Int32, 3) /* 276 */ \
  X(default_remote_peer_priority, Int32, 3) /* 277 */ \
  X(downgrade_indication, Int32, 3) /* 278 */ \
  X(default_remote_downgrade_indication, Int32, 3) /* 279 */ \
  X(downgrade_capability, Int32, 1) /* 280 */ \
  X(mas_mode, Int32, 1) /* 281 */ \
  X(mas_monitor_interval, Int64, 500) /* 282 */ \
  X(ssbwe_rtt_threshold, Int64, 5000) /* 283 */ \
  X(ssbwe_effective_threshold, Int64, 3000) /* 284 */ \
  X(mas_active_recover_rtt_threshold, Int64, 500) /* 285 */ \
  X(mas_active_recover_loss_threshold, Double, 0.0) /* 286 */ \
  X(mas_active_recover_confidence_threshold, Int64, 4) /* 287 */ \
  X(mas_audio_block_threshold, Double, 0.5) /* 288 */ \
  X(mas_audio_expand_threshold, Double, 6.0) /* 289 */ \
  X(mas_screen_block_threshold, Double, 0.0) /* 290 */ \
  X(mas_bwe_overusing_threshold, Int32, 2) /* 291 */ \
  X(mas_upgrade_min_interval, Int64, 300) /* 292 */ \
  X(mas_downgrade_min_interval, Int64, 2500) /* 293 */ \
  X(mas_min_valid_ssbwe_bps, Int64, 300000) /* 294 */ \
  X(mas_min_reupgrade_interval_ms, Int64, 3500) /* 295 */ \
  X(mas_max_reupgrade_interval_ms, Int64, 30000) /* 296 */ \
  X(mas_reupgrade_growth_factor, Double, 2.0) /* 297 */ \
  X(enable_mas_fast_degration, Bool, false) /* 298 */ \
  X(enable_perf_based_mas, Bool, false) /* 299 */ \
  X(perf_based_mas_activate_level, Int32, 7) /* 300 */ \
  X(perf_based_mas_layers_profile, Text, "7:3,2,0,2,1,3,0,0,0,0|8:2,2,0,1,0,2,0,0,0,0|9:1,2,0,1,0,1,0,1,0,0|10:0,1,0,1,0,1,1,1,1,0") /* 301 */ \
  X(mas_valid_layers, Text, "0,1,3") /* 302 */ \
  X(mas_spatial_bitrate_profile, Text, "100000, 200000, 550000, 1100000") /* 303 */ \
  X(mas_screen_bitrate_profile, Int64, 500000) /* 304 */ \
  X(mas_final_bwe_scale, Double, 1.0) /* 305 */ \
  X(mas_recv_base_bwe_scale, Double, 0.8) /* 306 */ \
  X(video_max_down_layer, Int32, -1) /* 307 */ \
  X(enable_log_getStats, LogEcho, false) /* 308 */ \
  X(enable_audio_report_network_stats, Bool, false) /* 309 */ \
  X(audio_report_network_stats_interval_ms, Int32, 2000) /* 310 */ \
  X(enable_video_report_network_stats, Bool, false) /* 311 */ \
  X(video_report_network_stats_interval_ms, Int32, 2000) /* 312 */ \
  X(enable_main_back_path, Bool, true) /* 313 */ \
  X(ice_prune_unuse_protocol_connection_delay_ms, Int64, 10000) /* 314 */ \
  X(audio_frame_sample_block_thread, Int64, 20) /* 315 */ \
  X(enable_main_back_send_all_bitrate, Bool, false) /* 316 */ \
  X(enable_force_gather_tcp_candidate, Bool, false) /* 317 */ \
  X(enable_report_network_signal, Bool, false) /* 318 */ \
  X(enable_add_network_not_find_default_address, Bool, false) /* 319 */ \
  X(vqc_profile_level_config, Text, "2,720,10|4,360,20|6,180,10|8,90,10") /* 320 */ \
  X(loss_based_bwe_enable, AtomicBool, true) /* 321 */ \
  X(enable_limited_avsync, AtomicBool, true) /* 322 */ \
  X(enable_mas, AtomicBool, false) /* 323 */ \
  X(rtc_netEq_v1_enable, AtomicBool, false) /* 324 */ \
  X(enable_smart_perception_render, AtomicBool, true) /* 325 */ \
  X(get_stat_interval_test_ab, AtomicBool, false) /* 326 */ \
  X(enable_worker_clear_pacer_que, AtomicBool, false) /* 327 */ \
  X(enable_worker_mute_video, AtomicBool, false) /* 328 */ \
  X(enable_worker_mute_screen, AtomicBool, false) /* 329 */ \
  X(enable_video_rqfec, AtomicBool, false) /* 330 */ \
  X(ice_inactive_timeout, Text, "") /* 331 */ \
  X(enable_ssbest_config, Text, "") /* 332 */ \
  X(enable_small_video_optimiz, Text, "") /* 333 */ \
  X(simulcast_layers_list, Text, "") /* 334 */ \
  X(remote_video_render_fps, Int32, 20) /* 335 */ \
  X(tmxsctp_version, Text, "") /* 336 */ \
  X(rtp_rtt_update_interval_ms, Int64, 100) /* 337 */ \
  X(audio_rtcp_report_interval_ms, Int64, 1000) /* 338 */ \
  X(macbp_panright_rate, Double, 1.0) /* 339 */ \
  X(enable_video_ncb_jitbuf, AtomicBool, false) /* 340 */ \
  X(enable_screen_ncb_jitbuf, AtomicBool, false) /* 341 */ \
  X(video_ncb_elevated_jitter_scale_factor, Float, 1.0f) /* 342 */ \
  X(video_ncb_depressed_jitter_scale_factor, Float, 0.1f) /* 343 */ \
  X(video_ncb_max_reference_duration_ms, Int64, 45000) /* 344 */ \
  X(video_ncb_max_target_delay, Int64, 3500) /* 345 */ \
  X(enable_video_ncb_peak_maintain, Bool, true) /* 346 */ \
  X(video_ncb_activate_segs_threshold, Int32, 2) /* 347 */ \
  X(video_ncb_max_peak_maintain_ms, Int64, 15000) /* 348 */ \
  X(video_ncb_peak_delay_red_ratio, Float, 0.2f) /* 349 */ \
  X(video_ncb_peak_maintain_red_ratio, Float, 0.2f) /* 350 */ \
  X(video_ncb_spike_absolute_jump_threshold, Int64, 500) /* 351 */ \
  X(video_ncb_spike_historical_ratio_threshold, Float, 5.0f) /* 352 */ \
  X(video_ncb_spike_adjacent_growth_threshold, Float, 4.0f) /* 353 */ \
  X(enable_smart_fec, Int64, 0) /* 354 */ \
  X(smart_fec_redundancy_factor, Float, 1.0f) /* 355 */ \
  X(smart_fec_max_con_loss_threshold, Float, 0.4f) /* 356 */ \
  X(smart_fec_con_max_change_red_threshold, Float, 1.2f) /* 357 */ \
  X(enable_collect_burst_loss_len, Int64AsBool, true) /* 358 */ \
  X(brust_loss_percent_threshold, Float, 0.9f) /* 359 */ \
  X(brust_tolerance_threshold, Int64, 0) /* 360 */ \
  X(brust_redundancy_factor, Float, 1.2f) /* 361 */ \
  X(support_mac_screen_capture_mode, Int32, 0) /* 362 */ \
  X(support_mac_window_capture_mode, Int32, 0) /* 363 */ \
  X(support_mac_screen_capture_scale_mode, Int32, 0) /* 364 */ \
  X(support_mac_window_capture_scale_mode, Int32, 0) /* 365 */ \
  X(support_windows_screen_capture_use_mag, Bool, false) /* 366 */ \
  X(support_windows_window_capture_use_mag, Bool, false) /* 367 */ \
  X(support_mac_camera_capture_mode, Int32, 1) /* 368 */ \
  X(enable_vcm_smooth_render_time, AtomicBool, false) /* 369 */ \
  X(vcm_max_wait_for_frame_ms, Int64, 500) /* 370 */ \
  X(frame_buffer_completion_ratio_threshold, Float, 0.7f) /* 371 */ \
  X(vcm_max_source_fps_estimate, Int32, 20) /* 372 */ \
  X(vcm_min_source_fps_estimate, Int32, 2) /* 373 */ \
  X(optimize_connect_select_logic, Int32, 0) /* 374 */ \
  X(optimize_connect_select_score_threshold, Float, 0.2f) /* 375 */ \
  X(select_score_change_threshold, Int32, 150) /* 376 */ \
  X(optimize_connect_select_score_threshold_min, Int32, 50) /* 377 */ \
  X(optimize_loss_base_bwe, Int32, 0) /* 378 */ \
  X(optimize_loss_base_bwe_base_ack, Bool, false) /* 379 */ \
  X(optimize_loss_base_bwe_sample_cycle, Bool, false) /* 380 */ \
  X(notify_candidate_remove, Bool, false) /* 381 */ \
  X(net_work_force_bind_local_host, Bool, false) /* 382 */ \
  X(optimize_for_port_allocator, Int32, 0) /* 383 */ \
  X(support_windows_camera_use_mf, Bool, false) /* 384 */ \
  X(support_screen_capture_origin_resolution, Bool, false) /* 385 */ \
  X(support_screen_performance_process, Bool, false) /* 386 */ \
  X(support_screen_performance_level_high, Int32, 8) /* 387 */

// Row 388: read last, after the derived settings.
#define ZRTC_DSCP_KEYS(X) \
  X(dscp_config_str, Dscp, "") /* 388 */

// The order of the three groups is the row order, so one expansion visits row 1 to row 388; moving
// a group changes the order the constructor relies on. Rows are joined with no separator, so X
// must supply its own comma or semicolon: with X defined as "#key," the result starts
// "dump_audio_denoised", "noise_suppression_ex_disable". X must also branch on kind, because
// UdpSignal, LogEcho and Dscp rows (211, 308, 388) have no field to declare. Commas inside a
// quoted default, such as "0,1,3" in row 302, stay within one macro argument. A key added to two
// groups would be expanded twice.
#define ZRTC_GLOBAL_CONFIG_KEYS(X) ZRTC_AUDIO_DEBUG_KEYS(X) ZRTC_TUNING_KEYS(X) ZRTC_DSCP_KEYS(X)

// The A/B switches re-read on every join (onJoinRoom), in reading order.
#define ZRTC_JOIN_AB_KEYS(X)        \
  X(loss_based_bwe_enable)                                                                              \
  X(enable_limited_avsync)                                                                              \
  X(enable_mas)                                                                                         \
  X(rtc_netEq_v1_enable)                                                                                \
  X(enable_smart_perception_render)                                                                     \
  X(get_stat_interval_test_ab)                                                                          \
  X(enable_worker_clear_pacer_que)                                                                      \
  X(enable_video_ncb_jitbuf)                                                                            \
  X(enable_screen_ncb_jitbuf)                                                                           \
  X(enable_worker_mute_video)                                                                           \
  X(enable_worker_mute_screen)                                                                          \
  X(enable_vcm_smooth_render_time)                                                                      \
  X(enable_video_rqfec)

// Override pairs: X(getter, setter, key, value type).
#define ZRTC_OVERRIDE_PAIRS(X)                                                                   \
  X(enableNeteqV2QuantileAdaption, setEnableNeteqV2QuantileAdaption, enable_neteq_v2_quantile_adaption, bool) \
  X(enableNeteqV2DynamicQuantile, setEnableNeteqV2DynamicQuantile, enable_neteq_v2_dynamic_quantile, bool) \
  X(enableNeteqV2BurstJitterBaseDelay, setEnableNeteqV2BurstJitterBaseDelay, enable_neteq_v2_burst_jitter_base_delay, bool) \
  X(enableForwardPredictiveNack, setEnableForwardPredictiveNack, enable_forward_predictive_nack, bool)  \
  X(enableAudioNackCongestionControl, setEnableAudioNackCongestionControl, enable_audio_nack_congestion_control, bool) \
  X(enableOpusCeltCnPatch, setEnableOpusCeltCnPatch, enable_opus_celt_cn_patch, bool)                   \
  X(neteqDiscardSamplesSec, setNeteqDiscardSamplesSec, neteq_discard_samples_sec, int64_t)              \
  X(neteqCngTimeoutMs, setNeteqCngTimeoutMs, neteq_cng_timeout_ms, int64_t)                             \
  X(neteqNackPlayoutToleranceThreshold, setNeteqNackPlayoutToleranceThreshold, neteq_nack_playout_tolerance_threshold, int64_t) \
  X(forwardPredictiveNackWindowSize, setForwardPredictiveNackWindowSize, forward_predictive_nack_window_size, int64_t) \
  X(audioNackCcRetriesAffector, setAudioNackCcRetriesAffector, audio_nack_cc_retries_affector, int64_t) \
  X(audioNackCcMaxRetriesLimit, setAudioNackCcMaxRetriesLimit, audio_nack_cc_max_retries_limit, int64_t) \
  X(neteqV2MinBurstCoverDelay, setNeteqV2MinBurstCoverDelay, neteq_v2_min_burst_cover_delay, int64_t)   \
  X(neteqV2MaxBurstCoverDelay, setNeteqV2MaxBurstCoverDelay, neteq_v2_max_burst_cover_delay, int64_t)   \
  X(neteqV2BurstCoverDuration, setNeteqV2BurstCoverDuration, neteq_v2_burst_cover_duration, int64_t)    \
  X(neteqV2Quantile, setNeteqV2Quantile, neteq_v2_quantile, double)                                     \
  X(neteqV2ForgetFactor, setNeteqV2ForgetFactor, neteq_v2_forget_factor, double)

#endif  // RTC_BASE_ZRTC_GLOBAL_CONFIG_KEYS_H_
