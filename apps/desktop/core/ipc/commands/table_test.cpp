/*
 * Checks the command table and its dispatch from outside, mostly by looping over the table itself.
 * For each parameter type, `good_value` gives an argument that is accepted and `bad_values` gives
 * refused ones with their exact messages, so a new entry is covered as soon as it is in the table.
 * Calls go through a `DispatchFixture`, whose `ran()` lists the commands that started and whose
 * `sent()` holds what reached the device's queue. A refused call must leave both empty.
 */
#include "ipc/commands/table.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "base/overloaded.hpp"
#include "ipc/commands/dispatch_fixture.hpp"

namespace {

using namespace std::chrono_literals;
using ipc::commands::Answer;
using ipc::commands::command_table;
using ipc::commands::args::ArgType;
using ipc::commands::testing::DeviceCommand;
using ipc::commands::testing::DispatchFixture;
using nlohmann::json;

// A value each argument type accepts.
json good_value(ArgType type) {
  switch (type) {
    case ArgType::Text: return "general";
    case ArgType::OptionalText: return "general";
    case ArgType::Flag: return true;
    case ArgType::U8: return 3;
    case ArgType::U16: return 10;
    case ArgType::Action: return json{{"kind", "playPause"}};
    case ArgType::Rotate: return json{{"kind", "systemVolume"}};
    case ArgType::OptionalRotate: return json{{"kind", "systemVolume"}};
    case ArgType::OptionalSlot: return json{{"action", json{{"kind", "systemMute"}}}};
    case ArgType::Macro: return json{{"id", "m1"}, {"name", "Hello"}, {"steps", json::array()}};
  }
  // Reached only by a type that no case names; the null then goes into the call as its argument.
  return nullptr;
}

// Fills in the optional parameters too, so a test that wants a key absent has to erase it. A
// command without parameters gets an empty object, not null.
json good_args(const ipc::commands::Command& command) {
  json args = json::object();
  for (const auto& param : command.params) args[std::string(param.key)] = good_value(param.type);
  return args;
}

// The types whose key may be left out of the call. A new optional type has to be added here, or
// the refusal test will expect a missing-key error that never comes.
bool optional_type(ArgType type) {
  return type == ArgType::OptionalText || type == ArgType::OptionalRotate || type == ArgType::OptionalSlot;
}

// Each way a value of the type is refused, with the reader's message; no
// value stands for the key left out.
using BadValue = std::pair<std::optional<json>, std::string>;

// The messages are compared as whole strings, so a change of wording in the argument readers has
// to be repeated here.
std::vector<BadValue> bad_values(ArgType type) {
  switch (type) {
    case ArgType::Text:
      // The `nullptr` row is a JSON null held in the optional, not an empty optional: the key is
      // present and its value is refused.
      return {{5, "invalid type: integer `5`, expected a string"},
              {nullptr, "invalid type: null, expected a string"},
              {json::array(), "invalid type: sequence, expected a string"}};
    // Null is not listed, because an optional parameter accepts it just like a missing key.
    case ArgType::OptionalText:
      return {{false, "invalid type: boolean `false`, expected a string"},
              {json::object(), "invalid type: map, expected a string"}};
    case ArgType::Flag:
      return {{"yes", "invalid type: string \"yes\", expected a boolean"},
              {1, "invalid type: integer `1`, expected a boolean"},
              {nullptr, "invalid type: null, expected a boolean"}};
    // 256 is one past the largest u8, 255. A whole number out of range is an invalid value, while
    // any floating point number is an invalid type, even 1.0, which has no fraction.
    case ArgType::U8:
      return {{256, "invalid value: integer `256`, expected u8"},
              {-1, "invalid value: integer `-1`, expected u8"},
              {2.5, "invalid type: floating point `2.5`, expected u8"},
              {1.0, "invalid type: floating point `1.0`, expected u8"},
              {"3", "invalid type: string \"3\", expected u8"}};
    case ArgType::U16:
      return {{65536, "invalid value: integer `65536`, expected u16"},
              {-1, "invalid value: integer `-1`, expected u16"},
              {100.5, "invalid type: floating point `100.5`, expected u16"},
              {true, "invalid type: boolean `true`, expected u16"}};
    // A value of the wrong type, a variant name in the wrong case, and a known variant with a
    // field it doesn't have. Each fails at a different stage of reading and has its own message.
    case ArgType::Action:
      return {{5, "invalid type: integer `5`, expected internally tagged enum ActionSpec"},
              {json{{"kind", "PlayPause"}},
               "unknown variant `PlayPause`, expected one of `playPause`, `previousTrack`, `nextTrack`, "
               "`systemMute`, `micMute`, `appMute`, `shortcut`, `launch`, `macro`"},
              {json{{"kind", "appMute"}, {"label", "x"}}, "unknown field `label`, expected `app`"}};
    // The optional form differs only in allowing absence; once a value is given, both forms refuse
    // it with the same text.
    case ArgType::Rotate:
    case ArgType::OptionalRotate:
      return {{"up", "invalid type: string \"up\", expected internally tagged enum RotateSpec"},
              {json{{"kind", "shortcuts"}, {"cw", "cmd+a"}, {"ccw", "cmd+b"}}, "missing field `label`"}};
    // The action inside the slot is what fails, and its message comes through without any mention
    // of the slot.
    case ArgType::OptionalSlot:
      return {{json{{"action", 5}}, "invalid type: integer `5`, expected internally tagged enum ActionSpec"}};
    // One field too few, then one too many: `steps` is required even if empty, and extra fields
    // are refused.
    case ArgType::Macro:
      return {{json{{"id", "m1"}, {"name", "Hello"}}, "missing field `steps`"},
              {json{{"id", "m1"}, {"name", "Hello"}, {"steps", json::array()}, {"color", "red"}},
               "unknown field `color`, expected one of `id`, `name`, `steps`"}};
  }
  // A type with no case gives an empty list, so a required parameter of that type is tested only
  // with its key left out.
  return {};
}

// Wraps a reader's message the way dispatch does. For a missing key the command is named twice:
// "invalid args `step` for command `set_brightness`: command set_brightness missing required key
// step".
std::string invalid_args(std::string_view command, std::string_view key, std::string_view message) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(message);
}

// Plays the device thread for the action tests: each gets execution
// confirmed at once.
class AnsweringDevice {
 public:
  // The thread uses the fixture by reference, so this object must be destroyed before it; tests
  // declare it after the fixture. Device commands other than `TestAction` are received and
  // discarded.
  explicit AnsweringDevice(DispatchFixture& fixture) : thread_([this, &fixture] {
      while (!stop_.load()) {
        // The short wait brings the loop back to `stop_` even when nothing arrives, so the join in
        // the destructor ends soon.
        auto command = fixture.device_end->recv_for(5ms);
        if (!command) continue;
        if (auto* test = std::get_if<DeviceCommand::TestAction>(&command->value)) {
          (void)test->reply.offer(desk::actions::Outcome{false, 2});
        }
      }
    }) {}
  ~AnsweringDevice() {
    stop_.store(true);
    thread_.join();
  }

 private:
  // Declared before `thread_` because members are initialised in this order and the new thread
  // reads the flag at once.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(CommandTable, HoldsEveryCommandOnceWithItsParameters) {
  const auto& table = command_table();
  ASSERT_EQ(table.size(), 56u);
  std::set<std::string_view> names;
  for (const auto& command : table) {
    EXPECT_TRUE(names.insert(command.name).second) << command.name;
    // Compares addresses: the lookup must return a pointer into the table itself, not to a copy of
    // the entry.
    EXPECT_EQ(ipc::commands::find_command(command.name), &command);
  }
  // A few rows, parameters in the table's order with their camelCase keys.
  auto keys = [](std::string_view name) {
    std::vector<std::pair<std::string_view, ArgType>> out;
    for (const auto& param : ipc::commands::find_command(name)->params) out.emplace_back(param.key, param.type);
    return out;
  };
  using P = std::vector<std::pair<std::string_view, ArgType>>;
  EXPECT_EQ(keys("set_binding"),
            (P{{"profile", ArgType::Text}, {"control", ArgType::Text}, {"slot", ArgType::OptionalSlot}}));
  EXPECT_EQ(keys("add_custom_profile"), (P{{"appId", ArgType::Text}, {"name", ArgType::Text}}));
  EXPECT_EQ(keys("set_display_settings"), (P{{"defaultView", ArgType::Text}, {"secondaryView", ArgType::Text}}));
  EXPECT_EQ(keys("set_brightness"), (P{{"step", ArgType::U8}}));
  EXPECT_EQ(keys("get_activity_log"), (P{{"limit", ArgType::U16}}));
  EXPECT_EQ(keys("restore_firmware"), (P{{"product", ArgType::OptionalText}, {"board", ArgType::OptionalText}}));
  EXPECT_EQ(keys("save_macro"), (P{{"spec", ArgType::Macro}}));
  using ipc::commands::Runs;
  for (std::string_view task : {"test_action", "test_rotate"}) {
    EXPECT_EQ(ipc::commands::find_command(task)->runs, Runs::Task);
  }
  for (std::string_view pooled : {"get_app_icon", "list_running_apps"}) {
    EXPECT_EQ(ipc::commands::find_command(pooled)->runs, Runs::TaskPool);
  }
  // The counts must add up: 52 on the main thread, the two tests as `Task` and the two lookups as
  // `TaskPool` make the 56 entries. A new command changes the total and, if it runs on the main
  // thread, this count too.
  std::size_t on_main = 0;
  for (const auto& command : table) on_main += command.runs == Runs::Main;
  EXPECT_EQ(on_main, 52u);
}

TEST(CommandTable, EveryCommandWithGoodArgumentsReachesItsHandler) {
  DispatchFixture fixture;
  // The action tests wait for an outcome from the device, so something has to answer them while
  // the loop runs.
  AnsweringDevice device(fixture);
  for (const auto& command : command_table()) {
    SCOPED_TRACE(std::string(command.name));
    const auto before = fixture.ran().size();
    auto answer = fixture.call(std::string(command.name), good_args(command));
    // A handler may still fail for reasons of its own in the fixture. What must not happen is a
    // refused argument or a call left without an answer.
    if (!answer) {
      EXPECT_FALSE(answer.error().starts_with("invalid args")) << answer.error();
      EXPECT_NE(answer.error(), "no answer");
    }
    // Exactly one more run, so a command that started twice or not at all fails here.
    ASSERT_EQ(fixture.ran().size(), before + 1);
    EXPECT_EQ(fixture.ran().back(), command.name);
  }
}

TEST(CommandTable, EachRefusedArgumentEndsTheCallWithItsTextAndRunsNothing) {
  DispatchFixture fixture;
  std::size_t refused = 0;
  for (const auto& command : command_table()) {
    for (const auto& param : command.params) {
      auto cases = bad_values(param.type);
      // Adds the left-out key as one more refusal. The single u8 parameter of `set_brightness`
      // thus gives six calls: five bad values and one without `step`.
      if (!optional_type(param.type)) {
        cases.emplace_back(std::nullopt,
                           "command " + std::string(command.name) + " missing required key " + std::string(param.key));
      }
      for (const auto& [value, message] : cases) {
        // Starts again from good arguments each time, so just one parameter is wrong and the error
        // has to name that one.
        auto args = good_args(command);
        const std::string key(param.key);
        if (value) {
          args[key] = *value;
        } else {
          args.erase(key);
        }
        SCOPED_TRACE(std::string(command.name) + " " + args.dump());
        auto answer = fixture.call(std::string(command.name), args);
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(answer.error(), invalid_args(command.name, param.key, message));
        ++refused;
      }
    }
  }
  // Shows that the loops really made calls. It is a lower bound, so commands can be added without
  // changing it.
  EXPECT_GT(refused, 100u);
  EXPECT_TRUE(fixture.ran().empty());
  EXPECT_TRUE(fixture.sent().empty());
}

TEST(CommandTable, TheFirstFailingParameterDecides) {
  DispatchFixture fixture;
  // Both parameters are wrong here, `appId` missing and `name` a number. The error names `appId`
  // because it comes first in the table, whatever the call contains.
  auto answer = fixture.call("add_custom_profile", json{{"name", 5}});
  EXPECT_EQ(answer.error(),
            "invalid args `appId` for command `add_custom_profile`: command add_custom_profile missing required key "
            "appId");
  answer = fixture.call("add_custom_profile", json{{"appId", "com.example.app"}});
  EXPECT_EQ(answer.error(),
            "invalid args `name` for command `add_custom_profile`: command add_custom_profile missing required key "
            "name");
  // Arguments that are no object at all lack every key.
  answer = fixture.call("test_rotate", json::array());
  EXPECT_EQ(answer.error(),
            "invalid args `rotate` for command `test_rotate`: command test_rotate missing required key rotate");
  EXPECT_TRUE(fixture.ran().empty());
}

TEST(CommandTable, UnknownNamesAreTheRoutersAndRunNothing) {
  DispatchFixture fixture;
  // Near misses of `get_config` in case, blanks and punctuation, none of which may be mended into
  // a match.
  for (std::string name : {"Get_config", "get_config ", " get_config", "GET_CONFIG", "", "get-config", "config"}) {
    auto answer = fixture.call(name);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), "command " + name + " not found");
  }
  EXPECT_TRUE(fixture.ran().empty());
}

TEST(CommandTable, StateNotRegisteredEndsTheCall) {
  DispatchFixture fixture(/*register_state=*/false);
  EXPECT_EQ(fixture.call("get_config").error(), "state `app` is not managed for command `get_config`");
  EXPECT_EQ(fixture.call("app_ready").error(), "state `readiness` is not managed for command `app_ready`");
  // Commands that use no state still run.
  EXPECT_EQ(fixture.call("list_states").value(),
            nlohmann::ordered_json::parse(R"(["booting","idle","happy","busy","sleeping","offline"])"));
  // Only the third call is listed, so the two that lacked their state were stopped before the
  // observer was told.
  EXPECT_EQ(fixture.ran(), std::vector<std::string>{"list_states"});
}

TEST(CommandTable, OptionalArgumentsTakeMissingAndNullAlike) {
  DispatchFixture fixture;
  EXPECT_EQ(fixture.call("pin_profile", json::object()).value(), nullptr);
  EXPECT_EQ(fixture.call("pin_profile", json{{"profile", nullptr}}).value(), nullptr);
  auto sent = fixture.sent();
  ASSERT_EQ(sent.size(), 2u);
  for (const auto& command : sent) {
    auto* pin = std::get_if<DeviceCommand::PinProfile>(&command.value);
    ASSERT_NE(pin, nullptr);
    EXPECT_FALSE(pin->profile.has_value());
  }
  // With an empty object neither product nor board is given: a restore that
  // lets the device thread choose.
  EXPECT_EQ(fixture.call("restore_firmware", json::object()).value(), nullptr);
  // Holds one command, not three: `sent()` returns what has arrived since it was last read, and
  // the two pins were taken above.
  sent = fixture.sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<DeviceCommand::RestoreFirmware>(sent[0].value));
}

TEST(CommandTable, EveryWindowMayCallTheProgramsCommands) {
  DispatchFixture fixture;
  // The last argument is the calling window. `value()` throws on an error answer, so a window that
  // was refused would fail the test.
  EXPECT_EQ(fixture.call("get_product_art", json{{"product", "nubo"}}, "splash").value(), nullptr);
  EXPECT_EQ(fixture.call("list_states", json::object(), "main").value().size(), 6u);
}

}  // namespace
