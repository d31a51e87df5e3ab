// window_close TITLE: sends the window named TITLE on $DISPLAY the close request a window manager
// sends when its close button is pressed (a WM_PROTOCOLS client message naming WM_DELETE_WINDOW,
// sent to the window itself with no event mask, so the X server hands it to the client that made
// the window). Exit status 0 once the server has it, 1 without a display, 2 without such a window.
// A program of its own: Xlib's names (Font, ...) clash with the graphics library's in the tests.
#include <X11/Xlib.h>

#include <cstring>
#include <string>

namespace {

// The first window below `window` (itself included) whose name is `title`; 0 when none.
Window FindWindowNamed(Display* display, Window window, const std::string& title) {
  char* name = nullptr;
  if (XFetchName(display, window, &name) != 0 && name != nullptr) {
    const bool same = title == name;
    XFree(name);
    if (same) return window;
  }
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display, window, &root, &parent, &children, &count) == 0) return 0;
  Window found = 0;
  for (unsigned int i = 0; i < count && found == 0; ++i) found = FindWindowNamed(display, children[i], title);
  if (children != nullptr) XFree(children);
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 64;
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return 1;
  const Window window = FindWindowNamed(display, DefaultRootWindow(display), argv[1]);
  int status = 2;
  if (window != 0) {
    XEvent event;
    std::memset(&event, 0, sizeof event);
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XSync(display, False);  // on the server before the program ends
    status = 0;
  }
  XCloseDisplay(display);
  return status;
}
