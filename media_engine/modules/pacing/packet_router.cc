/*
 * Maps SSRCs to the RTP modules that own them and passes the pacer's calls on. Registration fills
 * send_modules_by_ssrc_ and the module lists; SendRtpPacket looks up the module there and
 * remembers one that can pad with payload, which GeneratePadding then tries first. The module
 * pointers are not owned: a module must be removed before it is destroyed, and all of them before
 * the router is. Apart from construction and destruction, each public call holds lock_ to its end,
 * so a module must not call back into the router from within one.
 */
#include "modules/pacing/packet_router.h"

#include <algorithm>
#include <utility>

#include "modules/rtp_rtcp/include/rtp_rtcp.h"
#include "modules/rtp_rtcp/source/rtcp_packet.h"
#include "modules/rtp_rtcp/source/rtp_header_extensions.h"
#include "modules/rtp_rtcp/source/rtp_packet_to_send.h"
#include "rtc_base/checks.h"
#include "rtc_base/logging.h"

namespace webrtc {

PacketRouter::PacketRouter() : PacketRouter(0) {}

// The counter is raised before it is stamped, so the first packet gets start_transport_seq + 1.
PacketRouter::PacketRouter(uint16_t start_transport_seq) : transport_seq_(start_transport_seq) {}

PacketRouter::~PacketRouter() {
  RTC_DCHECK(send_modules_.empty());
  RTC_DCHECK(receive_modules_.empty());
}

void PacketRouter::AddSendRtpModule(RtpRtcp* rtp_module, bool remb_candidate) {
  MutexLock lock(&lock_);
  if (std::find(send_modules_.begin(), send_modules_.end(), rtp_module) != send_modules_.end()) return;
  send_modules_.push_back(rtp_module);
  // SSRCs are read once, here; a module whose SSRCs change must be removed and added again to be
  // routed by the new ones.
  send_modules_by_ssrc_[rtp_module->SSRC()] = rtp_module;
  if (auto rtx = rtp_module->RtxSsrc()) send_modules_by_ssrc_[*rtx] = rtp_module;
  if (auto fec = rtp_module->FecSsrc()) send_modules_by_ssrc_[*fec] = rtp_module;
  // Put at the front, while receive modules go to the back, so SendRemb, which takes the front,
  // prefers a sending module, the newest first.
  if (remb_candidate) remb_candidates_.insert(remb_candidates_.begin(), rtp_module);
}

void PacketRouter::RemoveSendRtpModule(RtpRtcp* rtp_module) {
  MutexLock lock(&lock_);
  send_modules_.remove(rtp_module);
  for (auto it = send_modules_by_ssrc_.begin(); it != send_modules_by_ssrc_.end();) {
    // Compares the module, not its SSRCs, so its media, RTX and FEC entries all go.
    it = it->second == rtp_module ? send_modules_by_ssrc_.erase(it) : std::next(it);
  }
  remb_candidates_.erase(std::remove(remb_candidates_.begin(), remb_candidates_.end(), rtp_module),
                         remb_candidates_.end());
  // Otherwise GeneratePadding would call a module that may already be gone.
  if (last_send_module_ == rtp_module) last_send_module_ = nullptr;
}

void PacketRouter::AddReceiveRtpModule(RtpRtcp* rtcp_sender, bool remb_candidate) {
  MutexLock lock(&lock_);
  if (std::find(receive_modules_.begin(), receive_modules_.end(), rtcp_sender) != receive_modules_.end()) return;
  receive_modules_.push_back(rtcp_sender);
  if (remb_candidate) remb_candidates_.push_back(rtcp_sender);
}

void PacketRouter::RemoveReceiveRtpModule(RtpRtcp* rtcp_sender) {
  MutexLock lock(&lock_);
  receive_modules_.erase(std::remove(receive_modules_.begin(), receive_modules_.end(), rtcp_sender),
                         receive_modules_.end());
  remb_candidates_.erase(std::remove(remb_candidates_.begin(), remb_candidates_.end(), rtcp_sender),
                         remb_candidates_.end());
}

void PacketRouter::SendRtpPacket(std::unique_ptr<RtpPacketToSend> packet, const PacedPacketInfo& cluster_info) {
  MutexLock lock(&lock_);
  // Stamped here, in send order, so the numbers the feedback reports follow the wire.
  if (packet->HasExtension<TransportSequenceNumber>()) {
    // The counter is 64 bits wide but the extension carries 16: after 65535 comes 65536 & 0xFFFF,
    // which is 0.
    packet->SetExtension<TransportSequenceNumber>(static_cast<uint16_t>(++transport_seq_ & 0xFFFF));
  }
  auto it = send_modules_by_ssrc_.find(packet->Ssrc());
  if (it == send_modules_by_ssrc_.end()) {
    ++dropped_packets_;
    RTC_LOG(LS_WARNING) << "Paced packet for SSRC " << packet->Ssrc() << " has no RTP module; dropped";
    return;
  }
  RtpRtcp* module = it->second;
  if (!module->TrySendPacket(packet.get(), cluster_info)) {
    RTC_LOG(LS_WARNING) << "RTP module of SSRC " << packet->Ssrc() << " refused a paced packet";
    return;
  }
  if (module->SupportsRtxPayloadPadding()) last_send_module_ = module;
}

std::vector<std::unique_ptr<RtpPacketToSend>> PacketRouter::GeneratePadding(DataSize size) {
  MutexLock lock(&lock_);
  std::vector<std::unique_ptr<RtpPacketToSend>> padding;
  // A negative size would turn into a huge size_t, so it is raised to 0 first.
  const size_t bytes = static_cast<size_t>(std::max<int64_t>(0, size.bytes()));
  // The module that last sent media pads best (payload padding); else any module that pads.
  if (last_send_module_ && last_send_module_->SupportsRtxPayloadPadding()) {
    padding = last_send_module_->GeneratePadding(bytes);
    if (!padding.empty()) return padding;
  }
  for (RtpRtcp* module : send_modules_) {
    if (!module->SupportsPadding()) continue;
    padding = module->GeneratePadding(bytes);
    if (!padding.empty()) {
      last_send_module_ = module;
      break;
    }
  }
  return padding;
}

uint16_t PacketRouter::CurrentTransportSequenceNumber() const {
  MutexLock lock(&lock_);
  return static_cast<uint16_t>(transport_seq_ & 0xFFFF);
}

bool PacketRouter::SendRemb(int64_t bitrate_bps, const std::vector<uint32_t>& ssrcs) {
  MutexLock lock(&lock_);
  if (remb_candidates_.empty()) return false;
  // Only one module carries REMB; the others stop.
  for (RtpRtcp* module : remb_candidates_) module->UnsetRemb();
  // The front may have changed since the last call, which is why REMB was first cleared on all
  // candidates.
  remb_candidates_.front()->SetRemb(bitrate_bps, ssrcs);
  return true;
}

// The caller must hold lock_, since Mutex is not recursive. Sending modules come first, whatever
// the order of registration.
RtpRtcp* PacketRouter::RtcpSenderLocked() const {
  for (RtpRtcp* module : send_modules_) {
    if (module->RTCP() != RtcpMode::kOff) return module;
  }
  for (RtpRtcp* module : receive_modules_) {
    if (module->RTCP() != RtcpMode::kOff) return module;
  }
  return nullptr;
}

bool PacketRouter::SendCombinedRtcpPacket(std::vector<std::unique_ptr<rtcp::RtcpPacket>> packets) {
  MutexLock lock(&lock_);
  RtpRtcp* module = RtcpSenderLocked();
  // The packets were passed by value, so they are lost when this returns false.
  if (!module) return false;
  module->SendCombinedRtcpPacket(std::move(packets));
  return true;
}

int64_t PacketRouter::dropped_packets() const {
  MutexLock lock(&lock_);
  return dropped_packets_;
}

}  // namespace webrtc
