// A real raylib window for drawing tests (CI runs them under Xvfb), and pixel reads of what was
// drawn in the current frame. One window per test program run; each test draws its own frame.
//
//   TEST_F(WidgetsWindow, Header) {
//     BeginDrawing();
//     DrawHeader(settings, "Title", "");
//     Color c = test::ScreenPixel(10, 300);   // read before EndDrawing
//     EndDrawing();
//   }
#pragma once

#include <gtest/gtest.h>
#include <raylib.h>
#include <rlgl.h>

#include <cstdlib>
#include <string>

namespace clankrow::test {

// The colour of one screen pixel as drawn so far in this frame (call between BeginDrawing and
// EndDrawing: the batch is flushed first, and after EndDrawing the back buffer is undefined).
inline Color ScreenPixel(int x, int y) {
  rlDrawRenderBatchActive();
  Image screen = LoadImageFromScreen();
  const Color colour = GetImageColor(screen, x, y);
  UnloadImage(screen);
  return colour;
}

// Channels within `tolerance` of each other (blending rounds differently between drivers).
inline ::testing::AssertionResult ColorNear(Color actual, Color expected, int tolerance = 2) {
  const auto off = [tolerance](unsigned char a, unsigned char b) { return std::abs(int(a) - int(b)) > tolerance; };
  if (off(actual.r, expected.r) || off(actual.g, expected.g) || off(actual.b, expected.b)) {
    return ::testing::AssertionFailure() << "pixel " << int(actual.r) << "," << int(actual.g) << "," << int(actual.b)
                                         << " is not near " << int(expected.r) << "," << int(expected.g) << ","
                                         << int(expected.b);
  }
  return ::testing::AssertionSuccess();
}

// `over` at its own alpha blended onto an opaque `under`, as the GPU does it.
inline Color Blend(Color over, Color under) {
  const auto mix = [&](unsigned char o, unsigned char u) {
    return static_cast<unsigned char>((o * over.a + u * (255 - over.a) + 127) / 255);
  };
  return Color{mix(over.r, under.r), mix(over.g, under.g), mix(over.b, under.b), 255};
}

// Opens the window once for the test program: width x height, no vertical sync so frames do not
// wait. Skips the test when no display is there.
class WindowTest : public ::testing::Test {
protected:
  static void OpenWindow(int width, int height) {
    if (IsWindowReady()) return;
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display (run under xvfb-run)";
    SetTraceLogLevel(LOG_WARNING);
    InitWindow(width, height, "clankrow test");
    ASSERT_TRUE(IsWindowReady());
  }
  static void TearDownTestSuite() {
    if (IsWindowReady()) CloseWindow();
  }
};

}  // namespace clankrow::test
