// OpenSSL's one-time set-up, for a libcurl built on OpenSSL.
#pragma once

namespace glossd {

// Does the TLS library's one-time set-up (random generator, algorithm tables, key
// decoding, a client hello written into memory) and checks that it took. Some of
// that set-up, once failed (say, for want of memory), stays failed until a
// restart; done here, before the daemon listens, a failure ends the daemon
// instead. Returns false on any failure.
bool setUpOpenssl();

}  // namespace glossd
