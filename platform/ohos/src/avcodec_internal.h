// The stand-in AVCodec's shared parts: formats, buffers, the device settings, the call failures and records,
// and the codec core with its own thread, on which input buffers are offered, inputs are coded and outputs
// are handed out.
#ifndef PLATFORM_OHOS_SRC_AVCODEC_INTERNAL_H
#define PLATFORM_OHOS_SRC_AVCODEC_INTERNAL_H

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "multimedia/player_framework/native_avcodec_base.h"
#include "src/avbuffer_internal.h"
#include "testing/avcodec_testing.h"

struct OH_AVFormat {
  struct Value {
    char type = 'i';  // 'i' int, 'l' long, 'd' double
    int64_t integer = 0;
    double real = 0;
  };
  std::map<std::string, Value> values;
  std::string dump;
};


namespace ohos_stub {

constexpr int32_t kAlignedMaxSide = 4096;

inline int32_t AlignUp(int32_t value, int32_t alignment) {
  return alignment > 1 ? (value + alignment - 1) / alignment * alignment : value;
}

AVCodecDevice CurrentDevice();
// The code the next call of `call` must fail with, 0 when it runs.
int32_t TakeFailure(AVCodecCall call);
std::map<std::string, std::string> FormatRecord(const OH_AVFormat& format);
// Whether the device has a codec of that name and direction (its hardware one only when it has hardware).
bool KnownCodecName(const char* name, bool encoder);

class CodecCore {
 public:
  CodecCore(bool encoder, const std::string& name);
  virtual ~CodecCore();

  bool encoder() const { return encoder_; }
  size_t record() const { return record_; }
  OH_AVCodec* handle() { return reinterpret_cast<OH_AVCodec*>(this); }

  OH_AVErrCode RegisterCallback(const OH_AVCodecCallback& callback, void* user_data);
  OH_AVErrCode Configure(const OH_AVFormat* format);
  OH_AVErrCode Prepare();
  OH_AVErrCode Start();
  OH_AVErrCode Stop();
  OH_AVErrCode Flush();
  OH_AVErrCode PushInput(uint32_t index);
  OH_AVErrCode FreeOutput(uint32_t index);
  bool Idle();
  // Hands out, on the codec thread, what was held.
  void ReleaseHeld();

 protected:
  enum class State { kCreated, kConfigured, kPrepared, kRunning, kStopped };

  // On the codec thread.
  virtual bool OnConfigure(const OH_AVFormat& format) = 0;
  virtual bool OnStart() = 0;
  virtual void OnStop() = 0;
  virtual void Process(const OH_AVBuffer& input) = 0;
  // Input buffers to offer at start; 0 for none (surface input).
  virtual int32_t InputCapacity() const = 0;

  // Ends the codec thread (after the job it runs); every later post is dropped. Subclasses call it first
  // in their destructors.
  void Shutdown();
  // Runs `job` on the codec thread after what is queued.
  void Post(std::function<void()> job);
  void Emit(std::unique_ptr<OH_AVBuffer> output);
  void EmitError(int32_t code);
  void EmitStreamChanged(OH_AVFormat* format);
  // The output with `index` still held by the caller, or null.
  OH_AVBuffer* Output(uint32_t index);
  std::unique_ptr<OH_AVBuffer> TakeOutput(uint32_t index);
  void Record(const std::function<void(AVCodecRecord&)>& change);
  State state();

  std::mutex mutex_;
  State state_ = State::kCreated;
  OH_AVFormat configured_;

 private:
  void Run();
  void Offer(uint32_t index);

  const bool encoder_;
  // The device's hardware codec (not its software one).
  const bool hardware_;
  size_t record_ = 0;
  OH_AVCodecCallback callback_{nullptr, nullptr, nullptr, nullptr};
  void* user_data_ = nullptr;
  std::vector<std::unique_ptr<OH_AVBuffer>> inputs_;
  std::vector<bool> input_with_caller_;
  std::map<uint32_t, std::unique_ptr<OH_AVBuffer>> outputs_;
  uint32_t next_output_ = 0;
  std::deque<std::unique_ptr<OH_AVBuffer>> held_;
  std::deque<std::function<void()>> jobs_;
  bool busy_ = false;
  bool quit_ = false;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::thread thread_;
  // Bumped by Flush and Stop: jobs posted before are dropped.
  uint64_t generation_ = 0;
};

CodecCore* FromHandle(OH_AVCodec* codec, bool encoder);
void Register(CodecCore* core);
void Unregister(CodecCore* core);

}  // namespace ohos_stub

#endif  // PLATFORM_OHOS_SRC_AVCODEC_INTERNAL_H
