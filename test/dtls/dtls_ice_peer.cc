// Our ICE + DTLS transport as a command-line peer for the browser and werift interop suites. It speaks JSON
// lines: it prints its ICE parameters, candidates and certificate fingerprint, reads the peer's from stdin,
// connects, and reports the ICE and DTLS states, the negotiated parameters, the application data it receives
// and whether the peer's SRTP decrypts with the keys it exported. Only the loopback interface is used.
//
//   dtls_ice_peer --dtls-role=client|server --ice-role=controlling|controlled
//
// Input lines: {"cmd":"remote","ufrag":..,"pwd":..,"fingerprint":"sha-256 AB:..","lite":bool,"candidates":[..]}
//              {"cmd":"quit"}
// A candidate is {"foundation":..,"component":1,"protocol":"udp","priority":N,"ip":..,"port":N,"type":"host"}.
// The printed keying material is a SHA-256 digest of it, never the keys.
#include <srtp2/srtp.h>

#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "p2p/base/basic_packet_socket_factory.h"
#include "p2p/base/dtls_transport.h"
#include "p2p/base/p2p_transport_channel.h"
#include "p2p/client/basic_port_allocator.h"
#include "rtc_base/helpers.h"
#include "rtc_base/logging.h"
#include "rtc_base/message_digest.h"
#include "rtc_base/network.h"
#include "rtc_base/physical_socket_server.h"
#include "rtc_base/rtc_certificate.h"
#include "rtc_base/ssl_fingerprint.h"
#include "rtc_base/ssl_identity.h"
#include "rtc_base/string_encode.h"
#include "rtc_base/thread.h"
#include "test/support/json_lines_peer.h"

namespace {

using brisvel_test::Emit;
using brisvel_test::json;

std::string Hex(const uint8_t* data, size_t len) { return rtc::hex_encode(reinterpret_cast<const char*>(data), len); }

// Decrypts the peer's SRTP with the keys our DTLS exported.
class SrtpCheck {
 public:
  // session_ is still null if Init was not called or gave up before srtp_create.
  ~SrtpCheck() {
    if (session_) srtp_dealloc(session_);
  }
  // Builds an inbound session from the peer's half of the exported block, and returns false for a
  // suite it does not know or a block of the wrong length. With AES-128-CM the key is 16 bytes and
  // the salt 14, so the block must be 60 bytes. As client we read the server's key at 16 and its
  // salt at 32 + 14 = 46; as server we read the client's at 0 and 32.
  bool Init(int suite, bool we_are_client, const std::vector<uint8_t>& material) {
    int key_len = 0, salt_len = 0;
    if (!rtc::GetSrtpKeyAndSaltLengths(suite, &key_len, &salt_len)) return false;
    if (material.size() != static_cast<size_t>(2 * (key_len + salt_len))) return false;
    // client key | server key | client salt | server salt; the peer sends with its own role's half.
    const size_t key_off = we_are_client ? key_len : 0;
    const size_t salt_off = 2 * key_len + (we_are_client ? salt_len : 0);
    std::vector<uint8_t> key(material.begin() + key_off, material.begin() + key_off + key_len);
    // libsrtp takes the master key and master salt as one buffer, with the salt directly after the
    // key.
    key.insert(key.end(), material.begin() + salt_off, material.begin() + salt_off + salt_len);
    srtp_policy_t policy;
    // Zeroing also leaves the policy's next pointer null, which ends the list srtp_create walks.
    memset(&policy, 0, sizeof(policy));
    switch (suite) {
      case rtc::kSrtpAes128CmSha1_80:
        srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtp);
        srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtcp);
        break;
      case rtc::kSrtpAes128CmSha1_32:
        srtp_crypto_policy_set_aes_cm_128_hmac_sha1_32(&policy.rtp);
        // This suite shortens the authentication tag for RTP only; RTCP keeps the 80-bit tag, so
        // the two policies differ on purpose.
        srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtcp);
        break;
      case rtc::kSrtpAeadAes128Gcm:
        srtp_crypto_policy_set_aes_gcm_128_16_auth(&policy.rtp);
        srtp_crypto_policy_set_aes_gcm_128_16_auth(&policy.rtcp);
        break;
      case rtc::kSrtpAeadAes256Gcm:
        srtp_crypto_policy_set_aes_gcm_256_16_auth(&policy.rtp);
        srtp_crypto_policy_set_aes_gcm_256_16_auth(&policy.rtcp);
        break;
      default:
        return false;
    }
    // One session then accepts whatever SSRCs the peer picks, without their being announced first.
    policy.ssrc.type = ssrc_any_inbound;
    policy.key = key.data();
    // The replay window, in packets: a late packet can still be accepted if it is fewer than 1024
    // behind the newest.
    policy.window_size = 1024;
    return srtp_create(&session_, &policy) == srtp_err_status_ok;
  }
  // True when the packet authenticated and decrypted.
  bool Unprotect(const char* data, size_t len, int* payload_type) {
    // libsrtp decrypts in place, so the const input is copied first, and a packet longer than the
    // buffer is refused.
    if (!session_ || len > sizeof(buffer_)) return false;
    memcpy(buffer_, data, len);
    int out_len = static_cast<int>(len);
    const uint8_t second = buffer_[1];
    // RTP and RTCP share the transport and are told apart by the second byte. A sender report has
    // 200 there and is RTCP. RTP payload type 111 with the marker bit set gives 239, which is
    // outside the range, and masking with 0x7F brings back 111.
    const bool rtcp = second >= 192 && second <= 223;
    const srtp_err_status_t status =
        rtcp ? srtp_unprotect_rtcp(session_, buffer_, &out_len) : srtp_unprotect(session_, buffer_, &out_len);
    *payload_type = rtcp ? second : (second & 0x7F);
    return status == srtp_err_status_ok;
  }

 private:
  srtp_t session_ = nullptr;
  uint8_t buffer_[2048];
};

// Owns the whole stack on one thread: socket server, allocator, ICE channel and the DTLS transport
// on top. Start builds it and begins gathering, Run feeds it commands, and the signal handlers
// print events as the states change. Run is only meant to follow a Start that returned true.
class Peer : public sigslot::has_slots<> {
 public:
  Peer(rtc::SSLRole dtls_role, cricket::IceRole ice_role)
      : socket_factory_(&pss_),
        allocator_(&network_manager_, &socket_factory_),
        dtls_role_(dtls_role),
        ice_role_(ice_role) {}

  // Wraps the calling thread, so Start and Run belong on the same one. Returns false if the
  // certificate cannot be made or DTLS refuses it or the role; gathering has not begun at that
  // point.
  bool Start() {
    thread_.WrapCurrent();
    brisvel_test::UseLoopbackOnly(&network_manager_, &allocator_);
    ice_ = std::make_unique<cricket::P2PTransportChannel>("0", 1, &allocator_);
    dtls_ = std::make_unique<cricket::DtlsTransport>(ice_.get());
    // The handlers are connected before gathering starts, so no candidate or state change is
    // missed.
    ice_->SignalCandidateGathered.connect(this, &Peer::OnCandidate);
    ice_->SignalGatheringState.connect(this, &Peer::OnGatheringState);
    ice_->SignalIceTransportStateChanged.connect(this, &Peer::OnIceState);
    ice_->SignalRoleConflict.connect(this, &Peer::OnRoleConflict);
    dtls_->SignalDtlsState.connect(this, &Peer::OnDtlsState);
    dtls_->SignalReadPacket.connect(this, &Peer::OnReadPacket);

    // The certificate is new on each run, so the other side can only learn its fingerprint from
    // the "local" event.
    certificate_ = rtc::RTCCertificate::Create(rtc::SSLIdentity::Create("brisvel", rtc::KT_ECDSA));
    if (!certificate_ || !dtls_->SetLocalCertificate(certificate_) || !dtls_->SetDtlsRole(dtls_role_)) return false;
    // ICE asks for at least 4 characters of ufrag and 22 of password; 8 and 24 satisfy both.
    ufrag_ = rtc::CreateRandomString(8);
    pwd_ = rtc::CreateRandomString(24);
    ice_->SetIceRole(ice_role_);
    ice_->SetIceTiebreaker(rtc::CreateRandomId64());
    ice_->SetIceParameters(cricket::IceParameters(ufrag_, pwd_, false));
    ice_->MaybeStartGathering();
    return true;
  }

  // Runs until told to quit or stdin ends.
  void Run() {
    // The callback's result decides whether the loop goes on: only "quit" returns false, and an
    // unknown command is reported without ending the run.
    brisvel_test::RunJsonLines(&thread_, [this](const std::string& cmd, const json& line) {
      if (cmd == "quit") return false;
      if (cmd == "remote") {
        SetRemote(line);
      } else {
        brisvel_test::EmitError("unknown command " + cmd);
      }
      return true;
    });
  }

 private:
  // The remote mode and credentials are set before the candidates are added, since connectivity
  // checks need them. Absent fields fall back to empty strings or a full ICE agent. A fingerprint
  // that cannot be used is reported, but the candidates are still added, so ICE can proceed by
  // itself.
  void SetRemote(const json& j) {
    const std::string ufrag = j.value("ufrag", "");
    const std::string pwd = j.value("pwd", "");
    ice_->SetRemoteIceMode(j.value("lite", false) ? cricket::ICEMODE_LITE : cricket::ICEMODE_FULL);
    ice_->SetRemoteIceParameters(cricket::IceParameters(ufrag, pwd, false));
    std::unique_ptr<rtc::SSLFingerprint> fp = brisvel_test::FingerprintFromText(j.value("fingerprint", ""));
    if (!fp || !dtls_->SetRemoteFingerprint(fp->algorithm, fp->digest.cdata(), fp->digest.size())) {
      brisvel_test::EmitError("unusable fingerprint");
    }
    for (const cricket::Candidate& candidate : brisvel_test::CandidatesFromJson(j, ufrag, pwd))
      ice_->AddRemoteCandidate(candidate);
  }

  // Candidates are only collected here; they go out together in the "local" event once gathering
  // is complete.
  void OnCandidate(cricket::IceTransportInternal*, const cricket::Candidate& c) {
    brisvel_test::AppendLoopbackCandidate(c, &candidates_);
  }

  void OnGatheringState(cricket::IceTransportInternal* ice) {
    // local_sent_ keeps the event to a single line even if the complete state is signalled again.
    if (ice->gathering_state() != cricket::kIceGatheringComplete || local_sent_) return;
    local_sent_ = true;
    std::unique_ptr<rtc::SSLFingerprint> fp = rtc::SSLFingerprint::CreateFromCertificate(*certificate_);
    Emit({{"event", "local"},
          {"ufrag", ufrag_},
          {"pwd", pwd_},
          {"fingerprint", fp ? fp->ToString() : std::string()},
          {"candidates", candidates_}});
  }

  void OnIceState(cricket::IceTransportInternal* ice) {
    // Indexed directly by the enum value, so the names must stay in the enumerators' order.
    static const char* kNames[] = {"new", "checking", "connected", "completed", "failed", "disconnected", "closed"};
    Emit({{"event", "ice"},
          {"state", kNames[static_cast<int>(ice->GetIceTransportState())]},
          {"writable", ice->writable()}});
  }

  // Takes the opposite of the current role. ice_role_ keeps the value from the command line, so
  // the live role has to be read from the channel.
  void OnRoleConflict(cricket::IceTransportInternal* ice) {
    ice->SetIceRole(ice->GetIceRole() == cricket::ICEROLE_CONTROLLING ? cricket::ICEROLE_CONTROLLED
                                                                        : cricket::ICEROLE_CONTROLLING);
  }

  // Every state is printed by name. Only the connected state adds the negotiated parameters,
  // because they exist only after the handshake, and this is also where the SRTP session is set
  // up.
  void OnDtlsState(cricket::DtlsTransportInternal* dtls, cricket::DtlsTransportState state) {
    json j = {{"event", "dtls"}, {"state", cricket::DtlsTransportStateToString(state)}};
    if (state == cricket::DTLS_TRANSPORT_CONNECTED) {
      int version = 0, cipher = 0, suite = rtc::kSrtpInvalidCryptoSuite;
      // The two version bytes are printed high byte first, so DTLS 1.2, which is 0xFEFD, appears
      // as "fefd".
      if (dtls->GetSslVersionBytes(&version)) j["version"] = rtc::hex_encode(std::string{char(version >> 8), char(version)});
      if (dtls->GetSslCipherSuite(&cipher)) j["cipher"] = rtc::SSLStreamAdapter::SslCipherSuiteToName(cipher);
      // These defaults apply when no SRTP suite was negotiated, so 2 * (16 + 14) = 60 bytes are
      // still exported and can be compared. With AES-256-GCM the lengths become 32 and 12, which
      // gives 88.
      int key_len = 16, salt_len = 14;
      if (dtls->GetSrtpCryptoSuite(&suite)) {
        j["srtpSuite"] = rtc::SrtpCryptoSuiteToName(suite);
        rtc::GetSrtpKeyAndSaltLengths(suite, &key_len, &salt_len);
      }
      std::vector<uint8_t> material(2 * (key_len + salt_len));
      if (dtls->ExportKeyingMaterial(rtc::kDtlsSrtpExporterLabel, nullptr, 0, false, material.data(),
                                     material.size())) {
        uint8_t digest[32];
        rtc::ComputeDigest(rtc::DIGEST_SHA_256, material.data(), material.size(), digest, sizeof(digest));
        j["keyingMaterialLength"] = material.size();
        j["keyingMaterialSha256"] = Hex(digest, sizeof(digest));
        // suite keeps its invalid initial value when none was negotiated, and then no session is
        // created. The DTLS role decides which half of the material belongs to the peer.
        if (suite != rtc::kSrtpInvalidCryptoSuite) srtp_ready_ = srtp_.Init(suite, dtls_role_ == rtc::SSL_CLIENT, material);
      }
      std::unique_ptr<rtc::SSLCertChain> chain = dtls->GetRemoteSSLCertChain();
      if (chain && chain->GetSize() > 0) {
        // Entry 0 is the peer's own certificate, the one its announced fingerprint should match.
        std::unique_ptr<rtc::SSLFingerprint> fp = rtc::SSLFingerprint::Create(rtc::DIGEST_SHA_256, chain->Get(0));
        if (fp) j["remoteFingerprint"] = fp->ToString();
      }
    }
    Emit(j);
  }

  void OnReadPacket(rtc::PacketTransportInternal*, const char* data, size_t size, const int64_t&, int flags) {
    // SRTP passes through the DTLS transport still encrypted and marked with this flag; anything
    // without it is application data that DTLS has decrypted.
    if (flags & rtc::PF_SRTP_BYPASS) {
      int payload_type = -1;
      // Packets that arrive before the keys are ready count as failed.
      const bool ok = srtp_ready_ && srtp_.Unprotect(data, size, &payload_type);
      ok ? ++srtp_ok_ : ++srtp_failed_;
      if (ok) payload_types_.insert(payload_type);
      const int total = srtp_ok_ + srtp_failed_;
      // Limits the output under a steady media stream: reports come at packets 1, 10, 50, 100, 150
      // and so on, with running totals.
      if (total == 1 || total == 10 || total % 50 == 0) {
        Emit({{"event", "srtp"}, {"ok", srtp_ok_}, {"failed", srtp_failed_}, {"payloadTypes", payload_types_}});
      }
      return;
    }
    // Only the first five datagrams are printed, each with its full length and at most 16 leading
    // bytes, which is 32 hex digits.
    if (++data_packets_ <= 5) {
      Emit({{"event", "data"},
            {"length", size},
            {"head", Hex(reinterpret_cast<const uint8_t*>(data), std::min<size_t>(size, 16))}});
    }
  }

  // Declaration order matters. The thread and socket factory take the address of pss_, and the
  // allocator those of the network manager and factory. Destruction runs in reverse, so dtls_ goes
  // before the ice_ it points to, and ice_ before the allocator.
  rtc::PhysicalSocketServer pss_;
  rtc::Thread thread_{&pss_};
  rtc::BasicNetworkManager network_manager_;
  rtc::BasicPacketSocketFactory socket_factory_;
  cricket::BasicPortAllocator allocator_;
  const rtc::SSLRole dtls_role_;
  const cricket::IceRole ice_role_;
  std::unique_ptr<cricket::P2PTransportChannel> ice_;
  std::unique_ptr<cricket::DtlsTransport> dtls_;
  rtc::scoped_refptr<rtc::RTCCertificate> certificate_;
  std::string ufrag_, pwd_;
  json candidates_ = json::array();
  bool local_sent_ = false;
  SrtpCheck srtp_;
  bool srtp_ready_ = false;
  int srtp_ok_ = 0, srtp_failed_ = 0;
  // A set, so each type is listed once and in ascending order; RTCP packet types such as 200 land
  // here too.
  std::set<int> payload_types_;
  int data_packets_ = 0;
};

}  // namespace

// When an option is repeated the last one wins. The exit code is 2 for an unknown argument, 1 when
// libsrtp or the peer cannot start, and 0 after a normal run.
int main(int argc, char** argv) {
  rtc::SSLRole dtls_role = rtc::SSL_CLIENT;
  cricket::IceRole ice_role = cricket::ICEROLE_CONTROLLED;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--dtls-role=server") {
      dtls_role = rtc::SSL_SERVER;
    } else if (arg == "--dtls-role=client") {
      dtls_role = rtc::SSL_CLIENT;
    } else if (arg == "--ice-role=controlling") {
      ice_role = cricket::ICEROLE_CONTROLLING;
    } else if (arg == "--ice-role=controlled") {
      ice_role = cricket::ICEROLE_CONTROLLED;
    } else if (arg == "--verbose") {
      rtc::LogMessage::LogToDebug(rtc::LS_INFO);
    } else {
      std::cerr << "unknown argument " << arg << std::endl;
      return 2;
    }
  }
  // libsrtp has to be initialised before any session is created, and this happens before the peer
  // exists.
  if (srtp_init() != srtp_err_status_ok) return 1;
  int rc = 0;
  {
    // The enclosing block destroys the peer, and with it the SRTP session, before srtp_shutdown is
    // called.
    Peer peer(dtls_role, ice_role);
    if (!peer.Start()) {
      rc = 1;
    } else {
      peer.Run();
    }
  }
  srtp_shutdown();
  return rc;
}
