// The bound on event bytes in flight to the pages: producers wait instead of queuing without end.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "shell/delivery_gate.hpp"

namespace {
using namespace std::chrono_literals;

TEST(DeliveryGate, ProducerWaitsUntilThePageTakesItsEvents) {
  qm::shell::DeliveryGate gate(100);
  gate.acquire(60);
  std::atomic<bool> passed{false};
  std::thread producer([&] {
    gate.acquire(60);  // 120 > 100: waits
    passed = true;
  });
  // A fixed pause, since a thread blocked inside acquire has no way to report that it waits.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(passed.load());
  // Brings the count from 60 to 0, so the waiting 60 fits and join can return.
  gate.release(60);
  producer.join();
  EXPECT_TRUE(passed.load());
  EXPECT_EQ(gate.in_flight(), 60u);
}

TEST(DeliveryGate, OneOversizedEventPassesWhenNothingElseIsInFlight) {
  qm::shell::DeliveryGate gate(100);
  // 500 can never fit under 100, so waiting for room would block for good.
  gate.acquire(500);
  EXPECT_EQ(gate.in_flight(), 500u);
  gate.release(500);
  EXPECT_EQ(gate.in_flight(), 0u);
}

TEST(DeliveryGate, TheLoopThreadNeverWaits) {
  qm::shell::DeliveryGate gate(10);
  gate.acquire(10);
  // A plain acquire would hang here, as no other thread releases.
  gate.acquire_without_waiting(10);
  EXPECT_EQ(gate.in_flight(), 20u);
}

}  // namespace
