// Process-wide services derive from singleton<T>: built on first use, at most once, never destroyed.
#ifndef CLIENT_COMMON_SINGLETON_H_
#define CLIENT_COMMON_SINGLETON_H_

#include <atomic>
#include <mutex>

namespace zrtc {
namespace common {

// Gives each type T one shared instance, created by the first getInstance() call and published
// through an atomic pointer, so later calls take no lock. The constructor of T must not call its
// own getInstance(), since creation_mutex_ is held while it runs.
template <typename T>
class singleton {
 public:
  static T* getInstance() {
    T* p = instance_.load(std::memory_order_acquire);
    if (p) return p;
    std::lock_guard<std::mutex> lock(creation_mutex_);
    // Looks again, since another thread may have finished building while this one waited.
    p = instance_.load(std::memory_order_relaxed);
    if (!p) {
      p = new T();
      // Pairs with the acquire load, so whoever sees the pointer sees a constructed object.
      instance_.store(p, std::memory_order_release);
    }
    return p;
  }

 protected:
  singleton() = default;
  virtual ~singleton() = default;
  singleton(const singleton&) = delete;
  singleton& operator=(const singleton&) = delete;

 private:
  static std::atomic<T*> instance_;
  static std::mutex creation_mutex_;
};

template <typename T>
std::atomic<T*> singleton<T>::instance_{nullptr};
template <typename T>
std::mutex singleton<T>::creation_mutex_;

}  // namespace common
}  // namespace zrtc

#endif  // CLIENT_COMMON_SINGLETON_H_
