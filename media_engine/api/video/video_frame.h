// A raw video frame: a shared pixel buffer with its time stamps and rotation. Copies share the buffer.
#ifndef API_VIDEO_VIDEO_FRAME_H_
#define API_VIDEO_VIDEO_FRAME_H_

#include <cstdint>
#include <optional>
#include <utility>

#include "api/rtp_packet_info.h"
#include "api/scoped_refptr.h"
#include "api/video/color_space.h"
#include "api/video/video_frame_buffer.h"
#include "api/video/video_rotation.h"

namespace webrtc {

class VideoFrame {
 public:
  // The part of the frame that changed since the previous one (screen content); the whole frame when
  // unknown.
  struct UpdateRect {
    int offset_x = 0;
    int offset_y = 0;
    int width = 0;
    int height = 0;

    // Grows this rectangle to also cover `other`.
    void Union(const UpdateRect& other);
    // Clips to a width × height frame.
    void Intersect(const UpdateRect& other);
    void MakeEmptyUpdate() { width = height = offset_x = offset_y = 0; }
    bool IsEmpty() const { return width == 0 && height == 0; }
    bool operator==(const UpdateRect& other) const {
      return offset_x == other.offset_x && offset_y == other.offset_y && width == other.width &&
             height == other.height;
    }
  };

  // Frame ids are 16-bit; 0 means none.
  static constexpr uint16_t kNotSetId = 0;

  class Builder {
   public:
    Builder();
    ~Builder();

    // The frame; a builder without a buffer yields a frame whose buffer is null.
    VideoFrame build();
    Builder& set_video_frame_buffer(const rtc::scoped_refptr<VideoFrameBuffer>& buffer);
    Builder& set_timestamp_ms(int64_t timestamp_ms);
    Builder& set_timestamp_us(int64_t timestamp_us);
    Builder& set_timestamp_rtp(uint32_t timestamp_rtp);
    Builder& set_ntp_time_ms(int64_t ntp_time_ms);
    Builder& set_rotation(VideoRotation rotation);
    Builder& set_id(uint16_t id);
    Builder& set_update_rect(const std::optional<UpdateRect>& update_rect);
    Builder& set_color_space(const std::optional<ColorSpace>& color_space);

   private:
    uint16_t id_ = kNotSetId;
    rtc::scoped_refptr<VideoFrameBuffer> video_frame_buffer_;
    int64_t timestamp_us_ = 0;
    uint32_t timestamp_rtp_ = 0;
    int64_t ntp_time_ms_ = 0;
    VideoRotation rotation_ = kVideoRotation_0;
    std::optional<UpdateRect> update_rect_;
    std::optional<ColorSpace> color_space_;
  };

  static Builder builder() { return Builder(); }

  VideoFrame(const rtc::scoped_refptr<VideoFrameBuffer>& buffer, VideoRotation rotation, int64_t timestamp_us);
  VideoFrame(const rtc::scoped_refptr<VideoFrameBuffer>& buffer, uint32_t timestamp_rtp, int64_t render_time_ms,
             VideoRotation rotation);
  VideoFrame(const VideoFrame&);
  VideoFrame(VideoFrame&&);
  VideoFrame& operator=(const VideoFrame&);
  VideoFrame& operator=(VideoFrame&&);
  ~VideoFrame();

  // 0 × 0 without a buffer.
  int width() const;
  int height() const;
  uint32_t size() const;

  uint16_t id() const { return id_; }
  void set_id(uint16_t id) { id_ = id; }

  // Capture (send side) or render (receive side) time on the local monotonic clock.
  int64_t timestamp_us() const { return timestamp_us_; }
  void set_timestamp_us(int64_t timestamp_us) { timestamp_us_ = timestamp_us; }
  int64_t render_time_ms() const { return timestamp_us_ / 1000; }

  // RTP time stamp, 90 kHz.
  uint32_t timestamp() const { return timestamp_rtp_; }
  void set_timestamp(uint32_t timestamp) { timestamp_rtp_ = timestamp; }

  int64_t ntp_time_ms() const { return ntp_time_ms_; }
  void set_ntp_time_ms(int64_t ntp_time_ms) { ntp_time_ms_ = ntp_time_ms; }

  VideoRotation rotation() const { return rotation_; }
  void set_rotation(VideoRotation rotation) { rotation_ = rotation; }

  rtc::scoped_refptr<VideoFrameBuffer> video_frame_buffer() const { return video_frame_buffer_; }
  void set_video_frame_buffer(const rtc::scoped_refptr<VideoFrameBuffer>& buffer) { video_frame_buffer_ = buffer; }

  bool has_update_rect() const { return update_rect_.has_value(); }
  // The whole frame when no rectangle was set.
  UpdateRect update_rect() const;
  void set_update_rect(const std::optional<UpdateRect>& update_rect) { update_rect_ = update_rect; }
  void clear_update_rect() { update_rect_.reset(); }

  // Known for decoded frames whose bitstream or transport said it.
  const std::optional<ColorSpace>& color_space() const { return color_space_; }
  void set_color_space(const std::optional<ColorSpace>& color_space) { color_space_ = color_space; }

  // The received packets the frame was decoded from (receive side; empty otherwise).
  const RtpPacketInfos& packet_infos() const { return packet_infos_; }
  void set_packet_infos(RtpPacketInfos packet_infos) { packet_infos_ = std::move(packet_infos); }

  // Render queue bookkeeping: when the frame entered the queue, and whether it waited there.
  int64_t cache_start_time_ms() const { return cache_start_time_ms_; }
  void set_cache_start_time_ms(int64_t ms) { cache_start_time_ms_ = ms; }
  bool is_cached() const { return is_cached_; }
  void set_is_cached(bool cached) { is_cached_ = cached; }

  bool is_texture() const {
    return video_frame_buffer_ && video_frame_buffer_->type() == VideoFrameBuffer::Type::kNative;
  }

 private:
  VideoFrame(uint16_t id, const rtc::scoped_refptr<VideoFrameBuffer>& buffer, int64_t timestamp_us,
             uint32_t timestamp_rtp, int64_t ntp_time_ms, VideoRotation rotation,
             const std::optional<UpdateRect>& update_rect);

  uint16_t id_ = kNotSetId;
  rtc::scoped_refptr<VideoFrameBuffer> video_frame_buffer_;
  uint32_t timestamp_rtp_ = 0;
  int64_t ntp_time_ms_ = 0;
  int64_t timestamp_us_ = 0;
  VideoRotation rotation_ = kVideoRotation_0;
  std::optional<UpdateRect> update_rect_;
  std::optional<ColorSpace> color_space_;
  RtpPacketInfos packet_infos_;
  int64_t cache_start_time_ms_ = 0;
  bool is_cached_ = false;
};

}  // namespace webrtc

#endif  // API_VIDEO_VIDEO_FRAME_H_
