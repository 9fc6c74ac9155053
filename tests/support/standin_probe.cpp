// SPDX-License-Identifier: MIT
// The program every stand-in `p4` is a copy of. It records what the process
// received (argument vector, environment, working directory; on POSIX also
// its open descriptors and the command line and environment the system shows
// other processes in /proc) into the directory it was installed in, then
// carries out the steps of "behaviour.txt" there.
//
// behaviour.txt is a sequence of steps, each an operation name followed by
// its fields, separated by white space: numbers in decimal, texts as
// LENGTH:BYTES. A "spawn" step is followed by the steps of the copy it
// starts. The copy runs only those and records nothing; on POSIX it is a
// fork, on Windows the same program started again with
// DEPOTDUMP_STANDIN_SPAWN naming which spawn step it is.
//
// On POSIX it opens nothing before listing its descriptors.
#ifdef _WIN32
#include "windows_text.h"
//
#include <shellapi.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#ifndef _WIN32
// POSIX leaves it to the program to declare this variable; no standard header has to do it.
extern char** environ;
#endif

namespace {

// ---------------------------------------------------------------------------
// The platform's side.

#ifdef _WIN32

const wchar_t kSpawnVariable[] = L"DEPOTDUMP_STANDIN_SPAWN";

using standin::narrow;
using standin::wide;

// GetModuleFileNameW returns the length it wrote, to which the oversized buffer is then cut.
std::wstring ownPathW() {
  std::wstring path(32768, L'\0');
  DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  path.resize(n);
  return path;
}

std::string ownPath() { return narrow(ownPathW()); }

// The arguments as UTF-8, argv[0] included.
std::vector<std::string> arguments(int, char**) {
  std::vector<std::string> out;
  int count = 0;
  // Splits the wide command line instead of using argv from main, which Windows converts to the
  // ANSI code page and so may lose characters. The array is one block that LocalFree releases.
  if (LPWSTR* items = CommandLineToArgvW(GetCommandLineW(), &count)) {
    for (int i = 0; i < count; ++i) out.push_back(narrow(items[i]));
    LocalFree(items);
  }
  return out;
}

std::string environmentBlock() {
  std::string out;
  LPWCH block = GetEnvironmentStringsW();
  if (block == nullptr) return out;
  // The block is a run of NUL-terminated items closed by an empty one, so each step skips an item
  // and its NUL, and an item of length zero ends the loop.
  for (const wchar_t* item = block; *item != L'\0'; item += std::wcslen(item) + 1) {
    out += narrow(item);
    out += '\0';
  }
  FreeEnvironmentStringsW(block);
  return out;
}

std::string workingDirectory() {
  std::wstring path(32768, L'\0');
  DWORD n = GetCurrentDirectoryW(static_cast<DWORD>(path.size()), path.data());
  path.resize(n);
  return narrow(path);
}

// Maps the POSIX stream numbers 0, 1 and 2, in which the steps are expressed, to the standard
// handles.
HANDLE handleOf(int stream) {
  return GetStdHandle(stream == 0   ? STD_INPUT_HANDLE
                      : stream == 1 ? STD_OUTPUT_HANDLE
                                    : STD_ERROR_HANDLE);
}

bool writeAll(int stream, std::string_view bytes) {
  HANDLE handle = handleOf(stream);
  while (!bytes.empty()) {
    DWORD n = 0;
    // WriteFile counts in a DWORD, which is narrower than size_t on 64-bit Windows, so a long text
    // goes out in portions of at most 1 << 30 bytes.
    DWORD size = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1 << 30));
    // A write that succeeds with nothing written also counts as a failure; otherwise the loop
    // could turn forever without making progress.
    if (!WriteFile(handle, bytes.data(), size, &n, nullptr) || n == 0) return false;
    bytes.remove_prefix(n);
  }
  return true;
}

// Bytes read from standard input; 0 at its end or on an error.
std::size_t readInput(char* buffer, std::size_t size) {
  DWORD n = 0;
  // When the writer of a pipe has closed its end, ReadFile reports an error and not zero bytes, so
  // both have to mean the end of the input.
  if (!ReadFile(handleOf(0), buffer, static_cast<DWORD>(size), &n, nullptr)) return 0;
  return n;
}

void closeStream(int stream) {
  CloseHandle(handleOf(stream));
  // Clearing the slot keeps handleOf from returning the closed handle, whose value the system may
  // give to something else.
  SetStdHandle(stream == 0   ? STD_INPUT_HANDLE
               : stream == 1 ? STD_OUTPUT_HANDLE
                             : STD_ERROR_HANDLE,
               nullptr);
}

long processId() { return static_cast<long>(GetCurrentProcessId()); }

bool fileExists(const std::string& path) {
  return GetFileAttributesW(wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool writeWholeFile(const std::string& path, std::string_view bytes) {
  HANDLE file = CreateFileW(wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  bool ok = true;
  while (ok && !bytes.empty()) {
    DWORD n = 0;
    ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr) && n > 0;
    bytes.remove_prefix(n);
  }
  CloseHandle(file);
  return ok;
}

bool replaceFile(const std::string& from, const std::string& to) {
  return MoveFileExW(wide(from).c_str(), wide(to).c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

[[noreturn]] void endWith(int status) {
  // Pushes out what stdio still holds, such as an error message, before the process ends without
  // returning through main.
  std::fflush(nullptr);
  ExitProcess(static_cast<UINT>(status));
}

// The command line after its first argument, exactly as given.
std::wstring argumentsAfterTheFirst() {
  // Works on the raw line so that the quoting of the remaining arguments reaches the next program
  // untouched. From "C:\t\p4.exe" -G info, with the quotes, it returns -G info.
  const wchar_t* line = GetCommandLineW();
  if (*line == L'"') {
    ++line;
    while (*line != L'\0' && *line != L'"') ++line;
    if (*line == L'"') ++line;
  } else {
    while (*line != L'\0' && *line != L' ' && *line != L'\t') ++line;
  }
  while (*line == L' ' || *line == L'\t') ++line;
  return line;
}

// Starts a process with inherited standard handles; the handle of the
// process, or nullptr.
HANDLE startWith(const std::wstring& program, std::wstring commandLine, HANDLE input,
                 HANDLE output) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input;
  startup.hStdOutput = output;
  startup.hStdError = handleOf(2);
  PROCESS_INFORMATION process{};
  // CreateProcessW may write into the command line it is given, which is why that parameter is a
  // copy held by value. Inheritance is switched on so that the three standard handles are valid in
  // the child.
  if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                      nullptr, &startup, &process))
    return nullptr;
  CloseHandle(process.hThread);
  // The process handle passes to the caller, who has to close it; the thread handle is of no use
  // here and is closed above.
  return process.hProcess;
}

HANDLE inheritableFile(const std::string& path, DWORD access, DWORD disposition) {
  // A handle from CreateFileW is not inheritable unless asked for, and a child could not use it as
  // a standard stream.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  return CreateFileW(wide(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                     disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The copy of a spawn step: the same program with the step's number in the
// environment. Its process id, or -1.
long spawnCopy(int spawnNumber, bool outputToNull) {
  std::wstring number = std::to_wstring(spawnNumber);
  // The child receives a copy of this process's environment, so the variable is set just around
  // the start. Removing it afterwards keeps it away from programs that a later step runs.
  SetEnvironmentVariableW(kSpawnVariable, number.c_str());
  HANDLE output = outputToNull ? inheritableFile("NUL", GENERIC_WRITE, OPEN_EXISTING) : handleOf(1);
  const std::wstring self = ownPathW();
  HANDLE process = startWith(self, L"\"" + self + L"\"", handleOf(0), output);
  SetEnvironmentVariableW(kSpawnVariable, nullptr);
  if (outputToNull) CloseHandle(output);
  if (process == nullptr) return -1;
  long id = static_cast<long>(GetProcessId(process));
  CloseHandle(process);
  return id;
}

int spawnNumberOfThisCopy() {
  wchar_t number[32];
  DWORD n = GetEnvironmentVariableW(kSpawnVariable, number, 32);
  // A return of 0 means the variable is not set, and 32 or more that it does not fit the buffer.
  // Both give -1, the mark of an ordinary run that is not a copy.
  return n > 0 && n < 32 ? std::wcstol(number, nullptr, 10) : -1;
}

[[noreturn]] void runProgram(const std::string& program, const std::string& inputFile,
                             const std::vector<std::string>&) {
  HANDLE input = inheritableFile(inputFile, GENERIC_READ, OPEN_EXISTING);
  const std::wstring path = wide(program);
  // The arguments come from the raw command line and not from the vector, so the parameter has no
  // name. The program's own path is put in front as its first argument.
  HANDLE process =
      startWith(path, L"\"" + path + L"\" " + argumentsAfterTheFirst(), input, handleOf(1));
  if (process == nullptr) endWith(127);
  // Windows cannot replace a process by another, so this one stays until the program has ended and
  // then passes on its exit code.
  WaitForSingleObject(process, INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(process, &code);
  endWith(static_cast<int>(code));
}

#else  // POSIX

std::string ownPath() {
  char path[4096];
  // readlink adds no terminating NUL, so the string is built from the returned length. The link
  // gives the place of the copy itself, which argv[0] need not do when the program was found
  // through PATH.
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string("./p4");
}

std::vector<std::string> arguments(int argc, char** argv) { return {argv, argv + argc}; }

// Serves an array that ends with a null pointer, giving the same form of NUL-terminated items as
// the records have.
std::string nulTerminated(char* const* items) {
  std::string out;
  for (; *items != nullptr; ++items) {
    out += *items;
    out += '\0';
  }
  return out;
}

std::string environmentBlock() { return nulTerminated(environ); }

std::string workingDirectory() {
  char path[4096];
  return getcwd(path, sizeof path) != nullptr ? path : "";
}

std::vector<int> openDescriptors() {
  std::vector<int> fds;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return fds;
  int own = dirfd(dir);
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    int fd = std::atoi(entry->d_name);
    if (fd != own) fds.push_back(fd);
  }
  closedir(dir);
  return fds;
}

// The whole of a file, read with plain calls (a /proc file reports no size).
std::string wholeFile(const char* path) {
  std::string bytes;
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return bytes;
  char chunk[65536];
  for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) > 0;)
    bytes.append(chunk, static_cast<std::size_t>(n));
  close(fd);
  return bytes;
}

// A write may take only part of the bytes or be interrupted by a signal, so it goes on with the
// rest or tries again. A reader that has gone shows as a failure only while SIGPIPE is ignored; by
// default the signal would end the process.
bool writeTo(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool writeAll(int stream, std::string_view bytes) { return writeTo(stream, bytes); }

std::size_t readInput(char* buffer, std::size_t size) {
  for (;;) {
    ssize_t n = read(0, buffer, size);
    if (n < 0 && errno == EINTR) continue;
    // An error looks the same as the end of the input to the callers, which stop reading in both
    // cases.
    return n > 0 ? static_cast<std::size_t>(n) : 0;
  }
}

void closeStream(int stream) { close(stream); }

long processId() { return static_cast<long>(getpid()); }

bool fileExists(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0;
}

bool writeWholeFile(const std::string& path, std::string_view bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = writeTo(fd, bytes);
  close(fd);
  return ok;
}

bool replaceFile(const std::string& from, const std::string& to) {
  return rename(from.c_str(), to.c_str()) == 0;
}

[[noreturn]] void endWith(int status) {
  std::fflush(nullptr);
  // _exit skips the handlers registered with atexit and the static destructors. A forked copy also
  // ends here and should not run what belongs to its parent.
  _exit(status);
}

// On POSIX a copy is a fork that goes on inside Interpreter::spawn and does not pass through main
// again, so there is no number to find.
int spawnNumberOfThisCopy() { return -1; }

[[noreturn]] void runProgram(const std::string& program, const std::string& inputFile,
                             const std::vector<std::string>& args) {
  int input = open(inputFile.c_str(), O_RDONLY);
  if (input < 0 || dup2(input, 0) < 0) endWith(127);
  close(input);
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  // Element 0 is replaced by the program's own name and the rest is passed on as received: "p4",
  // "-G", "info" becomes program, "-G", "info". The casts only satisfy the signature of execv,
  // which does not change the strings.
  for (std::size_t i = 1; i < args.size(); ++i) argv.push_back(const_cast<char*>(args[i].c_str()));
  argv.push_back(nullptr);
  execv(program.c_str(), argv.data());
  // Reached only when execv fails, since on success it does not return. 127 is the status a shell
  // gives for a command it cannot find.
  std::perror("stand-in: exec");
  endWith(127);
}

#endif

// SIGPIPE ignored while it lives, so that a write to a reader that has gone
// fails instead of ending the stand-in; then as it was, which is what a
// program the stand-in runs afterwards inherits.
class PipeSignalIgnored {
 public:
#ifdef _WIN32
  // Windows has no such signal and a failed write simply returns an error. The empty constructor
  // lets the callers declare the object on both platforms.
  PipeSignalIgnored() {}
#else
  PipeSignalIgnored() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    // The disposition belongs to the whole process and an ignored signal stays ignored across
    // exec, so the old one is saved here and put back by the destructor.
    sigaction(SIGPIPE, &ignore, &previous_);
  }
  ~PipeSignalIgnored() { sigaction(SIGPIPE, &previous_, nullptr); }

 private:
  struct sigaction previous_ {};
#endif
};

// Accepts both kinds of slash: "/tmp/x/p4" gives "/tmp/x", and a bare "p4" gives ".".
std::string directoryOf(const std::string& path) {
  std::size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

// Written under a temporary name and renamed, so a reader never sees half.
void writeRecord(const std::string& dir, const char* name, const std::string& bytes) {
  std::string final = dir + "/" + name;
  std::string temporary = final + "." + std::to_string(processId());
  if (writeWholeFile(temporary, bytes)) replaceFile(temporary, final);
}

// The counterpart of standin::splitNulTerminated, by which the tests read the record. Each item
// gets its NUL, the last included, so an empty argument survives.
std::string joinedNulTerminated(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items) (out += item) += '\0';
  return out;
}

// ---------------------------------------------------------------------------
// The behaviour.

struct Step {
  std::string op;
  // Numbers and texts are kept apart, each in the order they appear. For a write, numbers holds
  // stream, piece and times, and texts holds the bytes and the file name. The interpreter uses
  // these positions without checking them, relying on the field table.
  std::vector<long long> numbers;
  std::vector<std::string> texts;
  std::vector<Step> children;  // of a spawn
  // Stays -1 for steps other than a spawn, so that findSpawn, which looks for numbers from 0 up,
  // cannot match them.
  int spawnNumber = -1;
};

class Parser {
 public:
  // Keeps a view, so the text has to outlive the parser. The steps it returns own their strings
  // and do not depend on the text.
  explicit Parser(std::string_view text) : text_(text) {}

  // Reads at most count steps and stops early at the end of the text. The counter passes through
  // every level of nesting, so a spawn's number is unique in the whole file.
  std::vector<Step> steps(std::size_t count, int& spawns) {
    std::vector<Step> out;
    while (count-- > 0) {
      word();
      if (current_.empty()) break;
      out.push_back(step(spawns));
    }
    return out;
  }

 private:
  // Fields of each operation: N a number, T a text, C the count of a
  // spawn's steps.
  static const char* fieldsOf(const std::string& op) {
    // One letter for each field, in the order BehaviourWriter writes them. A wrong entry would
    // shift the reading of everything after that step. The POSIX steps are listed on Windows too,
    // and are refused only when carried out.
    static const struct {
      const char* op;
      const char* fields;
    } table[] = {{"write", "NTTNN"}, {"copy", "T"},       {"read", "N"},  {"close-in", ""},
                 {"close-out", ""},  {"pid", "T"},        {"touch", "T"}, {"pause", "N"},
                 {"await", "T"},     {"spawn", "TNC"},    {"exit", "NN"}, {"run", "TT"},
                 {"kill", "N"},      {"ignore-term", ""}, {"shell", "T"}};
    for (const auto& entry : table)
      if (op == entry.op) return entry.fields;
    std::fprintf(stderr, "stand-in: unknown step %s\n", op.c_str());
    endWith(126);
  }

  Step step(int& spawns) {
    Step s;
    s.op = current_;
    for (const char* field = fieldsOf(s.op); *field != '\0'; ++field) {
      if (*field == 'T') {
        s.texts.push_back(text());
      } else {
        word();
        long long n = std::atoll(current_.c_str());
        if (*field == 'N') s.numbers.push_back(n);
        if (*field == 'C') {
          // The number is taken before the nested steps are read, so an outer spawn is 0, one
          // inside it 1 and the next one beside it 2. A copy on Windows parses the same file and
          // arrives at the same numbers.
          s.spawnNumber = spawns++;
          s.children = steps(static_cast<std::size_t>(n), spawns);
        }
      }
    }
    return s;
  }

  void skipSpace() {
    while (at_ < text_.size() && std::strchr(" \n\t\r", text_[at_]) != nullptr) ++at_;
  }

  void word() {
    skipSpace();
    std::size_t start = at_;
    while (at_ < text_.size() && std::strchr(" \n\t\r", text_[at_]) == nullptr) ++at_;
    current_ = std::string(text_.substr(start, at_ - start));
  }

  std::string text() {
    skipSpace();
    std::size_t colon = text_.find(':', at_);
    if (colon == std::string_view::npos) return {};
    // In "5:a b:c" the length is 5, so the colon and the space inside belong to the text; only the
    // first colon after the current position separates.
    std::size_t length =
        std::strtoull(std::string(text_.substr(at_, colon - at_)).c_str(), nullptr, 10);
    // substr stops at the end of the input, so a length that is too great yields what is left, and
    // the position moves on by the bytes really taken.
    std::string out(text_.substr(colon + 1, length));
    at_ = colon + 1 + out.size();
    return out;
  }

  std::string_view text_;
  std::size_t at_ = 0;
  std::string current_;
};

// Searches each spawn's own steps before the next step beside it. The pointer leads into the
// vector given, which has to stay alive and unchanged while it is used.
const Step* findSpawn(const std::vector<Step>& steps, int number) {
  for (const Step& s : steps) {
    if (s.spawnNumber == number) return &s;
    if (const Step* inner = findSpawn(s.children, number)) return inner;
  }
  return nullptr;
}

class Interpreter {
 public:
  Interpreter(std::string dir, std::vector<std::string> args)
      : dir_(std::move(dir)), args_(std::move(args)) {}

  // Returns only when no step ended or replaced the process; exit, run, kill and shell do not come
  // back.
  void run(const std::vector<Step>& steps) {
    for (const Step& s : steps) carryOut(s);
  }

  // Static because main reads the behaviour with it before an interpreter exists. A file that
  // cannot be opened gives an empty string, just like an empty file.
  static std::string readWhole(const std::string& file) {
#ifdef _WIN32
    std::string bytes;
    if (std::FILE* f = _wfopen(wide(file).c_str(), L"rb")) {
      char chunk[65536];
      for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) bytes.append(chunk, n);
      std::fclose(f);
    }
    return bytes;
#else
    return wholeFile(file.c_str());
#endif
  }

 private:
  std::string path(std::string name) const {
    const std::string last = args_.size() > 1 ? args_.back() : "";
    for (std::size_t at; (at = name.find("{last}")) != std::string::npos;)
      name.replace(at, 6, last);
    return dir_ + "/" + name;
  }

  // Like a shell that runs `cat` for each write: a write that fails (its
  // reader has gone) ends the step, not the stand-in, and a write repeated
  // forever keeps trying until the stand-in is ended.
  void write(const Step& s) {
    const PipeSignalIgnored whileWriting;
    const int stream = static_cast<int>(s.numbers[0]);
    // The file is read once, before the first repetition, so every repetition writes the same
    // bytes even if the file changes meanwhile.
    const std::string bytes = s.texts[1].empty() ? s.texts[0] : readWhole(path(s.texts[1]));
    const std::size_t piece = s.numbers[1] > 0 ? static_cast<std::size_t>(s.numbers[1]) : 0;
    // A positive count runs down to 0, while a negative one is left as it is and never gets there.
    // A count of 0 writes nothing.
    for (long long n = s.numbers[2]; n != 0; n > 0 ? --n : n) {
      std::string_view left = bytes;
      do {
        // Ten bytes with a piece of 4 go out as 4, 4 and 2. With a piece of 0 the whole text is
        // one part.
        std::string_view part = piece > 0 ? left.substr(0, piece) : left;
        if (!writeAll(stream, part)) {
          // A counted write gives up the step at the first failure. An endless one pauses for a
          // millisecond, so as not to keep a processor busy, and starts again from the first byte.
          if (n > 0) return;
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
          break;
        }
        left.remove_prefix(part.size());
      } while (!left.empty());
    }
  }

  std::string readInputToEnd(std::optional<std::size_t> limit = std::nullopt) {
    std::string bytes;
    char chunk[65536];
    // The limit is checked between reads, so more than that may be taken: with a limit of 10, one
    // read can still return a full chunk. A limit of 0 reads nothing.
    while (!limit || bytes.size() < *limit) {
      std::size_t n = readInput(chunk, sizeof chunk);
      if (n == 0) break;
      bytes.append(chunk, n);
    }
    return bytes;
  }

  // Copies as it reads, so that the writer of the input never waits for
  // all of it to be taken before output comes.
  void copyInput(const std::string& toFile) {
    if (!toFile.empty()) {
      if (!writeWholeFile(path(toFile), readInputToEnd())) endWith(1);
      return;
    }
    const PipeSignalIgnored whileWriting;
    char chunk[65536];
    for (std::size_t n; (n = readInput(chunk, sizeof chunk)) > 0;)
      if (!writeAll(1, std::string_view(chunk, n))) return;
  }

  void carryOut(const Step& s) {
    const std::string& op = s.op;
    if (op == "write") {
      write(s);
    } else if (op == "copy") {
      copyInput(s.texts[0]);
    } else if (op == "read") {
      (void)readInputToEnd(s.numbers[0] < 0 ? std::nullopt
                                            : std::optional<std::size_t>(s.numbers[0]));
    } else if (op == "close-in") {
      closeStream(0);
    } else if (op == "close-out") {
      closeStream(1);
      closeStream(2);
    } else if (op == "pid") {
      // Goes through writeRecord, so a test that waits for the file finds the whole number in it
      // as soon as it exists. The name is used as given, without replacing a placeholder.
      writeRecord(dir_, s.texts[0].c_str(), std::to_string(processId()) + "\n");
    } else if (op == "touch") {
      writeWholeFile(path(s.texts[0]), "");
    } else if (op == "pause") {
      std::this_thread::sleep_for(std::chrono::milliseconds(s.numbers[0]));
    } else if (op == "await") {
      while (!fileExists(path(s.texts[0])))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } else if (op == "spawn") {
      spawn(s);
    } else if (op == "exit") {
      // With the arguments "p4", "-G", "7" the status is 7, and with no argument after the name it
      // is 0. On POSIX the parent sees the low eight bits only, so 256 would arrive as 0.
      endWith(s.numbers[1] != 0 ? std::atoi(args_.size() > 1 ? args_.back().c_str() : "0")
                                : static_cast<int>(s.numbers[0]));
    } else if (op == "run") {
      runProgram(s.texts[0], path(s.texts[1]), args_);
    } else {
      carryOutPosixOnly(s);
    }
  }

  void spawn(const Step& s) {
#ifdef _WIN32
    // The new process reads behaviour.txt again to find its steps by this number, so the file has
    // to remain unchanged until it has done so.
    long id = spawnCopy(s.spawnNumber, s.numbers[0] != 0);
#else
    // The child has the parsed steps and the arguments in its memory already. It also inherits the
    // state set by earlier steps, such as an ignored SIGTERM.
    pid_t id = fork();
    if (id == 0) {
      if (s.numbers[0] != 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        close(null);
      }
      // The child carries out its own steps and then has to end here; returning would let it go on
      // with the parent's remaining steps as well.
      run(s.children);
      endWith(0);
    }
#endif
    // Only the parent gets here, and it writes the id before its next step, so a later step can
    // count on the file. When the copy could not be started, the id written is -1.
    if (!s.texts[0].empty()) writeRecord(dir_, s.texts[0].c_str(), std::to_string(id) + "\n");
  }

  void carryOutPosixOnly(const Step& s) {
#ifndef _WIN32
    if (s.op == "kill") {
      kill(getpid(), static_cast<int>(s.numbers[0]));
      // Reached when the signal did not end the process, as with SIGTERM after an ignore-term
      // step. After this wait it ends with status 1, so the run does not hang.
      std::this_thread::sleep_for(std::chrono::seconds(5));
      endWith(1);
    }
    if (s.op == "ignore-term") {
      // An ignored signal stays ignored across fork and exec, so copies and programs started by
      // later steps ignore it too.
      signal(SIGTERM, SIG_IGN);
      return;
    }
    if (s.op == "shell") {
      std::string script = path(s.texts[0]);
      std::vector<char*> shellArgv{const_cast<char*>("sh"), script.data()};
      for (std::size_t i = 1; i < args_.size(); ++i)
        shellArgv.push_back(const_cast<char*>(args_[i].c_str()));
      shellArgv.push_back(nullptr);
      execv("/bin/sh", shellArgv.data());
      std::perror("stand-in: exec /bin/sh");
      endWith(127);
    }
#endif
    // Reached on Windows for a step the parser knows but the platform lacks, and on POSIX for a
    // name no branch handles. Status 126 matches the one for an unknown step.
    std::fprintf(stderr, "stand-in: step %s is not for this platform\n", s.op.c_str());
    endWith(126);
  }

  std::string dir_;
  std::vector<std::string> args_;
};

}  // namespace

int main(int argc, char** argv) {
#ifndef _WIN32
  // Kept in memory for now, because finding the directory for the records comes later.
  std::vector<int> fds = openDescriptors();
#endif
  const std::string dir = directoryOf(ownPath());
  const int spawnNumber = spawnNumberOfThisCopy();
  const std::vector<std::string> args = arguments(argc, argv);
  // Only the run the test started makes records. A copy writing them would replace the arguments
  // and environment the test wants to look at.
  if (spawnNumber < 0) {
#ifndef _WIN32
    std::string fdText;
    // Each number ends with a NUL like the items of the other records: descriptors 0, 1 and 2 give
    // six bytes.
    for (int fd : fds) fdText += std::to_string(fd) + '\0';
    writeRecord(dir, "fds.rec", fdText);
    writeRecord(dir, "cmdline.rec", wholeFile("/proc/self/cmdline"));
    writeRecord(dir, "environ.rec", wholeFile("/proc/self/environ"));
#else
    // What any process may read of this one: its command line and its
    // environment block, which the arguments and the environment are.
    writeRecord(dir, "cmdline.rec", joinedNulTerminated(args));
    writeRecord(dir, "environ.rec", environmentBlock());
#endif
    writeRecord(dir, "env.rec", environmentBlock());
    writeRecord(dir, "cwd.rec", workingDirectory());
    writeRecord(dir, "argv.rec", joinedNulTerminated(args));
  }

  // Read after the records are written, so these exist before the first step, even when that step
  // ends the process or waits forever.
  const std::string text = Interpreter::readWhole(dir + "/behaviour.txt");
  int spawns = 0;
  // The count is only an upper bound here; the parser stops where the text does. An empty text
  // gives no steps and the program ends with status 0.
  const std::vector<Step> steps = Parser(text).steps(SIZE_MAX, spawns);
  Interpreter interpreter(dir, args);
  if (spawnNumber >= 0) {
    // A copy on Windows carries out the nested steps of its own spawn and leaves the rest of the
    // file to its parent. If the number is not found it does nothing and still ends with 0.
    const Step* spawn = findSpawn(steps, spawnNumber);
    if (spawn != nullptr) interpreter.run(spawn->children);
    endWith(0);
  }
  interpreter.run(steps);
  endWith(0);
}
