#include "trust_store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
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
        std::ofstream(dir / entry) << "-----BEGIN CERTIFICATE-----\n";
      } else {
        fs::create_symlink(entry.substr(arrow + 4), dir / entry.substr(0, arrow));
      }
    }
    return dir.string();
  }

  std::string missing() const { return (root_ / "missing").string(); }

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

TEST_F(TrustFolders, DefaultIsTheBuiltInFolderAloneWhenHashedElseTheBundleAlone) {
  const std::string bundle = "/built-in/ca-certificates.crt";
  struct Row {
    const char* what;
    std::string dir;
    TrustPaths expected;
  };
  const std::string hashed = folder("hashed", {"ca.pem", "0a1b2c3d.0 -> ca.pem", "0a1b2c3d.1 -> ca.pem"});
  const std::string unhashed = folder("unhashed", {"ca.pem", "ca-certificates.crt"});
  const std::string empty = folder("empty", {});
  const std::vector<Row> rows = {
      {"hashed folder", hashed, {"", hashed}},  {"folder without hash links", unhashed, {bundle, ""}},
      {"empty folder", empty, {bundle, ""}},    {"missing folder", missing(), {bundle, ""}},
      {"no built-in folder", "", {bundle, ""}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const TrustPaths chosen = chooseTrustStore(TrustVariables{}, TrustPaths{bundle, row.dir});
    EXPECT_EQ(chosen.file, row.expected.file);
    EXPECT_EQ(chosen.dir, row.expected.dir);
  }
  const TrustPaths native = chooseTrustStore(TrustVariables{}, TrustPaths{});
  EXPECT_EQ(native.file, "") << "a TLS library with its own store keeps it";
  EXPECT_EQ(native.dir, "");
}

TEST_F(TrustFolders, VariablesReplaceTheDefaultAndFileAloneKeepsTheBuiltInFolder) {
  const std::string builtInDir = folder("system", {"0a1b2c3d.0"});
  const TrustPaths builtIn{"/built-in/ca-certificates.crt", builtInDir};
  // An unhashed or missing folder named by SSL_CERT_DIR is still the only
  // folder: a user who names one never falls back to the system's store.
  const std::string userDir = folder("user", {"ca.pem"});
  struct Row {
    const char* what;
    TrustVariables variables;
    TrustPaths expected;
  };
  const std::vector<Row> rows = {
      {"SSL_CERT_DIR alone", {"", userDir}, {"", userDir}},
      {"SSL_CERT_DIR alone, missing", {"", missing()}, {"", missing()}},
      {"SSL_CERT_FILE alone", {"/my/ca.pem", ""}, {"/my/ca.pem", builtInDir}},
      {"both", {"/my/ca.pem", userDir}, {"/my/ca.pem", userDir}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const TrustPaths chosen = chooseTrustStore(row.variables, builtIn);
    EXPECT_EQ(chosen.file, row.expected.file);
    EXPECT_EQ(chosen.dir, row.expected.dir);
  }
}

}  // namespace
}  // namespace feedsum
