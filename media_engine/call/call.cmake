# Task queues on rtc::Thread, and the module process thread.
target_sources(rtc_base PRIVATE
  api/task_queue/default_task_queue_factory.cc
  api/task_queue/task_queue_base.cc
  rtc_base/task_queue.cc
)

add_library(module_process_thread STATIC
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
