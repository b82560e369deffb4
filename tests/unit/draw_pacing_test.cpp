// When the main window's page may reach the screen: at once while the user works in the window,
// else at most one frame every gap.
#include <gtest/gtest.h>

#include "shell/draw_pacing.hpp"

namespace {

using qm::shell::DrawPacing;

TEST(DrawPacing, HoldsFramesApartOnlyWhileNobodyWorksInTheWindow) {
  constexpr std::int64_t gap = DrawPacing::kQuietGapUs;
  DrawPacing pacing;
  const std::int64_t start = 10 * DrawPacing::kInputUs;
  EXPECT_EQ(pacing.wait_before_draw(start), 0);  // the first frame goes at once
  EXPECT_EQ(pacing.wait_before_draw(start + 1000), gap - 1000);
  EXPECT_EQ(pacing.wait_before_draw(start + gap - 1), 1);
  EXPECT_EQ(pacing.wait_before_draw(start + gap), 0);

  // A key: every frame goes at once for a while.
  const std::int64_t key = start + gap + 10;
  pacing.input(key);
  for (std::int64_t at = key; at < key + DrawPacing::kInputUs; at += 16'000) EXPECT_EQ(pacing.wait_before_draw(at), 0) << at;
  // Then the gap again, counted from the last frame drawn.
  const std::int64_t last = key + DrawPacing::kInputUs - 1;
  EXPECT_EQ(pacing.wait_before_draw(last), 0);
  EXPECT_EQ(pacing.wait_before_draw(last + 2), gap - 2);
}

}  // namespace
