#pragma once

// For tests: a folder of its own that adapter_dir answers while the test runs,
// in which a test writes a fake adapter script in Perl.

#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/macos/adapter.hpp"
#include "platform/process.hpp"
#include "support/patience.hpp"

namespace platform::macos::media {

class AdapterFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "morvel-adapter-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    override_.emplace(dir_);
  }

  void TearDown() override {
    override_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  const std::filesystem::path& dir() const { return dir_; }

  // Writes the adapter script: `body` runs after a prelude that gives it
  // `record(name, value)` (writes the file <folder>/<name> whole),
  // `await_go()` (returns once the test has called go()), $framework,
  // @args (the arguments after the framework) and $mode ("check", "stream" or
  // "send").
  void write_adapter(std::string_view body) const {
    std::ofstream out(dir_ / ADAPTER_SCRIPT, std::ios::trunc);
    out << "use strict; use warnings; $| = 1;\n"
        << "my $DIR = '" << dir_.string() << "';\n"
        << R"perl(sub record {
  my ($name, $value) = @_;
  open(my $out, '>', "$DIR/$name.part") or die "cannot record $name: $!";
  print $out $value;
  close $out;
  rename "$DIR/$name.part", "$DIR/$name";
}
sub await_go { select(undef, undef, undef, 0.005) until -e "$DIR/go"; }
my ($framework, @args) = @ARGV;
my $mode = (@args == 2 && $args[1] eq 'test') ? 'check' : ($args[0] // '');
)perl" << body << "\n1;\n";
  }

  // The recorded value once it is there; empty after the limit.
  std::string wait_for_record(const std::string& name,
                              std::chrono::milliseconds limit = test_support::PATIENCE) const {
    const auto until = std::chrono::steady_clock::now() + limit;
    do {
      std::ifstream in(dir_ / name);
      if (in) return std::string(std::istreambuf_iterator<char>(in), {});
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (std::chrono::steady_clock::now() < until);
    return {};
  }

  bool has_record(const std::string& name) const { return std::filesystem::exists(dir_ / name); }

  // Lets an adapter waiting in await_go() go on; reset() makes the next one wait.
  void go() const { std::ofstream(dir_ / "go") << "go"; }
  void reset_go() const { std::filesystem::remove(dir_ / "go"); }

  static process::Command shell(std::string script) {
    process::Command command;
    command.program = "/bin/sh";
    command.args = {"-c", std::move(script)};
    return command;
  }

  // The processes whose parent is `parent`.
  static std::vector<pid_t> children_of(pid_t parent) {
    std::vector<pid_t> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
      const std::string name = entry.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream stat(entry.path() / "stat");
      std::string line;
      if (!std::getline(stat, line)) continue;
      const auto close = line.rfind(')');
      if (close == std::string::npos) continue;
      char state = 0;
      pid_t ppid = 0;
      std::istringstream rest(line.substr(close + 1));
      if (rest >> state >> ppid && ppid == parent) found.push_back(std::stoi(name));
    }
    return found;
  }

  // The child's end, waited for at most `limit`.
  static std::optional<process::ExitStatus> wait_with_limit(process::Child& child, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    do {
      auto state = child.try_wait();
      if (!state) return std::nullopt;
      if (*state) return **state;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < until);
    return std::nullopt;
  }

 private:
  std::filesystem::path dir_;
  std::optional<AdapterDirOverride> override_;
};

}  // namespace platform::macos::media
