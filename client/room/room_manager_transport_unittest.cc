// The registry over the media transport client's real transports: records are released while the
// transports their handles point into still live, and afterwards no transport knows any of their objects.
// (Data objects must never outlive their transport: their channel calls into its peer connection.)
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/audio_options.h"
#include "client/room/room_manager.h"
#include "client/stream/transport_test_util.h"
#include "pc/audio_track.h"

namespace zrtc {
namespace client {
namespace room {
namespace {

using json = nlohmann::json;
using stream::ConsumerWrapper;
using stream::DataProducerWrapper;
using stream::ProducerWrapper;
using stream::StreamConsumerInfo;
using stream::StreamProducerInfo;
using stream::StreamType;
using testing_util::ServerTransport;
using testing_util::SubscriptionOffer;

class RegistryTransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    device.Load(testing_util::RouterCaps(), &options, true);
    send.reset(device.CreateSendTransport(&room, "st1", server.ice, server.candidates, server.dtls, json(),
                                          server.sctp, &options));
    recv.reset(device.CreateRecvTransport(&room, "rt1", server.ice, server.candidates, server.dtls, json(),
                                          server.sctp, &options));
    ASSERT_TRUE(send && recv);
    mic = webrtc::AudioTrack::Create("mic", webrtc::LocalAudioSource::Create(cricket::AudioOptions()));
  }

  // One record of every kind, each holding an object made by a real transport.
  void FillRegistry() {
    auto audio = std::make_unique<ProducerWrapper>("room.42.audio.0");
    audio->producer.reset(send->Produce(&room, mic.get(), nullptr, nullptr, json::object()));
    ASSERT_TRUE(audio->producer);
    std::string audioId = audio->producer->GetId();
    StreamType::Type kind = StreamProducerInfo::KindOfMedia(audio->producer->GetKind());
    EXPECT_EQ(kind, StreamType::kAudio);
    manager.addProducer(new StreamProducerInfo(kind, "42", "room.42.audio.0", std::move(audio), audioId, false));

    auto data = std::make_unique<DataProducerWrapper>("room.42.data.0", "chat");
    data->dataProducer.reset(send->ProduceData(&room, "chat", "", true, 0, 0, json::object()));
    ASSERT_TRUE(data->dataProducer);
    std::string dataId = data->dataProducer->GetId();
    manager.addProducer(
        new StreamProducerInfo(StreamType::kData, "42", "room.42.data.0", std::move(data), dataId, false));

    auto dataIn = std::make_unique<ConsumerWrapper>("7", "room.7.data.0");
    dataIn->dataConsumer.reset(recv->ConsumeData(&room, "dc1", "dp1", "chat", "", json::object()));
    ASSERT_TRUE(dataIn->dataConsumer);
    auto* dataRecord = new StreamConsumerInfo("room.7.data.0", std::move(dataIn));
    dataRecord->kind = StreamType::kData;
    dataRecord->peerId = "7";
    dataRecord->setConsumerId("dc1");
    manager.addConsumer(dataRecord);

    std::shared_ptr<sfuclient::StreamTransport> stream = device.CreateStreamTransport("st2", &room, &options);
    auto video = std::make_unique<ConsumerWrapper>();
    video->consumer.reset(
        stream->Consume(&room, "c1", "p1", "room.7.cam.0", "video", SubscriptionOffer(), json::object()));
    ASSERT_TRUE(video->consumer);
    streamWatch = stream;
    auto* videoRecord = new StreamConsumerInfo("tid-1", "room.7.cam.0", 0, 2, std::move(stream), std::move(video));
    videoRecord->setConsumerId("c1");
    manager.addConsumer(videoRecord);
  }

  sfuclient::PeerConnection::Options options;
  sfuclient::Device device;
  ServerTransport server;
  testing_util::TransportRoom room;
  rtc::scoped_refptr<webrtc::AudioTrack> mic;
  std::unique_ptr<sfuclient::SendTransport> send;
  std::unique_ptr<sfuclient::RecvTransport> recv;
  std::weak_ptr<sfuclient::StreamTransport> streamWatch;
  RoomManager manager;
};

TEST_F(RegistryTransportTest, ReleasingTheRegistryFirstLeavesTheTransportsNothingToTell) {
  FillRegistry();
  ASSERT_EQ(manager.producerSize(StreamType::kAll), 2u);
  ASSERT_EQ(manager.consumerSize(StreamType::kAll), 2u);
  room.take();
  manager.releaseRoom();
  // The application hears its data channel close; the transports are told nothing.
  EXPECT_EQ(room.take(), std::vector<std::string>{"close srv-data-chat"});
  // The per-subscription transport went with the record that held it last.
  EXPECT_TRUE(streamWatch.expired());
  // Closing the shared transports now reaches no object of a released record.
  send->Close();
  recv->Close();
  EXPECT_EQ(room.take(), std::vector<std::string>{});
  send.reset();
  recv.reset();
}

// The tear-down that keeps the data streams while online: media records go by kind, the data records are
// closed and kept, and they too are released before the transports go.
TEST_F(RegistryTransportTest, KindWiseTearDownKeepsClosedDataRecordsUntilReleased) {
  FillRegistry();
  room.take();
  manager.removeConsumerUnType(StreamType::kData);
  manager.removeProducerUnType(StreamType::kData);
  manager.closeConsumerByType(StreamType::kData);
  manager.closeProducerByType(StreamType::kData);
  manager.releaseMillionStream();
  EXPECT_TRUE(streamWatch.expired());
  ASSERT_EQ(manager.producerSize(StreamType::kAll), 1u);
  ASSERT_EQ(manager.consumerSize(StreamType::kAll), 1u);
  StreamProducerInfo* kept = manager.containProducerByStreamId("room.42.data.0", nullptr);
  ASSERT_NE(kept, nullptr);
  ASSERT_NE(kept->dataWrapper(), nullptr);
  EXPECT_TRUE(kept->dataWrapper()->dataProducer->IsClosed());
  EXPECT_EQ(kept->label(), "chat");
  int actions = 0;
  manager.removeProducerByLabel("chat", [&](StreamProducerInfo*) { ++actions; });
  EXPECT_EQ(actions, 1);
  manager.releaseRoom();
  room.take();
  send->Close();
  recv->Close();
  EXPECT_EQ(room.take(), std::vector<std::string>{});
}

}  // namespace
}  // namespace room
}  // namespace client
}  // namespace zrtc
