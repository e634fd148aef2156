// An output stream whose bulk writes each become one line of the engine log.
#ifndef SIO_INTERNAL_DEBUG_OSTREAM_H_
#define SIO_INTERNAL_DEBUG_OSTREAM_H_

#include <mutex>
#include <ostream>
#include <sstream>

namespace sio {

class debug_ostream : public std::ostream {
 public:
  class debug_buffer : public std::stringbuf {
   protected:
    std::streamsize xsputn(const char* s, std::streamsize n) override;

   private:
    std::mutex mutex_;
  };

  debug_ostream() : std::ostream(&buffer_) {}

 private:
  debug_buffer buffer_;
};

}  // namespace sio

#endif  // SIO_INTERNAL_DEBUG_OSTREAM_H_
