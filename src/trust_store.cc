#include "trust_store.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "ascii.h"

namespace feedsum {
namespace {

constexpr char kFolderSeparator = ':';
constexpr std::size_t kHashDigits = 8;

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

// The PEM armour around a certificate, in the forms that the TLS library
// reads from a bundle.
struct PemArmour {
  std::string_view begin;
  std::string_view end;
};
constexpr PemArmour kCertificateArmours[] = {
    {"-----BEGIN CERTIFICATE-----", "-----END CERTIFICATE-----"},
    {"-----BEGIN TRUSTED CERTIFICATE-----", "-----END TRUSTED CERTIFICATE-----"},
    {"-----BEGIN X509 CERTIFICATE-----", "-----END X509 CERTIFICATE-----"},
};
// Enough of the text before a piece to hold all but the last byte of any marker.
constexpr std::size_t kLongestArmour = 35;
static_assert(kCertificateArmours[1].begin.size() == kLongestArmour);
constexpr std::size_t kReadBytes = 16384;

// Looks through a file as it is read for a BEGIN line and the END line
// that closes it. Only a marker's length of what came before a piece is
// kept, so a file of any size is read in one pass in little memory.
class PemCertificateFinder {
 public:
  void take(std::string_view piece) {
    window_ += piece;
    if (!begun_) {
      std::size_t first = std::string::npos;
      const PemArmour* armour = nullptr;
      for (const PemArmour& candidate : kCertificateArmours) {
        if (const std::size_t at = window_.find(candidate.begin); at < first) {
          first = at;
          armour = &candidate;
        }
      }
      if (armour != nullptr) {
        begun_ = true;
        end_ = armour->end;
        window_.erase(0, first + armour->begin.size());
      }
    }
    if (begun_ && window_.find(end_) != std::string::npos) found_ = true;
    if (window_.size() > kLongestArmour) window_.erase(0, window_.size() - kLongestArmour);
  }
  bool found() const { return found_; }

 private:
  std::string window_;
  std::string_view end_;
  bool begun_ = false;
  bool found_ = false;
};

// Closes a descriptor when it goes.
struct Descriptor {
  explicit Descriptor(int fd) : fd(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd != -1) close(fd);
  }
  const int fd;
};

// A path that a variable names and that cannot serve, for `error` as the
// system gave it. Running short of descriptors or memory says nothing
// about the path, and is named for what it is.
ExchangeFailure systemProblem(int error) {
  ExchangeFailure failure;
  if (error == EMFILE || error == ENFILE) {
    failure.cause = FailureCause::kTooManyOpenFiles;
  } else if (error == ENOMEM) {
    throw std::bad_alloc();
  } else {
    failure.cause = FailureCause::kTrustPathUnusable;
    failure.facts.detail = std::generic_category().message(error);
  }
  return failure;
}

// Why SSL_CERT_FILE cannot serve as a bundle, or nullopt. It is opened
// without waiting for a writer, should it be a FIFO, and checked for what
// it is before a byte is read.
std::optional<ExchangeFailure> unusableFileProblem(const std::string& file) {
  const Descriptor opened(open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (opened.fd == -1) return systemProblem(errno);
  struct stat status {};
  if (fstat(opened.fd, &status) != 0) return systemProblem(errno);
  if (S_ISDIR(status.st_mode)) return systemProblem(EISDIR);
  if (!S_ISREG(status.st_mode)) return failureOf(FailureCause::kTrustFileNotRegular);
  PemCertificateFinder finder;
  char buffer[kReadBytes];
  while (!finder.found()) {
    const ssize_t count = read(opened.fd, buffer, sizeof buffer);
    if (count == 0) return failureOf(FailureCause::kTrustFileWithoutCertificate);
    if (count < 0 && errno != EINTR) return systemProblem(errno);
    if (count > 0) finder.take(std::string_view(buffer, static_cast<std::size_t>(count)));
  }
  return std::nullopt;
}

// Why a folder of SSL_CERT_DIR cannot be searched for certificates, or
// nullopt. The trailing '/' makes a file that is not a folder fail as one;
// a lookup by hash needs to search the folder, not to list it.
std::optional<ExchangeFailure> unsearchableFolderProblem(std::string_view folder) {
  const std::string path = std::string(folder) + '/';
  if (access(path.c_str(), X_OK) == 0) return std::nullopt;
  return systemProblem(errno);
}

// Why the file or a folder that a variable names cannot be used; nullopt
// when all can. A mistake here would otherwise surface only in the
// handshake, as a certificate that is not trusted, or a failure to load a
// file that does not name the variable.
std::optional<ExchangeFailure> variablesFailure(const TrustVariables& variables) {
  const auto naming = [](ExchangeFailure failure, const char* variable, std::string_view path) {
    failure.facts.variable = variable;
    failure.facts.subject = path;
    return failure;
  };
  if (!variables.certFile.empty()) {
    if (auto problem = unusableFileProblem(variables.certFile)) {
      return naming(std::move(*problem), "SSL_CERT_FILE", variables.certFile);
    }
  }
  for (const std::string_view folder : foldersOf(variables.certDir)) {
    if (auto problem = unsearchableFolderProblem(folder)) return naming(std::move(*problem), "SSL_CERT_DIR", folder);
  }
  return std::nullopt;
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
  if (!handle) throw std::bad_alloc();
  const char* file = nullptr;
  const char* dir = nullptr;
  curl_easy_getinfo(handle.get(), CURLINFO_CAINFO, &file);
  curl_easy_getinfo(handle.get(), CURLINFO_CAPATH, &dir);
  return CertificatePaths{stringOrEmpty(file), stringOrEmpty(dir)};
}

TrustPaths chooseTrustStore(const TrustVariables& variables, const CertificatePaths& builtIn) {
  if (auto failure = variablesFailure(variables)) return TrustPaths{std::nullopt, std::nullopt, std::move(failure)};
  const CertificatePaths chosen = chosenPaths(variables, builtIn);
  return TrustPaths{unlessBuiltIn(chosen.file, builtIn.file), unlessBuiltIn(chosen.dir, builtIn.dir), std::nullopt};
}

bool holdsHashedCertificates(const std::string& dirs) {
  for (const std::string_view folder : foldersOf(dirs)) {
    if (folderHoldsHashedCertificates(std::filesystem::path(folder))) return true;
  }
  return false;
}

}  // namespace feedsum
