#include "platform/x11_key_watch.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

namespace qm::platform {

void init_x_threads() { XInitThreads(); }

namespace {

bool has_xinput2(Display* display, int& opcode) {
  int event = 0;
  int error = 0;
  if (!XQueryExtension(display, "XInputExtension", &opcode, &event, &error)) return false;
  int major = 2;
  int minor = 0;
  return XIQueryVersion(display, &major, &minor) == Success && major >= 2;
}

void select_raw_keys(Display* display) {
  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(bits, XI_RawKeyPress);
  XISetMask(bits, XI_RawKeyRelease);
  XIEventMask mask{};
  mask.deviceid = XIAllMasterDevices;
  mask.mask_len = sizeof bits;
  mask.mask = bits;
  XISelectEvents(display, DefaultRootWindow(display), &mask, 1);
  XFlush(display);
}

}  // namespace

bool watch_raw_key(unsigned long keysym, const std::function<void(bool down)>& on_key) {
  // No error handler of our own: GDK installs one for the process, and Xlib's default would end
  // the program on a harmless error.
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  int opcode = 0;
  if (!has_xinput2(display, opcode)) {
    XCloseDisplay(display);
    return false;
  }
  const KeyCode keycode = XKeysymToKeycode(display, keysym);
  select_raw_keys(display);

  // XNextEvent only comes back when the connection is lost, where Xlib ends the process
  // through its I/O error handler; the loop therefore lasts for the life of the process.
  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
    XGenericEventCookie* cookie = &event.xcookie;
    if (cookie->type != GenericEvent || cookie->extension != opcode) continue;
    if (!XGetEventData(display, cookie)) continue;
    const auto* raw = static_cast<const XIRawEvent*>(cookie->data);
    const bool ours = keycode != 0 && raw->detail == keycode;
    const bool down = cookie->evtype == XI_RawKeyPress;
    XFreeEventData(display, cookie);
    if (ours) on_key(down);
  }
}

}  // namespace qm::platform
