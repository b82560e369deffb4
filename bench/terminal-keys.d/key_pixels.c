/* Times real key events from the X server to changed pixels, for bench/terminal-keys. It reads
 * one command a line on standard input and answers one line on standard output:
 *   origin WINDOW          -> "X Y": the window's top-left corner on the root window
 *   key X Y W H KEYSYM     -> "ms T at E": presses and releases the key (XTest), then reads the root
 *                             window's rectangle (XGetImage) until it shows text ink (E: when the key
 *                             was sent, in Unix time, milliseconds); "busy N" when
 *                             it shows ink before the key, "timeout" after 5 s
 *   self N                 -> "ms T1 T2 ...": the same chain into a plain window of its own, which
 *                             fills itself on each key press: what the measuring alone costs
 * Ink is a light grey pixel (the pane's text colour, or most of it over the background); neither
 * the background nor the blue block cursor (drawn or blinked away) is ink.
 * Usage: key_pixels   (DISPLAY set) */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#define TIMEOUT_MS 5000.0
#define INK_PIXELS 4

static double clock_ms(clockid_t clock) {
  struct timespec t;
  clock_gettime(clock, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static double now_ms(void) { return clock_ms(CLOCK_MONOTONIC); }

static unsigned channel(unsigned long pixel, unsigned long mask) {
  if (!mask) return 0;
  while (!(mask & 1)) {
    mask >>= 1;
    pixel >>= 1;
  }
  return (unsigned)((pixel & mask) * 255 / mask);
}

/* Ink pixels in the rectangle of `window`. */
static int ink(Display *d, Window window, int x, int y, int w, int h) {
  XImage *image = XGetImage(d, window, x, y, (unsigned)w, (unsigned)h, AllPlanes, ZPixmap);
  if (!image) return -1;
  int count = 0;
  for (int j = 0; j < h; j++) {
    for (int i = 0; i < w; i++) {
      unsigned long p = XGetPixel(image, i, j);
      unsigned r = channel(p, image->red_mask), g = channel(p, image->green_mask), b = channel(p, image->blue_mask);
      unsigned low = r < g ? (r < b ? r : b) : (g < b ? g : b);
      if (low >= 96 && b < r + 64) count++;
    }
  }
  XDestroyImage(image);
  return count;
}

/* Between two reads, so that the polling leaves the X server to the program it measures. */
static void pause_poll(void) {
  struct timespec t = {0, 250000};
  nanosleep(&t, NULL);
}

static void press(Display *d, KeyCode code) {
  XTestFakeKeyEvent(d, code, True, CurrentTime);
  XTestFakeKeyEvent(d, code, False, CurrentTime);
  XFlush(d);
}

static void key(Display *d, int x, int y, int w, int h, const char *keysym) {
  Window root = DefaultRootWindow(d);
  KeyCode code = XKeysymToKeycode(d, XStringToKeysym(keysym));
  if (!code) {
    printf("error no key %s\n", keysym);
    return;
  }
  int before = ink(d, root, x, y, w, h);
  if (before < 0 || before >= INK_PIXELS) {
    printf("busy %d\n", before);
    return;
  }
  double start = now_ms(), sent = clock_ms(CLOCK_REALTIME);
  press(d, code);
  for (;;) {
    double elapsed = now_ms() - start;
    if (ink(d, root, x, y, w, h) >= INK_PIXELS) {
      printf("ms %.2f at %.1f\n", elapsed, sent);
      return;
    }
    if (elapsed > TIMEOUT_MS) {
      printf("timeout\n");
      return;
    }
    pause_poll();
  }
}

/* A plain window that fills itself in the text colour on each key press, on a connection of its
 * own; the probe's connection sends the keys and reads the pixels, as for the pane. */
static void self(Display *probe, int count) {
  Display *d = XOpenDisplay(NULL);
  if (!d) {
    printf("error no display\n");
    return;
  }
  Window previous;
  int revert;
  XGetInputFocus(probe, &previous, &revert);
  int screen = DefaultScreen(d);
  XSetWindowAttributes attributes = {.override_redirect = True, .background_pixel = BlackPixel(d, screen)};
  Window window = XCreateWindow(d, RootWindow(d, screen), 0, 0, 64, 64, 0, CopyFromParent, InputOutput, CopyFromParent,
                                CWOverrideRedirect | CWBackPixel, &attributes);
  XSelectInput(d, window, KeyPressMask | ExposureMask);
  XMapRaised(d, window);
  GC gc = XCreateGC(d, window, 0, NULL);
  XEvent event;
  do XNextEvent(d, &event);
  while (event.type != Expose);
  XSetInputFocus(d, window, RevertToParent, CurrentTime);
  XSync(d, False);
  KeyCode code = XKeysymToKeycode(probe, XStringToKeysym("k"));
  printf("ms");
  for (int n = 0; n < count; n++) {
    XClearWindow(d, window);
    XSync(d, False);
    XSync(probe, False);
    double start = now_ms();
    press(probe, code);
    double elapsed;
    for (;;) {
      while (XPending(d)) {
        XNextEvent(d, &event);
        if (event.type != KeyPress) continue;
        XSetForeground(d, gc, 0xD8E1EF);
        XFillRectangle(d, window, gc, 0, 0, 64, 64);
        XFlush(d);
      }
      elapsed = now_ms() - start;
      if (ink(probe, DefaultRootWindow(probe), 8, 8, 8, 8) >= INK_PIXELS || elapsed > TIMEOUT_MS) break;
      pause_poll();
    }
    printf(elapsed > TIMEOUT_MS ? " timeout" : " %.2f", elapsed);
  }
  printf("\n");
  XFreeGC(d, gc);
  XDestroyWindow(d, window);
  XCloseDisplay(d);
  XSetInputFocus(probe, previous, revert, CurrentTime);
  XSync(probe, False);
}

int main(void) {
  Display *d = XOpenDisplay(NULL);
  if (!d) {
    fprintf(stderr, "key_pixels: no X display\n");
    return 1;
  }
  int event_base, error_base, major, minor;
  if (!XTestQueryExtension(d, &event_base, &error_base, &major, &minor)) {
    fprintf(stderr, "key_pixels: the X server has no XTest\n");
    return 1;
  }
  setvbuf(stdout, NULL, _IOLBF, 0);
  char line[256];
  while (fgets(line, sizeof line, stdin)) {
    int x, y, w, h, count;
    unsigned long window;
    char keysym[64];
    if (sscanf(line, "key %d %d %d %d %63s", &x, &y, &w, &h, keysym) == 5) {
      key(d, x, y, w, h, keysym);
    } else if (sscanf(line, "origin %lu", &window) == 1) {
      Window child;
      int rx = 0, ry = 0;
      XTranslateCoordinates(d, (Window)window, DefaultRootWindow(d), 0, 0, &rx, &ry, &child);
      printf("%d %d\n", rx, ry);
    } else if (sscanf(line, "self %d", &count) == 1) {
      self(d, count);
    } else {
      printf("error unknown command\n");
    }
  }
  XCloseDisplay(d);
  return 0;
}
