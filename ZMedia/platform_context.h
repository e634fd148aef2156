// An opaque platform object shared between the engine, its platform wrapper and the capturers; nothing on
// this platform reads it.
#ifndef ZMEDIA_PLATFORM_CONTEXT_H_
#define ZMEDIA_PLATFORM_CONTEXT_H_

namespace zrtc {

class PlatformContext {
 public:
  virtual ~PlatformContext() = default;
};

}  // namespace zrtc

#endif  // ZMEDIA_PLATFORM_CONTEXT_H_
