#include "trust_store.h"

#include <curl/curl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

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

// The folders of a ':'-separated list, without the empty ones, which the TLS
// library passes over too.
std::vector<std::string_view> foldersOf(std::string_view dirs) {
  std::vector<std::string_view> folders;
  while (!dirs.empty()) {
    const std::size_t end = dirs.find(kFolderSeparator);
    if (end != 0) folders.push_back(dirs.substr(0, end));
    dirs = end == std::string_view::npos ? std::string_view() : dirs.substr(end + 1);
  }
  return folders;
}

std::string systemReason(int error) { return std::generic_category().message(error); }

// "" when the file can be read; otherwise the system's reason.
std::string unreadableFileReason(const std::string& file) {
  return access(file.c_str(), R_OK) == 0 ? "" : systemReason(errno);
}

// "" when certificates can be looked up in the folder; otherwise the
// system's reason. The trailing '/' makes a file that is not a folder fail
// as one; a lookup by hash needs to search the folder, not to list it.
std::string unsearchableFolderReason(std::string_view folder) {
  const std::string path = std::string(folder) + '/';
  return access(path.c_str(), X_OK) == 0 ? "" : systemReason(errno);
}

// Why the file or a folder that a variable names cannot be used; "" when
// all can. A mistake here would otherwise surface only in the handshake, as
// a certificate that is not trusted.
std::string variablesFailure(const TrustVariables& variables) {
  if (!variables.certFile.empty()) {
    const std::string reason = unreadableFileReason(variables.certFile);
    if (!reason.empty()) return "SSL_CERT_FILE names " + variables.certFile + ": " + reason;
  }
  for (const std::string_view folder : foldersOf(variables.certDir)) {
    const std::string reason = unsearchableFolderReason(folder);
    if (!reason.empty()) return "SSL_CERT_DIR names " + std::string(folder) + ": " + reason;
  }
  return "";
}

// The bundle and folders the run trusts, before they are compared with
// libcurl's own.
CertificatePaths chosenPaths(const TrustVariables& variables, const CertificatePaths& builtIn) {
  const bool fileSet = !variables.certFile.empty();
  const bool dirSet = !variables.certDir.empty();
  if (fileSet && dirSet) return CertificatePaths{variables.certFile, variables.certDir};
  if (dirSet) return CertificatePaths{"", variables.certDir};
  if (fileSet) return CertificatePaths{variables.certFile, builtIn.dir};
  if (holdsHashedCertificates(builtIn.dir)) return CertificatePaths{"", builtIn.dir};
  return CertificatePaths{builtIn.file, ""};
}

// An option is left alone where the choice is libcurl's own value: with no
// built-in bundle or folder that means setting nothing, and a libcurl built
// to verify with the operating system's trust evaluation uses it only while
// no CA option has been set.
std::optional<std::string> unlessBuiltIn(const std::string& chosen, const std::string& builtIn) {
  if (chosen == builtIn) return std::nullopt;
  return chosen;
}

}  // namespace

TrustVariables trustVariablesFromEnvironment(const std::function<const char*(const char*)>& lookup) {
  const auto read = [&lookup](const char* name) { return stringOrEmpty(lookup ? lookup(name) : std::getenv(name)); };
  return TrustVariables{read("SSL_CERT_FILE"), read("SSL_CERT_DIR")};
}

CertificatePaths builtInTrustPaths() {
  const std::unique_ptr<CURL, void (*)(CURL*)> handle(curl_easy_init(), curl_easy_cleanup);
  if (!handle) return {};
  const char* file = nullptr;
  const char* dir = nullptr;
  curl_easy_getinfo(handle.get(), CURLINFO_CAINFO, &file);
  curl_easy_getinfo(handle.get(), CURLINFO_CAPATH, &dir);
  return CertificatePaths{stringOrEmpty(file), stringOrEmpty(dir)};
}

TrustPaths chooseTrustStore(const TrustVariables& variables, const CertificatePaths& builtIn) {
  std::string failure = variablesFailure(variables);
  if (!failure.empty()) return TrustPaths{std::nullopt, std::nullopt, std::move(failure)};
  const CertificatePaths chosen = chosenPaths(variables, builtIn);
  return TrustPaths{unlessBuiltIn(chosen.file, builtIn.file), unlessBuiltIn(chosen.dir, builtIn.dir), ""};
}

std::string trustStoreFailureCause(const TrustPaths& trust) {
  const std::string cause = "cannot load the trust store: ";
  if (!trust.failure.empty()) return cause + trust.failure;
  return cause + "the TLS library cannot use a certificate folder";
}

bool holdsHashedCertificates(const std::string& dirs) {
  for (const std::string_view folder : foldersOf(dirs)) {
    if (folderHoldsHashedCertificates(std::filesystem::path(folder))) return true;
  }
  return false;
}

}  // namespace feedsum
