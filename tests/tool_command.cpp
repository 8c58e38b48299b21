// The command that starts the tool under test: the build's own, under the
// emulator of a cross build, or Pelmora.exe under Wine, with the
// environment each needs; and how a child that ran it ended.
#include "tool_command.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

// The tools a build can test: its own, started directly or under the
// emulator of a cross build, and Pelmora.exe under Wine where it names one.
#ifndef PELMORA_LAUNCHER
#define PELMORA_LAUNCHER ""
#endif
#ifndef PELMORA_WINE_PREFIX
#define PELMORA_WINE_PREFIX ""
#endif

namespace {

struct ToolVariant {
  const char* name;
  const char* launcher;
  const char* exe;
  bool windows;
};

constexpr ToolVariant kToolVariants[] = {
    {"build", PELMORA_LAUNCHER, PELMORA_EXE, false},
#ifdef PELMORA_WINDOWS_EXE
    {"windows", PELMORA_WINDOWS_LAUNCHER, PELMORA_WINDOWS_EXE, true},
#endif
};

std::vector<std::string> words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> result;
  for (std::string word; in >> word;) result.push_back(word);
  return result;
}

std::string environment_or(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback;
}

// `environment` with `setting` ("NAME=value") in place of the one of that name.
void set(std::vector<std::string>& environment, const std::string& setting) {
  const std::string name = setting.substr(0, setting.find('=') + 1);
  for (std::string& existing : environment) {
    if (existing.compare(0, name.size(), name) == 0) {
      existing = setting;
      return;
    }
  }
  environment.push_back(setting);
}

}  // namespace

const Tool& tool() {
  static const Tool chosen = [] {
    const std::string name = environment_or("PELMORA_TOOL", "build");
    Tool t;
    bool known = false;
    for (const ToolVariant& variant : kToolVariants) {
      if (name != variant.name) continue;
      t.launcher = words(variant.launcher);
      t.exe = variant.exe;
      t.windows = variant.windows;
      known = true;
    }
    if (!known) ADD_FAILURE() << "this build has no tool named " << name;
    t.exe = environment_or("PELMORA_TOOL_EXE", t.exe);
    return t;
  }();
  return chosen;
}

ToolRun ended_with(int status) {
  ToolRun run;
  if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  return run;
}

Command tool_command(const std::string& exe, std::vector<std::string> args,
                     bool leak_check_at_exit) {
  Command command;
  command.words = tool().launcher;
  command.words.push_back(exe.empty() ? tool().exe : exe);
  command.words.insert(command.words.end(), args.begin(), args.end());
  for (char** setting = environ; *setting != nullptr; ++setting) {
    command.environment.emplace_back(*setting);
  }
  // Wine takes the arguments from the Unix side in the locale's encoding, so
  // the locale must be UTF-8 for names beyond ASCII to arrive intact.
  if (tool().windows) {
    set(command.environment, std::string("WINEPREFIX=") + PELMORA_WINE_PREFIX);
    set(command.environment, "WINEDEBUG=-all");
    set(command.environment, "LANG=C.UTF-8");
    set(command.environment, "LC_ALL=C.UTF-8");
  }
  if (!leak_check_at_exit) {
    const std::string found = environment_or("ASAN_OPTIONS", "");
    set(command.environment,
        "ASAN_OPTIONS=" + found + (found.empty() ? "" : ":") + "detect_leaks=0");
  }
  for (std::string& word : command.words) command.argv.push_back(word.data());
  command.argv.push_back(nullptr);
  for (std::string& setting : command.environment) command.envp.push_back(setting.data());
  command.envp.push_back(nullptr);
  return command;
}

void reset_signals() {
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    signal(signal_number, SIG_DFL);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  const rlimit no_core = {0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
}

void exec_tool(const Command& command) {
  execve(command.argv[0], command.argv.data(), command.envp.data());
  _exit(127);
}
