// Client identity: MD5 against RFC 1321 and md5sum, the file the hash reads, and the machine id.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/ClientIdentity.h"
#include "support/TempDataDir.h"

namespace clankrow {
namespace {

namespace fs = std::filesystem;

TEST(ClientIdentity, Md5MatchesRfc1321) {
  const std::vector<std::pair<std::string, std::string>> vectors = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& [input, digest] : vectors) {
    SCOPED_TRACE(input);
    EXPECT_EQ(Md5Hex(input), digest);
  }
}

std::string Md5sumOf(const fs::path& file) {
  const std::string command = "md5sum '" + file.string() + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  char buffer[64] = {};
  const size_t got = fread(buffer, 1, 32, pipe);
  pclose(pipe);
  return std::string(buffer, got);
}

TEST(ClientIdentity, ClientHashIsTheMd5sumOfTheRunningProgram) {
  const fs::path self = PlatformExecutablePath();
  ASSERT_FALSE(self.empty());
  EXPECT_TRUE(fs::is_regular_file(self));
  const char* argv[] = {"ignored-when-proc-works", nullptr};
  const std::string hash = LocalClientMd5Hash(1, argv);
  EXPECT_EQ(hash.size(), 32u);
  EXPECT_EQ(hash, Md5sumOf(self));
}

TEST(ClientIdentity, FileChoiceWithoutProcSelfExe) {
  test::TempDataDir dir;
  const fs::path game = dir.Write("bin/game", "the game's bytes");
  std::error_code ec;
  const fs::path before = fs::current_path(ec);
  fs::current_path(dir.path(), ec);
  ASSERT_FALSE(ec);
  const char* relative[] = {"bin/../bin/game", nullptr};
  const char* missing[] = {"bin/missing", nullptr};
  const char* empty[] = {"", nullptr};
  const fs::path chosen = ClientHashFile({}, 1, relative);
  const fs::path missingChosen = ClientHashFile({}, 1, missing);
  const fs::path unusable = ClientHashFile("/no/such/executable", 1, relative);
  fs::current_path(before, ec);

  EXPECT_EQ(chosen, fs::weakly_canonical(game));
  EXPECT_EQ(missingChosen, dir.path() / "bin/missing");  // joined, left as it is
  EXPECT_EQ(unusable, chosen);                            // a missing executable path is passed over
  EXPECT_TRUE(ClientHashFile({}, 1, empty).empty());
  EXPECT_TRUE(ClientHashFile({}, 0, relative).empty());
  EXPECT_TRUE(ClientHashFile({}, 1, nullptr).empty());
  EXPECT_EQ(ClientHashFile(game, 1, missing), game);
}

TEST(ClientIdentity, MachineText) {
  EXPECT_EQ(MachineText("ana", nullptr, nullptr, nullptr, "/home/ana/game"), "clankrow|ana|/home/ana/game");
  EXPECT_EQ(MachineText("x", "x", nullptr, nullptr, "/g"), "clankrow|xx|/g");
  EXPECT_EQ(MachineText(nullptr, nullptr, "", nullptr, "/g"), "clankrow|||/g");  // set but empty still adds "|"
  EXPECT_EQ(MachineText(nullptr, nullptr, nullptr, nullptr, ""), "clankrow||");
  EXPECT_EQ(MachineText("u", "", "host", "PC", "/w"), "clankrow|u|host|PC|/w");
}

TEST(ClientIdentity, MachineIdVectors) {
  struct Row {
    const char* text;
    const char* id;
  };
  const std::vector<Row> rows = {
      {"", "553e93901e462a6e"},
      {"a", "454ddee488c1ed6b"},
      {"12345678", "8c5b90a33a04dca5"},  // one whole block, no tail
      {"clankrow|ana|/home/ana/game", "c9db0df8a7b84f39"},
      {"clankrow|xx|host|PC|/work/tmp/game folder", "e4bff93b29a58db8"},
      {"clankrow|user2|/home", "087868422998008a"},  // below 2^60: still 16 digits
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(MachineIdFromText(row.text), row.id);
    // libstdc++ hashes strings with the same function and seed; a second witness.
    EXPECT_EQ(MurmurHash64A(row.text, 0xc70f6907), std::hash<std::string>{}(row.text));
  }
  EXPECT_EQ(LocalMachineId().size(), 16u);
}

}  // namespace
}  // namespace clankrow
