// The engine context: the one door through which the engine, the room and the room context reach the
// engine-wide services (device information, logging, configuration, the platform wrapper, the audio engine).
// The getters return objects owned by the context; callers ask again at each use.
#ifndef ZCONTEXT_I_RTC_CONTEXT_H_
#define ZCONTEXT_I_RTC_CONTEXT_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace ZRtcEngine {

class IDeviceInfo;
class IRtcContextWrapper;

class IRtcConfigManage {
 public:
  virtual ~IRtcConfigManage() = default;
  virtual bool initialize() = 0;
  // After initialize: chooses and evaluates the documents again (an application text handed in since).
  virtual void reloadDocuments() = 0;
  virtual std::string getConfigString(const std::string& key) = 0;
  virtual long getConfigLong(const std::string& key, long defaultValue) = 0;
};

using LogMessageCallback = std::function<void(const std::string& message, int level, const std::string& tag)>;

class IRtcLogManage {
 public:
  virtual ~IRtcLogManage() = default;
  virtual bool initialize() = 0;
  virtual void initializeLogSink() = 0;
  virtual void initializeEventReport() = 0;
  virtual int setLogLevel(int level) = 0;
  virtual void flushLog() = 0;
  virtual void setEventReportCallback(std::function<void(const std::string&)> callback) = 0;
  virtual void setLogMessageCallback(LogMessageCallback callback) = 0;
};

class IRtcAudioEngine {
 public:
  virtual ~IRtcAudioEngine() = default;
  virtual bool initialize(void* platformContext) = 0;
  virtual int setAudioCaptureVolume(int channel, int volume) = 0;
  virtual void enableInEarMonitor(bool enabled, bool a, bool b, bool c) = 0;
  virtual int pushBGMData(const void* data, size_t samples, size_t channels, uint32_t sampleRate) = 0;
  virtual int pushShareAudioData(const void* data, size_t samples, size_t channels, uint32_t sampleRate) = 0;
  // Interleaved 16-bit PCM for the application-fed audio capture.
  virtual void pushExternalAudioFrame(const void* data, size_t samples, size_t channels, uint32_t sampleRate) = 0;
};

class IRtcContext {
 public:
  virtual ~IRtcContext() = default;
  virtual bool initialize(void* platformContext) = 0;
  virtual IDeviceInfo* getDeviceInfo() = 0;
  virtual IRtcLogManage* getLogManage() = 0;
  virtual IRtcConfigManage* getConfigManage() = 0;
  virtual IRtcContextWrapper* getWrapper() = 0;
  virtual IRtcAudioEngine* getAudioEngine() = 0;
};

}  // namespace ZRtcEngine

#endif  // ZCONTEXT_I_RTC_CONTEXT_H_
