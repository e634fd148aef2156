// Whole-file writes that never leave a half-written file: the bytes go to a temporary file beside the
// target, are flushed to disk and renamed over it. Writers of one path are serialised within the process.
#ifndef CLIENT_COMMON_ATOMIC_FILE_H_
#define CLIENT_COMMON_ATOMIC_FILE_H_

#include <string>

namespace zrtc {
namespace common {

// Returns false (and leaves any earlier file untouched) when any step fails; `error` then says which.
bool writeFileAtomic(const std::string& path, const std::string& bytes, std::string* error = nullptr);

// Reads the whole file; false when it does not open or reads short.
bool readWholeFile(const std::string& path, std::string* bytes);

}  // namespace common
}  // namespace zrtc

#endif  // CLIENT_COMMON_ATOMIC_FILE_H_
