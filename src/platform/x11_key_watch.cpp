#include "platform/x11_key_watch.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include <algorithm>
#include <vector>

namespace qm::platform {

void init_x_threads() { XInitThreads(); }

namespace {

// Version 2.1 and later deliver raw events to the root window's selection also while another
// client holds a keyboard grab; 2.0 gives them to the grabbing client only.
bool has_xinput2(Display* display, int& opcode) {
  int event = 0;
  int error = 0;
  if (!XQueryExtension(display, "XInputExtension", &opcode, &event, &error)) return false;
  int major = 2;
  int minor = 2;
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
}

// The keyboard's layout changes with a new keymap (a layout switch, another keyboard taking over
// the core keyboard) and with the active group; each of them may move the key.
bool select_layout_changes(Display* display, int& xkb_event) {
  int opcode = 0;
  int error = 0;
  int major = XkbMajorVersion;
  int minor = XkbMinorVersion;
  if (!XkbQueryExtension(display, &opcode, &xkb_event, &error, &major, &minor)) return false;
  const unsigned long maps = XkbNewKeyboardNotifyMask | XkbMapNotifyMask;
  XkbSelectEvents(display, XkbUseCoreKbd, maps, maps);
  XkbSelectEventDetails(display, XkbUseCoreKbd, XkbStateNotify, XkbGroupStateMask, XkbGroupStateMask);
  return true;
}

// The keys that give `keysym` unmodified in the active group of the current layout: the key is
// followed by its symbol, not by the place it has on one layout. Modifiers never change which key
// it is (Shift, Alt or AltGr held with it still count), so a key that gives the symbol only
// through a modifier, as "ß" does with AltGr on a German layout, is not it.
std::vector<KeyCode> keycodes_on_layout(Display* display, KeySym keysym) {
  XkbStateRec state{};
  if (XkbGetState(display, XkbUseCoreKbd, &state) != Success) return {};
  XkbDescPtr keymap = XkbGetMap(display, XkbKeySymsMask, XkbUseCoreKbd);
  if (!keymap) return {};
  std::vector<KeyCode> codes;
  for (int code = keymap->min_key_code; code <= keymap->max_key_code; ++code) {
    const int groups = XkbKeyNumGroups(keymap, code);
    if (groups == 0) continue;
    // A group past the key's own groups wraps, as the server's default for keys does.
    const int group = state.group % groups;
    if (XkbKeySymEntry(keymap, code, 0, group) == keysym) codes.push_back(static_cast<KeyCode>(code));
  }
  XkbFreeKeyboard(keymap, 0, True);
  return codes;
}

bool changes_layout(const XEvent& event, int xkb_event) {
  if (event.type == MappingNotify) return true;
  if (event.type != xkb_event) return false;
  const auto& xkb = reinterpret_cast<const XkbEvent&>(event);
  return xkb.any.xkb_type == XkbNewKeyboardNotify || xkb.any.xkb_type == XkbMapNotify ||
         (xkb.any.xkb_type == XkbStateNotify && (xkb.state.changed & XkbGroupStateMask));
}

}  // namespace

bool watch_raw_key(unsigned long keysym, const std::function<void(bool down)>& on_key) {
  // No error handler of our own: GDK installs one for the process, and Xlib's default would end
  // the program on a harmless error.
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  int opcode = 0;
  int xkb_event = 0;
  if (!has_xinput2(display, opcode) || !select_layout_changes(display, xkb_event)) {
    XCloseDisplay(display);
    return false;
  }
  select_raw_keys(display);
  std::vector<KeyCode> keycodes = keycodes_on_layout(display, keysym);
  XFlush(display);
  // The key that went down, so its release counts even when the layout changed in between.
  int held = 0;

  // XNextEvent only comes back when the connection is lost, where Xlib ends the process
  // through its I/O error handler; the loop therefore lasts for the life of the process.
  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
    if (changes_layout(event, xkb_event)) {
      if (event.type == MappingNotify) XRefreshKeyboardMapping(&event.xmapping);
      keycodes = keycodes_on_layout(display, keysym);
      continue;
    }
    XGenericEventCookie* cookie = &event.xcookie;
    if (cookie->type != GenericEvent || cookie->extension != opcode) continue;
    if (!XGetEventData(display, cookie)) continue;
    const int code = static_cast<const XIRawEvent*>(cookie->data)->detail;
    const bool down = cookie->evtype == XI_RawKeyPress;
    XFreeEventData(display, cookie);
    if (down && std::find(keycodes.begin(), keycodes.end(), code) != keycodes.end()) {
      held = code;
      on_key(true);
    } else if (!down && code == held) {
      held = 0;
      on_key(false);
    }
  }
}

}  // namespace qm::platform
