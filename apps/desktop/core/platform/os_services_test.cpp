#include "platform/os_services.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "platform/hostsim/testing.hpp"
#include "platform/macos/adapter.hpp"

namespace {

using platform::Foreground;
using platform::hostsim::sim;

using OsServicesTest = platform::hostsim::SimulatedMacTest;

TEST_F(OsServicesTest, EveryServiceOfTheSimulatedMacIsMadeAndAnswers) {
  // No adapter: media keys go to the synthesized events, now playing to the poll.
  platform::macos::media::AdapterDirOverride no_adapter(std::nullopt);
  {
    auto services = platform::os_services(std::nullopt);
    ASSERT_TRUE(services.volume && services.app_volume && services.mic && services.synth && services.media &&
                services.system && services.local_time && services.foreground);
    EXPECT_EQ(services.volume->read(), 50);
    EXPECT_EQ(services.app_volume->availability().kind(), platform::ActionAvailability::Kind::Unsupported);
    EXPECT_EQ(services.foreground->foreground(), Foreground::app("com.apple.finder", "Finder"));
    EXPECT_TRUE(services.local_time().has_value());
    EXPECT_TRUE(services.system->cpu_times().has_value());
    // Without a runner the key is made right here.
    EXPECT_TRUE(services.synth->send_shortcut(*platform::shortcut::Shortcut::from_str("Meta+Q"), {}).has_value());
    const auto events = sim().posted_events();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].thread, std::this_thread::get_id());
  }
  // Dropping the bundle stops the service threads and leaves nothing registered.
  sim().flush_notifications();
  EXPECT_EQ(sim().listener_count(), 0u);
}

}  // namespace
