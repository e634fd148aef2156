/*
 * Wraps an SSLIdentity in a reference-counted object and answers questions about its certificate
 * by asking that identity. Both factories end in Create, which turns away a null identity, so the
 * other methods dereference identity_ without a check.
 */
#include "rtc_base/rtc_certificate.h"

#include "rtc_base/ref_counted_object.h"
#include "rtc_base/ssl_certificate.h"
#include "rtc_base/ssl_identity.h"
#include "rtc_base/time_utils.h"

namespace rtc {

scoped_refptr<RTCCertificate> RTCCertificate::Create(std::unique_ptr<SSLIdentity> identity) {
  if (!identity) return nullptr;
  // The constructor takes a raw pointer and stores it in identity_, which owns it from then on.
  return new RefCountedObject<RTCCertificate>(identity.release());
}

scoped_refptr<RTCCertificate> RTCCertificate::FromPEM(const RTCCertificatePEM& pem) {
  std::unique_ptr<SSLIdentity> identity = SSLIdentity::CreateFromPEMStrings(pem.private_key(), pem.certificate());
  return Create(std::move(identity));
}

RTCCertificate::RTCCertificate(SSLIdentity* identity) : identity_(identity) {}

RTCCertificate::~RTCCertificate() = default;

uint64_t RTCCertificate::Expires() const {
  int64_t expires = GetSSLCertificate().CertificateExpirationTime();
  // Cast to unsigned, a negative time would become a huge one; 0 instead makes HasExpired true for
  // every `now`.
  if (expires < 0) return 0;
  return static_cast<uint64_t>(expires) * kNumMillisecsPerSec;
}

bool RTCCertificate::HasExpired(uint64_t now) const { return Expires() <= now; }

const SSLCertificate& RTCCertificate::GetSSLCertificate() const { return identity_->certificate(); }

const SSLCertChain& RTCCertificate::GetSSLCertificateChain() const { return identity_->cert_chain(); }

RTCCertificatePEM RTCCertificate::ToPEM() const {
  return RTCCertificatePEM(identity_->PrivateKeyToPEMString(), GetSSLCertificate().ToPEMString());
}

bool RTCCertificate::operator==(const RTCCertificate& certificate) const {
  // Compares only the DER form of the certificates; private keys and chains play no part.
  return GetSSLCertificate().ToDERString() == certificate.GetSSLCertificate().ToDERString();
}

bool RTCCertificate::operator!=(const RTCCertificate& certificate) const { return !(*this == certificate); }

}  // namespace rtc
