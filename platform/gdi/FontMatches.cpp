#include "platform/gdi/FontMatches.h"

#include <errno.h>
#include <fcntl.h>
#include <fontconfig/fontconfig.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string_view>
#include <tuple>
#include <vector>

#include "platform/rtl/Hash.h"
#include "platform/rtl/LateLibrary.h"

namespace gdi {
namespace {

// fontconfig, and the XML parser it brings along, is loaded when the answers
// kept from an earlier run do not do: a start that finds all its answers there
// never sets fontconfig up, so it need not load it either. nullptr when it
// cannot be loaded (then no face is found, as when it cannot be set up).
struct FontconfigApi {
  decltype(&FcInit) Init;
  decltype(&FcFini) Fini;
  decltype(&FcConfigGetCurrent) ConfigGetCurrent;
  decltype(&FcConfigGetConfigFiles) ConfigGetConfigFiles;
  decltype(&FcConfigGetConfigDirs) ConfigGetConfigDirs;
  decltype(&FcConfigGetFontDirs) ConfigGetFontDirs;
  decltype(&FcConfigGetCacheDirs) ConfigGetCacheDirs;
  decltype(&FcStrListNext) StrListNext;
  decltype(&FcStrListDone) StrListDone;
  decltype(&FcPatternCreate) PatternCreate;
  decltype(&FcPatternDestroy) PatternDestroy;
  decltype(&FcPatternAddString) PatternAddString;
  decltype(&FcPatternAddInteger) PatternAddInteger;
  decltype(&FcPatternAddBool) PatternAddBool;
  decltype(&FcPatternGetString) PatternGetString;
  decltype(&FcPatternGetInteger) PatternGetInteger;
  decltype(&FcWeightFromOpenType) WeightFromOpenType;
  decltype(&FcConfigSubstitute) ConfigSubstitute;
  decltype(&FcDefaultSubstitute) DefaultSubstitute;
  decltype(&FcFontMatch) FontMatch;
  decltype(&FcFontSort) FontSort;
  decltype(&FcFontSetDestroy) FontSetDestroy;
  decltype(&FcPatternGetBool) PatternGetBool;
  decltype(&FcPatternGetCharSet) PatternGetCharSet;
  decltype(&FcCharSetHasChar) CharSetHasChar;
};

const FontconfigApi* Fc() {
  static const FontconfigApi* const api = []() -> const FontconfigApi* {
    static FontconfigApi a;
    TLateLibrary lib(TARNWICK_FONTCONFIG_LIBRARY);
#define TARNWICK_FC_BIND(slot) lib.Bind(a.slot, TARNWICK_ENTRY_NAME(Fc##slot))
    TARNWICK_FC_BIND(Init);
    TARNWICK_FC_BIND(Fini);
    TARNWICK_FC_BIND(ConfigGetCurrent);
    TARNWICK_FC_BIND(ConfigGetConfigFiles);
    TARNWICK_FC_BIND(ConfigGetConfigDirs);
    TARNWICK_FC_BIND(ConfigGetFontDirs);
    TARNWICK_FC_BIND(ConfigGetCacheDirs);
    TARNWICK_FC_BIND(StrListNext);
    TARNWICK_FC_BIND(StrListDone);
    TARNWICK_FC_BIND(PatternCreate);
    TARNWICK_FC_BIND(PatternDestroy);
    TARNWICK_FC_BIND(PatternAddString);
    TARNWICK_FC_BIND(PatternAddInteger);
    TARNWICK_FC_BIND(PatternAddBool);
    TARNWICK_FC_BIND(PatternGetString);
    TARNWICK_FC_BIND(PatternGetInteger);
    TARNWICK_FC_BIND(WeightFromOpenType);
    TARNWICK_FC_BIND(ConfigSubstitute);
    TARNWICK_FC_BIND(DefaultSubstitute);
    TARNWICK_FC_BIND(FontMatch);
    TARNWICK_FC_BIND(FontSort);
    TARNWICK_FC_BIND(FontSetDestroy);
    TARNWICK_FC_BIND(PatternGetBool);
    TARNWICK_FC_BIND(PatternGetCharSet);
    TARNWICK_FC_BIND(CharSetHasChar);
#undef TARNWICK_FC_BIND
    lib.CloseIfFailed();
    return lib.Loaded() ? &a : nullptr;
  }();
  return api;
}

constexpr char kHeader[] = "tarnwick font matches 4";

// What decides fontconfig's configuration and its languages, and so its answers.
constexpr const char* kEnvironment[] = {"FONTCONFIG_FILE", "FONTCONFIG_PATH", "FONTCONFIG_SYSROOT", "FC_LANG",
                                        "LC_ALL",          "LC_CTYPE",        "LANG",               "HOME",
                                        "XDG_CONFIG_HOME", "XDG_DATA_HOME",   "XDG_CACHE_HOME"};

// Advances kept per face size at most: every start reads them all, while the text it measures
// before its first window shows (kept first, in its first run) is a few dozen characters.
constexpr size_t kMaxAdvances = 1024;
// Characters drawn from a face ranked after the font's own, kept per font at most (as advances are).
constexpr size_t kMaxFallbacks = 1024;
// The file is read whole at every start: anything larger is not one this program wrote.
constexpr size_t kMaxFileSize = 4 << 20;

using Key = std::tuple<std::string, int, bool>;  // family, weight, italic
using SizeKey = std::tuple<std::string, int, int, bool, bool>;  // file, face index, em, bold, oblique
using Answers = std::map<Key, std::optional<FontMatch>>;
using FallbackAnswers = std::map<Key, std::map<char32_t, std::optional<FontMatch>>>;

struct State {
  bool read = false;               // the file was read (or found missing or damaged)
  bool started = false;            // fontconfig is set up
  bool writable = false;           // the stamp below describes the configuration fontconfig loaded
  bool changed = false;            // something was learnt that the file does not hold yet
  std::string stamp;               // the file's first part: paths' states and the environment
  Answers answers;
  FallbackAnswers fallbacks;       // per font, the face each character missing from it is drawn with
  std::map<SizeKey, FaceMetrics> metrics;
  std::map<SizeKey, Advances> advances;
  // Font files that did not open as fonts, with their state then: answers naming them are not given.
  std::map<std::string, std::string> rejected;
  std::set<std::string> present;   // files of kept answers found in place in this run
  std::map<Key, FcFontSet*> sorted;  // fontconfig's ranking of the faces for a font, made once a run
};

State& S() {
  static State s;
  return s;
}

std::string AbsoluteEnv(const char* name) {
  const char* v = std::getenv(name);
  return v && v[0] == '/' ? std::string(v) : std::string();
}

std::string Home() {
  const char* v = std::getenv("HOME");
  return v ? std::string(v) : std::string();
}

std::string CacheFolder() {
  std::string dir = AbsoluteEnv("XDG_CACHE_HOME");
  if (dir.empty()) {
    const std::string home = Home();
    if (home.empty() || home[0] != '/') return {};
    dir = home + "/.cache";
  }
  return dir + "/tarnwick";
}

// A path's state as the stamp records it: time of change, size and identity, or "-" when absent.
std::string PathState(const std::string& path, const timespec* since = nullptr, bool* changedSince = nullptr) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return "-";
  if (since && changedSince &&
      (st.st_mtim.tv_sec > since->tv_sec ||
       (st.st_mtim.tv_sec == since->tv_sec && st.st_mtim.tv_nsec >= since->tv_nsec)))
    *changedSince = true;
  char text[128];
  std::snprintf(text, sizeof text, "m%lld.%09ld s%lld i%llu:%llu", static_cast<long long>(st.st_mtim.tv_sec),
                st.st_mtim.tv_nsec, static_cast<long long>(st.st_size), static_cast<unsigned long long>(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  return text;
}

std::string EnvironmentLines() {
  std::string lines;
  for (const char* name : kEnvironment) {
    const char* v = std::getenv(name);
    lines += std::string("e ") + name + (v ? std::string("=") + v : std::string()) + "\n";
  }
  lines += std::string("e prgname=") + program_invocation_short_name + "\n";
  // Measures and advances are the font engine's (its hinting may change between versions).
  lines += "e freetype=" + FontEngineVersion() + "\n";
  return lines;
}

bool Storable(const std::string& s) { return s.find_first_of("\t\n") == std::string::npos; }

// The stamp of the configuration fontconfig has loaded. A path changed after
// `since` (fontconfig began reading) may or may not be in its answers:
// changedSince is then set and nothing is kept.
std::string CurrentStamp(const FontconfigApi& fc, const timespec& since, bool& changedSince) {
  std::set<std::string> paths;
  const auto take = [&](FcStrList* list, bool withParents) {
    if (!list) return;
    while (const FcChar8* p = fc.StrListNext(list)) {
      const std::string path = reinterpret_cast<const char*>(p);
      paths.insert(path);
      // A file added beside a configuration file (a new conf.d entry, local.conf) changes the folder.
      if (withParents && path.find('/') != std::string::npos) paths.insert(path.substr(0, path.rfind('/')));
    }
    fc.StrListDone(list);
  };
  FcConfig* config = fc.ConfigGetCurrent();
  take(fc.ConfigGetConfigFiles(config), true);
  take(fc.ConfigGetConfigDirs(config), false);
  take(fc.ConfigGetFontDirs(config), false);
  take(fc.ConfigGetCacheDirs(config), false);
  // The user's configuration places, which the system's configuration reads only when they exist.
  std::string configHome = AbsoluteEnv("XDG_CONFIG_HOME");
  const std::string home = Home();
  if (configHome.empty() && !home.empty()) configHome = home + "/.config";
  if (!configHome.empty())
    for (const char* p : {"/fontconfig", "/fontconfig/fonts.conf", "/fontconfig/conf.d"})
      paths.insert(configHome + p);
  if (!home.empty())
    for (const char* p : {"/.fonts.conf", "/.fonts.conf.d"}) paths.insert(home + p);
  std::string stamp;
  for (const std::string& path : paths) {
    if (path.empty()) continue;
    if (!Storable(path)) changedSince = true;
    stamp += "p " + PathState(path, &since, &changedSince) + "\t" + path + "\n";
  }
  return stamp + EnvironmentLines();
}

std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (size_t at = 0;;) {
    const size_t next = text.find(separator, at);
    parts.push_back(text.substr(at, next - at));
    if (next == std::string_view::npos) return parts;
    at = next + 1;
  }
}

// The text's lines, each without its '\n'.
std::vector<std::string_view> Lines(std::string_view text) {
  if (text.ends_with('\n')) text.remove_suffix(1);
  return Split(text, '\n');
}

// Whether the stamp read from the file still describes this machine and this environment.
bool StampHolds(std::string_view stamp) {
  std::string env;
  for (std::string_view line : Lines(stamp)) {
    if (line.starts_with("p ")) {
      const size_t tab = line.find('\t');
      if (tab == std::string_view::npos || line.substr(2, tab - 2) != PathState(std::string(line.substr(tab + 1))))
        return false;
    } else if (line.starts_with("e ")) {
      env.append(line).append("\n");
    } else {
      return false;
    }
  }
  return env == EnvironmentLines();
}

// An answer's fields: "<weight> <italic> <found> [<index> <weight> <slant>]\t<family>[\t<family found>\t<file>]".
std::string AnswerFields(const Key& key, const std::optional<FontMatch>& m) {
  const auto& [family, weight, italic] = key;
  std::ostringstream out;
  out << weight << ' ' << (italic ? 1 : 0) << ' ' << (m ? 1 : 0);
  if (m) out << ' ' << m->index << ' ' << m->weight << ' ' << m->slant;
  out << '\t' << family;
  if (m) out << '\t' << m->family << '\t' << m->file;
  return out.str() + "\n";
}

// The whole decimal number that the text is, if it is one.
std::optional<int> Number(std::string_view text) {
  int v = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return v;
}

std::optional<std::pair<Key, std::optional<FontMatch>>> ParseAnswerFields(std::string_view text) {
  const std::vector<std::string_view> fields = Split(text, '\t');
  const std::vector<std::string_view> head = Split(fields[0], ' ');
  if (head.size() < 3) return std::nullopt;
  std::optional<int> numbers[6];
  for (size_t i = 0; i < head.size() && i < 6; ++i) numbers[i] = Number(head[i]);
  const std::optional<int> weight = numbers[0], italic = numbers[1], found = numbers[2];
  if (!weight || !italic || !found || (*found != 0 && *found != 1)) return std::nullopt;
  if (head.size() != (*found ? 6u : 3u) || fields.size() != (*found ? 4u : 2u)) return std::nullopt;
  std::optional<FontMatch> m;
  if (*found) {
    if (!numbers[3] || !numbers[4] || !numbers[5] || fields[3].empty()) return std::nullopt;
    m.emplace();
    m->index = *numbers[3];
    m->weight = *numbers[4];
    m->slant = *numbers[5];
    m->family = fields[2];
    m->file = fields[3];
  }
  return std::make_pair(Key(std::string(fields[1]), *weight, *italic != 0), m);
}

// "f <answer>": the face for a font.
bool ParseAnswer(std::string_view line, Answers& answers) {
  if (!line.starts_with("f ")) return false;
  auto a = ParseAnswerFields(line.substr(2));
  if (!a) return false;
  answers[a->first] = std::move(a->second);
  return true;
}

// "c <character> <answer>": the face a character missing from the font's own is drawn with.
bool ParseFallback(std::string_view line, FallbackAnswers& fallbacks) {
  if (!line.starts_with("c ")) return false;
  line.remove_prefix(2);
  const size_t space = line.find(' ');
  const std::optional<int> c = Number(line.substr(0, space));
  if (space == std::string_view::npos || !c || *c < 0 || *c > 0x10FFFF) return false;
  auto a = ParseAnswerFields(line.substr(space + 1));
  if (!a) return false;
  fallbacks[a->first][char32_t(*c)] = std::move(a->second);
  return true;
}

// Lines of what is kept per face size: "<tag> <index> <em> <bold> <oblique> <number>...\t<file>".
std::string SizeLine(char tag, const SizeKey& key, const std::vector<int>& numbers) {
  const auto& [file, index, em, bold, oblique] = key;
  std::string line(1, tag);
  for (const int n : {index, em, bold ? 1 : 0, oblique ? 1 : 0}) line += ' ' + std::to_string(n);
  for (const int n : numbers) line += ' ' + std::to_string(n);
  return line + '\t' + file + '\n';
}

bool ParseSizeLine(std::string_view line, char tag, SizeKey& key, std::vector<int>& numbers) {
  const std::vector<std::string_view> fields = Split(line, '\t');
  const std::vector<std::string_view> head = Split(fields[0], ' ');
  if (fields.size() != 2 || fields[1].empty() || head.size() < 5 || head[0] != std::string_view(&tag, 1))
    return false;
  int v[4];
  for (size_t i = 0; i < 4; ++i) {
    const std::optional<int> n = Number(head[i + 1]);
    if (!n) return false;
    v[i] = *n;
  }
  if ((v[2] != 0 && v[2] != 1) || (v[3] != 0 && v[3] != 1)) return false;
  key = SizeKey(std::string(fields[1]), v[0], v[1], v[2] != 0, v[3] != 0);
  numbers.clear();
  numbers.reserve(head.size() - 5);
  for (size_t i = 5; i < head.size(); ++i) {
    const std::optional<int> n = Number(head[i]);
    if (!n) return false;
    numbers.push_back(*n);
  }
  return true;
}

std::string MetricsLine(const SizeKey& key, const FaceMetrics& k) {
  return SizeLine(
      'm', key,
      {k.ascent, k.descent, k.maxWidth, k.aveWidth, k.underlinePos, k.underlineThickness, k.strikePos});
}

bool ParseMetrics(std::string_view line, std::map<SizeKey, FaceMetrics>& metrics) {
  SizeKey key;
  std::vector<int> v;
  if (!ParseSizeLine(line, 'm', key, v) || v.size() != 7) return false;
  metrics[key] = FaceMetrics{v[0], v[1], v[2], v[3], v[4], v[5], v[6]};
  return true;
}

// The numbers of an advances line: character and advance, characters ascending.
std::string AdvancesLine(const SizeKey& key, const Advances& a) {
  std::vector<int> numbers;
  numbers.reserve(a.size() * 2);
  for (const auto& [c, advance] : a) numbers.insert(numbers.end(), {int(c), advance});
  return SizeLine('a', key, numbers);
}

bool ParseAdvances(std::string_view line, std::map<SizeKey, Advances>& advances) {
  SizeKey key;
  std::vector<int> v;
  if (!ParseSizeLine(line, 'a', key, v) || v.size() % 2 != 0) return false;
  Advances a;
  a.reserve(v.size() / 2);
  for (size_t i = 0; i < v.size(); i += 2) {
    if (v[i] < 0 || v[i] > 0x10FFFF || (!a.empty() && char32_t(v[i]) <= a.back().first)) return false;
    a.emplace_back(char32_t(v[i]), v[i + 1]);
  }
  advances[key] = std::move(a);
  return true;
}

// The whole file, or nothing when it cannot be read or is no file of ours: only a regular file is
// read (a pipe or a device in its place is not waited on or read from), and only up to the size
// this program writes.
std::optional<std::string> Contents(const std::string& file) {
  const int fd = open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && size_t(st.st_size) <= kMaxFileSize;
  if (ok) text.resize(size_t(st.st_size) + 1);  // one more, to see a file that grew while it was read
  size_t done = 0;
  while (ok && done < text.size()) {
    const ssize_t n = read(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n >= 0;
    if (n <= 0) break;
    done += size_t(n);
  }
  close(fd);
  if (!ok || done > size_t(st.st_size)) return std::nullopt;
  text.resize(done);
  return text;
}

// Reads the file: its answers when it is whole and its stamp still holds.
void ReadFile() {
  State& s = S();
  s.read = true;
  const std::string file = FontMatchFile();
  if (file.empty()) return;
  const std::optional<std::string> contents = Contents(file);
  if (!contents) return;
  const std::string_view text = *contents;
  // The last line is the checksum of everything before it.
  if (text.size() < 2 || text.back() != '\n') return;
  const size_t last = text.rfind('\n', text.size() - 2);
  if (last == std::string_view::npos) return;
  const std::string_view body = text.substr(0, last + 1);
  char expected[32];
  std::snprintf(expected, sizeof expected, "sum %016llx\n", static_cast<unsigned long long>(Fnv1a64(body)));
  if (text.substr(last + 1) != expected) return;
  const std::vector<std::string_view> lines = Lines(body);
  if (lines.empty() || lines[0] != kHeader) return;
  Answers answers;
  FallbackAnswers fallbacks;
  std::map<SizeKey, FaceMetrics> metrics;
  std::map<SizeKey, Advances> advances;
  std::map<std::string, std::string> rejected;
  std::string stamp;
  // The stamp, the files given up, answers, fallbacks, measures, then advances.
  int part = 0;
  for (size_t i = 1; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    const int linePart = line.starts_with("x ")   ? 1
                         : line.starts_with("f ") ? 2
                         : line.starts_with("c ") ? 3
                         : line.starts_with("m ") ? 4
                         : line.starts_with("a ") ? 5
                                                  : 0;
    if (linePart < part) return;
    part = linePart;
    bool ok = true;
    switch (part) {
      case 0: stamp.append(line).append("\n"); break;
      case 1: {
        // "x <state then>\t<file>": given up while it was in that state; tried again once it changes.
        const size_t tab = line.find('\t');
        ok = tab != std::string_view::npos && tab > 2 && tab + 1 < line.size();
        if (ok) rejected[std::string(line.substr(tab + 1))] = line.substr(2, tab - 2);
        break;
      }
      case 2: ok = ParseAnswer(line, answers); break;
      case 3: ok = ParseFallback(line, fallbacks); break;
      case 4: ok = ParseMetrics(line, metrics); break;
      default: ok = ParseAdvances(line, advances); break;
    }
    if (!ok) return;
  }
  if (!StampHolds(stamp)) return;
  for (const auto& [path, state] : rejected)
    if (PathState(path) != state) return;
  s.stamp = std::move(stamp);
  s.answers = std::move(answers);
  s.fallbacks = std::move(fallbacks);
  s.metrics = std::move(metrics);
  s.advances = std::move(advances);
  s.rejected = std::move(rejected);
}

// Whether what this run keeps may be written: fontconfig answered from a
// configuration that held still while it read it, or every answer so far came
// from a file whose stamp still held.
bool Writable() {
  const State& s = S();
  return s.started ? s.writable : !s.stamp.empty();
}

// Writes what was kept to the file, made whole beside it and then put in its
// place, so that a reader never sees half of it.
void WriteFile() {
  State& s = S();
  const std::string file = FontMatchFile();
  if (!Writable() || file.empty()) return;
  std::string body = std::string(kHeader) + "\n" + s.stamp;
  for (const auto& [path, state] : s.rejected) {
    if (!Storable(path)) return;
    body += "x " + state + "\t" + path + "\n";
  }
  const auto storable = [](const Key& key, const std::optional<FontMatch>& m) {
    return Storable(std::get<0>(key)) && (!m || (Storable(m->family) && Storable(m->file)));
  };
  for (const auto& [key, m] : s.answers) {
    if (!storable(key, m)) return;
    body += "f " + AnswerFields(key, m);
  }
  for (const auto& [key, chars] : s.fallbacks)
    for (const auto& [c, m] : chars) {
      if (!storable(key, m)) return;
      body += "c " + std::to_string(uint32_t(c)) + ' ' + AnswerFields(key, m);
    }
  for (const auto& [key, k] : s.metrics) {
    if (!Storable(std::get<0>(key))) return;
    body += MetricsLine(key, k);
  }
  for (const auto& [key, a] : s.advances) {
    if (!Storable(std::get<0>(key))) return;
    body += AdvancesLine(key, a);
  }
  char sum[32];
  std::snprintf(sum, sizeof sum, "sum %016llx\n", static_cast<unsigned long long>(Fnv1a64(body)));
  body += sum;
  if (body.size() > kMaxFileSize) return;
  const std::string folder = file.substr(0, file.rfind('/'));
  for (size_t at = 1; at != std::string::npos;) {
    at = folder.find('/', at + 1);
    if (mkdir(folder.substr(0, at).c_str(), 0700) != 0 && errno != EEXIST) return;
  }
  std::string temp = folder + "/.font-matches.XXXXXX";
  const int fd = mkstemp(temp.data());
  if (fd < 0) return;
  bool ok = true;
  for (size_t done = 0; ok && done < body.size();) {
    const ssize_t n = write(fd, body.data() + done, body.size() - done);
    ok = n > 0 || (n < 0 && errno == EINTR);
    if (n > 0) done += size_t(n);
  }
  ok = close(fd) == 0 && ok;
  if (!ok || rename(temp.c_str(), file.c_str()) != 0) unlink(temp.c_str());
}

// Something was learnt that the file should hold: it is written once, when the process ends.
void Changed() {
  State& s = S();
  s.changed = true;
  static const bool writeAtExit = [] {
    std::atexit(WriteFontMatches);
    return true;
  }();
  (void)writeAtExit;
}

// Fontconfig's rankings and fontconfig itself are let go of.
void StopFontconfig() {
  State& s = S();
  if (!s.started) return;
  for (const auto& [key, set] : s.sorted) Fc()->FontSetDestroy(set);
  s.sorted.clear();
  Fc()->Fini();
}

void StartFontconfig() {
  State& s = S();
  if (s.started) return;
  timespec since{};
  clock_gettime(CLOCK_REALTIME, &since);
  // File times come from a coarse clock that may stand a few milliseconds behind this one.
  constexpr long kMargin = 50'000'000;
  if (since.tv_nsec >= kMargin) {
    since.tv_nsec -= kMargin;
  } else {
    since.tv_sec -= 1;
    since.tv_nsec += 1'000'000'000 - kMargin;
  }
  const FontconfigApi* fc = Fc();
  if (!fc || !fc->Init()) return;
  s.started = true;
  static const bool finiAtExit = [] {
    // Fontconfig keeps caches until told to let go; free them at exit so leak checks stay clean.
    std::atexit(StopFontconfig);
    return true;
  }();
  (void)finiAtExit;
  bool changedSince = false;
  const std::string stamp = CurrentStamp(*fc, since, changedSince);
  // Answers and measures read from the file belong to the stamp they came with.
  if (stamp != s.stamp) {
    s.answers.clear();
    s.fallbacks.clear();
    s.metrics.clear();
    s.advances.clear();
  }
  s.stamp = stamp;
  s.writable = !changedSince;
}

// Whether a face file may be given: not given up in this run or an earlier one, and a file in place
// (fontconfig's own caches still name a file whose folder did not change, such as a link whose target
// was removed).
bool Present(const std::string& file) {
  State& s = S();
  if (s.rejected.count(file)) return false;
  if (s.present.count(file)) return true;
  struct stat st;
  if (stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  s.present.insert(file);
  return true;
}

// The face's fields as an answer; false when it names no file to give.
bool TakeFace(const FontconfigApi& fc, FcPattern* face, FontMatch& out) {
  FcChar8* file = nullptr;
  FcChar8* fam = nullptr;
  if (fc.PatternGetString(face, FC_FILE, 0, &file) != FcResultMatch ||
      fc.PatternGetString(face, FC_FAMILY, 0, &fam) != FcResultMatch)
    return false;
  out.file = reinterpret_cast<const char*>(file);
  out.family = reinterpret_cast<const char*>(fam);
  if (fc.PatternGetInteger(face, FC_INDEX, 0, &out.index) != FcResultMatch) out.index = 0;
  if (fc.PatternGetInteger(face, FC_WEIGHT, 0, &out.weight) != FcResultMatch) out.weight = FC_WEIGHT_REGULAR;
  if (fc.PatternGetInteger(face, FC_SLANT, 0, &out.slant) != FcResultMatch) out.slant = FC_SLANT_ROMAN;
  return Present(out.file);
}

// The pattern fontconfig matches a font by, substituted as fontconfig does.
FcPattern* FontPattern(const FontconfigApi& fc, const Key& key) {
  const auto& [family, weight, italic] = key;
  FcPattern* pat = fc.PatternCreate();
  if (!pat) return nullptr;
  fc.PatternAddString(pat, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  fc.PatternAddInteger(pat, FC_WEIGHT, fc.WeightFromOpenType(weight));
  fc.PatternAddInteger(pat, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  fc.PatternAddBool(pat, FC_SCALABLE, FcTrue);
  fc.ConfigSubstitute(nullptr, pat, FcMatchPattern);
  fc.DefaultSubstitute(pat);
  return pat;
}

// Fontconfig's ranking of the scalable faces for a font (those that add no
// characters to the ones before them left out), made once a run; nullptr when it has none.
FcFontSet* Ranking(const Key& key) {
  State& s = S();
  const FontconfigApi& fc = *Fc();  // set up by StartFontconfig
  const auto it = s.sorted.find(key);
  if (it != s.sorted.end()) return it->second;
  FcFontSet* set = nullptr;
  if (FcPattern* pat = FontPattern(fc, key)) {
    FcResult result;
    set = fc.FontSort(nullptr, pat, FcTrue, nullptr, &result);
    fc.PatternDestroy(pat);
  }
  s.sorted[key] = set;
  return set;
}

// The first face of the ranking that holds the character (any character when Char is 0) and whose file is there.
bool RankedFace(const Key& key, char32_t Char, FontMatch& out) {
  const FontconfigApi& fc = *Fc();
  FcFontSet* set = Ranking(key);
  for (int i = 0; set && i < set->nfont; ++i) {
    FcPattern* face = set->fonts[i];
    FcBool scalable = FcFalse;
    if (fc.PatternGetBool(face, FC_SCALABLE, 0, &scalable) == FcResultMatch && !scalable) continue;
    FcCharSet* chars = nullptr;
    if (Char != 0 && (fc.PatternGetCharSet(face, FC_CHARSET, 0, &chars) != FcResultMatch ||
                      !fc.CharSetHasChar(chars, FcChar32(Char))))
      continue;
    if (TakeFace(fc, face, out)) return true;
  }
  return false;
}

bool AskFontconfig(const Key& key, FontMatch& out) {
  const FontconfigApi& fc = *Fc();  // set up by StartFontconfig
  FcPattern* pat = FontPattern(fc, key);
  if (!pat) return false;
  FcResult result;
  FcPattern* m = fc.FontMatch(nullptr, pat, &result);
  fc.PatternDestroy(pat);
  const bool ok = m && TakeFace(fc, m, out);
  if (m) fc.PatternDestroy(m);
  // A face whose file is gone or was given up: the one ranked next whose file is there.
  return ok || RankedFace(key, 0, out);
}

}  // namespace

std::string FontMatchFile() {
  const std::string folder = CacheFolder();
  return folder.empty() ? folder : folder + "/font-matches";
}

bool MatchFont(const std::string& Family, int Weight, bool Italic, FontMatch& Out) {
  State& s = S();
  if (!s.read) ReadFile();
  const Key key(Family, Weight, Italic);
  auto it = s.answers.find(key);
  if (it == s.answers.end() || (it->second && !Present(it->second->file))) {
    StartFontconfig();  // drops what was read when the configuration is not the one it was read with
    if (!s.started) return false;
    FontMatch m;
    const bool found = AskFontconfig(key, m);
    it = s.answers.insert_or_assign(key, found ? std::optional<FontMatch>(m) : std::nullopt).first;
    Changed();
  }
  if (!it->second) return false;
  Out = *it->second;
  return true;
}

bool MatchFallback(const std::string& Family, int Weight, bool Italic, char32_t Char, FontMatch& Out) {
  State& s = S();
  if (!s.read) ReadFile();
  const Key key(Family, Weight, Italic);
  const auto kept = [&]() -> std::optional<FontMatch>* {
    const auto font = s.fallbacks.find(key);
    if (font == s.fallbacks.end()) return nullptr;
    const auto it = font->second.find(Char);
    return it == font->second.end() ? nullptr : &it->second;
  };
  std::optional<FontMatch>* answer = kept();
  if (!answer || (*answer && !Present((*answer)->file))) {
    StartFontconfig();
    if (!s.started) return false;
    FontMatch m;
    const bool found = RankedFace(key, Char, m);
    std::map<char32_t, std::optional<FontMatch>>& chars = s.fallbacks[key];
    const std::optional<FontMatch> fresh = found ? std::optional<FontMatch>(m) : std::nullopt;
    if (chars.size() < kMaxFallbacks || chars.count(Char)) {
      chars[Char] = fresh;
      Changed();
    }
    if (!fresh) return false;
    Out = *fresh;
    return true;
  }
  if (!*answer) return false;
  Out = **answer;
  return true;
}

void RejectFontFile(const std::string& File) {
  State& s = S();
  if (!s.read) ReadFile();
  s.present.erase(File);
  s.rejected[File] = PathState(File);
  const auto names = [&](const std::optional<FontMatch>& m) { return m && m->file == File; };
  std::erase_if(s.answers, [&](const auto& a) { return names(a.second); });
  for (auto& [key, chars] : s.fallbacks) std::erase_if(chars, [&](const auto& a) { return names(a.second); });
  std::erase_if(s.metrics, [&](const auto& m) { return std::get<0>(m.first) == File; });
  std::erase_if(s.advances, [&](const auto& a) { return std::get<0>(a.first) == File; });
  Changed();
}

bool KeptMetrics(const std::string& File, int Index, int Em, bool Bold, bool Oblique, FaceMetrics& Out) {
  State& s = S();
  if (!s.read) ReadFile();
  const auto it = s.metrics.find(SizeKey(File, Index, Em, Bold, Oblique));
  if (it == s.metrics.end()) return false;
  Out = it->second;
  return true;
}

void KeepMetrics(const std::string& File, int Index, int Em, bool Bold, bool Oblique, const FaceMetrics& Metrics) {
  State& s = S();
  if (!s.writable) return;
  FaceMetrics& kept = s.metrics[SizeKey(File, Index, Em, Bold, Oblique)];
  if (kept == Metrics) return;
  kept = Metrics;
  Changed();
}

const Advances* KeptAdvances(const std::string& File, int Index, int Em, bool Bold, bool Oblique) {
  State& s = S();
  if (!s.read) ReadFile();
  const auto it = s.advances.find(SizeKey(File, Index, Em, Bold, Oblique));
  return it == s.advances.end() ? nullptr : &it->second;
}

void KeepAdvance(const std::string& File, int Index, int Em, bool Bold, bool Oblique, char32_t Char,
                 int Advance) {
  State& s = S();
  if (!Writable()) return;
  Advances& a = s.advances[SizeKey(File, Index, Em, Bold, Oblique)];
  const auto at =
      std::lower_bound(a.begin(), a.end(), Char, [](const auto& p, char32_t c) { return p.first < c; });
  if (at != a.end() && at->first == Char) {
    if (at->second == Advance) return;
    at->second = Advance;
  } else {
    if (a.size() >= kMaxAdvances) return;
    a.insert(at, {Char, Advance});
  }
  Changed();
}

void WriteFontMatches() {
  State& s = S();
  if (!s.changed) return;
  s.changed = false;
  WriteFile();
}

void ForgetFontMatches() {
  WriteFontMatches();
  StopFontconfig();
  S() = State{};
}

bool FontconfigStarted() { return S().started; }

}  // namespace gdi
