#pragma once
// Where the frames of the app's own windows may go, as plain rules the GTK host applies.
#include <deque>
#include <string>
#include <string_view>

namespace qm::shell {

// What an address is to a frame of the app's windows.
enum class FrameTarget {
  AppPage,  // the app's own page: the top frame only
  Web,      // http or https with a host: frames inside the page, and child web views
  Refused,  // anything else (about:blank, about:srcdoc, data:, file:, blob:, other schemes)
};

FrameTarget frame_target(std::string_view uri);

// The addresses a window's frames were last allowed to navigate to, so that the load which follows
// can be told from the requests of the pages inside. It keeps a few: an allowed navigation whose
// load never starts (a blocked one, a redirect) drops out as newer ones come.
class FrameNavigations {
 public:
  static constexpr std::size_t kKept = 32;
  void allowed(std::string uri);
  // Whether a load of this address follows an allowed navigation, which is then used up.
  bool take(std::string_view uri);

 private:
  std::deque<std::string> recent_;
};

// The content rules that hold the top frame on the app's pages and keep the app's pages out of
// every inner frame. They act in the web process, before a request leaves it.
std::string frame_filter_rules();

}  // namespace qm::shell
