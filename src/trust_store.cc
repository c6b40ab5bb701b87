#include "trust_store.h"

#include <curl/curl.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string_view>
#include <system_error>

#include "ascii.h"

namespace feedsum {
namespace {

constexpr char kFolderSeparator = ':';
constexpr std::size_t kHashDigits = 8;

bool isLowerHexDigit(char c) { return isAsciiDigit(c) || (c >= 'a' && c <= 'f'); }

// "5ad8a5d6.0": the name under which a certificate is found by the hash of
// its subject ("5ad8a5d6.r0" would be a revocation list).
bool isHashedCertificateName(std::string_view name) {
  if (name.size() < kHashDigits + 2 || name[kHashDigits] != '.') return false;
  for (std::size_t i = 0; i < kHashDigits; ++i) {
    if (!isLowerHexDigit(name[i])) return false;
  }
  for (std::size_t i = kHashDigits + 1; i < name.size(); ++i) {
    if (!isAsciiDigit(name[i])) return false;
  }
  return true;
}

bool folderHoldsHashedCertificates(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::directory_iterator entries(folder, error);
  for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
    if (isHashedCertificateName(entries->path().filename().native())) return true;
  }
  return false;
}

std::string stringOrEmpty(const char* text) { return text != nullptr ? text : ""; }

}  // namespace

TrustVariables trustVariablesFromEnvironment(const std::function<const char*(const char*)>& lookup) {
  const auto read = [&lookup](const char* name) { return stringOrEmpty(lookup ? lookup(name) : std::getenv(name)); };
  return TrustVariables{read("SSL_CERT_FILE"), read("SSL_CERT_DIR")};
}

TrustPaths builtInTrustPaths() {
  const std::unique_ptr<CURL, void (*)(CURL*)> handle(curl_easy_init(), curl_easy_cleanup);
  if (!handle) return {};
  const char* file = nullptr;
  const char* dir = nullptr;
  curl_easy_getinfo(handle.get(), CURLINFO_CAINFO, &file);
  curl_easy_getinfo(handle.get(), CURLINFO_CAPATH, &dir);
  return TrustPaths{stringOrEmpty(file), stringOrEmpty(dir)};
}

TrustPaths chooseTrustStore(const TrustVariables& variables, const TrustPaths& builtIn) {
  const bool fileSet = !variables.certFile.empty();
  const bool dirSet = !variables.certDir.empty();
  if (fileSet && dirSet) return TrustPaths{variables.certFile, variables.certDir};
  if (dirSet) return TrustPaths{"", variables.certDir};
  if (fileSet) return TrustPaths{variables.certFile, builtIn.dir};
  if (holdsHashedCertificates(builtIn.dir)) return TrustPaths{"", builtIn.dir};
  return TrustPaths{builtIn.file, ""};
}

bool holdsHashedCertificates(const std::string& dirs) {
  std::string_view rest = dirs;
  while (!rest.empty()) {
    const std::size_t end = rest.find(kFolderSeparator);
    const std::string_view folder = rest.substr(0, end);
    if (!folder.empty() && folderHoldsHashedCertificates(std::filesystem::path(folder))) return true;
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  return false;
}

}  // namespace feedsum
