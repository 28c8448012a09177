// The microphone list and the level probe as the settings page uses them, over a scriptable audio
// layer: names, hints and order of the listed devices, the id the page stores and the capture resolves,
// and live levels of a probe that the page starts and stops.

#include <cmath>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/commands/audio_device_list.hpp"
#include "platform/macos/audio/device_resolution.hpp"
#include "support/command_host.hpp"
#include "support/event_recorder.hpp"
#include "support/eventually.hpp"

namespace talvoro::testing {
namespace {

using common::json::Json;
using framework::PageReplyValue;
using platform::audio_input::DeviceConnection;
using platform::audio_input::DeviceDescription;
using platform::audio_input::SampleFormat;

const auto kMono48k = fake_config(48000, 1, SampleFormat::F32);

class AudioDeviceCommandsTest : public ::testing::Test {
 protected:
  // The commands report the id as "fake:" plus the key, so key "c" is listed as "fake:c". The name
  // is read before details is moved away; after the move it could not be relied on.
  std::shared_ptr<FakeInputDevice> add(const std::string& key, DeviceDescription details) {
    auto device = host.audio_host().add_device(key, details.name, kMono48k);
    device->set_details(std::move(details));
    return device;
  }
  // EXPECT does not stop the helper, so a failed call is reported with its error text and the
  // caller still gets a null value to compare.
  Json list() {
    const auto reply = host.call("main", "list_audio_input_devices");
    EXPECT_TRUE(reply.has_value()) << reply.error();
    return reply.value_or(Json(nullptr));
  }
  // Values come back as JSON text, so a string keeps its quotes. A record that lacks the key gives
  // "-", which keeps absent apart from null.
  static std::vector<std::string> field(const Json& devices, const std::string& key) {
    std::vector<std::string> values;
    for (const Json& device : devices) {
      values.push_back(device.contains(key) ? device[key].dump() : "-");
    }
    return values;
  }

  CommandHost host;
};

TEST(AudioDeviceHintTest, TheHintIsTheLow16BitsOfTheFnv1aHash) {
  // The 32-bit FNV-1a hash of "abc" is 0x1A47E90B, whose low 16 bits print as E90B, in upper case.
  EXPECT_EQ(app::commands::identity_hint("abc"), "E90B");
  EXPECT_EQ(app::commands::identity_hint(""), "9DC5");
}

TEST_F(AudioDeviceCommandsTest, TheDefaultComesFirstThenTheShownNamesInLowerCase) {
  // The devices are added in reverse of the expected order, so plain enumeration order would fail.
  // So would a comparison of raw bytes, which puts "Charlie" before "bravo".
  const auto charlie = add("c", {"Charlie"});
  add("b", {"bravo"});
  add("a", {"Alpha"});
  host.audio_host().set_default(nullptr);
  EXPECT_EQ(field(list(), "name"), (std::vector<std::string>{R"("Alpha")", R"("bravo")", R"("Charlie")"}));
  host.audio_host().set_default(charlie);
  const Json devices = list();
  EXPECT_EQ(field(devices, "name"), (std::vector<std::string>{R"("Charlie")", R"("Alpha")", R"("bravo")"}));
  EXPECT_EQ(field(devices, "is_default"), (std::vector<std::string>{"true", "false", "false"}));
  // Fields the description leaves unset are left out of the record, not sent as null, and a name
  // that occurs once gets no hint.
  EXPECT_EQ(common::json::dump(devices[0]),
            R"({"id":"fake:c","name":"Charlie","display_name":"Charlie","is_default":true})");
  // The default is recognised by its id, so charlie, though still the default, loses the mark once
  // its id cannot be read.
  charlie->set_id_readable(false);
  EXPECT_EQ(field(list(), "is_default"), (std::vector<std::string>(3, "false")))
      << "a default without an identifier marks nothing";
}

TEST_F(AudioDeviceCommandsTest, DevicesOfOneNameGetHintsAndTheRestOfTheRecordFollowsTheDescription) {
  add("usb-1", {"USB Mic", "Acme ", "microphone", DeviceConnection::Usb});
  // The three names are one name once trimmed and lower-cased, so all three get hints, yet the
  // name field keeps its trailing space, which gives display_name two spaces. The manufacturer is
  // trimmed, and dropped when empty or when it repeats the name in another case, as "studio" does
  // for "Studio"; "USB MIC" stays, because this name still ends in a space.
  add("usb-2", {"usb mic ", "USB MIC ", std::nullopt, DeviceConnection::Bluetooth});
  add("usb-3", {"USB Mic", "", std::nullopt, DeviceConnection::Unknown});
  const auto plain = add("solo", {"Studio", "studio", std::nullopt, DeviceConnection::BuiltIn});
  host.audio_host().set_default(plain);
  const Json devices = list();
  ASSERT_EQ(devices.size(), 4u);
  EXPECT_EQ(common::json::dump(devices[0]),
            R"({"id":"fake:solo","name":"Studio","display_name":"Studio","interface_type":"built_in",)"
            R"("is_default":true})");
  // "usb mic " sorts before "usb mic · " (space before the dot), then the hints in lower case.
  Json expected = Json::array();
  expected.push_back(Json{{"id", "fake:usb-2"}, {"name", "usb mic "}, {"display_name", "usb mic  · 8997"},
                          {"manufacturer", "USB MIC"}, {"interface_type", "bluetooth"}, {"is_default", false},
                          {"identity_hint", "8997"}});
  expected.push_back(Json{{"id", "fake:usb-3"}, {"name", "USB Mic"}, {"display_name", "USB Mic · 8804"},
                          {"is_default", false}, {"identity_hint", "8804"}});
  expected.push_back(Json{{"id", "fake:usb-1"}, {"name", "USB Mic"}, {"display_name", "USB Mic · 8B2A"},
                          {"manufacturer", "Acme"}, {"interface_type", "usb"}, {"is_default", false},
                          {"identity_hint", "8B2A"}});
  EXPECT_EQ(common::json::dump(Json(std::vector<Json>(devices.begin() + 1, devices.end()))),
            common::json::dump(expected));
}

TEST_F(AudioDeviceCommandsTest, DevicesWithoutADescriptionAreUnknownDevicesTellApartByTheirIds) {
  // One device has no description and the other only a blank name. Both fall back to the same
  // placeholder name, so the rule for equal names gives both a hint.
  add("x", {"placeholder"})->set_details(std::unexpected("no description"));
  auto blank = add("y", {"   "});
  host.audio_host().set_default(nullptr);
  const Json devices = list();
  ASSERT_EQ(devices.size(), 2u);
  for (const Json& device : devices) {
    EXPECT_EQ(device["name"], "未知设备");
    EXPECT_FALSE(device.contains("manufacturer"));
    EXPECT_FALSE(device.contains("interface_type"));
    EXPECT_EQ(device["display_name"], "未知设备 · " + device["identity_hint"].get<std::string>());
  }
  blank->set_id_readable(false);
  EXPECT_THAT(field(list(), "id"), ::testing::UnorderedElementsAre(R"("fake:x")", R"("未知设备")"))
      << "without an identifier the name stands for it";
}

TEST_F(AudioDeviceCommandsTest, NoDeviceIsAnEmptyListAndAnUnavailableMicrophone) {
  EXPECT_EQ(list(), Json::array());
  EXPECT_EQ(common::json::dump(host.call("main", "get_audio_device_info").value()),
            R"({"available":false,"channels":0,"name":"未检测到麦克风","sample_rate":0})");
  host.audio_host().fail_enumeration("the audio server went away");
  EXPECT_EQ(host.call("main", "list_audio_input_devices"),
            PageReplyValue(std::unexpected("枚举设备失败: the audio server went away")));
}

// A sound library that cannot be loaded is named, not reported as a missing microphone.
TEST_F(AudioDeviceCommandsTest, ASoundSystemThatIsDownIsNamedInTheUnavailableMicrophone) {
  add("mic", {"Desk Mic"});
  // A device is present, so the text after the colon comes from the failed start. The reply is
  // still a value with available false, not an error.
  host.audio_host().fail_start("cannot open libportaudio.so.2: file too short");
  EXPECT_EQ(common::json::dump(host.call("main", "get_audio_device_info").value()),
            R"({"available":false,"channels":0,"name":"未检测到麦克风: cannot open libportaudio.so.2: file too short",)"
            R"("sample_rate":0})");
}

TEST_F(AudioDeviceCommandsTest, TheInfoDescribesTheDefaultInputEvenWithoutItsConfiguration) {
  const auto mic = add("mic", {"Desk Mic", "Acme", "microphone", DeviceConnection::Usb});
  // The name joins the four parts of the description with commas; rate and channels come from the
  // configuration. When that fails, both fall to 0 while available stays true, so available speaks
  // of the device and not of its format.
  mic->set_config(fake_config(44100, 2, SampleFormat::I16));
  EXPECT_EQ(common::json::dump(host.call("main", "get_audio_device_info").value()),
            R"({"available":true,"channels":2,"name":"Desk Mic, Acme, microphone, usb","sample_rate":44100})");
  mic->set_config(std::unexpected("busy"));
  EXPECT_EQ(common::json::dump(host.call("main", "get_audio_device_info").value()),
            R"({"available":true,"channels":0,"name":"Desk Mic, Acme, microphone, usb","sample_rate":0})");
}

TEST_F(AudioDeviceCommandsTest, TheStoredIdOfAListedDeviceResolvesToThatDevice) {
  add("one", {"Same"});
  const auto second = add("two", {"Same"});
  // Both devices are called "Same", so a lookup by name could not tell them apart. The id goes
  // from the list through the preferences to resolve_input_device, which must return the very
  // device the page picked.
  const std::string id = list()[1]["id"].get<std::string>();
  EXPECT_EQ(host.call("main", "set_microphone_device", Json{{"deviceId", id}}), PageReplyValue(Json(nullptr)));
  const auto stored = host.services().preferences->current().mic_device_id;
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(platform::macos::resolve_input_device(host.audio_host(), *stored), second);
}

TEST_F(AudioDeviceCommandsTest, AProbeReportsTheSteadyToneUnderItsIdAndStopsOnRequest) {
  const auto mic = add("mic", {"Desk Mic"});
  EventRecorder events(host.app());
  EXPECT_EQ(host.call("main", "start_microphone_level_probe", Json{{"deviceId", "fake:mic"}}),
            PageReplyValue(Json(1)));
  ASSERT_TRUE(eventually([&] { return mic->builds() == 1 && mic->last_stream()->started(); }));
  const auto first_stream = mic->last_stream();
  // Starting again without a stop ends the first probe and takes the next id. No deviceId means
  // the default input, which is the same mic, hence the second build on it.
  EXPECT_EQ(host.call("main", "start_microphone_level_probe"), PageReplyValue(Json(2)));
  ASSERT_TRUE(eventually([&] { return first_stream->released() && mic->builds() == 2; }));
  const auto stream = mic->last_stream();
  ASSERT_TRUE(eventually([&] { return stream->started(); }));

  // 480 samples at 48 per period are ten whole periods, 10 ms of a 1 kHz tone at 48 kHz, so blocks
  // fed one after another join without a jump.
  std::vector<float> tone(480);
  for (std::size_t i = 0; i < tone.size(); ++i) {
    tone[i] = 0.5f * static_cast<float>(std::sin(static_cast<double>(i) * 2.0 * M_PI / 48.0));
  }
  // Reports of level 0 are skipped, since the probe may send some before the tone arrives.
  const auto first_level = [&]() -> std::optional<Json> {
    for (const auto& event : events.named("microphone_probe_level")) {
      if (event.payload["level"].get<double>() > 0) {
        return event.payload;
      }
    }
    return std::nullopt;
  };
  // Each try feeds another block, so the test does not depend on how much sound one report needs.
  ASSERT_TRUE(eventually([&] {
    stream->feed_f32(tone);
    return first_level().has_value();
  }));
  // The device_id repeats the request, which named none, and not the device in use; probe_id is
  // what ties a report to its probe.
  EXPECT_EQ(common::json::dump(*first_level()), R"({"probe_id":2,"device_id":null,"level":0.7,"peak":0.7})");

  EXPECT_EQ(host.call("main", "stop_microphone_level_probe"), PageReplyValue(Json(nullptr)));
  ASSERT_TRUE(eventually([&] { return stream->released(); }));
  EXPECT_EQ(host.call("main", "stop_microphone_level_probe"), PageReplyValue(Json(nullptr)));
}

}  // namespace
}  // namespace talvoro::testing
