#include "render.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

namespace depotdump {
namespace {

void renderInt32(std::string& out, std::int32_t i) {
  char text[12];
  auto end = std::to_chars(text, text + sizeof text, i).ptr;
  out.append(text, end);
}

// The shortest round-trip significand d1.d2...dn x 10^exponent of a finite,
// non-zero magnitude, with d1 and dn not zero.
struct Decimal {
  char digits[17];
  int count = 0;
  int exponent = 0;
};

Decimal shortestDecimal(double magnitude) {
  // Scientific form without a precision gives the shortest round-trip digits:
  // "d[.ddd]e[+-]XX".
  char text[32];
  const char* end = std::to_chars(text, text + sizeof text, magnitude,
                                  std::chars_format::scientific).ptr;
  Decimal d;
  const char* p = text;
  for (; p != end && *p != 'e'; ++p)
    if (*p != '.') d.digits[d.count++] = *p;
  while (d.count > 1 && d.digits[d.count - 1] == '0') --d.count;
  bool negative = p + 1 < end && p[1] == '-';
  int magnitudeOfExponent = 0;
  for (p += 2; p < end; ++p) magnitudeOfExponent = magnitudeOfExponent * 10 + (*p - '0');
  d.exponent = negative ? -magnitudeOfExponent : magnitudeOfExponent;
  return d;
}

void appendExponentForm(std::string& out, const Decimal& d) {
  out += d.digits[0];
  if (d.count > 1) {
    out += '.';
    out.append(d.digits + 1, d.count - 1);
  }
  out += 'e';
  out += d.exponent < 0 ? '-' : '+';
  int magnitude = d.exponent < 0 ? -d.exponent : d.exponent;
  if (magnitude < 10) out += '0';
  renderInt32(out, magnitude);
}

void appendFixedForm(std::string& out, const Decimal& d) {
  if (d.exponent < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-d.exponent - 1), '0');
    out.append(d.digits, d.count);
    return;
  }
  int integerDigits = d.exponent + 1;
  if (d.count <= integerDigits) {
    out.append(d.digits, d.count);
    out.append(static_cast<std::size_t>(integerDigits - d.count), '0');
    return;
  }
  out.append(d.digits, integerDigits);
  out += '.';
  out.append(d.digits + integerDigits, d.count - integerDigits);
}

void renderFloat64(std::string& out, double v) {
  if (std::isnan(v)) {
    out += "NaN";
    return;
  }
  if (std::isinf(v)) {
    out += v > 0 ? "+Inf" : "-Inf";
    return;
  }
  if (std::signbit(v)) out += '-';
  if (v == 0) {
    out += '0';
    return;
  }
  Decimal d = shortestDecimal(std::fabs(v));
  if (d.exponent < -4 || d.exponent >= 6) appendExponentForm(out, d);
  else appendFixedForm(out, d);
}

// Position of each kind in the key order.
int kindRank(p4::Kind kind) noexcept {
  switch (kind) {
    case p4::Kind::None: return 0;
    case p4::Kind::Float64: return 1;
    case p4::Kind::Int32: return 2;
    case p4::Kind::String: return 3;
    case p4::Kind::List: return 4;
    case p4::Kind::Dict: return 5;
  }
  return 6;
}

template <class T>
int threeWay(T a, T b) noexcept {
  return a < b ? -1 : (b < a ? 1 : 0);
}

int compareFloatKeys(double a, double b) noexcept {
  bool aNaN = std::isnan(a);
  bool bNaN = std::isnan(b);
  if (aNaN || bNaN) return static_cast<int>(bNaN) - static_cast<int>(aNaN);
  return threeWay(a, b);
}

int compareBytes(std::string_view a, std::string_view b) noexcept {
  std::size_t common = std::min(a.size(), b.size());
  // memcmp compares as unsigned char, so 0x80 and above sort after ASCII.
  int c = common == 0 ? 0 : std::memcmp(a.data(), b.data(), common);
  if (c != 0) return c < 0 ? -1 : 1;
  return threeWay(a.size(), b.size());
}

// One entry of a Dict being sorted: a pointer to it, with its key's kind rank
// and, for a string key, its first 8 bytes as a big-endian number, which
// settle most comparisons without touching the entries.
struct SortItem {
  const p4::DictEntry* entry;
  std::uint64_t prefix;
  int rank;
};

constexpr int kStringRank = 3;

SortItem sortItem(const p4::DictEntry& e) noexcept {
  SortItem item{&e, 0, kindRank(e.key.kind())};
  if (item.rank == kStringRank) {
    std::string_view bytes = e.key.asString();
    unsigned char head[8] = {};
    if (!bytes.empty()) std::memcpy(head, bytes.data(), std::min(bytes.size(), sizeof head));
    for (unsigned char b : head) item.prefix = item.prefix << 8 | b;
  }
  return item;
}

bool sortsBefore(const SortItem& a, const SortItem& b) noexcept {
  if (a.rank != b.rank) return a.rank < b.rank;
  if (a.rank == kStringRank && a.prefix != b.prefix) return a.prefix < b.prefix;
  int c = compareKeys(a.entry->key, b.entry->key);
  // Ties (NaN keys, container keys) keep the Dict's own order, so that
  // rendering one Dict twice gives the same text.
  return c != 0 ? c < 0 : std::less<>()(a.entry, b.entry);
}

// Renders nested values without recursion: every open List or Dict is a frame
// on a heap-allocated stack, so nesting depth is bounded by memory only. The
// sorted entries of the open Dicts share one vector, used as a stack.
class Renderer {
 public:
  explicit Renderer(std::string& out) noexcept : out_(out) {}

  void value(const p4::Value& v) {
    open(v);
    drain();
  }
  void list(const p4::List& l) {
    openList(l);
    drain();
  }
  void dict(const p4::Dict& d) {
    openDict(d);
    drain();
  }

 private:
  struct Frame {
    const p4::Value* elements;  // a List's elements
    std::size_t sortedAt;       // a Dict's first item in sorted_
    std::size_t next;
    std::size_t count;
    bool isDict;
    bool keyWritten;  // the key of entry `next` is out, its value is due
  };

  void open(const p4::Value& v) {
    switch (v.kind()) {
      case p4::Kind::None: out_ += "<nil>"; return;
      case p4::Kind::Int32: renderInt32(out_, v.asInt32()); return;
      case p4::Kind::Float64: renderFloat64(out_, v.asFloat64()); return;
      case p4::Kind::String: out_ += v.asString(); return;
      case p4::Kind::List: openList(v.asList()); return;
      case p4::Kind::Dict: openDict(v.asDict()); return;
    }
  }

  void openList(const p4::List& l) {
    out_ += '[';
    if (l.empty()) {
      out_ += ']';
      return;
    }
    frames_.push_back({l.begin(), 0, 0, l.size(), false, false});
  }

  void openDict(const p4::Dict& d) {
    out_ += "map[";
    if (d.empty()) {
      out_ += ']';
      return;
    }
    std::size_t at = sorted_.size();
    for (const p4::DictEntry& e : d) sorted_.push_back(sortItem(e));
    std::sort(sorted_.begin() + static_cast<std::ptrdiff_t>(at), sorted_.end(), sortsBefore);
    frames_.push_back({nullptr, at, 0, d.size(), true, false});
  }

  void drain() {
    while (!frames_.empty()) {
      Frame& f = frames_.back();
      if (f.next == f.count) {
        out_ += ']';
        if (f.isDict) sorted_.resize(f.sortedAt);
        frames_.pop_back();
        continue;
      }
      // open() may push a frame and so invalidate `f`: update it first.
      if (!f.isDict) {
        if (f.next != 0) out_ += ' ';
        open(f.elements[f.next++]);
        continue;
      }
      const p4::DictEntry& e = *sorted_[f.sortedAt + f.next].entry;
      if (!f.keyWritten) {
        if (f.next != 0) out_ += ' ';
        f.keyWritten = true;
        open(e.key);
      } else {
        out_ += ':';
        f.keyWritten = false;
        ++f.next;
        open(e.value);
      }
    }
  }

  std::string& out_;
  std::vector<Frame> frames_;
  std::vector<SortItem> sorted_;
};

void appendFormatted(std::string& out, std::string_view format,
                     std::initializer_list<Printable> items) {
  const Printable* item = items.begin();
  std::size_t at = 0;
  for (;;) {
    std::size_t mark = format.find("%v", at);
    if (mark == std::string_view::npos) break;
    out.append(format, at, mark - at);
    if (item != items.end()) item++->renderTo(out);
    else out += "%v";
    at = mark + 2;
  }
  out.append(format, at);
}

[[noreturn]] void dieOfBrokenPipe() {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(SIGPIPE, &action, nullptr);
  sigset_t pipeOnly;
  sigemptyset(&pipeOnly);
  sigaddset(&pipeOnly, SIGPIPE);
  // A SIGPIPE left pending by the failed write arrives on unblocking.
  pthread_sigmask(SIG_UNBLOCK, &pipeOnly, nullptr);
  raise(SIGPIPE);
  _exit(128 + SIGPIPE);  // not reached: the default action ends the process
}

WriteResult writeAll(int fd, std::string_view text) {
  std::size_t written = 0;
  while (written < text.size()) {
    ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n > 0) {
      written += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // A write that makes no progress without an error would loop forever.
    int error = n < 0 ? errno : EIO;
    if (error == EPIPE) dieOfBrokenPipe();
    return {written, error};
  }
  return {written, 0};
}

}  // namespace

void render(std::string& out, const p4::Value& value) { Renderer(out).value(value); }
void render(std::string& out, const p4::List& list) { Renderer(out).list(list); }
void render(std::string& out, const p4::Dict& dict) { Renderer(out).dict(dict); }

void render(std::string& out, const p4::Results& results) {
  Renderer renderer(out);
  out += '[';
  bool first = true;
  for (const p4::Dict& d : results) {
    if (!first) out += ' ';
    first = false;
    renderer.dict(d);
  }
  out += ']';
}

void render(std::string& out, const std::optional<p4::Results>& results) {
  if (results) render(out, *results);
  else out += "[]";
}

void render(std::string& out, const p4::Error& error) { out += error.text(); }

int compareKeys(const p4::Value& a, const p4::Value& b) noexcept {
  int byKind = threeWay(kindRank(a.kind()), kindRank(b.kind()));
  if (byKind != 0) return byKind;
  switch (a.kind()) {
    case p4::Kind::Float64: return compareFloatKeys(a.asFloat64(), b.asFloat64());
    case p4::Kind::Int32: return threeWay(a.asInt32(), b.asInt32());
    case p4::Kind::String: return compareBytes(a.asString(), b.asString());
    case p4::Kind::None:
    case p4::Kind::List:
    case p4::Kind::Dict: return 0;
  }
  return 0;
}

void Printable::renderTo(std::string& out) const {
  switch (kind_) {
    case Kind::Value: render(out, *static_cast<const p4::Value*>(ptr_)); return;
    case Kind::Results: render(out, *static_cast<const p4::Results*>(ptr_)); return;
    case Kind::OptionalResults:
      render(out, *static_cast<const std::optional<p4::Results>*>(ptr_));
      return;
    case Kind::Error: render(out, *static_cast<const p4::Error*>(ptr_)); return;
  }
}

WriteResult writeFormatted(std::string_view format, std::initializer_list<Printable> items) {
  return writeFormattedTo(STDOUT_FILENO, format, items);
}

WriteResult writeFormattedTo(int fd, std::string_view format,
                             std::initializer_list<Printable> items) {
  std::string text;
  appendFormatted(text, format, items);
  return writeAll(fd, text);
}

}  // namespace depotdump
