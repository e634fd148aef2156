/*
 * Builds the transport description for a local offer or answer in steps: ICE credentials, then ICE
 * options, then, when DTLS applies, the fingerprint and setup role. An offer proposes actpass, and
 * an answer derives its role from the offered one. Both methods are const and keep nothing between
 * calls, so credentials persist only if the caller passes back the previous description. Policy
 * and certificate have to be set before a description that uses DTLS is created.
 */
#include "p2p/base/transport_description_factory.h"

#include "rtc_base/helpers.h"
#include "rtc_base/logging.h"
#include "rtc_base/ssl_fingerprint.h"

namespace cricket {

namespace {

void SetIceCredentials(const TransportOptions& options, const TransportDescription* current,
                       TransportDescription* desc) {
  // The ufrag and password are reused or replaced as a pair; if either is empty, both are drawn
  // anew.
  if (current && !options.ice_restart && !current->ice_ufrag.empty() && !current->ice_pwd.empty()) {
    desc->ice_ufrag = current->ice_ufrag;
    desc->ice_pwd = current->ice_pwd;
    return;
  }
  // Credentials guard the checks against off-path senders: secure random only.
  desc->ice_ufrag = rtc::CreateRandomString(ICE_UFRAG_LENGTH);
  // The generated lengths, 4 and 24, lie within the 4 to 256 and 22 to 256 that
  // IceCredentialsValid accepts.
  desc->ice_pwd = rtc::CreateRandomString(ICE_PWD_LENGTH);
}

}  // namespace

TransportDescriptionFactory::TransportDescriptionFactory() = default;
TransportDescriptionFactory::~TransportDescriptionFactory() = default;

std::unique_ptr<TransportDescription> TransportDescriptionFactory::CreateOffer(
    const TransportOptions& options, const TransportDescription* current_description) const {
  auto desc = std::make_unique<TransportDescription>();
  SetIceCredentials(options, current_description, desc.get());
  desc->AddOption(ICE_OPTION_TRICKLE);
  if (options.enable_ice_renomination) desc->AddOption(ICE_OPTION_RENOMINATION);
  // Under SEC_DISABLED this is skipped, leaving the fingerprint null and the role NONE.
  if (secure_ == SEC_ENABLED || secure_ == SEC_REQUIRED) {
    if (!SetSecurityInfo(desc.get(), CONNECTIONROLE_ACTPASS)) return nullptr;
  }
  return desc;
}

std::unique_ptr<TransportDescription> TransportDescriptionFactory::CreateAnswer(
    const TransportDescription* offer, const TransportOptions& options, bool require_transport_attributes,
    const TransportDescription* current_description) const {
  if (!offer) {
    RTC_LOG(LS_WARNING) << "Failed to create a transport answer: no offer";
    return nullptr;
  }
  auto desc = std::make_unique<TransportDescription>();
  SetIceCredentials(options, current_description, desc.get());
  desc->AddOption(ICE_OPTION_TRICKLE);
  if (options.enable_ice_renomination) desc->AddOption(ICE_OPTION_RENOMINATION);

  // DTLS needs both sides: a fingerprint in the offer and a local policy that allows it. The role
  // stays NONE when this branch is not taken.
  if (offer->identity_fingerprint && (secure_ == SEC_ENABLED || secure_ == SEC_REQUIRED)) {
    ConnectionRole role = CONNECTIONROLE_NONE;
    switch (offer->connection_role) {
      case CONNECTIONROLE_ACTPASS:
        // Only actpass leaves the choice to the answerer, so `prefer_passive_role` counts only
        // here. In the other cases the answer must complement the offer, or both ends would wait
        // or both would start the handshake.
        role = options.prefer_passive_role ? CONNECTIONROLE_PASSIVE : CONNECTIONROLE_ACTIVE;
        break;
      case CONNECTIONROLE_ACTIVE:
        role = CONNECTIONROLE_PASSIVE;
        break;
      case CONNECTIONROLE_PASSIVE:
      case CONNECTIONROLE_NONE:
        // An offer without setup is the offerer taking the passive side (RFC 5763 section 5).
        role = CONNECTIONROLE_ACTIVE;
        break;
      case CONNECTIONROLE_HOLDCONN:
        RTC_LOG(LS_WARNING) << "Failed to create a transport answer: the offer's setup is holdconn";
        return nullptr;
    }
    if (!SetSecurityInfo(desc.get(), role)) return nullptr;
  } else if (secure_ == SEC_REQUIRED) {
    RTC_LOG(LS_WARNING) << "Failed to create a transport answer: DTLS is required and the offer has no "
                           "fingerprint";
    return nullptr;
  }
  (void)require_transport_attributes;
  return desc;
}

// Both fields are written only after the certificate and fingerprint checks pass, so a failure
// leaves `desc` without a half-set DTLS state. Callers turn false into a null description.
bool TransportDescriptionFactory::SetSecurityInfo(TransportDescription* desc, ConnectionRole role) const {
  if (!certificate_) {
    RTC_LOG(LS_ERROR) << "Cannot describe a DTLS transport without a local certificate";
    return false;
  }
  std::unique_ptr<rtc::SSLFingerprint> fingerprint = rtc::SSLFingerprint::CreateFromCertificate(*certificate_);
  if (!fingerprint) {
    RTC_LOG(LS_ERROR) << "Cannot take the fingerprint of the local certificate";
    return false;
  }
  desc->identity_fingerprint = std::move(fingerprint);
  desc->connection_role = role;
  return true;
}

}  // namespace cricket
