// Proves the raylib chain the game is built on: a real window under Xvfb, drawing read back, and the
// audio device opened on the ALSA null device that the test command configures.
#include <gtest/gtest.h>
#include <raylib.h>
#include <rlgl.h>

TEST(DependencyCheck, WindowDrawsAndReadsBackARectangle) {
  SetTraceLogLevel(LOG_WARNING);
  InitWindow(320, 240, "Clankrow dependency check");
  ASSERT_TRUE(IsWindowReady());
  BeginDrawing();
  ClearBackground(BLACK);
  DrawRectangle(40, 50, 100, 60, Color{200, 30, 90, 255});
  rlDrawRenderBatchActive();
  Image shot = LoadImageFromScreen();
  EndDrawing();
  ASSERT_NE(shot.data, nullptr);
  Color inside = GetImageColor(shot, 80, 70);
  Color outside = GetImageColor(shot, 10, 10);
  UnloadImage(shot);
  CloseWindow();
  EXPECT_EQ(inside.r, 200);
  EXPECT_EQ(inside.g, 30);
  EXPECT_EQ(inside.b, 90);
  EXPECT_EQ(outside.r, 0);
  EXPECT_EQ(outside.g, 0);
  EXPECT_EQ(outside.b, 0);
}

TEST(DependencyCheck, AudioDeviceOpens) {
  SetTraceLogLevel(LOG_WARNING);
  InitAudioDevice();
  bool ready = IsAudioDeviceReady();
  CloseAudioDevice();
  EXPECT_TRUE(ready);
}
