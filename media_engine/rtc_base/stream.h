// A byte or packet stream with non-blocking reads and writes, and the adapter base that wraps one.
// Packet streams (DTLS) keep boundaries: one Write is one datagram, one Read returns one datagram.
#ifndef RTC_BASE_STREAM_H_
#define RTC_BASE_STREAM_H_

#include <stddef.h>

#include <memory>

#include "rtc_base/sigslot.h"

namespace rtc {

enum StreamState { SS_CLOSED, SS_OPENING, SS_OPEN };

// SR_BLOCK: nothing now, SE_READ/SE_WRITE follows when it can go on. SR_EOS: the other side closed.
enum StreamResult { SR_ERROR, SR_SUCCESS, SR_BLOCK, SR_EOS };

// Bit flags of SignalEvent.
enum StreamEvent { SE_OPEN = 1, SE_READ = 2, SE_WRITE = 4, SE_CLOSE = 8 };

class StreamInterface {
 public:
  virtual ~StreamInterface();
  StreamInterface(const StreamInterface&) = delete;
  StreamInterface& operator=(const StreamInterface&) = delete;

  virtual StreamState GetState() const = 0;
  // `read`/`written` and `error` may be null.
  virtual StreamResult Read(void* buffer, size_t buffer_len, size_t* read, int* error) = 0;
  virtual StreamResult Write(const void* data, size_t data_len, size_t* written, int* error) = 0;
  // Closes without emitting SE_CLOSE (that is only for closes the caller did not ask for).
  virtual void Close() = 0;
  virtual bool Flush();

  // Writes until everything is written or a result other than SR_SUCCESS comes back.
  StreamResult WriteAll(const void* data, size_t data_len, size_t* written, int* error);

  // (stream, StreamEvent flags, error): SE_CLOSE carries the error that closed it, 0 for a clean close.
  sigslot::signal3<StreamInterface*, int, int> SignalEvent;

 protected:
  StreamInterface();
};

// Forwards everything to a wrapped stream and re-emits its events as its own.
class StreamAdapterInterface : public StreamInterface, public sigslot::has_slots<> {
 public:
  explicit StreamAdapterInterface(StreamInterface* stream, bool owned = true);
  ~StreamAdapterInterface() override;

  StreamState GetState() const override;
  StreamResult Read(void* buffer, size_t buffer_len, size_t* read, int* error) override;
  StreamResult Write(const void* data, size_t data_len, size_t* written, int* error) override;
  void Close() override;
  bool Flush() override;

  void Attach(StreamInterface* stream, bool owned = true);
  StreamInterface* Detach();

 protected:
  // Events of the wrapped stream; the default re-emits them from this adapter.
  virtual void OnEvent(StreamInterface* stream, int events, int err);
  StreamInterface* stream() { return stream_; }

 private:
  StreamInterface* stream_;
  bool owned_;
};

}  // namespace rtc

#endif  // RTC_BASE_STREAM_H_
