/*
 * Creates the process's single engine on demand, starts its room on a dedicated thread and takes
 * everything down again in a fixed order. The constructor starts the thread and queues the first
 * timer tick; initialize then posts startUp, which prepares the context, creates the room and
 * connects the callbacks. From then on each tick calls the room and schedules the next one.
 * destroyInstance deletes the engine, whose destructor runs cleanUp on that same thread before
 * stopping it.
 */
#include "ZEngine/zrtc_engine_imp.h"

#include <utility>

#include "ZContext/zrtc_context_imp.h"
#include "ZMedia/video/zrtc_video_capture_manager.h"
#include "rtc_base/zrtc_global_callback.h"
#include "system_wrappers/ohos/i_rtc_context_wrapper.h"

namespace ZRtcEngine {
namespace {

// Guards the two factories below. getInstance takes it while holding mutex_, so code holding this
// lock must not go on to take mutex_.
std::mutex g_factories_mutex;
ZRtcEngineImp::ContextFactory g_context_factory;
ZRtcEngineImp::RoomFactory g_room_factory;

}  // namespace

// The media engine's event reports reach the room through this, so the process-wide callable never points
// at an engine that is gone: the engine detaches the room under the lock before it is destroyed.
struct ZRtcEngineImp::EventReportBridge {
  // Held during the whole sendEventReport call, so detaching the room waits for a report in
  // progress. A null room drops reports.
  std::mutex mutex;
  IRtcRoom* room = nullptr;
};

std::atomic<ZRtcEngineImp*> ZRtcEngineImp::instance{nullptr};
std::mutex ZRtcEngineImp::mutex_;

// The acquire load pairs with the release store, so a caller that skips the lock sees a fully
// built engine. The second load may be relaxed because mutex_ already orders it. The constructor
// runs under mutex_, so a context factory must not call getInstance.
ZRtcEngineImp* ZRtcEngineImp::getInstance() {
  ZRtcEngineImp* engine = instance.load(std::memory_order_acquire);
  if (engine) return engine;
  std::lock_guard<std::mutex> lock(mutex_);
  engine = instance.load(std::memory_order_relaxed);
  if (!engine) {
    ContextFactory context_factory;
    RoomFactory room_factory;
    {
      // The factories are copied, not moved, so later engines get them too, and this lock is
      // released before the constructor runs them.
      std::lock_guard<std::mutex> factories(g_factories_mutex);
      context_factory = g_context_factory;
      room_factory = g_room_factory;
    }
    engine = new ZRtcEngineImp(std::move(context_factory), std::move(room_factory));
    instance.store(engine, std::memory_order_release);
  }
  return engine;
}

// The pointer is cleared only after the delete: clean-up code that calls getInstance on sdk_thread
// gets this engine instead of blocking on mutex_, which is held here while that thread is waited
// for. Without an engine the call does nothing.
void ZRtcEngineImp::destroyInstance() {
  std::lock_guard<std::mutex> lock(mutex_);
  ZRtcEngineImp* engine = instance.load(std::memory_order_relaxed);
  if (!engine) return;
  RTC_LOG(LS_INFO) << "ZRtcEngineImp::destroyInstance [ENGINE]";
  delete engine;
  instance.store(nullptr, std::memory_order_release);
}

void ZRtcEngineImp::setFactoriesForTesting(ContextFactory context_factory, RoomFactory room_factory) {
  std::lock_guard<std::mutex> lock(g_factories_mutex);
  g_context_factory = std::move(context_factory);
  g_room_factory = std::move(room_factory);
}

// The timer start comes last because its task runs on sdk_thread at once and uses the members set
// before it. The room factory is only stored here; startUp calls it.
ZRtcEngineImp::ZRtcEngineImp(ContextFactory context_factory, RoomFactory room_factory)
    : roomFactory_(room_factory ? std::move(room_factory) : RoomFactory(&createRtcRoom)),
      eventReportBridge_(std::make_shared<EventReportBridge>()) {
  sdkThread_ = rtc::Thread::Create();
  sdkThread_->SetName("sdk_thread", nullptr);
  sdkThread_->Start();
  eventHandler_ = std::make_unique<ZRtcEngineEventHandlerImp>();
  context_ = context_factory ? context_factory() : std::make_unique<ZRtcContextImp>();
  timerRunning_ = false;
  startTimerService();
  RTC_LOG(LS_INFO) << "ZRtcEngineImp::init [ENGINE]";
}

ZRtcEngineImp::~ZRtcEngineImp() {
  RTC_LOG(LS_INFO) << "ZRtcEngineImp::destroy [ENGINE] start";
  try {
    if (sdkThread_) {
      // The leave and every release run where the room lives.
      sdkThread_->Invoke<void>(RTC_FROM_HERE, [this] { cleanUp(); });
      // The next tick may still be queued for up to a second and captures this, so pending work is
      // dropped before the thread stops.
      invoker_.Clear();
      sdkThread_->Stop();
      sdkThread_.reset();
    } else {
      cleanUp();
    }
  } catch (const std::exception& e) {
    RTC_LOG(LS_ERROR) << "ZRtcEngineImp::destroy [ENGINE] exception: " << e.what();
  } catch (...) {
    RTC_LOG(LS_ERROR) << "ZRtcEngineImp::destroy [ENGINE] unknown exception";
  }
  RTC_LOG(LS_INFO) << "ZRtcEngineImp::destroy [ENGINE] done";
}

// The room leaves while its observer is still set, so events raised by leaving can be forwarded.
// Each shared pointer is cleared before its object is destroyed. The room was built from the
// context and goes first; the context's log callback reads eventHandler_, so the forwarder goes
// last.
void ZRtcEngineImp::cleanUp() {
  timerRunning_ = false;
  if (IRtcRoom* room = room_.load()) {
    room->leaveRoom();
    room->setObserver(nullptr);
  }
  {
    std::lock_guard<std::mutex> lock(eventReportBridge_->mutex);
    eventReportBridge_->room = nullptr;
  }
  setGlobalEventReportCallback(nullptr);
  {
    std::lock_guard<std::mutex> lock(captureManagerMutex_);
    captureManager_.store(nullptr);
    videoCaptureManager_.reset();
  }
  room_.store(nullptr);
  roomOwner_.reset();
  context_.reset();
  if (eventHandler_) eventHandler_->setEventHandler(nullptr);
  eventHandler_.reset();
}

int ZRtcEngineImp::initialize(const EngineContext& context) {
  const EngineContext copy = context;
  // Set before posting, so that room operations called right after initialize pass hasRoom. The
  // returned 0 means only that start-up was queued.
  startingUp_ = true;
  post("ZRtcEngineImp::initialize [ENGINE]", [this, copy] {
    // Also when the start-up throws: without a room, operations must hear "not joined", not wait for one.
    struct StartUpDone {
      std::atomic<bool>& flag;
      ~StartUpDone() { flag = false; }
    } done{startingUp_};
    startUp(copy.context);
  });
  return 0;
}

// initialized_ is set before the work, so a repeated call does nothing, even after a start-up that
// threw midway. A null platform context is logged and start-up goes on.
void ZRtcEngineImp::startUp(void* platformContext) {
  if (initialized_ || room_.load() || !context_) return;
  initialized_ = true;
  if (!platformContext) RTC_LOG(LS_ERROR) << "ZRtcEngineImp::initialize [ENGINE] context is null";
  context_->initialize(platformContext);
  if (IRtcLogManage* logs = context_->getLogManage()) {
    logs->setLogMessageCallback([this](const std::string& message, int level, const std::string& tag) {
      if (ZRtcEngineEventHandlerImp* handler = eventHandler_.get()) handler->onLogMessage(message.c_str(), level, tag);
    });
  }
  if (IRtcContextWrapper* wrapper = context_->getWrapper()) {
    wrapper->setFirstVideoFrameCallback([this](const std::string& a, const std::string& b, const std::string& c,
                                               float width,
                                               float height) { onFirstVideoFrameReceived(a, b, c, width, height); });
  }
  roomOwner_ = roomFactory_(context_.get());
  room_.store(roomOwner_.get());
  if (!roomOwner_) RTC_LOG(LS_ERROR) << "ZRtcEngineImp::initialize [ENGINE] no room object";
  {
    std::lock_guard<std::mutex> lock(eventReportBridge_->mutex);
    eventReportBridge_->room = roomOwner_.get();
  }
  // The callback owns a share of the bridge instead of capturing this, so its mutex stays valid
  // even if a report arrives while the engine is being destroyed.
  std::shared_ptr<EventReportBridge> bridge = eventReportBridge_;
  setGlobalEventReportCallback([bridge](const std::string& name, int32_t code, std::vector<std::string>& args) {
    std::lock_guard<std::mutex> lock(bridge->mutex);
    if (bridge->room) bridge->room->sendEventReport(name, code, args);
  });
  if (roomOwner_) roomOwner_->setObserver(this);
  RTC_LOG(LS_INFO) << "ZRtcEngineImp::initialize [ENGINE] completed";
}

void ZRtcEngineImp::setEventHandler(IRtcEngineEventHandler* handler) {
  invokeOnSdkThread<void>("ZRtcEngineImp::setEventHandler [ENGINE]", [this, handler] {
    if (eventHandler_) eventHandler_->setEventHandler(handler);
  });
}

void ZRtcEngineImp::startTimerService() {
  post("ZRtcEngineImp::startTimerService [ENGINE]", [this] {
    if (timerRunning_) {
      RTC_LOG(LS_WARNING) << "ZRtcEngineImp::startTimerService [ENGINE] already running";
      return;
    }
    timerRunning_ = true;
    RTC_LOG(LS_INFO) << "ZRtcEngineImp::startTimerService [ENGINE] success";
    // Called directly, so the first tick comes at once; the flag must already be true or the tick
    // would end the chain.
    onTimerTick();
  });
}

void ZRtcEngineImp::stopTimerService() {
  post("ZRtcEngineImp::stopTimerService [ENGINE]", [this] {
    if (!timerRunning_) {
      RTC_LOG(LS_WARNING) << "ZRtcEngineImp::stopTimerService [ENGINE] already stopped";
      return;
    }
    timerRunning_ = false;
    RTC_LOG(LS_INFO) << "ZRtcEngineImp::stopTimerService [ENGINE] success";
  });
}

// A call from another thread is moved to sdk_thread, where timerRunning_ is used. Ticks before the
// room exists skip it but keep the chain going, so startUp need not start the timer.
void ZRtcEngineImp::onTimerTick() {
  if (!sdkThread_->IsCurrent()) {
    sdkThread_->PostTask(RTC_FROM_HERE, [this] { onTimerTick(); });
    return;
  }
  if (!timerRunning_) {
    RTC_LOG(LS_INFO) << "ZRtcEngineImp::onTimerTick [ENGINE] stopped";
    return;
  }
  if (IRtcRoom* room = room_.load()) {
    // Guarded here so that an exception from the room does not skip the scheduling below.
    guarded("ZRtcEngineImp::onTimerTick [ENGINE]", [room] { room->onTimerTick(); });
  }
  // Scheduled after the room's work, so a tick that takes 200 ms puts the next one 1200 ms after
  // its own start.
  invoker_.AsyncInvokeDelayed<void>(
      RTC_FROM_HERE, sdkThread_.get(), [this] { onTimerTick(); }, 1000);
}

}  // namespace ZRtcEngine
