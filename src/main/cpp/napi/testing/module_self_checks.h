// What the Node suites run of the library's own network code inside the node process, where node's copies
// of OpenSSL, zlib and Brotli sit beside the module's: the socket.io client over a secure WebSocket, a
// DTLS-SRTP handshake of the media engine's transport, and the gzip and Brotli streams of the data-channel
// signalling.
#ifndef SRC_MAIN_CPP_NAPI_TESTING_MODULE_SELF_CHECKS_H_
#define SRC_MAIN_CPP_NAPI_TESTING_MODULE_SELF_CHECKS_H_

#include "napi/native_api.h"

namespace brisvel_napi {
namespace testing {

// Defines on `target`: compress(text, brotli) -> ArrayBuffer; decompress(buffer, brotli) -> string | null;
// wssEcho(url, caFile, namespace, event, text) -> Promise<string>, the first value of the server's ack;
// dtlsSrtpClient(port, sha256FingerprintHex) -> Promise<{keyingMaterial, srtpSuite}>, against a DTLS
// server on 127.0.0.1:port.
void DefineSelfChecks(napi_env env, napi_value target);

}  // namespace testing
}  // namespace brisvel_napi

#endif  // SRC_MAIN_CPP_NAPI_TESTING_MODULE_SELF_CHECKS_H_
