// Stand-in for the external flashing tool "espflash", built beside the
// companion's executable where the real tool would be shipped.
//
// It takes the one command line the companion uses:
//   espflash flash --port <path> --chip esp32c3 --non-interactive --skip-update-check <image.elf>
// Anything else is refused with exit status 2. Without further instructions
// it checks that the image file is readable and starts like an ELF file, and
// exits 0 (or 1 with "not a valid elf").
//
// Tests steer it with a control file named by MORVEL_ESPFLASH_CONTROL: one
// instruction per line, carried out in order; reaching the end exits 0.
//   err <text>          write the text to standard error; \n, \\ and \xHH escapes
//   err-fill <n> <c>    write the character c n times to standard error
//   record <path>       write the arguments (one per line), then "mode=<octal>"
//                       and "size=<bytes>" of the image file to <path>, and a
//                       copy of the image to <path>.image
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
#include <iostream>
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
    } else if (op == "record") {
      record(arg, args);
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
  if (const char* control = std::getenv("MORVEL_ESPFLASH_CONTROL"); control && *control) {
    return run_control(control, args);
  }
  std::ifstream image(args[7], std::ios::binary);
  char magic[4] = {};
  if (!image || !image.read(magic, sizeof magic) || std::string(magic, 4) != "\x7f" "ELF") {
    write_err("Error: not a valid ELF image: " + args[7] + "\n");
    return 1;
  }
  std::cout << "Flashing has completed!\n";
  return 0;
}
