#pragma once
#include <cstdint>

namespace qm::shell {

// When the main window's page may reach the screen. While the user works in the window (a key, a
// click, a scroll, a touch, the pointer moving or input the page sends a pane, within the last
// second) each frame goes at once; else at most one every kQuietGapUs. The web process makes its
// next frame only once the window drew the last, and on a machine without a GPU a frame of a page
// whose panes print costs it tens of milliseconds of processor time: while nobody works in the
// window, panes that print and a turning icon are drawn ten times a second, not sixty.
class DrawPacing {
 public:
  static constexpr std::int64_t kInputUs = 1'000'000;
  static constexpr std::int64_t kQuietGapUs = 100'000;

  void input(std::int64_t now_us) { last_input_ = now_us; }

  // 0 when a draw may go now (it is then counted as made), else how long it must wait.
  std::int64_t wait_before_draw(std::int64_t now_us) {
    const std::int64_t due = last_draw_ + kQuietGapUs;
    if (now_us - last_input_ < kInputUs || now_us >= due) {
      last_draw_ = now_us;
      return 0;
    }
    return due - now_us;
  }

 private:
  std::int64_t last_input_ = -kInputUs;
  std::int64_t last_draw_ = -kQuietGapUs;
};

}  // namespace qm::shell
