// Discord IPC: the input is what a Discord client sends on the IPC socket, plus the presence the
// shell hands over (texts from chart files and peers). The game never interprets Discord's bytes,
// so whatever arrives must be drained without piling up, and the frames the game writes next must
// still be whole: the right header and a payload of valid JSON, whatever bytes the texts held. A
// Discord that hangs up after sending must leave the client closed and able to connect again.
//
// A real Unix socket in the scratch folder stands in for Discord; the client finds it through
// XDG_RUNTIME_DIR, and its clock is stepped by hand.
#include <fuzzer/FuzzedDataProvider.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "FuzzSupport.h"
#include "JsonCheck.h"
#include "net/DiscordRpc.h"

using namespace clankrow;

namespace {

constexpr size_t kMaxIncomingBytes = 65536;

int64_t clockNs = 1;

int Listener() {
  static const int fd = [] {
    const std::filesystem::path folder = fuzz::ScratchFolder() / "ipc";
    fuzz::EmptyFolder(folder);
    FUZZ_CHECK(::setenv("XDG_RUNTIME_DIR", folder.c_str(), 1) == 0);
    const std::string path = (folder / "discord-ipc-0").native();
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    FUZZ_CHECK(path.size() < sizeof(address.sun_path));
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    FUZZ_CHECK(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0);
    FUZZ_CHECK(::listen(listener, 4) == 0);
    return listener;
  }();
  return fd;
}

// Reads one whole frame that the client has written already; checks its header and JSON payload.
void ExpectFrame(int fd, uint32_t opcode) {
  unsigned char header[8];
  FUZZ_CHECK(::recv(fd, header, sizeof(header), MSG_DONTWAIT | MSG_WAITALL) == 8);
  uint32_t gotOpcode = 0;
  uint32_t length = 0;
  for (int i = 0; i < 4; ++i) {
    gotOpcode |= static_cast<uint32_t>(header[i]) << (8 * i);
    length |= static_cast<uint32_t>(header[4 + i]) << (8 * i);
  }
  FUZZ_CHECK(gotOpcode == opcode);
  std::string payload(length, '\0');
  size_t filled = 0;
  while (filled < length) {
    const ssize_t got = ::recv(fd, payload.data() + filled, length - filled, MSG_DONTWAIT);
    FUZZ_CHECK(got > 0);
    filled += static_cast<size_t>(got);
  }
  FUZZ_CHECK(fuzz::JsonCheck::Valid(payload));
  char extra;
  FUZZ_CHECK(::recv(fd, &extra, 1, MSG_DONTWAIT) < 0);  // nothing after the frame
}

DiscordPresence ConsumePresence(FuzzedDataProvider& input) {
  DiscordPresence presence;
  for (std::string* text : {&presence.details, &presence.state, &presence.largeImage, &presence.largeText,
                            &presence.smallImage, &presence.smallText, &presence.buttonLabel, &presence.buttonUrl,
                            &presence.partyId}) {
    *text = input.ConsumeRandomLengthString(128);
  }
  presence.start = input.ConsumeIntegral<int64_t>();
  presence.end = input.ConsumeIntegral<int64_t>();
  presence.partySize = input.ConsumeIntegral<int32_t>();
  presence.partyMax = input.ConsumeIntegral<int32_t>();
  presence.instance = input.ConsumeBool();
  return presence;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int listener = Listener();
  static DiscordRpcClient client(std::string(kDiscordApplicationId), [] { return clockNs; });
  static int peer = -1;

  FuzzedDataProvider input(data, size);
  const bool hangUp = input.ConsumeBool();
  const DiscordPresence presence = ConsumePresence(input);
  const std::string incoming = input.ConsumeRandomLengthString(kMaxIncomingBytes);

  if (!client.connected()) {
    clockNs += kDiscordReconnectSpacingNs;
    FUZZ_CHECK(client.EnsureConnected());
    if (peer >= 0) ::close(peer);
    peer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    FUZZ_CHECK(peer >= 0);
    ExpectFrame(peer, kDiscordOpHandshake);
  }

  FUZZ_CHECK(::send(peer, incoming.data(), incoming.size(), MSG_DONTWAIT | MSG_NOSIGNAL) ==
             static_cast<ssize_t>(incoming.size()));
  if (hangUp) {
    ::close(peer);
    peer = -1;
  }
  client.DrainIncoming();
  if (peer >= 0) {
    int unread = -1;
    FUZZ_CHECK(::ioctl(peer, SIOCOUTQ, &unread) == 0 && unread == 0);
  }

  // Long enough after the last send that this presence goes out whatever it is.
  clockNs += kDiscordResendUnchangedNs;
  client.Update(presence);
  if (peer >= 0) {
    FUZZ_CHECK(client.connected());
    ExpectFrame(peer, kDiscordOpFrame);
  } else {
    FUZZ_CHECK(!client.connected());
  }
  return 0;
}
