// The certificates a run trusts: which bundle file and which folder of
// certificates named by subject hash the server (and an https proxy) are
// verified against, decided once per run from SSL_CERT_FILE, SSL_CERT_DIR
// and the trust store libcurl was built with.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "exchange_errors.h"

namespace feedsum {

// The trust-store variables; an unset or empty variable is "".
struct TrustVariables {
  std::string certFile;  // SSL_CERT_FILE: a file of PEM certificates
  std::string certDir;   // SSL_CERT_DIR: folders of hashed certificates, ':'-separated
};

// Reads SSL_CERT_FILE and SSL_CERT_DIR through `lookup` (getenv by default).
TrustVariables trustVariablesFromEnvironment(const std::function<const char*(const char*)>& lookup = nullptr);

// A bundle file and a list of folders (':'-separated) of trusted
// certificates; "" where there is none.
struct CertificatePaths {
  std::string file;
  std::string dir;
};

// libcurl's built-in bundle and folder (both "" with a libcurl that verifies
// with the operating system's own trust evaluation). Call between a
// curl_global_init that succeeded and curl_global_cleanup; throws
// std::bad_alloc when memory runs out.
CertificatePaths builtInTrustPaths();

// What a run sets on libcurl's two CA options, the bundle and the folders,
// for the origin and an https proxy alike. For each: unset leaves libcurl's
// default as it is; "" clears it; anything else is the path to use.
struct TrustPaths {
  std::optional<std::string> file;
  std::optional<std::string> dir;
  // Why the store cannot be loaded, naming the variable and the path
  // ("SSL_CERT_DIR names /etc/certs: No such file or directory"), or that
  // the system ran short of descriptors checking it; nullopt when it can.
  // When set, nothing is to be set and no request made.
  std::optional<ExchangeFailure> failure;
};

// The trust store of a run:
// - neither variable: the built-in folder alone when it holds hashed
//   certificates, so a run reads only the certificates its chain needs;
//   otherwise the built-in bundle alone;
// - SSL_CERT_DIR alone: that folder only;
// - SSL_CERT_FILE alone: that file, and the built-in folder as well, as the
//   TLS library's own default lookup does;
// - both: both.
// An option is set only where that differs from libcurl's built-in one, so
// with neither variable and no built-in bundle or folder nothing is set, and
// libcurl's own default (the operating system's trust evaluation, where it
// has one) decides. What a variable names is checked here, before any
// handshake, and without waiting on anything: SSL_CERT_FILE must be a
// regular file that can be read and holds at least one PEM certificate,
// each folder of SSL_CERT_DIR a folder that can be searched. Throws
// std::bad_alloc when memory runs out.
TrustPaths chooseTrustStore(const TrustVariables& variables, const CertificatePaths& builtIn);

// True when one of the ':'-separated folders in `dirs` holds an entry named
// as a certificate looked up by subject hash: eight lower-case hex digits,
// a dot and a decimal number ("5ad8a5d6.0"). Stops at the first such entry.
bool holdsHashedCertificates(const std::string& dirs);

}  // namespace feedsum
