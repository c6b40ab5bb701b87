#include "trust_store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace feedsum {
namespace {

namespace fs = std::filesystem;

TrustVariables fromEnvironment(const std::map<std::string, std::string>& variables) {
  return trustVariablesFromEnvironment([&variables](const char* name) -> const char* {
    const auto found = variables.find(name);
    return found == variables.end() ? nullptr : found->second.c_str();
  });
}

TEST(TrustVariables, ReadsBothVariablesAndTakesEmptyAsUnset) {
  const TrustVariables both = fromEnvironment({{"SSL_CERT_FILE", "/ca.pem"}, {"SSL_CERT_DIR", "/a:/b"}});
  EXPECT_EQ(both.certFile, "/ca.pem");
  EXPECT_EQ(both.certDir, "/a:/b");
  const TrustVariables empty = fromEnvironment({{"SSL_CERT_FILE", ""}});
  EXPECT_EQ(empty.certFile, "");
  EXPECT_EQ(empty.certDir, "");
}

// The armour of a certificate around what is not one: the trust store
// looks for the armour only, and leaves the rest to the TLS library.
constexpr const char* kPemBlock = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";

// Folders made for one test under a fresh temporary directory, removed after
// it. Only names matter to the choice: the entries hold no real certificates.
class TrustFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("feedsum-trust-" + std::to_string(std::random_device()()));
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  // A folder holding a regular file for each name; a name "a -> b" is a
  // symbolic link a to b, as `openssl rehash` makes them.
  std::string folder(const std::string& name, const std::vector<std::string>& entries) {
    const fs::path dir = root_ / name;
    fs::create_directories(dir);
    for (const std::string& entry : entries) {
      const std::size_t arrow = entry.find(" -> ");
      if (arrow == std::string::npos) {
        std::ofstream(dir / entry) << kPemBlock;
      } else {
        fs::create_symlink(entry.substr(arrow + 4), dir / entry.substr(0, arrow));
      }
    }
    return dir.string();
  }

  std::string missing() const { return (root_ / "missing").string(); }

  // A file of `text` beside the folders, named `name`.
  std::string file(const std::string& name, const std::string& text) {
    const fs::path path = root_ / name;
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
  }

  fs::path root_;
};

TEST_F(TrustFolders, RecognisesOnlyNamesLookedUpBySubjectHash) {
  struct Row {
    std::vector<std::string> entries;
    bool hashed;
  };
  const std::vector<Row> rows = {
      {{"GlobalSign_Root.pem", "5ad8a5d6.0 -> GlobalSign_Root.pem"}, true},
      {{"5ad8a5d6.0"}, true},
      {{"5ad8a5d6.12"}, true},
      {{"ca-certificates.crt", "GlobalSign_Root.pem"}, false},
      {{}, false},
      {{"5ad8a5d6.r0"}, false},  // a revocation list
      {{"5AD8A5D6.0"}, false},   // hashes are looked up in lower case
      {{"5ad8a5d.0"}, false},    // seven digits
      {{"5ad8a5d6.0.pem"}, false},
      {{"5ad8a5d6."}, false},
      {{"5ad8a5d6x0"}, false},
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(::testing::PrintToString(rows[i].entries));
    EXPECT_EQ(holdsHashedCertificates(folder("f" + std::to_string(i), rows[i].entries)), rows[i].hashed);
  }
}

TEST_F(TrustFolders, FolderListCountsWhenAnyOfItsFoldersIsHashed) {
  const std::string plain = folder("plain", {"ca.pem"});
  const std::string hashed = folder("hashed", {"ca.pem", "0a1b2c3d.0 -> ca.pem"});
  EXPECT_TRUE(holdsHashedCertificates(missing() + ":" + plain + "::" + hashed));
  EXPECT_FALSE(holdsHashedCertificates(missing() + ":" + plain));
  EXPECT_FALSE(holdsHashedCertificates(""));
  EXPECT_FALSE(holdsHashedCertificates(folder("file-not-folder", {"x"}) + "/x"));
}

// What chooseTrustStore sets on each option: unset leaves libcurl's default.
struct Expected {
  std::optional<std::string> file;
  std::optional<std::string> dir;
};

void expectSets(const TrustPaths& chosen, const Expected& expected) {
  EXPECT_FALSE(chosen.failure.has_value()) << failureText(*chosen.failure);
  EXPECT_EQ(chosen.file, expected.file);
  EXPECT_EQ(chosen.dir, expected.dir);
}

TEST_F(TrustFolders, DefaultIsTheBuiltInFolderAloneWhenHashedElseTheBundleAlone) {
  const std::string bundle = "/built-in/ca-certificates.crt";
  struct Row {
    const char* what;
    CertificatePaths builtIn;
    Expected expected;
  };
  const std::string hashed = folder("hashed", {"ca.pem", "0a1b2c3d.0 -> ca.pem", "0a1b2c3d.1 -> ca.pem"});
  const std::string unhashed = folder("unhashed", {"ca.pem", "ca-certificates.crt"});
  const std::string empty = folder("empty", {});
  const std::vector<Row> rows = {
      // The bundle is cleared, so only the certificates a chain needs are read.
      {"hashed folder", {bundle, hashed}, {"", std::nullopt}},
      {"folder without hash links", {bundle, unhashed}, {std::nullopt, ""}},
      {"empty folder", {bundle, empty}, {std::nullopt, ""}},
      {"missing folder", {bundle, missing()}, {std::nullopt, ""}},
      {"bundle, no folder", {bundle, ""}, {std::nullopt, std::nullopt}},
      {"hashed folder, no bundle", {"", hashed}, {std::nullopt, std::nullopt}},
      // A libcurl that verifies with the operating system's own trust
      // evaluation keeps it: no CA option is set at all.
      {"no built-in paths", {"", ""}, {std::nullopt, std::nullopt}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    expectSets(chooseTrustStore(TrustVariables{}, row.builtIn), row.expected);
  }
}

TEST_F(TrustFolders, VariablesReplaceTheDefaultAndFileAloneKeepsTheBuiltInFolder) {
  const std::string builtInDir = folder("system", {"0a1b2c3d.0"});
  const CertificatePaths builtIn{"/built-in/ca-certificates.crt", builtInDir};
  // A folder without hash links named by SSL_CERT_DIR is still the only
  // folder: a user who names one never falls back to the system's store.
  const std::string userDir = folder("user", {"ca.pem"});
  const std::string userFile = folder("mine", {"ca.pem"}) + "/ca.pem";
  struct Row {
    const char* what;
    TrustVariables variables;
    CertificatePaths builtIn;
    Expected expected;
  };
  const std::vector<Row> rows = {
      {"SSL_CERT_DIR alone", {"", userDir}, builtIn, {"", userDir}},
      {"SSL_CERT_DIR alone, several folders",
       {"", userDir + "::" + builtInDir},
       builtIn,
       {"", userDir + "::" + builtInDir}},
      {"SSL_CERT_FILE alone", {userFile, ""}, builtIn, {userFile, std::nullopt}},
      {"both", {userFile, userDir}, builtIn, {userFile, userDir}},
      {"SSL_CERT_DIR alone, no built-in paths", {"", userDir}, {}, {std::nullopt, userDir}},
      {"SSL_CERT_FILE alone, no built-in paths", {userFile, ""}, {}, {userFile, std::nullopt}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    expectSets(chooseTrustStore(row.variables, row.builtIn), row.expected);
  }
}

TEST_F(TrustFolders, PathThatAVariableNamesMustBeWhatItNames) {
  const std::string good = folder("good", {"ca.pem", "0a1b2c3d.0 -> ca.pem"});
  const std::string goodFile = good + "/ca.pem";
  const std::string fifo = (root_ / "fifo").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const CertificatePaths builtIn{"/built-in/ca-certificates.crt", good};
  struct Row {
    const char* what;
    TrustVariables variables;
    std::string failure;
  };
  const std::string cannotLoad = "cannot load the trust store: ";
  const std::vector<Row> rows = {
      {"missing file", {missing(), ""}, "SSL_CERT_FILE names " + missing() + ": No such file or directory"},
      {"missing folder", {"", missing()}, "SSL_CERT_DIR names " + missing() + ": No such file or directory"},
      {"file below a file", {goodFile + "/ca.pem", ""}, "SSL_CERT_FILE names " + goodFile + "/ca.pem: Not a directory"},
      {"file as the folder", {"", goodFile}, "SSL_CERT_DIR names " + goodFile + ": Not a directory"},
      {"one missing folder of several",
       {"", good + ":" + missing() + ":" + good},
       "SSL_CERT_DIR names " + missing() + ": No such file or directory"},
      {"missing folder beside a good file",
       {goodFile, missing()},
       "SSL_CERT_DIR names " + missing() + ": No such file or directory"},
      {"both missing: the file first",
       {missing() + ".pem", missing()},
       "SSL_CERT_FILE names " + missing() + ".pem: No such file or directory"},
      // Named as a file, but not one: none of these is waited on.
      {"folder as the file", {good, ""}, "SSL_CERT_FILE names " + good + ": Is a directory"},
      {"FIFO that nobody writes as the file", {fifo, ""}, "SSL_CERT_FILE names " + fifo + ": not a regular file"},
      {"FIFO as the folder", {"", fifo}, "SSL_CERT_DIR names " + fifo + ": Not a directory"},
      {"device as the file", {"/dev/null", ""}, "SSL_CERT_FILE names /dev/null: not a regular file"},
      // A file, but without a certificate in it.
      {"empty file",
       {file("empty.pem", ""), ""},
       "SSL_CERT_FILE names " + file("empty.pem", "") + ": no PEM certificate in it"},
      {"text",
       {file("text.pem", "not a certificate\n"), ""},
       "SSL_CERT_FILE names " + file("text.pem", "") + ": no PEM certificate in it"},
      {"a BEGIN line and no END line",
       {file("open.pem", "-----BEGIN CERTIFICATE-----\nMIIB\n"), ""},
       "SSL_CERT_FILE names " + file("open.pem", "") + ": no PEM certificate in it"},
      {"an END line of another kind",
       {file("mixed.pem", "-----BEGIN CERTIFICATE-----\nMIIB\n-----END PRIVATE KEY-----\n"), ""},
       "SSL_CERT_FILE names " + file("mixed.pem", "") + ": no PEM certificate in it"},
      {"a key only",
       {file("key.pem", "-----BEGIN PRIVATE KEY-----\nMIIB\n-----END PRIVATE KEY-----\n"), ""},
       "SSL_CERT_FILE names " + file("key.pem", "") + ": no PEM certificate in it"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const TrustPaths chosen = chooseTrustStore(row.variables, builtIn);
    ASSERT_TRUE(chosen.failure.has_value());
    EXPECT_EQ(failureText(*chosen.failure), cannotLoad + row.failure);
    EXPECT_EQ(chosen.file, std::nullopt) << "nothing is set when the store cannot be loaded";
    EXPECT_EQ(chosen.dir, std::nullopt);
  }
}

TEST_F(TrustFolders, FileHoldingACertificateAnywhereServes) {
  const std::string filler(50000, 'x');  // longer than one read
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"certificate alone", kPemBlock},
      {"after a long comment", filler + "\n" + kPemBlock},
      {"trusted certificate", "-----BEGIN TRUSTED CERTIFICATE-----\nMIIB\n-----END TRUSTED CERTIFICATE-----\n"},
      {"after an unclosed one of another kind",
       "-----BEGIN X509 CERTIFICATE-----\n" + filler + kPemBlock + "-----END X509 CERTIFICATE-----\n"},
      {"its END line far from its BEGIN line",
       "-----BEGIN CERTIFICATE-----\n" + filler + "\n-----END CERTIFICATE-----"},
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].first);
    const std::string bundle = file("bundle" + std::to_string(i) + ".pem", rows[i].second);
    expectSets(chooseTrustStore({bundle, ""}, {}), {bundle, std::nullopt});
  }
}

TEST_F(TrustFolders, DescriptorsRunningOutIsNotBlamedOnTheFile) {
  const std::string bundle = file("ca.pem", kPemBlock);
  rlimit limits{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limits), 0);
  // The lowest free descriptor, as the limit, leaves none to open.
  const int lowest = open("/dev/null", O_RDONLY);
  ASSERT_GE(lowest, 0);
  close(lowest);
  rlimit tight = limits;
  tight.rlim_cur = static_cast<rlim_t>(lowest);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
  const TrustPaths chosen = chooseTrustStore({bundle, ""}, {});
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limits), 0);
  ASSERT_TRUE(chosen.failure.has_value());
  EXPECT_EQ(chosen.failure->cause, FailureCause::kTooManyOpenFiles);
  EXPECT_EQ(failureText(*chosen.failure), "too many open files");
}

TEST_F(TrustFolders, UnreadableFileAndUnsearchableFolderAreFailures) {
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  const std::string locked = folder("locked", {"ca.pem"});
  fs::permissions(locked + "/ca.pem", fs::perms::none);
  const auto failureOf = [](const TrustPaths& chosen) { return chosen.failure ? failureText(*chosen.failure) : ""; };
  EXPECT_EQ(failureOf(chooseTrustStore({locked + "/ca.pem", ""}, {})),
            "cannot load the trust store: SSL_CERT_FILE names " + locked + "/ca.pem: Permission denied");
  fs::permissions(locked, fs::perms::owner_read);
  EXPECT_EQ(failureOf(chooseTrustStore({"", locked}, {})),
            "cannot load the trust store: SSL_CERT_DIR names " + locked + ": Permission denied");
  fs::permissions(locked, fs::perms::owner_all);
}

}  // namespace
}  // namespace feedsum
