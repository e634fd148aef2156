# Video send and receive streams: the encoding pipeline (frame dropper, rate-driven scaling, simulcast
# through the encoder stream factory and the simulcast encoder adapter), the RTP video sender on the codec
# packetizers (a module per simulcast stream), and the receive stream's frame buffer, decoding and rendering.

# The RTP sender's video path packetizes per codec.
target_link_libraries(rtp_rtcp PUBLIC rtp_video_format)

# The adaptive subscription of received streams: its configuration, layer mappings and arithmetic, and the
# manager with its decision engine.
add_library(video_mas
  video/mas_config.cc
  video/mas_engine_rules.cc
  video/mas_settings.cc
  video/mas_source_bitrates.cc
  api/multi_stream_adaptive_sub_manager.cc
  api/multi_stream_adaptive_sub_engine.cc
)
target_link_libraries(video_mas PUBLIC congestion_controller_rtp zrtc_base rtc_base)

brisvel_test(video_mas_unittests
  SOURCES video/mas_config_unittest.cc video/mas_engine_rules_unittest.cc video/mas_source_bitrates_unittest.cc
    api/multi_stream_adaptive_sub_manager_unittest.cc
  LIBS video_mas
  LABELS video_coding tsan
)

# Audio/video synchronisation of a stream pair: the synchroniser, its delay arithmetic and clock mapping.
add_library(stream_sync
  video/stream_synchronization.cc
  video/rtp_streams_synchronizer.cc
  system_wrappers/source/rtp_to_ntp_estimator.cc
)
target_link_libraries(stream_sync PUBLIC system_wrappers zrtc_base rtc_base)

brisvel_test(stream_sync_unittests
  SOURCES video/stream_synchronization_unittest.cc video/rtp_streams_synchronizer_unittest.cc
  LIBS stream_sync
  LABELS video_coding
)

add_library(video_streams
  modules/video_coding/utility/frame_dropper.cc
  video/video_stream_encoder.cc
  video/simulcast_layer_control.cc
  video/overuse_frame_detector.cc
  video/video_quality_rules.cc
  video/simulcast_video_quality_controller.cc
  call/rtp_video_sender.cc
  video/video_send_stream.cc
  video/video_receive_stream.cc
  video/encoder_rtcp_feedback.cc
)
target_link_libraries(video_streams PUBLIC video_codecs video_frame video_render video_rtp_receiver video_coding rtp_rtcp call
  encoder_stream_factory simulcast_encoder_adapter stream_sync media_stats_text system_wrappers rtc_base)

brisvel_test(video_streams_unittests
  SOURCES
    modules/video_coding/utility/frame_dropper_unittest.cc
    modules/video_coding/utility/simulcast_rate_allocator_unittest.cc
    video/video_stream_encoder_unittest.cc
    video/video_stream_encoder_first_frame_unittest.cc
    video/simulcast_layer_control_unittest.cc
    video/overuse_frame_detector_unittest.cc
    video/video_stream_encoder_layers_unittest.cc
    video/video_stream_encoder_quality_unittest.cc
    video/video_quality_rules_unittest.cc
    video/simulcast_video_quality_controller_unittest.cc
    call/rtp_video_sender_unittest.cc
    video/video_receive_stream_unittest.cc
    video/video_send_stream_unittest.cc
    video/encoder_rtcp_feedback_unittest.cc
  LIBS video_streams video_codec_test_support
  LABELS video_coding
)
# The encoder's queue against the threads around it (capture, rate and configuration calls).
brisvel_test(video_stream_encoder_queue_unittests
  SOURCES video/video_stream_encoder_queue_unittest.cc
  LIBS video_streams video_codec_test_support
  LABELS video_coding tsan
)
if(TARGET video_streams_unittests)
  target_compile_definitions(video_streams_unittests PRIVATE VIDEO_FIXTURE_DIR="${PROJECT_SOURCE_DIR}/test/fixtures/video")
endif()

# The process-wide pairing of each peer's audio and video receive streams.
add_library(av_sync_controller api/av_sync_controller.cc)
target_link_libraries(av_sync_controller PUBLIC module_process_thread rtc_base)

brisvel_test(av_sync_controller_unittests
  SOURCES api/av_sync_controller_unittest.cc
  LIBS av_sync_controller
  LABELS video_coding tsan
)

# A peer's audio and video receive streams on one call, paired by the controller, on fake time.
brisvel_test(av_sync_streams_unittests
  SOURCES video/av_sync_streams_unittest.cc
  LIBS video_streams audio_streams av_sync_controller video_codec_test_support
  LABELS video_coding tsan
)
if(TARGET av_sync_streams_unittests)
  target_compile_definitions(av_sync_streams_unittests PRIVATE VIDEO_FIXTURE_DIR="${PROJECT_SOURCE_DIR}/test/fixtures/video")
endif()
