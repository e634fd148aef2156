// An in-memory packet transport for tests: two of them are linked and each packet one sends is delivered to
// the other on that one's thread, as a posted task (never inline, as a real network would). A drop rule
// makes the link lossy; InjectPacket delivers arbitrary bytes as if they had arrived.
#ifndef TEST_SCTP_FAKE_PACKET_TRANSPORT_H_
#define TEST_SCTP_FAKE_PACKET_TRANSPORT_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "p2p/base/packet_transport_internal.h"
#include "rtc_base/copy_on_write_buffer.h"
#include "rtc_base/location.h"
#include "rtc_base/thread.h"
#include "rtc_base/time_utils.h"

namespace test {

class FakePacketTransport : public rtc::PacketTransportInternal {
 public:
  // Decides, on the sender's thread, whether a packet is lost.
  using DropRule = std::function<bool(const rtc::CopyOnWriteBuffer& packet)>;

  FakePacketTransport(std::string name, rtc::Thread* thread)
      : name_(std::move(name)), thread_(thread), alive_(std::make_shared<bool>(true)) {}
  ~FakePacketTransport() override { *alive_ = false; }

  // Links the two both ways and makes both writable. Call on a thread that may touch both (or before
  // their threads run anything for them); each one's writable signal fires on its own thread.
  // Both ends know each other before either turns writable, so the first INIT's answer is never refused.
  static void Link(FakePacketTransport* a, FakePacketTransport* b) {
    a->SetDestination(b);
    b->SetDestination(a);
    a->BecomeWritable();
    b->BecomeWritable();
  }

  void SetDrop(DropRule rule) {
    std::lock_guard<std::mutex> guard(lock_);
    drop_ = std::move(rule);
  }

  // Delivers `bytes` to this transport's listeners on its thread.
  void InjectPacket(const rtc::CopyOnWriteBuffer& bytes) { Deliver(bytes); }

  // Stops sending to the other end (packets sent later are refused). Both ends of a pair unlink before either
  // is destroyed.
  void Unlink() {
    std::lock_guard<std::mutex> guard(lock_);
    dest_ = nullptr;
  }

  // Unlinks and goes unwritable, as a transport whose path went away.
  void Disconnect() {
    thread_->Invoke<void>(RTC_FROM_HERE, [this] {
      {
        std::lock_guard<std::mutex> guard(lock_);
        dest_ = nullptr;
      }
      linked_writable_ = false;
      writable_ = false;
      SignalWritableState(this);
    });
  }

  const std::string& transport_name() const override { return name_; }
  bool writable() const override { return writable_; }
  bool receiving() const override { return writable_; }
  int SendPacket(const char* data, size_t len, const rtc::PacketOptions& /*options*/, int /*flags*/) override {
    rtc::CopyOnWriteBuffer packet(data, len);
    // Delivered under the lock, so once Unlink() returns no packet of ours can reach the old destination.
    std::lock_guard<std::mutex> guard(lock_);
    if (!dest_)
      return -1;
    if (drop_ && drop_(packet)) {
      ++dropped_;
      return static_cast<int>(len);
    }
    ++sent_;
    dest_->Deliver(packet);
    return static_cast<int>(len);
  }
  int SetOption(rtc::Socket::Option /*opt*/, int /*value*/) override { return 0; }
  int GetError() override { return 0; }

  int sent() const { return sent_; }
  int dropped() const { return dropped_; }

 private:
  void SetDestination(FakePacketTransport* dest) {
    std::lock_guard<std::mutex> guard(lock_);
    dest_ = dest;
    linked_writable_ = true;
  }

  void BecomeWritable() {
    std::weak_ptr<bool> alive = alive_;
    thread_->PostTask(RTC_FROM_HERE, [this, alive] {
      auto a = alive.lock();
      if (a && *a)
        TurnWritable();
    });
  }

  // On our thread. A DTLS transport that hands up a packet is writable and has said so, so a packet that
  // overtakes our own writable signal turns us writable first (an SCTP end that saw an INIT before it could
  // connect would answer it with an ABORT).
  void TurnWritable() {
    if (writable_)
      return;
    writable_ = true;
    SignalWritableState(this);
  }

  void Deliver(const rtc::CopyOnWriteBuffer& packet) {
    std::weak_ptr<bool> alive = alive_;
    thread_->PostTask(RTC_FROM_HERE, [this, alive, packet] {
      auto a = alive.lock();
      if (!a || !*a)
        return;
      if (linked_writable_)
        TurnWritable();
      SignalReadPacket(this, packet.cdata<char>(), packet.size(), rtc::TimeMicros(), 0);
    });
  }

  const std::string name_;
  rtc::Thread* const thread_;
  std::shared_ptr<bool> alive_;
  std::mutex lock_;
  FakePacketTransport* dest_ = nullptr;
  DropRule drop_;
  std::atomic<bool> writable_{false};
  // Set by Link: from then on we are about to turn writable. Injected packets before it change nothing.
  std::atomic<bool> linked_writable_{false};
  std::atomic<int> sent_{0};
  std::atomic<int> dropped_{0};
};

}  // namespace test

#endif  // TEST_SCTP_FAKE_PACKET_TRANSPORT_H_
