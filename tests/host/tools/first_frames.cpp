// Watches the first frames of a window on an X display, to catch a flash of the wrong colour at launch.
//
//   first_frames CLASS OUT_PREFIX
//
// Waits for a top-level window whose WM_CLASS class is CLASS to be mapped, then grabs its contents over
// and over until SIGTERM or SIGINT. For each grab it prints one line:
//
//   frame N MS light=L mean=M
//
// MS is the time since the window was mapped, L the share of pixels brighter than 80% and M the mean
// brightness (both 0..1). On exit it writes the brightest grab to OUT_PREFIX-brightest.ppm and the last one
// to OUT_PREFIX-last.ppm.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

volatile std::sig_atomic_t stopping = 0;

struct Frame {
  int width = 0, height = 0;
  std::vector<unsigned char> rgb;
  double light = 0, mean = 0;
};

bool hasClass(Display* display, Window window, const std::string& wanted) {
  XClassHint hint{};
  if (!XGetClassHint(display, window, &hint)) return false;
  const bool match = hint.res_class && wanted == hint.res_class;
  if (hint.res_name) XFree(hint.res_name);
  if (hint.res_class) XFree(hint.res_class);
  return match;
}

// Where an 8-bit colour channel sits in a pixel (a TrueColor visual of depth 24).
int shiftOf(unsigned long mask) {
  int shift = 0;
  while (mask && !((mask >> shift) & 1)) ++shift;
  return shift;
}

bool grab(Display* display, Window window, Frame& frame) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable) return false;
  XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                            static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
  if (!image) return false;
  frame.width = attributes.width;
  frame.height = attributes.height;
  frame.rgb.resize(static_cast<size_t>(frame.width) * frame.height * 3);
  const bool direct = image->bits_per_pixel == 32 && image->byte_order == LSBFirst;
  const int rs = shiftOf(image->red_mask), gs = shiftOf(image->green_mask), bs = shiftOf(image->blue_mask);
  size_t light = 0;
  double sum = 0;
  unsigned char* out = frame.rgb.data();
  for (int y = 0; y < frame.height; ++y) {
    const auto* row =
        reinterpret_cast<const uint32_t*>(image->data + static_cast<size_t>(y) * image->bytes_per_line);
    for (int x = 0; x < frame.width; ++x) {
      const unsigned long pixel = direct ? row[x] : XGetPixel(image, x, y);
      const int r = static_cast<int>((pixel >> rs) & 0xff), g = static_cast<int>((pixel >> gs) & 0xff),
                b = static_cast<int>((pixel >> bs) & 0xff);
      *out++ = static_cast<unsigned char>(r);
      *out++ = static_cast<unsigned char>(g);
      *out++ = static_cast<unsigned char>(b);
      const int brightness = 2126 * r + 7152 * g + 722 * b;  // out of 2 550 000
      sum += brightness;
      if (brightness > 2'040'000) ++light;  // brighter than 80%
    }
  }
  XDestroyImage(image);
  const double pixels = static_cast<double>(frame.width) * frame.height;
  frame.light = pixels ? light / pixels : 0;
  frame.mean = pixels ? sum / 2'550'000.0 / pixels : 0;
  return true;
}

void writePpm(const std::string& file, const Frame& frame) {
  if (frame.rgb.empty()) return;
  std::ofstream out(file, std::ios::binary);
  out << "P6\n" << frame.width << " " << frame.height << "\n255\n";
  out.write(reinterpret_cast<const char*>(frame.rgb.data()), static_cast<std::streamsize>(frame.rgb.size()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: first_frames CLASS OUT_PREFIX\n");
    return 2;
  }
  const std::string wanted = argv[1], prefix = argv[2];
  std::signal(SIGTERM, [](int) { stopping = 1; });
  std::signal(SIGINT, [](int) { stopping = 1; });

  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "first_frames: cannot open the display\n");
    return 1;
  }
  const Window root = DefaultRootWindow(display);
  XSelectInput(display, root, SubstructureNotifyMask);
  XSync(display, False);
  std::printf("watching\n");
  std::fflush(stdout);

  // Map events of top-level windows, in the order they happen, so not even the first frame is missed.
  Window window = 0;
  while (!window && !stopping) {
    while (XPending(display) && !window) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == MapNotify && hasClass(display, event.xmap.window, wanted)) window = event.xmap.window;
    }
    if (!window) {
      timespec pause{0, 1'000'000};
      nanosleep(&pause, nullptr);
    }
  }
  if (!window) return 1;
  const auto mapped = std::chrono::steady_clock::now();
  std::printf("mapped 0x%lx\n", window);
  std::fflush(stdout);

  Frame brightest, last;
  int count = 0;
  while (!stopping) {
    Frame frame;
    if (!grab(display, window, frame)) break;
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - mapped)
            .count();
    std::printf("frame %d %lld light=%.3f mean=%.3f\n", ++count, static_cast<long long>(ms), frame.light,
                frame.mean);
    std::fflush(stdout);
    if (count == 1 || frame.light > brightest.light) brightest = frame;
    last = std::move(frame);
  }
  writePpm(prefix + "-brightest.ppm", brightest);
  writePpm(prefix + "-last.ppm", last);
  XCloseDisplay(display);
  return 0;
}
