// Stand-in for the external flashing tool "espflash", for tests only. It is
// built into a folder of its own under the test support, never beside the
// companion: the program does not ship a flashing tool, and nothing that
// answers to the tool's name may claim a flash it did not do.
//
// It takes the one command line the companion uses:
//   espflash flash --port <path> --chip esp32c3 --non-interactive --skip-update-check <image.elf>
// Anything else is refused with exit status 2. It does nothing but what the
// control file named by MORVEL_ESPFLASH_CONTROL says: one instruction per
// line, carried out in order; reaching the end exits 0. Without a control file
// it refuses to run (exit status 2).
//   err <text>          write the text to standard error; \n, \\ and \xHH escapes
//   err-fill <n> <c>    write the character c n times to standard error
//   check-image         the image must be readable and start like an ELF file,
//                       else "not a valid ELF image" and exit 1
//   record <path>       write the arguments (one per line), then "mode=<octal>"
//                       and "size=<bytes>" of the image file to <path>, and a
//                       copy of the image to <path>.image
//   write-image <path>  the port must exist (else "Serial port not found" and
//                       exit 1); the image is copied to <path> whole (written
//                       beside it, then renamed), where the device simulator
//                       takes it as what was flashed into the device
//   wait-taken <path>   wait until the file at <path> is gone (the device took
//                       the image and reset, or a test opened its gate), at
//                       most 30 s, far longer than a loaded machine takes;
//                       else "the device did not take the image" and exit 1
//   sleep <ms>          sleep
//   hang                sleep until killed
//   grandchild <path>   start a process that keeps standard error open and
//                       sleeps until killed; its pid is written to <path>
//   signal <n>          raise the signal
//   exit <code>         exit with the code

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

void write_err(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(STDERR_FILENO, bytes.data() + done, bytes.size() - done);
    if (n <= 0) std::_Exit(3);
    done += static_cast<std::size_t>(n);
  }
}

std::string unescape(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 >= text.size()) {
      out += text[i];
      continue;
    }
    char next = text[++i];
    if (next == 'n') {
      out += '\n';
    } else if (next == 'x' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += next;
    }
  }
  return out;
}

[[noreturn]] void hang() {
  for (;;) ::pause();
}

void record(const std::string& path, const std::vector<std::string>& args) {
  const std::string& image = args.back();
  std::ofstream out(path, std::ios::binary);
  for (const std::string& a : args) out << a << '\n';
  struct stat st {};
  if (::lstat(image.c_str(), &st) == 0) {
    char mode[16];
    std::snprintf(mode, sizeof mode, "%o", static_cast<unsigned>(st.st_mode & 07777));
    out << "mode=" << mode << '\n' << "size=" << st.st_size << '\n';
  }
  std::ifstream in(image, std::ios::binary);
  std::ofstream copy(path + ".image", std::ios::binary);
  copy << in.rdbuf();
}

bool image_is_elf(const std::string& path) {
  std::ifstream image(path, std::ios::binary);
  char magic[4] = {};
  return image && image.read(magic, sizeof magic) && std::string(magic, 4) == "\x7f" "ELF";
}

// Copies the image to `target` so that a watcher never sees half of it.
bool write_image(const std::string& image, const std::string& target) {
  const std::string partial = target + ".partial";
  {
    std::ifstream in(image, std::ios::binary);
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    if (!in || !out) return false;
    out << in.rdbuf();
    if (!out.flush()) return false;
  }
  return std::rename(partial.c_str(), target.c_str()) == 0;
}

bool wait_taken(const std::string& path) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  struct stat st {};
  while (::stat(path.c_str(), &st) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

int run_control(const char* control, const std::vector<std::string>& args) {
  std::ifstream in(control);
  if (!in) {
    write_err("error: control file could not be read\n");
    return 2;
  }
  std::string line;
  while (std::getline(in, line)) {
    auto space = line.find(' ');
    std::string op = line.substr(0, space);
    std::string arg = space == std::string::npos ? "" : line.substr(space + 1);
    if (op == "err") {
      write_err(unescape(arg));
    } else if (op == "err-fill") {
      auto blank = arg.find(' ');
      std::size_t count = std::stoul(arg.substr(0, blank));
      write_err(std::string(count, blank == std::string::npos ? 'x' : arg[blank + 1]));
    } else if (op == "check-image") {
      if (!image_is_elf(args[7])) {
        write_err("Error: not a valid ELF image: " + args[7] + "\n");
        return 1;
      }
    } else if (op == "record") {
      record(arg, args);
    } else if (op == "write-image") {
      struct stat st {};
      if (::stat(args[2].c_str(), &st) != 0) {
        write_err("Error: Serial port not found: " + args[2] + "\n");
        return 1;
      }
      if (!write_image(args[7], arg)) {
        write_err("Error: the image could not be written to the device\n");
        return 1;
      }
    } else if (op == "wait-taken") {
      if (!wait_taken(arg)) {
        write_err("Error: the device did not take the image\n");
        return 1;
      }
    } else if (op == "sleep") {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::stol(arg)));
    } else if (op == "hang") {
      hang();
    } else if (op == "grandchild") {
      pid_t pid = ::fork();
      if (pid == 0) hang();
      std::ofstream(arg) << pid << '\n';
    } else if (op == "signal") {
      ::signal(std::stoi(arg), SIG_DFL);
      ::raise(std::stoi(arg));
    } else if (op == "exit") {
      return std::stoi(arg);
    } else if (!op.empty()) {
      write_err("error: unknown control instruction " + op + "\n");
      return 2;
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  const bool expected_shape = args.size() == 8 && args[0] == "flash" && args[1] == "--port" && args[3] == "--chip" &&
                              args[4] == "esp32c3" && args[5] == "--non-interactive" &&
                              args[6] == "--skip-update-check";
  if (!expected_shape) {
    write_err("error: unexpected arguments\n");
    return 2;
  }
  const char* control = std::getenv("MORVEL_ESPFLASH_CONTROL");
  if (control == nullptr || *control == '\0') {
    write_err("error: this test stand-in only runs with a control file (MORVEL_ESPFLASH_CONTROL)\n");
    return 2;
  }
  return run_control(control, args);
}
