# Raw video: frames and their buffers (libyuv does the pixel work), pooled and wrapped buffers, sinks and
# sources, the broadcaster and the adapter, and the track sources built on them.
find_library(LIBYUV_LIBRARY NAMES yuv REQUIRED)
find_path(LIBYUV_INCLUDE_DIR NAMES libyuv.h REQUIRED)

add_library(video_frame
  api/video/i420_buffer.cc
  api/video/video_bitrate_allocation.cc
  api/video/video_frame.cc
  api/video/video_frame_buffer.cc
  api/video/video_source_interface.cc
  common_video/i420_buffer_pool.cc
  common_video/video_frame_buffer.cc
  media/base/video_adapter.cc
  media/base/video_broadcaster.cc
  media/base/video_common.cc
  media/base/video_source_base.cc
)
target_include_directories(video_frame PRIVATE ${LIBYUV_INCLUDE_DIR})
target_link_libraries(video_frame PUBLIC rtc_base ${LIBYUV_LIBRARY})

# The render path of received video: render block statistics, the render queues and the incoming stream.
add_library(video_render
  common_video/incoming_video_stream.cc
  common_video/video_render_block_stat.cc
  common_video/video_render_frames.cc
)
target_link_libraries(video_render PUBLIC video_frame rtp_rtcp zrtc_base system_wrappers rtc_base)

brisvel_test(video_frame_unittests
  SOURCES
    api/video/i420_buffer_unittest.cc
    api/video/video_frame_unittest.cc
    common_video/i420_buffer_pool_unittest.cc
    common_video/incoming_video_stream_unittest.cc
    common_video/video_frame_buffer_unittest.cc
    common_video/video_render_block_stat_unittest.cc
    common_video/video_render_frames_unittest.cc
    media/base/video_adapter_unittest.cc
    media/base/video_broadcaster_unittest.cc
  LIBS video_frame video_render
  LABELS video tsan
)

include(${CMAKE_CURRENT_SOURCE_DIR}/modules/video_coding/codecs/codecs.cmake)

# Track sources: the adapting base, the thread-marshalling proxy and the platform's camera/screen source.
target_link_libraries(pc_api PUBLIC video_frame)
add_library(video_track_source
  media/base/adapted_video_track_source.cc
  pc/video_track_source_proxy.cc
  sdk/ohos/ohos_video_source.cc
  sdk/ohos/ohos_video_source_adapter.cc
)
target_link_libraries(video_track_source PUBLIC video_frame pc_api rtc_base)

brisvel_test(video_track_source_unittests
  SOURCES
    media/base/adapted_video_track_source_unittest.cc
    pc/video_track_source_proxy_unittest.cc
    pc/video_track_unittest.cc
    sdk/ohos/ohos_video_source_adapter_unittest.cc
  LIBS video_track_source
  LABELS video tsan
)
