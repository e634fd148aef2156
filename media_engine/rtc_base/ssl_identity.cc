/*
 * Builds key parameters and passes identity creation on to OpenSSLIdentity. The shorter Create()
 * overloads fill in defaults and end in the one that takes a lifetime, while test and PEM creation
 * go straight to the OpenSSL class. KeyParams stores the sizes or curve it is given, and IsValid()
 * is the separate check on them.
 */
#include "rtc_base/ssl_identity.h"

#include "rtc_base/openssl_identity.h"

namespace rtc {

KeyParams::KeyParams(KeyType key_type) {
  if (key_type == KT_RSA) {
    type_ = KT_RSA;
    params_.rsa.mod_size = kRsaDefaultModSize;
    params_.rsa.pub_exp = kRsaDefaultExponent;
  } else {
    // Anything unknown falls back to the default.
    type_ = KT_ECDSA;
    params_.curve = EC_NIST_P256;
  }
}

// Nothing is range-checked here. A negative size wraps to a huge unsigned value, so -1 becomes
// 4294967295 with a 32-bit int, and IsValid() then refuses it as above 8192.
KeyParams KeyParams::RSA(int mod_size, int pub_exp) {
  KeyParams kt(KT_RSA);
  kt.params_.rsa.mod_size = static_cast<unsigned int>(mod_size);
  kt.params_.rsa.pub_exp = static_cast<unsigned int>(pub_exp);
  return kt;
}

KeyParams KeyParams::ECDSA(ECCurve curve) {
  KeyParams kt(KT_ECDSA);
  kt.params_.curve = curve;
  return kt;
}

// Reads only the union member that type_ selects. Both RSA size bounds are inclusive, so 1024 and
// 8192 pass.
bool KeyParams::IsValid() const {
  if (type_ == KT_RSA) {
    return params_.rsa.mod_size >= static_cast<unsigned int>(kRsaMinModSize) &&
           params_.rsa.mod_size <= static_cast<unsigned int>(kRsaMaxModSize) &&
           params_.rsa.pub_exp == static_cast<unsigned int>(kRsaDefaultExponent);
  }
  return type_ == KT_ECDSA && params_.curve == EC_NIST_P256;
}

// Meaningful only when type() is KT_RSA, since the union holds one member at a time.
RSAParams KeyParams::rsa_params() const { return params_.rsa; }

ECCurve KeyParams::ec_curve() const { return params_.curve; }

std::unique_ptr<SSLIdentity> SSLIdentity::Create(const std::string& common_name, const KeyParams& key_param,
                                                 time_t certificate_lifetime) {
  return OpenSSLIdentity::CreateWithExpiration(common_name, key_param, certificate_lifetime);
}

std::unique_ptr<SSLIdentity> SSLIdentity::Create(const std::string& common_name, const KeyParams& key_param) {
  return Create(common_name, key_param, kDefaultCertificateLifetimeInSeconds);
}

std::unique_ptr<SSLIdentity> SSLIdentity::Create(const std::string& common_name, KeyType key_type) {
  return Create(common_name, KeyParams(key_type));
}

std::unique_ptr<SSLIdentity> SSLIdentity::CreateForTest(const SSLIdentityParams& params) {
  return OpenSSLIdentity::CreateForTest(params);
}

std::unique_ptr<SSLIdentity> SSLIdentity::CreateFromPEMStrings(const std::string& private_key,
                                                               const std::string& certificate) {
  return OpenSSLIdentity::CreateFromPEMStrings(private_key, certificate);
}

}  // namespace rtc
