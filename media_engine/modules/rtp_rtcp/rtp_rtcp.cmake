# The RTP/RTCP module: sender with history, RTX and egress, RTCP sender and receiver, receive statistics;
# the NACK module; rate statistics and the rate limiter they share.
add_library(rtp_rtcp
  modules/rtp_rtcp/source/e2e_delay_samples.cc
  modules/rtp_rtcp/source/receive_statistics_impl.cc
  modules/rtp_rtcp/source/recent_bitrate_history.cc
  modules/rtp_rtcp/source/report_block_loss_window.cc
  modules/rtp_rtcp/source/rtcp_receiver.cc
  modules/rtp_rtcp/source/rtcp_sender.cc
  modules/rtp_rtcp/source/rtcp_user_module.cc
  modules/rtp_rtcp/source/rtp_packet_history.cc
  modules/rtp_rtcp/source/rtp_rtcp_impl.cc
  modules/rtp_rtcp/source/rtp_sender.cc
  modules/rtp_rtcp/source/rtp_sender_audio.cc
  modules/rtp_rtcp/source/rtp_sender_egress.cc
  modules/rtp_rtcp/source/rtp_sender_video.cc
  modules/rtp_rtcp/source/time_util.cc
  modules/video_coding/nack_module.cc
  rtc_base/rate_limiter.cc
  rtc_base/rate_statistics.cc
  modules/rtp_rtcp/source/rtcp_reliable_sender.cc
)
target_link_libraries(rtp_rtcp PUBLIC rtp_rtcp_format video_fec audio_fec module_process_thread system_wrappers rtc_base)

brisvel_test(rtp_rtcp_unittests
  SOURCES
    modules/include/module_common_types_public_unittest.cc
    modules/rtp_rtcp/source/receive_statistics_impl_unittest.cc
    modules/rtp_rtcp/source/rtcp_receiver_unittest.cc
    modules/rtp_rtcp/source/rtcp_reliable_sender_unittest.cc
    modules/rtp_rtcp/source/rtcp_sender_unittest.cc
    modules/rtp_rtcp/source/rtcp_user_module_unittest.cc
    modules/rtp_rtcp/source/rtp_packet_history_unittest.cc
    modules/rtp_rtcp/source/rtp_rtcp_impl_unittest.cc
    modules/rtp_rtcp/source/rtp_sender_unittest.cc
    modules/rtp_rtcp/source/rtp_sender_active_nack_unittest.cc
    modules/video_coding/nack_module_unittest.cc
    rtc_base/rate_limiter_unittest.cc
    rtc_base/rate_statistics_unittest.cc
  LIBS rtp_rtcp simulated_network
  LABELS rtp_rtcp tsan
)

# Reed-Solomon FEC: the Cauchy GF(2^8) erasure coder, the RS-FEC packet format and its engine.
add_library(rsfec
  modules/rtp_rtcp/source/reed_solomon/cauchy_coder.cc
  modules/rtp_rtcp/source/reed_solomon/rsfec.cc
  modules/rtp_rtcp/source/reed_solomon/rsfec_header.cc
)
target_link_libraries(rsfec PUBLIC rtp_rtcp_format zrtc_base system_wrappers rtc_base)

# The video FEC senders, receivers and rate controller over it.
add_library(video_fec
  modules/rtp_rtcp/source/fec_rtp_stream.cc
  modules/rtp_rtcp/source/rq/rqfec_coder_wrappers.cc
  modules/rtp_rtcp/source/rqfec_receiver.cc
  modules/rtp_rtcp/source/rqfec_sender.cc
  modules/rtp_rtcp/source/rsfec_receiver.cc
  modules/rtp_rtcp/source/rsfec_sender.cc
  modules/video_coding/fec_controller_rs.cc
)
# pc_jsep holds RtpExtension, the negotiated form of the header extensions.
target_link_libraries(video_fec PUBLIC rsfec pc_jsep)

# Audio FEC: the sender and receiver over the RS-FEC engine, the level rules, the burst-loss measurement and the
# allocate-mode controller.
add_library(audio_fec
  modules/rtp_rtcp/source/audio_fec_level.cc
  modules/rtp_rtcp/source/audio_rsfec_receiver.cc
  modules/rtp_rtcp/source/audio_rsfec_sender.cc
  audio/audio_fec_controller.cc
)
target_link_libraries(audio_fec PUBLIC video_fec)

brisvel_test(audio_fec_unittests
  SOURCES
    modules/rtp_rtcp/source/audio_fec_level_unittest.cc
    modules/rtp_rtcp/source/audio_rsfec_receiver_unittest.cc
    modules/rtp_rtcp/source/audio_rsfec_sender_unittest.cc
    audio/audio_fec_controller_unittest.cc
  LIBS audio_fec rtp_rtcp
  LABELS rtp_rtcp tsan
)

brisvel_test(rsfec_unittests
  SOURCES
    modules/rtp_rtcp/source/reed_solomon/cauchy_coder_unittest.cc
    modules/rtp_rtcp/source/reed_solomon/rsfec_unittest.cc
    modules/rtp_rtcp/source/rqfec_unittest.cc
    modules/rtp_rtcp/source/rsfec_receiver_unittest.cc
    modules/rtp_rtcp/source/rsfec_sender_unittest.cc
    modules/video_coding/fec_controller_rs_unittest.cc
  LIBS video_fec
  LABELS rtp_rtcp
)
