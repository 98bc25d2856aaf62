// grammar-check: the command line, the report of each input, and the exit status.
#include <unistd.h>

#include <clocale>
#include <csignal>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "Grammar/Abs.hpp"
#include "Grammar/Lex.hpp"
#include "Grammar/Par.hpp"
#include "Grammar/Print.hpp"
#include "Output.hpp"
#include "Report.hpp"
#include "Source.hpp"

namespace {

using Checker::Codeset;
using Checker::Failure;
using Checker::Output;
using Checker::VerbosityLevel;

constexpr std::string_view kUsage =
    "usage: Call with one of the following argument combinations:\n"
    "  --help          Display this help message.\n"
    "  (no arguments)  Parse stdin verbosely.\n"
    "  (files)         Parse content of files verbosely.\n"
    "  -s (files)      Silent mode. Parse content of files silently.\n"
    "\n";

// Leak-checked builds free everything and leave through exit(), so the checker sees it all.
#ifdef GRAMMAR_LEAK_CHECKED
constexpr bool kLeakChecked = true;
#else
constexpr bool kLeakChecked = false;
#endif

// Only the last input may skip releasing its memory, since the process ends right after it: for
// files a and b, a gets Release and b gets LeaveToExit. A leak-checked build gives both Release.
Checker::Afterwards afterInput(bool last) {
  return last && !kLeakChecked ? Checker::Afterwards::LeaveToExit : Checker::Afterwards::Release;
}

// _Exit runs no destructors or exit handlers, so whatever Output still holds must be flushed
// before this is called.
[[noreturn]] void endProcess(int status) {
  if (kLeakChecked) std::exit(status);
  std::_Exit(status);
}

bool runSource(Output& out, VerbosityLevel v, std::unique_ptr<Checker::FileSource> source,
               bool last) {
  return Checker::run(out, v, Grammar::myLexer(std::move(source)), afterInput(last));
}

// The name is buffered before the file is opened, so if opening throws, main's flush still puts
// the name on standard output ahead of the error message.
bool runFile(Output& out, VerbosityLevel v, const std::string& name, const Codeset& codeset,
             bool last) {
  out.raw(name);
  out.put('\n');
  return runSource(out, v, Checker::openFile(name, codeset), last);
}

bool runStdin(Output& out, const Codeset& codeset) {
  return runSource(out, 2,
                   std::make_unique<Checker::FileSource>(STDIN_FILENO, false, "<stdin>", codeset),
                   true);
}

// The argument dispatch; the exit status of a run that ends normally.
int dispatch(Output& out, const std::vector<std::string>& args, const Codeset& codeset) {
  if (args.empty()) return runStdin(out, codeset) ? 0 : 1;
  // "--help" counts only as the sole argument; with others beside it, it is taken as a file name.
  if (args[0] == "--help" && args.size() == 1) {
    out.append(kUsage);
    return 0;
  }
  bool silent = args[0] == "-s";
  VerbosityLevel v = silent ? 0 : 2;
  // The first input that yields false ends the run with status 1, and later files are not opened.
  // With "-s" alone the loop has nothing to do: the result is 0 and stdin is not read.
  for (std::size_t i = silent ? 1 : 0; i < args.size(); ++i)
    if (!runFile(out, v, args[i], codeset, i + 1 == args.size())) return 1;
  return 0;
}

// The part after the last slash, so "/usr/bin/x" gives "x"; a null argv0 falls back to a fixed
// name.
std::string programName(const char* argv0) {
  std::string_view path = argv0 ? argv0 : "grammar-check";
  std::size_t slash = path.find_last_of('/');
  if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
  return std::string(path);
}

void writeError(const std::string& program, const std::string& description) {
  std::string line = program + ": " + description + "\n";
  std::string_view rest = line;
  // write may take only part of the line, so the rest is offered again; any error but EINTR drops
  // the message.
  while (!rest.empty()) {
    ssize_t n = ::write(STDERR_FILENO, rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

int main(int argc, char** argv) {
  // A closed pipe shows up as EPIPE from write, which Output turns into a quiet exit.
  std::signal(SIGPIPE, SIG_IGN);
  std::setlocale(LC_ALL, "");
  const Codeset codeset = Codeset::current();
  const std::string program = programName(argc > 0 ? argv[0] : nullptr);
  // With argc 0 both ends of the range are argv, which gives an empty list.
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);

  Output out(STDOUT_FILENO, codeset);
  int status;
  try {
    status = dispatch(out, args, codeset);
  } catch (const Failure& failure) {
    // Everything written so far stands on standard output before the message.
    try {
      // If Output itself failed, it has already marked itself failed and this writes nothing more.
      // A closed pipe first met here ends the process with status 0, before the message.
      out.flush();
    } catch (const Failure&) {
    }
    writeError(program, failure.what());
    endProcess(1);
  } catch (const std::bad_alloc&) {
    try {
      out.flush();
    } catch (const Failure&) {
    }
    writeError(program, "resource exhausted (out of memory)");
    endProcess(1);
  }
  // Output's destructor does not flush, so a normal run's remaining text goes out here.
  try {
    out.finalFlush();
  } catch (const Failure& failure) {
    writeError(program, failure.what());
    endProcess(1);
  }
  endProcess(status);
}
