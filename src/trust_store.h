// The certificates a run trusts: which bundle file and which folder of
// certificates named by subject hash the server (and an https proxy) are
// verified against, decided once per run from SSL_CERT_FILE, SSL_CERT_DIR
// and the trust store libcurl was built with.
#pragma once

#include <functional>
#include <string>

namespace feedsum {

// The trust-store variables; an unset or empty variable is "".
struct TrustVariables {
  std::string certFile;  // SSL_CERT_FILE: a file of PEM certificates
  std::string certDir;   // SSL_CERT_DIR: folders of hashed certificates, ':'-separated
};

// Reads SSL_CERT_FILE and SSL_CERT_DIR through `lookup` (getenv by default).
TrustVariables trustVariablesFromEnvironment(const std::function<const char*(const char*)>& lookup = nullptr);

// A bundle and a folder list of trusted certificates; "" where none is used.
struct TrustPaths {
  std::string file;
  std::string dir;
};

// libcurl's built-in bundle and folder (both "" with TLS libraries that use
// the operating system's own store). Call between curl_global_init and
// curl_global_cleanup.
TrustPaths builtInTrustPaths();

// The trust store of a run:
// - neither variable: the built-in folder alone when it holds hashed
//   certificates, so a run reads only the certificates its chain needs;
//   otherwise the built-in bundle alone;
// - SSL_CERT_DIR alone: that folder only;
// - SSL_CERT_FILE alone: that file, and the built-in folder as well, as the
//   TLS library's own default lookup does;
// - both: both.
TrustPaths chooseTrustStore(const TrustVariables& variables, const TrustPaths& builtIn);

// True when one of the ':'-separated folders in `dirs` holds an entry named
// as a certificate looked up by subject hash: eight lower-case hex digits,
// a dot and a decimal number ("5ad8a5d6.0"). Stops at the first such entry.
bool holdsHashedCertificates(const std::string& dirs);

}  // namespace feedsum
