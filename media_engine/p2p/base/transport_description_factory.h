// Makes the transport part of local offers and answers: fresh ICE credentials from the secure random
// generator (kept across offers unless ICE restarts), the local certificate's fingerprint and the setup role.
#ifndef P2P_BASE_TRANSPORT_DESCRIPTION_FACTORY_H_
#define P2P_BASE_TRANSPORT_DESCRIPTION_FACTORY_H_

#include <memory>

#include "api/scoped_refptr.h"
#include "p2p/base/transport_description.h"
#include "rtc_base/rtc_certificate.h"

namespace cricket {

// How media is keyed: DTLS-SRTP (a certificate and its fingerprint) or not at all by the transport
// (SDES keys travel in the media section, or no encryption).
enum SecurePolicy { SEC_DISABLED, SEC_ENABLED, SEC_REQUIRED };

struct TransportOptions {
  bool ice_restart = false;
  // Answer an actpass offer with passive. A renegotiation sets it when the transport already is the DTLS
  // server (JsepTransportController::GetDtlsRole), so the answer keeps the role.
  bool prefer_passive_role = false;
  // Announce "renomination" among the ICE options.
  bool enable_ice_renomination = false;
};

class TransportDescriptionFactory {
 public:
  TransportDescriptionFactory();
  ~TransportDescriptionFactory();

  SecurePolicy secure() const { return secure_; }
  // SEC_ENABLED or SEC_REQUIRED need a certificate for offers and answers that use DTLS.
  void set_secure(SecurePolicy s) { secure_ = s; }

  const rtc::scoped_refptr<rtc::RTCCertificate>& certificate() const { return certificate_; }
  void set_certificate(const rtc::scoped_refptr<rtc::RTCCertificate>& certificate) { certificate_ = certificate; }

  // The transport of a local offer. `current_description` is this side's last one for the content (null for
  // a new content): its credentials are kept unless `options.ice_restart`. With DTLS: our fingerprint and
  // setup actpass. Null when DTLS is wanted and no certificate is set.
  std::unique_ptr<TransportDescription> CreateOffer(const TransportOptions& options,
                                                    const TransportDescription* current_description) const;

  // The transport of a local answer to `offer`. Setup: active to an actpass or passive offer (passive with
  // `prefer_passive_role` to actpass), passive to an active offer. Null when the offer is missing, when
  // DTLS is required and the offer has no fingerprint, when the offer's setup is holdconn or when DTLS is
  // wanted and no certificate is set. An offer without a fingerprint under SEC_ENABLED is answered without
  // DTLS. `require_transport_attributes` is false for m-lines bundled onto another one's transport.
  std::unique_ptr<TransportDescription> CreateAnswer(const TransportDescription* offer,
                                                     const TransportOptions& options,
                                                     bool require_transport_attributes,
                                                     const TransportDescription* current_description) const;

 private:
  bool SetSecurityInfo(TransportDescription* description, ConnectionRole role) const;

  SecurePolicy secure_ = SEC_DISABLED;
  rtc::scoped_refptr<rtc::RTCCertificate> certificate_;
};

}  // namespace cricket

#endif  // P2P_BASE_TRANSPORT_DESCRIPTION_FACTORY_H_
