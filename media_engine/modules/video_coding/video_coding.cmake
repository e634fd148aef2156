# Video over RTP: packetizers and depacketizers, then the receive side's frame assembly (packet buffer,
# reference finder), frame buffer, jitter estimate and playout timing, and the RTP video stream receiver.
add_library(rtp_video_format
  modules/rtp_rtcp/source/rtp_format.cc
  modules/rtp_rtcp/source/rtp_format_h264.cc
  modules/rtp_rtcp/source/rtp_format_h265.cc
  modules/rtp_rtcp/source/rtp_format_vp8.cc
)
target_link_libraries(rtp_video_format PUBLIC rtp_rtcp_format common_video encoded_frame rtc_base)

brisvel_test(rtp_video_format_unittests
  SOURCES
    modules/rtp_rtcp/source/rtp_format_unittest.cc
  LIBS rtp_video_format
  LABELS rtp_rtcp
)
if(TARGET rtp_video_format_unittests)
  target_compile_definitions(rtp_video_format_unittests PRIVATE VIDEO_FIXTURE_DIR="${PROJECT_SOURCE_DIR}/test/fixtures/video")
endif()

add_library(video_coding
  modules/video_coding/frame_buffer2.cc
  modules/video_coding/frame_object.cc
  modules/video_coding/h265_vps_sps_pps_tracker.cc
  modules/video_coding/inter_frame_delay.cc
  modules/video_coding/jitter_estimator.cc
  modules/video_coding/ncb_detector.cc
  modules/video_coding/network_jitter_window.cc
  modules/video_coding/packet_buffer.cc
  modules/video_coding/rtp_frame_reference_finder.cc
  modules/video_coding/timestamp_extrapolator.cc
  modules/video_coding/timing.cc
)
target_link_libraries(video_coding PUBLIC encoded_frame common_video system_wrappers rtc_base zrtc_base)

brisvel_test(video_coding_unittests
  SOURCES
    modules/video_coding/packet_buffer_unittest.cc
    modules/video_coding/rtp_frame_reference_finder_unittest.cc
    modules/video_coding/frame_buffer2_unittest.cc
    modules/video_coding/jitter_estimator_unittest.cc
    modules/video_coding/ncb_detector_unittest.cc
    modules/video_coding/timestamp_extrapolator_unittest.cc
    modules/video_coding/timing_unittest.cc
  LIBS video_coding
  LABELS video_coding tsan
)

add_library(video_rtp_receiver
  video/rtp_video_stream_receiver.cc
)
target_link_libraries(video_rtp_receiver PUBLIC video_coding rtp_video_format rtp_rtcp rtc_base zrtc_base)

brisvel_test(video_rtp_receiver_unittests
  SOURCES
    video/rtp_video_stream_receiver_unittest.cc
  LIBS video_rtp_receiver h265_test_bitstreams
  LABELS video_coding
)
if(TARGET video_rtp_receiver_unittests)
  target_compile_definitions(video_rtp_receiver_unittests PRIVATE VIDEO_FIXTURE_DIR="${PROJECT_SOURCE_DIR}/test/fixtures/video")
endif()
