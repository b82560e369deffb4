// Where the frames of the app's windows may go.
#include <gtest/gtest.h>

#include <string>

#include "shell/navigation_rules.hpp"

namespace {

using qm::shell::FrameTarget;
using qm::shell::frame_target;

TEST(NavigationRules, FrameTargets) {
  struct Case {
    const char* uri;
    FrameTarget expected;
  };
  const Case cases[] = {
      {"quillmoor://localhost/", FrameTarget::AppPage},
      {"quillmoor://localhost/index.html#x", FrameTarget::AppPage},
      {"quillmoor://localhost.evil/", FrameTarget::Refused},
      {"quillmoor://localhost:1/", FrameTarget::Refused},
      {"quillmoor://other/", FrameTarget::Refused},
      {"http://127.0.0.1:5173/", FrameTarget::Web},
      {"https://example.test/a?b#c", FrameTarget::Web},
      {"HTTPS://Example.test", FrameTarget::Web},
      {"http://user@host/", FrameTarget::Web},
      {"http:///path", FrameTarget::Refused},
      {"http://:80/", FrameTarget::Refused},
      {"http:example.test", FrameTarget::Refused},
      {"about:blank", FrameTarget::Refused},
      {"about:srcdoc", FrameTarget::Refused},
      {"javascript:alert(1)", FrameTarget::Refused},
      {"data:text/html,<b>x</b>", FrameTarget::Refused},
      {"blob:quillmoor://localhost/1234", FrameTarget::Refused},
      {"file:///etc/passwd", FrameTarget::Refused},
      {"ws://127.0.0.1/", FrameTarget::Refused},
      {"", FrameTarget::Refused},
  };
  for (const auto& c : cases) EXPECT_EQ(frame_target(c.uri), c.expected) << c.uri;
}

// The loads that follow a frame's navigation are told from the other requests of the pages inside.
TEST(NavigationRules, FrameNavigationsAreUsedOnce) {
  qm::shell::FrameNavigations navigations;
  navigations.allowed("http://a.test/");
  navigations.allowed("http://b.test/");
  navigations.allowed("http://a.test/");
  EXPECT_FALSE(navigations.take("http://c.test/"));  // a request no navigation asked for
  EXPECT_TRUE(navigations.take("http://a.test/"));
  EXPECT_TRUE(navigations.take("http://a.test/"));  // asked for twice, loaded twice
  EXPECT_FALSE(navigations.take("http://a.test/"));
  EXPECT_TRUE(navigations.take("http://b.test/"));

  // Navigations whose load never started drop out, the newest stay.
  for (std::size_t i = 0; i <= qm::shell::FrameNavigations::kKept; ++i) {
    navigations.allowed("http://n.test/" + std::to_string(i));
  }
  EXPECT_FALSE(navigations.take("http://n.test/0"));
  EXPECT_TRUE(navigations.take("http://n.test/1"));
  EXPECT_TRUE(navigations.take("http://n.test/" + std::to_string(qm::shell::FrameNavigations::kKept)));
}

}  // namespace
