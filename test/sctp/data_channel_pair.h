// Two data channel controllers over two linked SCTP transports, each end with its own network and
// signaling thread, and an observer that records what a channel reports.
#ifndef TEST_SCTP_DATA_CHANNEL_PAIR_H_
#define TEST_SCTP_DATA_CHANNEL_PAIR_H_

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "api/data_channel_interface.h"
#include "pc/data_channel_controller.h"
#include "sctp_test_util.h"

namespace test {

// Gives a test one end of a data channel link and a thread-safe record of what its channels
// report. DataChannelEnd makes its controller calls through blocking Invoke on the signaling
// thread and starts the transport through net.Run. A channel the peer opens comes in through
// SignalDataChannelCreated, gets a ChannelRecorder and is stored with it under one lock. The
// recorder copies what its callbacks deliver, so the test thread can poll while more arrives. Both
// ends must be linked and started before channels can carry data.
struct Message {
  std::string data;
  bool binary;
};

// Records a channel's states, messages and buffered-amount reports; read from any thread.
class ChannelRecorder : public webrtc::DataChannelObserver {
 public:
  // The pointer is set before registering because OnStateChange reads the state through it. The
  // lock is released first: mu_ is not recursive, so a callback made from inside RegisterObserver
  // would otherwise deadlock.
  void Attach(webrtc::DataChannelInterface* channel) {
    {
      std::lock_guard<std::mutex> g(mu_);
      channel_ = channel;
    }
    channel->RegisterObserver(this);
  }
  void OnStateChange() override {
    std::lock_guard<std::mutex> g(mu_);
    states_.push_back(channel_->state());
  }
  void OnMessage(const webrtc::DataBuffer& buffer) override {
    std::lock_guard<std::mutex> g(mu_);
    // Copying by explicit size keeps embedded zero bytes and lets an empty message count as one
    // entry.
    messages_.push_back({std::string(buffer.data.cdata<char>(), buffer.size()), buffer.binary});
  }
  void OnBufferedAmountChange(uint64_t sent) override {
    std::lock_guard<std::mutex> g(mu_);
    buffered_reports_.push_back(sent);
  }

  // Returns a copy, as the other list getters do, so the caller can walk it while callbacks
  // append.
  std::vector<webrtc::DataChannelInterface::DataState> states() {
    std::lock_guard<std::mutex> g(mu_);
    return states_;
  }
  std::vector<Message> messages() {
    std::lock_guard<std::mutex> g(mu_);
    return messages_;
  }
  size_t message_count() {
    std::lock_guard<std::mutex> g(mu_);
    return messages_.size();
  }
  std::vector<uint64_t> buffered_reports() {
    std::lock_guard<std::mutex> g(mu_);
    return buffered_reports_;
  }
  bool Saw(webrtc::DataChannelInterface::DataState state) {
    std::lock_guard<std::mutex> g(mu_);
    for (auto s : states_) {
      if (s == state)
        return true;
    }
    return false;
  }

 private:
  std::mutex mu_;
  webrtc::DataChannelInterface* channel_ = nullptr;
  std::vector<webrtc::DataChannelInterface::DataState> states_;
  std::vector<Message> messages_;
  std::vector<uint64_t> buffered_reports_;
};

// One end: network side (SctpEnd), a signaling thread and the controller that lives there. Channels the
// peer opens are collected, each with a recorder attached as it arrives.
class DataChannelEnd : public sigslot::has_slots<> {
 public:
  explicit DataChannelEnd(const std::string& name) : net(name + "_net"), signaling(rtc::Thread::Create()) {
    signaling->SetName(name + "_sig");
    signaling->Start();
    signaling->Invoke<void>(RTC_FROM_HERE, [this] {
      controller = std::make_unique<webrtc::DataChannelController>(signaling.get(), net.thread.get());
      // Connected before the transport is set, so a channel announced as soon as the transport is
      // in place still reaches OnRemoteChannel.
      controller->SignalDataChannelCreated.connect(this, &DataChannelEnd::OnRemoteChannel);
      controller->SetSctpTransport(net.sctp.get());
    });
  }
  ~DataChannelEnd() { Destroy(); }

  void Destroy() {
    if (!signaling)
      return;
    // The controller goes first, on the thread it was built on, because it was given net's thread
    // and transport.
    signaling->Invoke<void>(RTC_FROM_HERE, [this] { controller.reset(); });
    net.Destroy();
    signaling->Stop();
  }

  void SetRole(rtc::SSLRole role) {
    signaling->Invoke<void>(RTC_FROM_HERE, [&] { controller->AllocateSctpSids(role); });
  }
  bool Start() {
    return net.Run([&] { return net.sctp->Start(5000, 5000, cricket::kSctpDefaultMaxMessageSize); });
  }

  rtc::scoped_refptr<webrtc::DataChannelInterface> Create(const std::string& label,
                                                          const webrtc::DataChannelInit& init) {
    // Passing the address of init is sound because Invoke returns after the lambda has run. The
    // result is null when the controller refuses the settings.
    return signaling->Invoke<rtc::scoped_refptr<webrtc::DataChannelInterface>>(
        RTC_FROM_HERE, [&] { return controller->CreateDataChannel(label, &init); });
  }

  size_t remote_count() {
    std::lock_guard<std::mutex> g(mu);
    return remote.size();
  }
  rtc::scoped_refptr<webrtc::DataChannelInterface> remote_channel(size_t i) {
    std::lock_guard<std::mutex> g(mu);
    return remote[i];
  }
  // The index must be below remote_count(); nothing checks it. The pointer stays good when the
  // vector grows, since the recorder itself lives on the heap.
  ChannelRecorder* remote_recorder(size_t i) {
    std::lock_guard<std::mutex> g(mu);
    return remote_recorders[i].get();
  }
  // SCTP orders messages only within a stream, so channels opened on different streams may be announced
  // in either order.
  size_t remote_index(const std::string& label) {
    std::lock_guard<std::mutex> g(mu);
    for (size_t i = 0; i < remote.size(); ++i) {
      if (remote[i]->label() == label) return i;
    }
    // No match yields the channel count, which is one past the last valid index, so callers must
    // compare before using it.
    return remote.size();
  }

  SctpEnd net;
  std::unique_ptr<rtc::Thread> signaling;
  std::unique_ptr<webrtc::DataChannelController> controller;

 private:
  // The recorder is attached before the channel is published, and both vectors grow under one
  // lock. Whoever sees the count rise therefore finds a recorder at the same index.
  void OnRemoteChannel(rtc::scoped_refptr<webrtc::DataChannelInterface> channel) {
    auto recorder = std::make_unique<ChannelRecorder>();
    recorder->Attach(channel.get());
    std::lock_guard<std::mutex> g(mu);
    remote.push_back(channel);
    remote_recorders.push_back(std::move(recorder));
  }

  std::mutex mu;
  std::vector<rtc::scoped_refptr<webrtc::DataChannelInterface>> remote;
  std::vector<std::unique_ptr<ChannelRecorder>> remote_recorders;
};

}  // namespace test

#endif  // TEST_SCTP_DATA_CHANNEL_PAIR_H_
