# Task queues on rtc::Thread, and the module process thread.
target_sources(rtc_base PRIVATE
  api/task_queue/default_task_queue_factory.cc
  api/task_queue/task_queue_base.cc
  rtc_base/task_queue.cc
)

add_library(module_process_thread
  modules/utility/source/process_thread_impl.cc
)
target_link_libraries(module_process_thread PUBLIC rtc_base)

brisvel_test(task_queue_unittests
  SOURCES
    rtc_base/task_queue_unittest.cc
    modules/utility/source/process_thread_impl_unittest.cc
  LIBS module_process_thread rtc_base
  LABELS call tsan
)

# A simulated link in engine time (loss, delay, jitter, bottleneck rate) and the pipe that carries packets
# over it.
add_library(simulated_network
  call/fake_network_pipe.cc
  call/simulated_network.cc
)
target_link_libraries(simulated_network PUBLIC system_wrappers rtc_base)

brisvel_test(simulated_network_unittests
  SOURCES
    call/fake_network_pipe_unittest.cc
    call/simulated_network_unittest.cc
  LIBS simulated_network
  LABELS call
)

# The call: demultiplexing of received RTP, the packet router, the send-side transport controller (pacer and
# congestion control) with the bitrate allocator it feeds, and the receive side's feedback.
add_library(call
  call/call.cc
  call/fec_receive_stream.cc
  call/render_cache_budget.cc
  call/rtp_demuxer.cc
  call/rtp_stream_receiver_controller.cc
  call/rtp_transport_controller_send.cc
  modules/pacing/packet_router.cc
  call/peer_network_feedback.cc
)
# pc_jsep holds api/rtp_parameters (RtpExtension), which the receive configuration uses.
target_link_libraries(call PUBLIC rtp_rtcp video_fec congestion_controller_rtp goog_cc pacing bitrate_allocator
  av_sync_controller module_process_thread pc_jsep system_wrappers rtc_base zrtc_base)

brisvel_test(call_unittests
  SOURCES
    call/call_unittest.cc
    call/render_cache_budget_unittest.cc
    call/rtp_demuxer_unittest.cc
    call/peer_network_feedback_unittest.cc
  LIBS call
  LABELS call tsan
)
