// The device simulator: a stand-in for the desk device on a pseudo-terminal.
//
//   morvel-device-sim [--link PATH] [--flash-file PATH] [--stamps]
//
// Prints "port <path>" once its port is open, then reads commands from its
// standard input, one per line, answering each with "ok <command>" or
// "error <reason>". What the device receives and sends is reported as
// "event <...>" lines. It ends when its input closes or on "quit".
//
// With --stamps every line starts with the monotonic clock in microseconds,
// taken when the line is printed: just after a frame is written to the port,
// just after one is read from it. Latency measurements pair these up.
//
// With a flash file the device can be flashed: a firmware image that appears
// at that path (the stand-in flashing tool puts it there) is taken and the
// file removed; the device reads what is left in its port, resets, runs the
// image's firmware (its version, product and board, and protocol major, from
// the image's identity and version records) and comes back on its port,
// reporting "event flashed version=A.B.C". An image without records is taken
// as version 0.0.0.
//
// Commands:
//   unplug | replug          close the port (the companion sees a hang-up) / open a new one
//   reboot                   unplug, forget the session, replug (a native-USB board re-enumerates)
//   silent on|off            read everything, answer nothing
//   pongs on|off             answer pings or not
//   nonce right|wrong        echo the Hello's nonce or another one
//   major N | minor N        the protocol version in the device's frame headers
//   caps HEX                 the capabilities the device offers
//   firmware A.B.C           the firmware version it reports
//   identity P B | identity none   the product identity it reports after the handshake;
//                            given in session it is reported at once, and a
//                            device that already reported another one resets
//   device-id HEX            the device id (16 bytes) given in the next handshake
//   flash-return on|off      whether a flashed device comes back on its port
//   goodbye R                say goodbye with reason R
//   state S                  report companion state S
//   health BYTES             report free memory
//   input G SOURCE PHASE [age MS]
//                            an input event: SOURCE rotary|knob|held|button:N
//                            (N from 0: 0 left, 1 middle, 2 right),
//                            PHASE start|step:cw|step:ccw|end|press|hold|double;
//                            stamped MS milliseconds before the device's now
//   inputs G SOURCE PHASE... several input events of gesture G written at once,
//                            each PHASE stamped now (one turn of the companion
//                            sees them together)
//   diagnostic C CODE        report a diagnostic of category C (0 to 7) with CODE
//   error C CODE             report a device error of category C with CODE
//   garbage HEX              write these bytes as they are
//   corrupt                  send a frame with a broken checksum
//   repeat                   send the last frame again, sequence number and all
//   skip N                   number the next frame N further on, as if N were lost
//
// A frame of a protocol major the device does not speak is answered with a
// version diagnostic (code 3) in the device's own major.
//   quit

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <expected>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "device_sim/device.hpp"
#include "device_sim/port.hpp"

namespace {

using device_sim::Device;
using device_sim::Output;
using device_sim::Port;
using morvel_model::input::Direction;
using morvel_model::input::InputPhase;
using morvel_model::input::InputSource;

bool stamped_lines = false;

std::string stamp() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return std::to_string(static_cast<long long>(now.tv_sec) * 1'000'000 + now.tv_nsec / 1'000) + " ";
}

void print_line(const std::string& line) {
  std::string text = (stamped_lines ? stamp() : std::string()) + line + "\n";
  std::string_view rest = text;
  while (!rest.empty()) {
    const auto put = ::write(STDOUT_FILENO, rest.data(), rest.size());
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return;
    rest.remove_prefix(static_cast<std::size_t>(put));
  }
}

template <typename Number>
std::optional<Number> parse_number(std::string_view text, int base = 10) {
  Number value{};
  const auto* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value, base);
  if (ec != std::errc() || ptr != end || text.empty()) return std::nullopt;
  return value;
}

std::optional<std::vector<std::uint8_t>> parse_hex(std::string_view text) {
  if (text.size() % 2 != 0 || text.empty()) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    auto byte = parse_number<std::uint8_t>(text.substr(i, 2), 16);
    if (!byte) return std::nullopt;
    bytes.push_back(*byte);
  }
  return bytes;
}

std::optional<InputSource> parse_source(std::string_view word) {
  if (word == "rotary") return InputSource::rotary_turn();
  if (word == "knob") return InputSource::knob_button();
  if (word == "held") return InputSource::held_rotary_turn();
  if (word.starts_with("button:")) {
    auto index = parse_number<std::uint8_t>(word.substr(7));
    if (index) return InputSource::button_at(*index);
  }
  return std::nullopt;
}

std::optional<InputPhase> parse_phase(std::string_view word) {
  if (word == "start") return InputPhase::start();
  if (word == "step:cw") return InputPhase::step(Direction::Clockwise);
  if (word == "step:ccw") return InputPhase::step(Direction::CounterClockwise);
  if (word == "end") return InputPhase::end();
  if (word == "press") return InputPhase::press();
  if (word == "hold") return InputPhase::hold();
  if (word == "double") return InputPhase::double_press();
  return std::nullopt;
}

bool on_off(const std::string& word, bool& flag) {
  if (word == "on") flag = true;
  else if (word == "off") flag = false;
  else return false;
  return true;
}

// The text of the first record with this prefix whose NUL comes within
// `window` bytes, as the firmware build writes it.
std::optional<std::string_view> image_record(std::string_view image, std::string_view prefix, std::size_t window) {
  for (auto at = image.find(prefix); at != std::string_view::npos; at = image.find(prefix, at + 1)) {
    const auto text = image.substr(at + prefix.size(), window);
    const auto end = text.find('\0');
    if (end != std::string_view::npos) return text.substr(0, end);
  }
  return std::nullopt;
}

// What a flashed image makes of the device: the version record's version,
// the identity record's product, board and protocol major. Fields the image
// does not carry stay as they were, except the version.
void take_image(std::string_view image, device_sim::Settings& settings) {
  settings.firmware = {0, 0, 0};
  if (auto version = image_record(image, "MORVEL-FW-VERSION:", 32)) {
    unsigned major = 0, minor = 0, patch = 0;
    if (std::sscanf(std::string(*version).c_str(), "%u.%u.%u", &major, &minor, &patch) == 3) {
      settings.firmware = {static_cast<std::uint16_t>(major), static_cast<std::uint16_t>(minor),
                           static_cast<std::uint16_t>(patch)};
    }
  }
  if (auto identity = image_record(image, "MORVEL-FW-IDENTITY:", 64)) {
    unsigned product = 0, board = 0, protocol_major = 0, protocol_minor = 0;
    char version[32] = {};
    if (std::sscanf(std::string(*identity).c_str(), "p=%u;b=%u;v=%31[0-9.];m=%u.%u", &product, &board, version,
                    &protocol_major, &protocol_minor) == 5) {
      if (settings.identity) {
        settings.identity = device_sim::Identity{static_cast<std::uint16_t>(product), static_cast<std::uint16_t>(board)};
      }
      settings.major = static_cast<std::uint16_t>(protocol_major);
    }
  }
}

constexpr int FLASH_POLL_MS = 10;

class Simulator {
 public:
  Simulator(std::optional<std::string> link, std::optional<std::string> flash_file)
      : port_(std::move(link)), flash_file_(std::move(flash_file)) {}

  bool flashable() const { return flash_file_.has_value(); }
  // Takes an image that has appeared at the flash file, if any.
  void take_flash();

  std::optional<std::string> start() { return port_.plug(); }
  const Port& port() const { return port_; }
  bool quit() const { return quit_; }

  // One command line; the answer to print.
  std::string command(const std::string& line);
  // One read of the port; false when it had nothing (or is gone).
  bool read_port_once();
  // Reads the port dry: every byte the companion has written so far.
  void read_port_dry() {
    while (read_port_once()) {
    }
  }
  Port& port() { return port_; }

 private:
  std::expected<void, std::string> run(const std::string& verb, std::istringstream& args);
  void flush(Output& out) {
    if (!out.bytes.empty() && port_.plugged() && !port_.pty().write(out.bytes)) {
      print_line("event write-failed");
    }
    for (const auto& event : out.events) print_line("event " + event);
  }

  // Bytes from the companion.
  void receive(std::span<const std::uint8_t> bytes) {
    Output out;
    device_.receive(bytes, out);
    flush(out);
  }

  Port port_;
  Device device_;
  std::optional<std::string> flash_file_;
  bool flash_return_ = true;
  bool quit_ = false;
};

void Simulator::take_flash() {
  struct stat st {};
  if (!flash_file_ || ::stat(flash_file_->c_str(), &st) != 0) return;
  std::string image;
  {
    std::ifstream in(*flash_file_, std::ios::binary);
    image.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  ::unlink(flash_file_->c_str());
  // The companion let go of the port before the tool could start: all it
  // said before, its goodbye too, is in the port by now and is heard before
  // the reset, however much of it the last pass left unread.
  read_port_dry();
  // The device resets into the new firmware: the port goes away while it
  // boots, and comes back unless the test wants it lost.
  port_.unplug();
  device_.reboot();
  take_image(image, device_.settings);
  const auto& version = device_.settings.firmware;
  print_line("event flashed version=" + std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
             std::to_string(version.patch));
  if (!flash_return_) return;
  if (auto failed = port_.plug()) print_line("event replug-failed " + *failed);
}

bool Simulator::read_port_once() {
  if (!port_.plugged()) return false;
  std::uint8_t chunk[1024];
  auto got = ::read(port_.pty().master(), chunk, sizeof chunk);
  while (got < 0 && errno == EINTR) got = ::read(port_.pty().master(), chunk, sizeof chunk);
  // Nothing more for now (EAGAIN), or the port is gone.
  if (got <= 0) return false;
  receive(std::span(chunk, static_cast<std::size_t>(got)));
  return true;
}

std::string Simulator::command(const std::string& line) {
  std::istringstream args(line);
  std::string verb;
  args >> verb;
  if (verb.empty()) return "error empty command";
  auto done = run(verb, args);
  if (!done) return "error " + done.error();
  return "ok " + line;
}

std::expected<void, std::string> Simulator::run(const std::string& verb, std::istringstream& args) {
  std::string a;
  std::string b;
  std::string c;
  args >> a >> b >> c;
  auto& settings = device_.settings;
  auto& faults = device_.faults;
  Output out;

  if (verb == "quit") {
    quit_ = true;
  } else if (verb == "unplug") {
    port_.unplug();
  } else if (verb == "replug") {
    if (auto failed = port_.plug()) return std::unexpected(*failed);
  } else if (verb == "reboot") {
    port_.unplug();
    device_.reboot();
    if (auto failed = port_.plug()) return std::unexpected(*failed);
  } else if (verb == "silent") {
    if (!on_off(a, faults.silent)) return std::unexpected("silent on|off");
  } else if (verb == "pongs") {
    if (!on_off(a, faults.pongs)) return std::unexpected("pongs on|off");
  } else if (verb == "nonce") {
    if (a != "right" && a != "wrong") return std::unexpected("nonce right|wrong");
    faults.wrong_nonce = a == "wrong";
  } else if (verb == "major" || verb == "minor") {
    auto value = parse_number<std::uint16_t>(a);
    if (!value) return std::unexpected(verb + " N");
    (verb == "major" ? settings.major : settings.minor) = *value;
  } else if (verb == "caps") {
    auto bits = parse_number<std::uint32_t>(a, 16);
    if (!bits) return std::unexpected("caps HEX");
    settings.capabilities = device_sim::message::Capabilities(*bits);
  } else if (verb == "firmware") {
    unsigned major = 0, minor = 0, patch = 0;
    if (std::sscanf(a.c_str(), "%u.%u.%u", &major, &minor, &patch) != 3) return std::unexpected("firmware A.B.C");
    settings.firmware = {static_cast<std::uint16_t>(major), static_cast<std::uint16_t>(minor),
                         static_cast<std::uint16_t>(patch)};
  } else if (verb == "identity") {
    if (a == "none") {
      settings.identity.reset();
    } else {
      auto product = parse_number<std::uint16_t>(a);
      auto board = parse_number<std::uint16_t>(b);
      if (!product || !board) return std::unexpected("identity P B | identity none");
      settings.identity = device_sim::Identity{*product, *board};
    }
    // The device in session says its identity at once; one that already said
    // another resets, so the next session hears the new one.
    if (!device_.report_identity(out)) {
      port_.unplug();
      device_.reboot();
      if (auto failed = port_.plug()) return std::unexpected(*failed);
    }
  } else if (verb == "device-id") {
    auto bytes = parse_hex(a);
    if (!bytes || bytes->size() != settings.device_id.size()) return std::unexpected("device-id HEX (16 bytes)");
    std::copy(bytes->begin(), bytes->end(), settings.device_id.begin());
  } else if (verb == "flash-return") {
    if (!on_off(a, flash_return_)) return std::unexpected("flash-return on|off");
  } else if (verb == "goodbye") {
    auto reason = parse_number<std::uint8_t>(a);
    if (!reason) return std::unexpected("goodbye R");
    device_.send(device_sim::message::Goodbye{*reason}, out);
  } else if (verb == "state") {
    auto state = parse_number<std::uint8_t>(a);
    if (!state) return std::unexpected("state S");
    device_sim::message::StateReport report;
    report.state = static_cast<morvel_model::state::CompanionState>(*state);
    device_.send(report, out);
  } else if (verb == "health") {
    auto bytes = parse_number<std::uint32_t>(a);
    if (!bytes) return std::unexpected("health BYTES");
    device_.send(device_sim::message::HealthReport{*bytes}, out);
  } else if (verb == "input" || verb == "inputs") {
    auto gesture = parse_number<std::uint16_t>(a);
    auto source = parse_source(b);
    std::vector<std::string> phases{c};
    std::uint32_t age = 0;
    for (std::string word; args >> word;) {
      if (verb == "input" && word == "age") {
        std::string ms;
        args >> ms;
        auto parsed = parse_number<std::uint32_t>(ms);
        if (!parsed) return std::unexpected("input G SOURCE PHASE [age MS]");
        age = *parsed;
      } else if (verb == "inputs") {
        phases.push_back(word);
      } else {
        return std::unexpected("input G SOURCE PHASE [age MS]");
      }
    }
    if (!gesture || !source) return std::unexpected(verb + " G SOURCE PHASE");
    for (const auto& word : phases) {
      auto phase = parse_phase(word);
      if (!phase) return std::unexpected(verb + " G SOURCE PHASE");
      device_sim::message::InputEvent event;
      event.session_id = device_.session_id().value_or(0);
      event.gesture_id = *gesture;
      event.source = *source;
      event.phase = *phase;
      // Wraps like the device's own clock would.
      event.device_ms = device_.uptime_ms() - age;
      device_.send(device_sim::message::Input{event}, out);
    }
  } else if (verb == "garbage") {
    auto bytes = parse_hex(a);
    if (!bytes) return std::unexpected("garbage HEX");
    out.bytes = std::move(*bytes);
    out.events.push_back("sent garbage");
  } else if (verb == "diagnostic" || verb == "error") {
    auto category = parse_number<std::uint8_t>(a);
    auto code = parse_number<std::uint16_t>(b);
    auto known = category ? morvel_protocol::error::error_category_from_index(*category) : std::nullopt;
    if (!known || !code) return std::unexpected(verb + " C CODE");
    if (verb == "diagnostic") {
      device_.send(device_sim::message::Diagnostic{*known, *code}, out);
    } else {
      device_.send(device_sim::message::DeviceError{*known, *code}, out);
    }
  } else if (verb == "corrupt") {
    device_.send_corrupt(out);
  } else if (verb == "repeat") {
    device_.repeat_last(out);
    if (out.bytes.empty()) return std::unexpected("nothing sent yet");
  } else if (verb == "skip") {
    auto count = parse_number<std::uint16_t>(a);
    if (!count) return std::unexpected("skip N");
    device_.skip_sequence(*count);
  } else {
    return std::unexpected("unknown command " + verb);
  }
  if (!out.bytes.empty() && !port_.plugged()) return std::unexpected("unplugged");
  flush(out);
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  std::optional<std::string> link;
  std::optional<std::string> flash_file;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--link" && i + 1 < argc) {
      link = argv[++i];
    } else if (arg == "--flash-file" && i + 1 < argc) {
      flash_file = argv[++i];
    } else if (arg == "--stamps") {
      stamped_lines = true;
    } else {
      std::fprintf(stderr, "usage: %s [--link PATH] [--flash-file PATH] [--stamps]\n", argv[0]);
      return 2;
    }
  }

  Simulator sim(link, flash_file);
  if (auto failed = sim.start()) {
    std::fprintf(stderr, "morvel-device-sim: %s\n", failed->c_str());
    return 1;
  }
  print_line("port " + sim.port().path());

  std::string input;
  bool input_open = true;
  while (input_open && !sim.quit()) {
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {-1, POLLIN, 0}};
    if (sim.port().plugged()) fds[1].fd = sim.port().pty().master();
    // A flashable device looks for an image now and then.
    if (::poll(fds, 2, sim.flashable() ? FLASH_POLL_MS : -1) < 0) {
      if (errno == EINTR) continue;
      return 1;
    }
    // One read a pass, so that commands keep their turn beside a busy port.
    if (fds[1].revents & POLLIN) (void)sim.read_port_once();
    if (fds[0].revents & (POLLIN | POLLHUP)) {
      char chunk[1024];
      const auto got = ::read(STDIN_FILENO, chunk, sizeof chunk);
      if (got <= 0) {
        if (got < 0 && errno == EINTR) continue;
        input_open = false;
      } else {
        input.append(chunk, static_cast<std::size_t>(got));
      }
      for (auto end = input.find('\n'); end != std::string::npos && !sim.quit(); end = input.find('\n')) {
        const std::string line = input.substr(0, end);
        input.erase(0, end + 1);
        print_line(sim.command(line));
      }
    }
    // Last in the pass: taking an image closes the port polled above.
    sim.take_flash();
  }
  return 0;
}
