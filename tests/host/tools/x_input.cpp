// x_input: acts on a window of the X display as a user would, for the window tests.
//
//   x_input click WINDOW X Y     focuses the window and clicks at (X, Y) inside it (rclick: right button)
//   x_input keys WINDOW TEXT     types TEXT (lower-case letters, digits, space; "\t" and "\n" as Tab and
//   Enter) x_input close WINDOW         asks the window to close, as its close button does (WM_DELETE_WINDOW)
//   x_input ctrl WINDOW KEY      presses Ctrl with one lower-case letter (Ctrl+K)
//
// Keys and clicks go through the XTEST extension, so they queue in the server in order with the close
// request that follows them.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void pressKey(Display* d, KeySym sym) {
  const KeyCode code = XKeysymToKeycode(d, sym);
  if (!code) return;
  XTestFakeKeyEvent(d, code, True, CurrentTime);
  XTestFakeKeyEvent(d, code, False, CurrentTime);
  XSync(d, False);
}

KeySym symOf(char c) {
  if (c == ' ') return XK_space;
  if (c == '\t') return XK_Tab;
  if (c == '\n') return XK_Return;
  const char name[2] = {c, 0};
  return XStringToKeysym(name);
}

int usage() {
  std::fprintf(
      stderr, "usage: x_input click|rclick WINDOW X Y | keys WINDOW TEXT | ctrl WINDOW KEY | close WINDOW\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  const std::string verb = argv[1];
  const Window window = std::strtoul(argv[2], nullptr, 0);
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "x_input: cannot open the display\n");
    return 1;
  }
  int status = 0;
  if ((verb == "click" || verb == "rclick") && argc == 5) {
    const unsigned button = verb == "click" ? 1 : 3;
    XSetInputFocus(d, window, RevertToParent, CurrentTime);
    XWarpPointer(d, None, window, 0, 0, 0, 0, std::atoi(argv[3]), std::atoi(argv[4]));
    XSync(d, False);
    XTestFakeButtonEvent(d, button, True, CurrentTime);
    XTestFakeButtonEvent(d, button, False, CurrentTime);
    XSync(d, False);
  } else if (verb == "keys" && argc == 4) {
    std::string text = argv[3];
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == 't' || text[i + 1] == 'n')) {
        pressKey(d, text[++i] == 't' ? XK_Tab : XK_Return);
        continue;
      }
      pressKey(d, symOf(text[i]));
    }
  } else if (verb == "ctrl" && argc == 4 && argv[3][0] && !argv[3][1]) {
    const KeyCode ctrl = XKeysymToKeycode(d, XK_Control_L);
    XTestFakeKeyEvent(d, ctrl, True, CurrentTime);
    pressKey(d, symOf(argv[3][0]));
    XTestFakeKeyEvent(d, ctrl, False, CurrentTime);
    XSync(d, False);
  } else if (verb == "close" && argc == 3) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, window, False, NoEventMask, &e);
    XSync(d, False);
  } else {
    status = usage();
  }
  XCloseDisplay(d);
  return status;
}
