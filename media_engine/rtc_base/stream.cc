/*
 * Supplies the default stream behaviour and an adapter that passes calls down to a wrapped stream
 * while that stream's events come back up through OnEvent. Events arrive only while the signal is
 * connected, so Attach and Detach move the connection together with the pointer. The forwarding
 * calls use the pointer unchecked, so a stream must be attached first.
 */
#include "rtc_base/stream.h"

namespace rtc {

StreamInterface::StreamInterface() = default;
StreamInterface::~StreamInterface() = default;

bool StreamInterface::Flush() { return false; }

StreamResult StreamInterface::WriteAll(const void* data, size_t data_len, size_t* written, int* error) {
  StreamResult result = SR_SUCCESS;
  size_t total_written = 0, current_written = 0;
  while (total_written < data_len) {
    result = Write(static_cast<const char*>(data) + total_written, data_len - total_written, &current_written,
                   error);
    // A partial write still counts as SR_SUCCESS and loops again from the new offset.
    if (result != SR_SUCCESS) break;
    total_written += current_written;
  }
  // Reported on failure too: if 600 of 1000 bytes went out before SR_BLOCK, the caller gets 600
  // and can resume there.
  if (written) *written = total_written;
  return result;
}

StreamAdapterInterface::StreamAdapterInterface(StreamInterface* stream, bool owned)
    : stream_(stream), owned_(owned) {
  if (stream_) stream_->SignalEvent.connect(this, &StreamAdapterInterface::OnEvent);
}

StreamAdapterInterface::~StreamAdapterInterface() {
  if (owned_) delete stream_;
}

StreamState StreamAdapterInterface::GetState() const { return stream_->GetState(); }

StreamResult StreamAdapterInterface::Read(void* buffer, size_t buffer_len, size_t* read, int* error) {
  return stream_->Read(buffer, buffer_len, read, error);
}

StreamResult StreamAdapterInterface::Write(const void* data, size_t data_len, size_t* written, int* error) {
  return stream_->Write(data, data_len, written, error);
}

void StreamAdapterInterface::Close() { stream_->Close(); }

bool StreamAdapterInterface::Flush() { return stream_->Flush(); }

void StreamAdapterInterface::Attach(StreamInterface* stream, bool owned) {
  if (stream_) stream_->SignalEvent.disconnect(this);
  if (owned_) delete stream_;
  stream_ = stream;
  owned_ = owned;
  if (stream_) stream_->SignalEvent.connect(this, &StreamAdapterInterface::OnEvent);
}

StreamInterface* StreamAdapterInterface::Detach() {
  if (stream_) stream_->SignalEvent.disconnect(this);
  StreamInterface* stream = stream_;
  // Ownership passes to the caller; with a null pointer, a later delete does nothing even if
  // owned_ is still true.
  stream_ = nullptr;
  return stream;
}

void StreamAdapterInterface::OnEvent(StreamInterface* /*stream*/, int events, int err) {
  SignalEvent(this, events, err);
}

}  // namespace rtc
