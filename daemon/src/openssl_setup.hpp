// OpenSSL's one-time set-up, for a libcurl built on OpenSSL.
#pragma once

namespace glossd {

// Does the TLS library's one-time set-up (random generator, algorithm tables, key
// decoding, a client hello written into memory) and checks that it took. Some of
// that set-up, once failed (say, for want of memory), stays failed until a
// restart; done here, before the daemon listens, a failure ends the daemon
// instead. Returns false on any failure.
bool setUpOpenssl();

// The TLS library reads its configuration file once, during its own set-up, and by
// default goes on whatever fails while applying it: a module that could not be
// registered for want of memory leaves its section unapplied (the system's TLS
// settings, its providers) and every later exchange failing until a restart. Called
// before libcurl's set-up, which would load it unchecked, so that such a start ends
// the daemon instead; a configuration file that does not exist is no error. Returns
// false on any failure.
bool loadOpensslConfiguration();

}  // namespace glossd
