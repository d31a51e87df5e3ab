// Proves the raylib chain the game is built on, as the game uses it: a real window under Xvfb whose
// frames are paced to the target rate and whose input is read at the end of every frame, drawing
// read back, JPEG images, and the audio device on the ALSA null device that the test command
// configures. A raylib built with custom frame control (EndDrawing then neither waits, nor shows
// the frame, nor reads input) or with a busy wait loop fails here.
#include <gtest/gtest.h>
#include <raylib.h>
#include <rlgl.h>

#include <chrono>
#include <ctime>
#include <string>

namespace {

constexpr int kTargetFps = 60;

// raylib's automation event types for keys (its AutomationEventType, not in the public header).
constexpr unsigned int kInputKeyUp = 1;
constexpr unsigned int kInputKeyDown = 2;

void OpenWindow() {
  SetTraceLogLevel(LOG_WARNING);
  InitWindow(320, 240, "Clankrow dependency check");
  SetTargetFPS(kTargetFps);
}

void PlainFrame() {
  BeginDrawing();
  ClearBackground(BLACK);
  EndDrawing();
}

void InjectKey(unsigned int type, int key) {
  AutomationEvent event{};
  event.type = type;
  event.params[0] = key;
  PlayAutomationEvent(event);
}

double ProcessCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// An 8x8 grey baseline JPEG, every pixel 200, written out by hand: quantisation all 1, one Huffman
// code ('0') per table (DC: category 10; AC: end of block). The single block's DC coefficient is
// 8 x (200 - 128) = 576, so the scan is '0', '1001000000', '0', padded with ones: 0x48 0x0F.
std::string GreyJpeg() {
  std::string jpeg = "\xFF\xD8";  // start of image
  auto segment = [&jpeg](unsigned char marker, const std::string& payload) {
    jpeg += '\xFF';
    jpeg += static_cast<char>(marker);
    const size_t length = payload.size() + 2;
    jpeg += static_cast<char>(length >> 8);
    jpeg += static_cast<char>(length & 0xFF);
    jpeg += payload;
  };
  const std::string oneCodeOfLengthOne = std::string(1, '\x01') + std::string(15, '\0');
  segment(0xDB, std::string(1, '\0') + std::string(64, '\x01'));                    // quantisation table 0
  segment(0xC0, std::string("\x08\x00\x08\x00\x08\x01\x01\x11\x00", 9));           // 8 bits, 8x8, 1 component
  segment(0xC4, std::string(1, '\x00') + oneCodeOfLengthOne + std::string(1, 10));  // DC table 0
  segment(0xC4, std::string(1, '\x10') + oneCodeOfLengthOne + std::string(1, 0));   // AC table 0
  segment(0xDA, std::string("\x01\x01\x00\x00\x3F\x00", 6));                        // scan header
  jpeg += "\x48\x0F";
  jpeg += "\xFF\xD9";  // end of image
  return jpeg;
}

}  // namespace

// EndDrawing waits out the rest of each frame at the target rate, and sleeps while it waits. The
// lower bound is the check (a build without the wait finishes at once); the upper one is loose so
// that a slow machine never fails.
TEST(DependencyCheck, FramesArePacedToTheTargetRateAndDraw) {
  constexpr int kFrames = 45;  // 0.75 s at 60 fps
  OpenWindow();
  ASSERT_TRUE(IsWindowReady());
  PlainFrame();  // the first frame's wait counts from InitWindow
  const auto wallStart = std::chrono::steady_clock::now();
  const double cpuStart = ProcessCpuSeconds();
  Color inside{};
  Color outside{};
  for (int frame = 0; frame < kFrames; ++frame) {
    BeginDrawing();
    ClearBackground(BLACK);
    DrawRectangle(40, 50, 100, 60, Color{200, 30, 90, 255});
    if (frame == kFrames - 1) {
      rlDrawRenderBatchActive();
      Image shot = LoadImageFromScreen();
      if (shot.data != nullptr) {
        inside = GetImageColor(shot, 80, 70);
        outside = GetImageColor(shot, 10, 10);
      }
      UnloadImage(shot);
    }
    EndDrawing();
  }
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
  const double cpu = ProcessCpuSeconds() - cpuStart;
  CloseWindow();

  const double expected = static_cast<double>(kFrames) / kTargetFps;
  EXPECT_GE(wall, 0.8 * expected);
  EXPECT_LE(wall, 40.0 * expected);
  // A wait that sleeps leaves the processor to the rest of the machine; a busy wait uses it all.
  EXPECT_LT(cpu, 0.5 * wall);
  EXPECT_EQ(inside.r, 200);
  EXPECT_EQ(inside.g, 30);
  EXPECT_EQ(inside.b, 90);
  EXPECT_EQ(outside.r, 0);
  EXPECT_EQ(outside.g, 0);
  EXPECT_EQ(outside.b, 0);
}

// A key event reaches IsKeyPressed, and the end of the next frame reads input again: the press
// lasts one frame and the key stays held until it is let go.
TEST(DependencyCheck, InjectedKeyIsPressedForOneFrame) {
  OpenWindow();
  ASSERT_TRUE(IsWindowReady());
  PlainFrame();
  EXPECT_FALSE(IsKeyPressed(KEY_J));

  InjectKey(kInputKeyDown, KEY_J);
  EXPECT_TRUE(IsKeyPressed(KEY_J));
  EXPECT_EQ(GetKeyPressed(), KEY_J);
  PlainFrame();
  EXPECT_FALSE(IsKeyPressed(KEY_J));
  EXPECT_TRUE(IsKeyDown(KEY_J));
  EXPECT_EQ(GetKeyPressed(), 0);

  InjectKey(kInputKeyUp, KEY_J);
  EXPECT_TRUE(IsKeyReleased(KEY_J));
  PlainFrame();
  EXPECT_FALSE(IsKeyReleased(KEY_J));
  EXPECT_FALSE(IsKeyDown(KEY_J));
  CloseWindow();
}

// Chart banners and backgrounds are often JPEG, which raylib leaves out unless asked for.
TEST(DependencyCheck, JpegImagesLoad) {
  SetTraceLogLevel(LOG_WARNING);
  const std::string jpeg = GreyJpeg();
  Image image = LoadImageFromMemory(".jpg", reinterpret_cast<const unsigned char*>(jpeg.data()),
                                    static_cast<int>(jpeg.size()));
  ASSERT_NE(image.data, nullptr);
  EXPECT_EQ(image.width, 8);
  EXPECT_EQ(image.height, 8);
  const Color corner = GetImageColor(image, 0, 0);
  const Color middle = GetImageColor(image, 4, 4);
  UnloadImage(image);
  EXPECT_NEAR(corner.r, 200, 2);
  EXPECT_NEAR(middle.g, 200, 2);
}

TEST(DependencyCheck, AudioDeviceOpens) {
  SetTraceLogLevel(LOG_WARNING);
  InitAudioDevice();
  bool ready = IsAudioDeviceReady();
  CloseAudioDevice();
  EXPECT_TRUE(ready);
}
