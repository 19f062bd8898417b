// The fleet's event hub: every subscriber hears every event, in the order of subscribing, and a
// subscription that ends (even from inside a delivery) hears nothing more.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "fleet/EventHub.h"

namespace {

TFleetEvent Changed(const std::string& id) {
  TFleetEvent event;
  event.Id = id;
  return event;
}

TEST(FleetEventHub, EverySubscriberHearsEveryEventInOrder) {
  TEventHub hub;
  std::vector<std::string> heard;
  auto first = hub.Subscribe([&](const TFleetEvent& e) { heard.push_back("api " + e.Id); });
  auto second = hub.Subscribe([&](const TFleetEvent& e) { heard.push_back("mqtt " + e.Id); });
  auto third = hub.Subscribe([&](const TFleetEvent& e) { heard.push_back("metrics " + e.Id); });
  hub.Publish(Changed("a"));
  EXPECT_EQ(heard, (std::vector<std::string>{"api a", "mqtt a", "metrics a"}));
  EXPECT_EQ(hub.Subscribers(), 3u);

  second.Reset();  // a front-end stops; the others keep hearing
  heard.clear();
  hub.Publish(Changed("b"));
  EXPECT_EQ(heard, (std::vector<std::string>{"api b", "metrics b"}));
  EXPECT_EQ(hub.Subscribers(), 2u);
}

TEST(FleetEventHub, SubscriptionsMayChangeWhileAnEventIsDelivered) {
  TEventHub hub;
  std::vector<std::string> heard;
  std::optional<TEventHub::TSubscription> late;
  TEventHub::TSubscription second;
  // The first ends the second's subscription and its own, and subscribes a late one.
  std::optional<TEventHub::TSubscription> first;
  first = hub.Subscribe([&](const TFleetEvent& e) {
    heard.push_back("first " + e.Id);
    second.Reset();
    first.reset();  // its own handler is still running: it must stay valid until it returns
    late = hub.Subscribe([&](const TFleetEvent& later) { heard.push_back("late " + later.Id); });
  });
  second = hub.Subscribe([&](const TFleetEvent& e) { heard.push_back("second " + e.Id); });
  hub.Publish(Changed("a"));
  EXPECT_EQ(heard, std::vector<std::string>{"first a"});  // the late one hears from the next
  heard.clear();
  hub.Publish(Changed("b"));
  EXPECT_EQ(heard, std::vector<std::string>{"late b"});
  EXPECT_EQ(hub.Subscribers(), 1u);
}

TEST(FleetEventHub, ASubscriptionMayOutliveItsHub) {
  TEventHub::TSubscription kept;
  {
    TEventHub hub;
    kept = hub.Subscribe([](const TFleetEvent&) {});
  }
  kept.Reset();  // nothing to end: no crash, no use of the hub
  SUCCEED();
}

}  // namespace
