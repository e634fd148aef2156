// Data channels over real UDP sockets on loopback: each SCTP transport rides a packet transport made of one
// AsyncUDPSocket that sends to the other's address, both on one network thread with the epoll socket server.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "data_channel_pair.h"
#include "p2p/base/packet_transport_internal.h"
#include "rtc_base/async_udp_socket.h"
#include "rtc_base/physical_socket_server.h"
#include "rtc_base/socket_address.h"
#include "rtc_base/time_utils.h"

namespace {

using test::ChannelRecorder;
using test::WaitUntil;
using webrtc::DataChannelInterface;

// A packet transport over one UDP socket with a fixed peer address: writable once the peer is set.
class UdpPacketTransport : public rtc::PacketTransportInternal {
 public:
  // Port 0 asks the system for a free port, so the two ends can't collide; local_address() tells
  // which one was given. A failed bind leaves socket_ null, which ok() reports.
  explicit UdpPacketTransport(rtc::SocketFactory* factory)
      : socket_(rtc::AsyncUDPSocket::Create(factory, rtc::SocketAddress("127.0.0.1", 0))) {
    if (socket_)
      socket_->SignalReadPacket.connect(this, &UdpPacketTransport::OnRead);
  }
  bool ok() const { return socket_ != nullptr; }
  // Needs a socket: SetUp checks ok() before it asks for the address.
  rtc::SocketAddress local_address() const { return socket_->GetLocalAddress(); }
  // The address is stored before the signal fires, because a listener may send from inside it and
  // SendPacket reads remote_.
  void SetRemote(const rtc::SocketAddress& remote) {
    remote_ = remote;
    writable_ = true;
    SignalWritableState(this);
  }

  const std::string& transport_name() const override { return name_; }
  bool writable() const override { return writable_; }
  bool receiving() const override { return writable_; }
  int SendPacket(const char* data, size_t len, const rtc::PacketOptions& options, int /*flags*/) override {
    return socket_->SendTo(data, len, remote_, options);
  }
  int SetOption(rtc::Socket::Option opt, int value) override { return socket_->SetOption(opt, value); }
  int GetError() override { return socket_->GetError(); }

 private:
  void OnRead(rtc::AsyncPacketSocket*, const char* data, size_t len, const rtc::SocketAddress& from,
              const int64_t& time_us) {
    // Address and port must both match. Until SetRemote runs, remote_ is empty and every datagram
    // is dropped here.
    if (from != remote_)
      return;  // Only our peer's datagrams.
    SignalReadPacket(this, data, len, time_us, 0);
  }

  std::string name_ = "udp";
  std::unique_ptr<rtc::AsyncUDPSocket> socket_;
  rtc::SocketAddress remote_;
  bool writable_ = false;
};

class DataChannelUdpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // This thread has to wait on real sockets, so it gets a socket server; the two signaling
    // threads only run tasks.
    net_ = rtc::Thread::CreateWithSocketServer();
    net_->SetName("udp_net");
    ASSERT_TRUE(net_->Start());
    for (auto* s : {&sig_a_, &sig_b_}) {
      *s = rtc::Thread::Create();
      ASSERT_TRUE((*s)->Start());
    }
    // Invoke blocks until the task is done, so the test thread can read the new members right
    // after it.
    net_->Invoke<void>(RTC_FROM_HERE, [this] {
      udp_a_ = std::make_unique<UdpPacketTransport>(net_->socketserver());
      udp_b_ = std::make_unique<UdpPacketTransport>(net_->socketserver());
      sctp_a_ = std::make_unique<cricket::SctpTransport>(net_.get(), udp_a_.get());
      sctp_b_ = std::make_unique<cricket::SctpTransport>(net_.get(), udp_b_.get());
    });
    ASSERT_TRUE(udp_a_->ok() && udp_b_->ok());
    // Each controller is made on its own signaling thread. The server role hands out odd stream
    // ids (1, 3, ...) and the client role even ones, so channels opened from both ends would never
    // share an id.
    sig_a_->Invoke<void>(RTC_FROM_HERE, [this] {
      dc_a_ = std::make_unique<webrtc::DataChannelController>(sig_a_.get(), net_.get());
      dc_a_->SetSctpTransport(sctp_a_.get());
      dc_a_->AllocateSctpSids(rtc::SSL_SERVER);
    });
    sig_b_->Invoke<void>(RTC_FROM_HERE, [this] {
      dc_b_ = std::make_unique<webrtc::DataChannelController>(sig_b_.get(), net_.get());
      // Connected before either transport starts, so a channel opened by the other end can't
      // arrive unheard.
      dc_b_->SignalDataChannelCreated.connect(&remote_, &RemoteChannels::OnChannel);
      dc_b_->SetSctpTransport(sctp_b_.get());
      dc_b_->AllocateSctpSids(rtc::SSL_CLIENT);
    });
    net_->Invoke<void>(RTC_FROM_HERE, [this] {
      // Both addresses are set before either association starts. The two ends share this thread,
      // so neither reads a datagram until this task returns, and by then both have started.
      udp_a_->SetRemote(udp_b_->local_address());
      udp_b_->SetRemote(udp_a_->local_address());
      ASSERT_TRUE(sctp_a_->Start(5000, 5000, cricket::kSctpDefaultMaxMessageSize));
      ASSERT_TRUE(sctp_b_->Start(5000, 5000, cricket::kSctpDefaultMaxMessageSize));
    });
  }
  // Goes from the top layer down: controllers, SCTP transports, then the packet transports under
  // them, because each layer uses the one below through a plain pointer. Every object dies on the
  // thread that made it, so the threads stop last.
  void TearDown() override {
    sig_a_->Invoke<void>(RTC_FROM_HERE, [this] { dc_a_.reset(); });
    sig_b_->Invoke<void>(RTC_FROM_HERE, [this] { dc_b_.reset(); });
    net_->Invoke<void>(RTC_FROM_HERE, [this] {
      sctp_a_.reset();
      sctp_b_.reset();
      udp_a_.reset();
      udp_b_.reset();
    });
    net_->Stop();
    sig_a_->Stop();
    sig_b_->Stop();
  }

  struct RemoteChannels : public sigslot::has_slots<> {
    void OnChannel(rtc::scoped_refptr<DataChannelInterface> channel) {
      // Attached before the channel is counted: once the test sees count() == 1, the recorder is
      // already listening and misses no message.
      recorder.Attach(channel.get());
      std::lock_guard<std::mutex> g(mu);
      channels.push_back(channel);
    }
    size_t count() {
      std::lock_guard<std::mutex> g(mu);
      return channels.size();
    }
    // Guards channels, which OnChannel fills on another thread while the test polls count().
    std::mutex mu;
    std::vector<rtc::scoped_refptr<DataChannelInterface>> channels;
    ChannelRecorder recorder;  // Of the first (only) channel.
  };

  ChannelRecorder recorder_a_;
  RemoteChannels remote_;
  std::unique_ptr<rtc::Thread> net_, sig_a_, sig_b_;
  std::unique_ptr<UdpPacketTransport> udp_a_, udp_b_;
  std::unique_ptr<cricket::SctpTransport> sctp_a_, sctp_b_;
  std::unique_ptr<webrtc::DataChannelController> dc_a_, dc_b_;
};

TEST_F(DataChannelUdpTest, OpensAndCarriesMessagesUpToTheLargestBothWays) {
  webrtc::DataChannelInit init;
  init.protocol = "udp";
  auto channel = sig_a_->Invoke<rtc::scoped_refptr<DataChannelInterface>>(
      RTC_FROM_HERE, [&] { return dc_a_->CreateDataChannel("over udp", &init); });
  ASSERT_TRUE(channel);
  recorder_a_.Attach(channel.get());
  // Waits for both ends: the local one must be open before it sends, and the remote one must exist
  // before channels[0] is read.
  ASSERT_TRUE(WaitUntil([&] { return channel->state() == DataChannelInterface::kOpen && remote_.count() == 1; }));
  EXPECT_EQ(1, channel->id());  // The DTLS server's first odd id.

  std::vector<std::string> sent;
  for (size_t size : {size_t{1}, size_t{1200}, size_t{5000}, size_t{65536}, size_t{100000},
                      static_cast<size_t>(cricket::kSctpDefaultMaxMessageSize)}) {
    std::string m(size, '\0');
    // The pattern depends on the size: at 5000 bytes it begins 136, 149, 162. It repeats only
    // every 256 bytes, so most lost, swapped or shifted fragments show up in the comparison.
    for (size_t i = 0; i < size; ++i)
      m[i] = static_cast<char>((i * 13 + size) & 0xff);
    sent.push_back(m);
  }
  for (int i = 0; i < 500; ++i)
    sent.push_back("message " + std::to_string(i));
  for (const std::string& m : sent)
    ASSERT_TRUE(channel->Send(webrtc::DataBuffer(rtc::CopyOnWriteBuffer(m), true)));
  // Six sized messages and 500 short ones make 506. The channel keeps the default ordered,
  // reliable delivery, so the two lists can be compared index by index.
  ASSERT_TRUE(WaitUntil([&] { return remote_.recorder.message_count() == sent.size(); }, 30000));
  auto got = remote_.recorder.messages();
  for (size_t i = 0; i < sent.size(); ++i)
    ASSERT_TRUE(got[i].data == sent[i] && got[i].binary) << i;

  auto back = remote_.channels[0];
  // A DataBuffer made from a string alone is text, hence the check below that binary is false.
  ASSERT_TRUE(back->Send(webrtc::DataBuffer(std::string(cricket::kSctpDefaultMaxMessageSize, 'r'))));
  ASSERT_TRUE(WaitUntil([&] { return recorder_a_.message_count() == 1; }, 30000));
  EXPECT_EQ(static_cast<size_t>(cricket::kSctpDefaultMaxMessageSize), recorder_a_.messages()[0].data.size());
  EXPECT_FALSE(recorder_a_.messages()[0].binary);

  channel->Close();
  // Closing one end closes the other too. Both references are still held, so the states can be
  // read after the close.
  ASSERT_TRUE(WaitUntil([&] {
    return channel->state() == DataChannelInterface::kClosed && back->state() == DataChannelInterface::kClosed;
  }));
}

}  // namespace
