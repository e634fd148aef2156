// The stand-in AVCodec's formats, buffers, capabilities and codec core. A codec's callbacks all run on its own
// thread, one job after another; the caller's calls only queue work there (Stop and Destroy wait for it).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include "multimedia/player_framework/native_avcapability.h"
#include "src/avcodec_internal.h"

// Simulates a device's AVC codecs so that callers can be exercised under chosen conditions:
// missing or refusing hardware, injected errors, held outputs and slow encoding. Input pushed by a
// caller is copied into a job, processed on the codec's thread, and emitted as a numbered output
// that stays owned here until it is taken or freed. Process-wide settings and records are guarded
// by g_mutex, each codec's own state by its mutex_. Codecs go through Configure, Prepare and Start
// in that order, and a generation counter makes jobs queued before a Stop or Flush do nothing.
const char* OH_AVCODEC_MIMETYPE_VIDEO_AVC = "video/avc";
const char* OH_AVCODEC_MIMETYPE_VIDEO_HEVC = "video/hevc";
const char* OH_MD_KEY_WIDTH = "width";
const char* OH_MD_KEY_HEIGHT = "height";
const char* OH_MD_KEY_PIXEL_FORMAT = "pixel_format";
const char* OH_MD_KEY_FRAME_RATE = "frame_rate";
const char* OH_MD_KEY_BITRATE = "bitrate";
const char* OH_MD_KEY_I_FRAME_INTERVAL = "i_frame_interval";
const char* OH_MD_KEY_PROFILE = "codec_profile";
const char* OH_MD_KEY_VIDEO_ENCODE_BITRATE_MODE = "video_encode_bitrate_mode";
const char* OH_MD_KEY_VIDEO_ENABLE_LOW_LATENCY = "video_enable_low_latency";
const char* OH_MD_KEY_VIDEO_ENCODER_ENABLE_B_FRAME = "video_encoder_enable_b_frame";
const char* OH_MD_KEY_VIDEO_ENCODER_QP_MAX = "video_encoder_qp_max";
const char* OH_MD_KEY_VIDEO_ENCODER_QP_MIN = "video_encoder_qp_min";
const char* OH_MD_KEY_VIDEO_STRIDE = "stride";
const char* OH_MD_KEY_VIDEO_SLICE_HEIGHT = "slice_height";
const char* OH_MD_KEY_VIDEO_PIC_WIDTH = "video_picture_width";
const char* OH_MD_KEY_VIDEO_PIC_HEIGHT = "video_picture_height";
const char* OH_MD_KEY_REQUEST_I_FRAME = "req_i_frame";

// Callers hold this only as a pointer to one of the four static objects below, so a capability is
// never freed.
struct OH_AVCapability {
  bool encoder;
  bool hardware;
  const char* name;
};

namespace ohos_stub {
namespace {

// The device a process starts with: hardware AVC codecs, unless the environment says
// BRISVEL_STUB_HARDWARE_CODECS=0 (runs that cover the software codecs).
AVCodecDevice DefaultDevice() {
  AVCodecDevice device;
  const char* hardware = std::getenv("BRISVEL_STUB_HARDWARE_CODECS");
  // Only the exact text "0" turns hardware off; an unset variable or any other value leaves both
  // codecs on.
  device.hardware_encoder = device.hardware_decoder = !(hardware && std::strcmp(hardware, "0") == 0);
  const char* refuse = std::getenv("BRISVEL_STUB_REFUSE_HARDWARE_CODECS");
  const std::string refused = refuse ? refuse : "";
  auto names = [&refused](const char* word) {
    // Commas around the list and the word make whole entries match: "encoder,decoder" becomes
    // ",encoder,decoder," and contains ",decoder,", while "encoders" matches nothing. A space
    // after a comma prevents a match.
    const std::string list = "," + refused + ",";
    return list.find(std::string(",") + word + ",") != std::string::npos;
  };
  device.refuse_hardware_encoder = names("encoder");
  device.refuse_hardware_decoder = names("decoder");
  return device;
}

// Guards the device, failures, records and live set below. Where both locks are needed it is taken
// before a codec's mutex_, as AVCodecSettle does through Idle, so code holding mutex_ must not
// call Record, CurrentDevice or TakeFailure.
std::mutex g_mutex;
// The environment is read during static initialization and again in AVCodecReset; a variable
// changed in between has no effect.
AVCodecDevice g_device = DefaultDevice();
// Maps a call to the code it should return and the number of failures still to come.
std::map<AVCodecCall, std::pair<int32_t, int>> g_failures;
// A codec refers to its entry by index, not by pointer, because push_back may move the elements.
std::vector<AVCodecRecord> g_records;
// Holds the codecs that are currently registered; FromHandle uses it to tell a live handle from a
// stale one.
std::set<CodecCore*> g_live;
std::atomic<int> g_queries{0};
std::atomic<bool> g_hold{false};
std::atomic<int32_t> g_extra_encode_ms{0};

OH_AVCapability kHardwareEncoder{true, true, "OH.Stub.Encoder.AVC.HW"};
OH_AVCapability kSoftwareEncoder{true, false, "OH.Stub.Encoder.AVC.SW"};
OH_AVCapability kHardwareDecoder{false, true, "OH.Stub.Decoder.AVC.HW"};
OH_AVCapability kSoftwareDecoder{false, false, "OH.Stub.Decoder.AVC.SW"};

constexpr int32_t kMinSide = 16;
constexpr int32_t kMaxSide = 4096;

// The type is part of the text, so an int 30 gives "int:30" and a double 30.0 gives "double:30".
// Doubles are printed with %g and keep six significant digits.
std::string ValueText(const OH_AVFormat::Value& v) {
  char text[64];
  if (v.type == 'd') {
    std::snprintf(text, sizeof(text), "double:%g", v.real);
  } else {
    std::snprintf(text, sizeof(text), "%s:%lld", v.type == 'i' ? "int" : "long", static_cast<long long>(v.integer));
  }
  return text;
}

// Setting a key again replaces both value and type, so an int stored over a long can no longer be
// read as a long.
bool SetValue(OH_AVFormat* format, const char* key, OH_AVFormat::Value value) {
  if (!format || !key || !*key) return false;
  format->values[key] = value;
  return true;
}

// The stored type must match exactly; there is no conversion between int, long and double.
const OH_AVFormat::Value* FindValue(OH_AVFormat* format, const char* key, char type) {
  if (!format || !key) return nullptr;
  auto it = format->values.find(key);
  if (it == format->values.end() || it->second.type != type) return nullptr;
  return &it->second;
}

}  // namespace

AVCodecDevice CurrentDevice() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_device;
}

// Uses up one armed failure and returns its code, or 0 if none is armed. With {code, 2} the first
// call leaves 1, the second erases the entry, and the third returns 0.
int32_t TakeFailure(AVCodecCall call) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = g_failures.find(call);
  if (it == g_failures.end()) return 0;
  const int32_t code = it->second.first;
  if (--it->second.second <= 0) g_failures.erase(it);
  return code;
}

std::map<std::string, std::string> FormatRecord(const OH_AVFormat& format) {
  std::map<std::string, std::string> record;
  for (const auto& [key, value] : format.values) record[key] = ValueText(value);
  return record;
}

// The software name is accepted whatever the device is, but the hardware name only while the
// device has that codec. A null name is unknown.
bool KnownCodecName(const char* name, bool encoder) {
  const AVCodecDevice device = CurrentDevice();
  const OH_AVCapability& software = encoder ? kSoftwareEncoder : kSoftwareDecoder;
  const OH_AVCapability& hardware = encoder ? kHardwareEncoder : kHardwareDecoder;
  const bool has_hardware = encoder ? device.hardware_encoder : device.hardware_decoder;
  return name && (std::strcmp(name, software.name) == 0 || (has_hardware && std::strcmp(name, hardware.name) == 0));
}

void AVCodecSetDevice(const AVCodecDevice& device) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_device = device;
}

// Leaves g_live alone, because codecs that still exist must stay findable after a reset.
void AVCodecReset() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_device = DefaultDevice();
  g_failures.clear();
  g_records.clear();
  g_queries = 0;
  g_hold = false;
  g_extra_encode_ms = 0;
}

// The second call replaces what DefaultDevice read from the environment, so the outcome does not
// depend on those variables.
void AVCodecResetWithHardware() {
  AVCodecReset();
  AVCodecSetDevice(AVCodecDevice());
}

int AVCodecCapabilityQueries() { return g_queries.load(); }

// Arming the same call again replaces the earlier entry; the counts do not add up.
void AVCodecFailNext(AVCodecCall call, int32_t code, int times) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_failures[call] = {code, times};
}

// Returns a copy, so the caller can read it while codec threads go on updating the originals.
std::vector<AVCodecRecord> AVCodecRecords() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_records;
}

int AVCodecLiveCodecs() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return static_cast<int>(g_live.size());
}

// Polls until no registered codec has a queued or running job. Held outputs do not count as work,
// and with no codecs it succeeds on the first pass. The deadline is tested first, so a timeout of
// 0 returns false without looking.
bool AVCodecSettle(int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    bool idle = true;
    {
      std::lock_guard<std::mutex> lock(g_mutex);
      for (CodecCore* core : g_live) idle = idle && core->Idle();
    }
    if (idle) return true;
    // Sleeps with g_mutex released, since running jobs need that lock to write their records.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

void Register(CodecCore* core) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_live.insert(core);
}

void Unregister(CodecCore* core) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_live.erase(core);
  // The index can lie past the end if AVCodecReset emptied the list during this codec's life.
  if (core->record() < g_records.size()) g_records[core->record()].destroyed = true;
}

// Turns a caller's handle back into a codec. The order of the tests matters: membership in g_live
// is checked by address first, so encoder() is never called on a pointer that is not registered. A
// handle of the other kind also gives null.
CodecCore* FromHandle(OH_AVCodec* codec, bool encoder) {
  auto* core = reinterpret_cast<CodecCore*>(codec);
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!core || !g_live.count(core) || core->encoder() != encoder) return nullptr;
  return core;
}

CodecCore::CodecCore(bool encoder, const std::string& name)
    : encoder_(encoder),
      hardware_(name == (encoder ? kHardwareEncoder.name : kHardwareDecoder.name)) {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    record_ = g_records.size();
    AVCodecRecord record;
    record.encoder = encoder;
    record.name = name;
    g_records.push_back(record);
  }
  // Started last, once every member is constructed and the record exists, because Run uses them at
  // once.
  thread_ = std::thread([this] { Run(); });
}

CodecCore::~CodecCore() { Shutdown(); }

// Ends the thread without running the jobs still queued; one already running is waited for. A
// repeated call does no harm because a joined thread is no longer joinable. The thread id test
// keeps the codec's own thread from joining itself.
void CodecCore::Shutdown() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
    ++generation_;
    state_ = State::kStopped;
  }
  wake_.notify_all();
  if (thread_.joinable() && std::this_thread::get_id() != thread_.get_id()) thread_.join();
}

void CodecCore::Record(const std::function<void(AVCodecRecord&)>& change) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (record_ < g_records.size()) change(g_records[record_]);
}

CodecCore::State CodecCore::state() {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_;
}

// Takes jobs one at a time and runs each with mutex_ released, since jobs lock it themselves. A
// running job has already left jobs_, so busy_ is what shows that work is still in progress.
void CodecCore::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return quit_ || !jobs_.empty(); });
    if (quit_) break;
    std::function<void()> job = std::move(jobs_.front());
    jobs_.pop_front();
    busy_ = true;
    lock.unlock();
    job();
    lock.lock();
    busy_ = false;
    // Waiters wake only when the queue has run dry. Stop and Flush raise the generation first, so
    // the remaining older jobs return at once and the wait stays short.
    if (jobs_.empty()) idle_.notify_all();
  }
  busy_ = false;
  idle_.notify_all();
}

bool CodecCore::Idle() {
  std::lock_guard<std::mutex> lock(mutex_);
  return jobs_.empty() && !busy_;
}

// Stamps the job with the current generation and drops it if that has moved on. A job posted at
// generation 3 does nothing after a Flush has made it 4. The lock for this check is released
// before the job runs.
void CodecCore::Post(std::function<void()> job) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (quit_) return;
  const uint64_t generation = generation_;
  jobs_.push_back([this, generation, job = std::move(job)] {
    {
      std::lock_guard<std::mutex> check(mutex_);
      if (generation != generation_) return;
    }
    job();
  });
  wake_.notify_all();
}

OH_AVErrCode CodecCore::RegisterCallback(const OH_AVCodecCallback& callback, void* user_data) {
  if (TakeFailure(AVCodecCall::kRegisterCallback)) return AV_ERR_UNKNOWN;
  std::lock_guard<std::mutex> lock(mutex_);
  // Jobs read callback_ and user_data_ without the lock, so these must not change while the codec
  // runs.
  if (state_ == State::kRunning) return AV_ERR_INVALID_STATE;
  callback_ = callback;
  user_data_ = user_data;
  return AV_ERR_OK;
}

// Accepted once, from the created state. The state advances only after OnConfigure agrees, so a
// rejected format leaves the codec ready for another attempt.
OH_AVErrCode CodecCore::Configure(const OH_AVFormat* format) {
  if (!format) return AV_ERR_INVALID_VAL;
  if (const int32_t code = TakeFailure(AVCodecCall::kConfigure)) return static_cast<OH_AVErrCode>(code);
  if (hardware_) {
    const AVCodecDevice device = CurrentDevice();
    // Applies to hardware codecs only, so a caller can meet a refusal here and still succeed with
    // the software codec.
    if (encoder_ ? device.refuse_hardware_encoder : device.refuse_hardware_decoder) return AV_ERR_UNSUPPORT;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ != State::kCreated) return AV_ERR_INVALID_STATE;
  }
  // Recorded before OnConfigure, so a format that gets rejected there shows up in the records too.
  Record([&](AVCodecRecord& r) { r.configured = FormatRecord(*format); });
  if (!OnConfigure(*format)) return AV_ERR_INVALID_VAL;
  std::lock_guard<std::mutex> lock(mutex_);
  configured_ = *format;
  state_ = State::kConfigured;
  return AV_ERR_OK;
}

OH_AVErrCode CodecCore::Prepare() {
  if (const int32_t code = TakeFailure(AVCodecCall::kPrepare)) return static_cast<OH_AVErrCode>(code);
  std::lock_guard<std::mutex> lock(mutex_);
  if (state_ != State::kConfigured) return AV_ERR_INVALID_STATE;
  state_ = State::kPrepared;
  return AV_ERR_OK;
}

// Runs from prepared, or again after Stop without a new Configure. The input buffers are rebuilt
// each time, so pointers from an earlier run are no longer valid.
OH_AVErrCode CodecCore::Start() {
  if (const int32_t code = TakeFailure(AVCodecCall::kStart)) return static_cast<OH_AVErrCode>(code);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ != State::kPrepared && state_ != State::kStopped) return AV_ERR_INVALID_STATE;
    // Emit calls this callback without a null test, so a codec cannot start without it; the other
    // callbacks are optional.
    if (!callback_.onNewOutputBuffer) return AV_ERR_INVALID_STATE;
  }
  if (!OnStart()) return AV_ERR_UNKNOWN;
  const int32_t capacity = InputCapacity();
  const AVCodecDevice device = CurrentDevice();
  std::lock_guard<std::mutex> lock(mutex_);
  state_ = State::kRunning;
  inputs_.clear();
  input_with_caller_.clear();
  // A capacity of 0 or less means that the codec has no input buffers and offers none.
  if (capacity > 0) {
    for (int32_t i = 0; i < device.input_buffers; ++i) {
      auto buffer = std::make_unique<OH_AVBuffer>();
      buffer->memory.assign(static_cast<size_t>(capacity), 0);
      inputs_.push_back(std::move(buffer));
      input_with_caller_.push_back(false);
    }
    if (device.offer_input) {
      const uint64_t generation = generation_;
      for (uint32_t i = 0; i < inputs_.size(); ++i) {
        // Queued directly rather than through Post, which would lock mutex_ a second time and
        // deadlock.
        jobs_.push_back([this, generation, i] {
          {
            std::lock_guard<std::mutex> check(mutex_);
            if (generation != generation_) return;
          }
          Offer(i);
        });
      }
      wake_.notify_all();
    }
  }
  return AV_ERR_OK;
}

// Marks the buffer as the caller's and clears its attributes before handing it over. The callback
// runs without the lock, so it may call PushInput straight away.
void CodecCore::Offer(uint32_t index) {
  OH_AVBuffer* buffer;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ != State::kRunning || index >= inputs_.size()) return;
    input_with_caller_[index] = true;
    buffer = inputs_[index].get();
    buffer->attr = OH_AVCodecBufferAttr{0, 0, 0, 0};
  }
  if (callback_.onNeedInputBuffer) callback_.onNeedInputBuffer(handle(), index, buffer, user_data_);
}

// Stopping twice is fine, while a codec that never ran reports an invalid state. Unfreed outputs
// are destroyed here, so pointers to them must not be used afterwards.
OH_AVErrCode CodecCore::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ != State::kRunning) return state_ == State::kStopped ? AV_ERR_OK : AV_ERR_INVALID_STATE;
    state_ = State::kStopped;
    ++generation_;
  }
  // Whatever runs now finishes first.
  std::unique_lock<std::mutex> lock(mutex_);
  // When Stop is called from a callback, busy_ stands for the very job that is calling, and
  // waiting would never end; hence the thread test.
  if (std::this_thread::get_id() != thread_.get_id()) idle_.wait(lock, [this] { return !busy_; });
  jobs_.clear();
  outputs_.clear();
  held_.clear();
  lock.unlock();
  OnStop();
  return AV_ERR_OK;
}

// Drops queued jobs and unfreed outputs but keeps the codec running, so new input can follow
// without another Start.
OH_AVErrCode CodecCore::Flush() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (state_ != State::kRunning) return AV_ERR_INVALID_STATE;
  ++generation_;
  if (std::this_thread::get_id() != thread_.get_id()) idle_.wait(lock, [this] { return !busy_; });
  jobs_.clear();
  outputs_.clear();
  return AV_ERR_OK;
}

OH_AVErrCode CodecCore::PushInput(uint32_t index) {
  if (const int32_t code = TakeFailure(AVCodecCall::kPushInput)) return static_cast<OH_AVErrCode>(code);
  std::lock_guard<std::mutex> lock(mutex_);
  if (state_ != State::kRunning) return AV_ERR_INVALID_STATE;
  // Accepts only a buffer that was offered and not yet pushed back; pushing the same index twice
  // fails the second time.
  if (index >= inputs_.size() || !input_with_caller_[index]) return AV_ERR_INVALID_VAL;
  input_with_caller_[index] = false;
  // The device takes the input into its own queue and offers the buffer again right after the job that runs.
  auto input = std::make_shared<OH_AVBuffer>();
  const OH_AVBuffer& pushed = *inputs_[index];
  // Copies just the described bytes: offset 4 and size 10 give a 10-byte input whose offset
  // becomes 0. A zero size or a range beyond the buffer gives an empty input, but the remaining
  // attributes are still passed on.
  if (pushed.attr.size > 0 && pushed.attr.offset >= 0 &&
      static_cast<size_t>(pushed.attr.offset) + pushed.attr.size <= pushed.memory.size()) {
    input->memory.assign(pushed.memory.begin() + pushed.attr.offset,
                         pushed.memory.begin() + pushed.attr.offset + pushed.attr.size);
  }
  input->attr = pushed.attr;
  input->attr.offset = 0;
  input->attr.size = static_cast<int32_t>(input->memory.size());
  const uint64_t generation = generation_;
  // Goes to the front so that the caller gets the buffer back before queued inputs are processed.
  // The copy above makes this possible, since refilling the buffer cannot alter the input.
  jobs_.push_front([this, generation, index] {
    {
      std::lock_guard<std::mutex> check(mutex_);
      if (generation != generation_) return;
    }
    Offer(index);
  });
  jobs_.push_back([this, generation, input] {
    {
      std::lock_guard<std::mutex> check(mutex_);
      if (generation != generation_) return;
    }
    Record([](AVCodecRecord& r) { ++r.pushed; });
    Process(*input);
  });
  wake_.notify_all();
  return AV_ERR_OK;
}

// Gives the output the next index and stores it before the callback, so the callback can already
// look it up or free it. While outputs are on hold they collect in held_ without an index.
void CodecCore::Emit(std::unique_ptr<OH_AVBuffer> output) {
  if (g_hold.load()) {
    std::lock_guard<std::mutex> lock(mutex_);
    held_.push_back(std::move(output));
    return;
  }
  uint32_t index;
  OH_AVBuffer* buffer;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ != State::kRunning) return;
    index = next_output_++;
    buffer = output.get();
    outputs_[index] = std::move(output);
  }
  Record([](AVCodecRecord& r) { ++r.outputs; });
  callback_.onNewOutputBuffer(handle(), index, buffer, user_data_);
}

void CodecCore::EmitError(int32_t code) {
  if (callback_.onError) callback_.onError(handle(), code, user_data_);
}

void CodecCore::EmitStreamChanged(OH_AVFormat* format) {
  if (callback_.onStreamChanged) callback_.onStreamChanged(handle(), format, user_data_);
}

// The buffer stays owned by the codec; the pointer is good until the output is taken or freed, or
// the codec is stopped or flushed.
OH_AVBuffer* CodecCore::Output(uint32_t index) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = outputs_.find(index);
  return it == outputs_.end() ? nullptr : it->second.get();
}

std::unique_ptr<OH_AVBuffer> CodecCore::TakeOutput(uint32_t index) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = outputs_.find(index);
  if (it == outputs_.end()) return nullptr;
  std::unique_ptr<OH_AVBuffer> output = std::move(it->second);
  outputs_.erase(it);
  return output;
}

OH_AVErrCode CodecCore::FreeOutput(uint32_t index) {
  // The temporary returned by TakeOutput destroys the buffer. Freeing an index a second time finds
  // nothing and reports an invalid value.
  return TakeOutput(index) ? AV_ERR_OK : AV_ERR_INVALID_VAL;
}

// Posted as a job so that the callbacks run on the codec's thread, as for other outputs.
void CodecCore::ReleaseHeld() {
  Post([this] {
    std::deque<std::unique_ptr<OH_AVBuffer>> held;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // The swap empties held_ first, so Emit can lock mutex_ and, if holding was switched on
      // again, append to it without disturbing the loop.
      held.swap(held_);
    }
    for (auto& output : held) Emit(std::move(output));
  });
}

void AVCodecSetExtraEncodeTime(int32_t ms) { g_extra_encode_ms = std::max<int32_t>(0, ms); }
int32_t AVCodecExtraEncodeTime() { return g_extra_encode_ms.load(); }

void AVCodecHoldOutputs(bool hold) {
  // Must change before the release below, or Emit would put the outputs straight back into held_.
  g_hold = hold;
  if (hold) return;
  std::lock_guard<std::mutex> lock(g_mutex);
  for (CodecCore* core : g_live) core->ReleaseHeld();
}

}  // namespace ohos_stub

using ohos_stub::g_queries;

extern "C" {

OH_AVFormat* OH_AVFormat_Create(void) { return new OH_AVFormat(); }
void OH_AVFormat_Destroy(OH_AVFormat* format) { delete format; }

bool OH_AVFormat_SetIntValue(OH_AVFormat* format, const char* key, int32_t value) {
  // The braces fill type, integer and real; the member that does not belong to the type is 0.
  return ohos_stub::SetValue(format, key, {'i', value, 0});
}
bool OH_AVFormat_SetLongValue(OH_AVFormat* format, const char* key, int64_t value) {
  return ohos_stub::SetValue(format, key, {'l', value, 0});
}
bool OH_AVFormat_SetDoubleValue(OH_AVFormat* format, const char* key, double value) {
  return ohos_stub::SetValue(format, key, {'d', 0, value});
}
bool OH_AVFormat_GetIntValue(OH_AVFormat* format, const char* key, int32_t* out) {
  const OH_AVFormat::Value* v = ohos_stub::FindValue(format, key, 'i');
  if (!v || !out) return false;
  *out = static_cast<int32_t>(v->integer);
  return true;
}
bool OH_AVFormat_GetLongValue(OH_AVFormat* format, const char* key, int64_t* out) {
  const OH_AVFormat::Value* v = ohos_stub::FindValue(format, key, 'l');
  if (!v || !out) return false;
  *out = v->integer;
  return true;
}
bool OH_AVFormat_GetDoubleValue(OH_AVFormat* format, const char* key, double* out) {
  const OH_AVFormat::Value* v = ohos_stub::FindValue(format, key, 'd');
  if (!v || !out) return false;
  *out = v->real;
  return true;
}
// The text is stored in the format itself, so the pointer lasts until the next dump or Destroy. A
// single int width of 640 gives "width = int:640", and further entries are joined with " | ".
const char* OH_AVFormat_DumpInfo(OH_AVFormat* format) {
  if (!format) return nullptr;
  format->dump.clear();
  for (const auto& [key, value] : format->values) {
    if (!format->dump.empty()) format->dump += " | ";
    format->dump += key + " = " + ohos_stub::ValueText(value);
  }
  return format->dump.c_str();
}

uint8_t* OH_AVBuffer_GetAddr(OH_AVBuffer* buffer) { return buffer ? buffer->Addr() : nullptr; }
// A null buffer gives -1, which sets it apart from an existing buffer with no storage, whose
// capacity is 0.
int32_t OH_AVBuffer_GetCapacity(OH_AVBuffer* buffer) { return buffer ? buffer->Capacity() : -1; }
OH_AVErrCode OH_AVBuffer_GetBufferAttr(OH_AVBuffer* buffer, OH_AVCodecBufferAttr* attr) {
  if (!buffer || !attr) return AV_ERR_INVALID_VAL;
  *attr = buffer->attr;
  return AV_ERR_OK;
}
OH_AVErrCode OH_AVBuffer_SetBufferAttr(OH_AVBuffer* buffer, const OH_AVCodecBufferAttr* attr) {
  if (!buffer || !attr) return AV_ERR_INVALID_VAL;
  if (const int32_t code = ohos_stub::TakeFailure(ohos_stub::AVCodecCall::kSetBufferAttr))
    return static_cast<OH_AVErrCode>(code);
  // Added in 64 bits so that a large offset plus size cannot overflow. In a 100-byte buffer offset
  // 95 and size 10 end at 105 and are refused, leaving the old attributes in place.
  const int64_t end = static_cast<int64_t>(attr->offset) + attr->size;
  if (attr->size < 0 || attr->offset < 0 || end > buffer->Capacity()) return AV_ERR_INVALID_VAL;
  buffer->attr = *attr;
  return AV_ERR_OK;
}
OH_NativeBuffer* OH_AVBuffer_GetNativeBuffer(OH_AVBuffer* buffer) {
  if (!buffer || !buffer->native) return nullptr;
  // Adds a reference for the caller, who has to give it back with an unreference.
  OH_NativeBuffer_Reference(buffer->native);
  return buffer->native;
}

// Prefers hardware and falls back to software. Types other than AVC give null, yet the query is
// still counted.
OH_AVCapability* OH_AVCodec_GetCapability(const char* mime, bool isEncoder) {
  ++g_queries;
  if (!mime || std::strcmp(mime, OH_AVCODEC_MIMETYPE_VIDEO_AVC) != 0) return nullptr;
  const ohos_stub::AVCodecDevice device = ohos_stub::CurrentDevice();
  if (isEncoder) return device.hardware_encoder ? &ohos_stub::kHardwareEncoder : &ohos_stub::kSoftwareEncoder;
  return device.hardware_decoder ? &ohos_stub::kHardwareDecoder : &ohos_stub::kSoftwareDecoder;
}

OH_AVCapability* OH_AVCodec_GetCapabilityByCategory(const char* mime, bool isEncoder, OH_AVCodecCategory category) {
  ++g_queries;
  if (!mime || std::strcmp(mime, OH_AVCODEC_MIMETYPE_VIDEO_AVC) != 0) return nullptr;
  const ohos_stub::AVCodecDevice device = ohos_stub::CurrentDevice();
  if (category == SOFTWARE) return isEncoder ? &ohos_stub::kSoftwareEncoder : &ohos_stub::kSoftwareDecoder;
  // Asking for hardware on a device without it gives null here, with no fallback to software.
  if (isEncoder) return device.hardware_encoder ? &ohos_stub::kHardwareEncoder : nullptr;
  return device.hardware_decoder ? &ohos_stub::kHardwareDecoder : nullptr;
}

bool OH_AVCapability_IsHardware(OH_AVCapability* capability) { return capability && capability->hardware; }
const char* OH_AVCapability_GetName(OH_AVCapability* capability) { return capability ? capability->name : ""; }

OH_AVErrCode OH_AVCapability_GetEncoderBitrateRange(OH_AVCapability* capability, OH_AVRange* range) {
  if (!capability || !capability->encoder || !range) return AV_ERR_INVALID_VAL;
  *range = {1, 40000000};
  return AV_ERR_OK;
}
OH_AVErrCode OH_AVCapability_GetVideoWidthAlignment(OH_AVCapability* capability, int32_t* alignment) {
  if (!capability || !alignment) return AV_ERR_INVALID_VAL;
  *alignment = 2;
  return AV_ERR_OK;
}
OH_AVErrCode OH_AVCapability_GetVideoHeightAlignment(OH_AVCapability* capability, int32_t* alignment) {
  // Both sides share one alignment, which matches the test for even numbers in
  // IsVideoSizeSupported.
  return OH_AVCapability_GetVideoWidthAlignment(capability, alignment);
}
OH_AVErrCode OH_AVCapability_GetVideoWidthRange(OH_AVCapability* capability, OH_AVRange* range) {
  if (!capability || !range) return AV_ERR_INVALID_VAL;
  *range = {ohos_stub::kMinSide, ohos_stub::kMaxSide};
  return AV_ERR_OK;
}
OH_AVErrCode OH_AVCapability_GetVideoHeightRange(OH_AVCapability* capability, OH_AVRange* range) {
  return OH_AVCapability_GetVideoWidthRange(capability, range);
}
OH_AVErrCode OH_AVCapability_GetVideoWidthRangeForHeight(OH_AVCapability* capability, int32_t height,
                                                         OH_AVRange* range) {
  // The given height is only checked against the limits; it does not narrow the width range that
  // comes back.
  if (height < ohos_stub::kMinSide || height > ohos_stub::kMaxSide) return AV_ERR_INVALID_VAL;
  return OH_AVCapability_GetVideoWidthRange(capability, range);
}
OH_AVErrCode OH_AVCapability_GetVideoHeightRangeForWidth(OH_AVCapability* capability, int32_t width,
                                                         OH_AVRange* range) {
  if (width < ohos_stub::kMinSide || width > ohos_stub::kMaxSide) return AV_ERR_INVALID_VAL;
  return OH_AVCapability_GetVideoWidthRange(capability, range);
}
// Both sides must be even and between 16 and 4096: 1280x720 passes, 1281x720 is odd and fails, and
// 4098x720 is too wide.
bool OH_AVCapability_IsVideoSizeSupported(OH_AVCapability* capability, int32_t width, int32_t height) {
  return capability && width >= ohos_stub::kMinSide && height >= ohos_stub::kMinSide && width <= ohos_stub::kMaxSide &&
         height <= ohos_stub::kMaxSide && width % 2 == 0 && height % 2 == 0;
}
OH_AVErrCode OH_AVCapability_GetVideoSupportedPixelFormats(OH_AVCapability* capability, const int32_t** formats,
                                                           uint32_t* count) {
  if (!capability || !formats || !count) return AV_ERR_INVALID_VAL;
  // The caller gets a pointer into this list, so it must outlive the call. One list per thread
  // keeps threads apart, but the next query on the same thread replaces the contents.
  static thread_local std::vector<int32_t> list;
  list = capability->encoder ? std::vector<int32_t>{AV_PIXEL_FORMAT_YUVI420, AV_PIXEL_FORMAT_NV12}
                             : ohos_stub::CurrentDevice().decoder_pixel_formats;
  *formats = list.data();
  *count = static_cast<uint32_t>(list.size());
  return AV_ERR_OK;
}

}  // extern "C"
