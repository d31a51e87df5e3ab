// Client identity: MD5 against RFC 1321 and md5sum, the file the hash reads, when it is read (not at
// start-up; once, on the thread of the first request that sends it), and the machine id.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/AccountLoginScene.h"
#include "app/ClientIdentity.h"
#include "app/Startup.h"
#include "support/OnlineTaskPolling.h"
#include "support/OnlineTestBackend.h"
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

TEST(ClientIdentity, HashOfTheFileOpenedFirstComputedOnce) {
  test::TempDataDir dir;
  const fs::path game = dir.Write("bin/game", "the game's bytes");
  const ClientHash hash(game);
  // An update that replaces the executable while the game runs changes nothing until the next start.
  dir.Write("bin/next", "the next version");
  fs::rename(dir / "bin/next", game);
  const ClientHash copy = hash;  // what a task captures
  std::vector<std::string> seen(4);
  std::vector<std::thread> threads;
  for (std::string& value : seen) threads.emplace_back([&value, copy] { value = copy.Value(); });
  for (std::thread& thread : threads) thread.join();
  for (const std::string& value : seen) EXPECT_EQ(value, Md5Hex("the game's bytes"));
  EXPECT_EQ(hash.Value(), Md5Hex("the game's bytes"));
  EXPECT_EQ(ClientHash(game).Value(), Md5Hex("the next version"));

  // Nothing to read: an empty text, at once.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(ClientHash().Value(), "");
  EXPECT_EQ(ClientHash(fs::path()).Value(), "");
  EXPECT_EQ(ClientHash(dir / "missing").Value(), "");
  EXPECT_EQ(ClientHash(dir / "fifo").Value(), "");  // opened without waiting for a writer
  EXPECT_EQ(ClientHash(dir / "bin").Value(), "");   // a folder
}

// Bytes this process has read so far (every read call of every thread).
long long BytesRead() {
  const std::string io = test::ReadFileText("/proc/self/io");
  const size_t at = io.find("rchar: ");
  return at == std::string::npos ? -1 : std::stoll(io.substr(at + 7));
}

TEST(ClientIdentity, StartUpLeavesTheExecutableUnreadTheLoginSendsItsDigest) {
  test::OnlineTestBackend backend({"--account", "ana:pw-a:Ana"});
  ASSERT_TRUE(backend.started()) << backend.error();
  test::TempDataDir dir;
  dir.Write("data/settings.ini", "setupComplete=1\nusername=ana\n");
  auto state = std::make_unique<ShellState>();
  state->endpoints = {backend.host(), backend.port(), "127.0.0.1", 9};
  StartupOptions options;
  options.workingDirectory = dir.path();
  const long long before = BytesRead();
  StartShell(*state, options);
  test::PollUntilEmpty(state->onlineTasks);
  const long long during = BytesRead() - before;
  ASSERT_GE(before, 0);
  // This test program is tens of megabytes; start-up itself reads a few small files.
  const auto executableSize = static_cast<long long>(fs::file_size(PlatformExecutablePath()));
  EXPECT_LT(during, executableSize / 4) << "start-up read " << during << " bytes";

  state->scene = AppScene::AccountLogin;
  state->loginPassword = "pw-a";
  AccountLoginEffects login;
  login.activate = AccountLoginRow::Login;
  ApplyAccountLoginEffects(*state, login);
  ASSERT_TRUE(test::PollUntilEmpty(state->onlineTasks, std::chrono::seconds(60)));
  EXPECT_TRUE(state->account.loggedIn) << state->statusText;
  std::string body;
  for (const test::LoggedRequest& request : backend.Requests()) {
    if (request.path == "/login") body = request.body;
  }
  EXPECT_NE(body.find("&clientHash=" + Md5sumOf(PlatformExecutablePath()) + "&"), std::string::npos) << body;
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
