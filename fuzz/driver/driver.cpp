// The fuzz driver every target links: it replays inputs (the test command's
// use) or runs a coverage-guided search for a bounded time.
//
//   TARGET -replay PATH...         run each file, and each file of each folder, once
//   TARGET -fuzz [options] DIR...  search from the inputs in DIR... (seeds); options:
//     -seconds=N       stop after N seconds (default 60)
//     -corpus=DIR      keep inputs that reach new coverage there (and start from them)
//     -artifacts=DIR   where a crashing, hanging or oversized input is written
//     -dict=FILE       tokens, one "quoted" string a line (\xNN escapes)
//     -max_len=N       largest input made (default: the largest seed, at least 4096)
//     -timeout=N       seconds one input may take (default 10)
//     -seed=N          random seed (default: time)
//
// A crash of an input (a sanitizer report, a signal) ends the process through
// the sanitizer runtime; its death callback writes the input to the artifacts
// folder first. A watchdog does the same for an input that runs too long. The
// memory cap is the sanitizer's: see __asan_default_options below.

#include <sanitizer/common_interface_defs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "driver/coverage.h"
#include "driver/mutator.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size);
// A target may hand the search seeds it builds itself from real files (such
// as a generation's Data.db decompressed), beside the seed folders.
// A target may know its input's grammar: libFuzzer's custom mutator hook,
// used for half of the mutations when present.
extern "C" __attribute__((weak)) size_t LLVMFuzzerCustomMutator(std::uint8_t* data, size_t size, size_t max_size,
                                                                unsigned int seed);
extern "C" __attribute__((weak)) void HxFuzzSeedInputs(void (*add)(const std::uint8_t* data, size_t size));

// Allocations driven by input beyond these are findings, not slow runs: one
// allocation of 1 GiB or a resident size of 3 GiB ends the run with a report.
extern "C" const char* __asan_default_options() {
  return "max_allocation_size_mb=1024:hard_rss_limit_mb=3072:allocator_may_return_null=0:"
         "detect_leaks=1:handle_abort=1:abort_on_error=0";
}
extern "C" const char* __ubsan_default_options() { return "print_stacktrace=1:halt_on_error=1"; }

namespace hxfuzz {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Options {
  bool replay = false;
  bool fuzz = false;
  double seconds = 60;
  std::string corpus;
  std::string artifacts = ".";
  std::string dict;
  size_t max_len = 0;
  double timeout = 10;
  std::uint64_t seed = 0;
  std::vector<std::string> paths;
};

// What the death callback and the watchdog write out: the input being run.
Bytes g_current;
std::vector<Bytes> g_target_seeds;
std::string g_artifacts = ".";
std::atomic<std::int64_t> g_started_ns{0};  // 0: no input running

std::uint64_t fnv1a(const Bytes& data) {
  std::uint64_t h = 1469598103934665603ull;
  for (auto b : data) h = (h ^ b) * 1099511628211ull;
  return h;
}

std::string hex_name(const Bytes& data) {
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(fnv1a(data)));
  return buf;
}

void write_file(const fs::path& path, const Bytes& data) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

void save_artifact(const char* kind) {
  std::error_code ec;
  fs::create_directories(g_artifacts, ec);
  fs::path path = fs::path(g_artifacts) / (std::string(kind) + "-" + hex_name(g_current));
  write_file(path, g_current);
  std::fprintf(stderr, "hxfuzz: %s input (%zu bytes) written to %s\n", kind, g_current.size(), path.c_str());
}

}  // namespace

void on_death() {
  if (g_started_ns.load() != 0) save_artifact("crash");
}

namespace {

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

void start_watchdog(double timeout_seconds) {
  std::thread([timeout_seconds] {
    const auto limit = static_cast<std::int64_t>(timeout_seconds * 1e9);
    for (;;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      std::int64_t started = g_started_ns.load();
      if (started != 0 && now_ns() - started > limit) {
        save_artifact("timeout");
        std::fprintf(stderr, "hxfuzz: an input ran longer than %.0f s\n", timeout_seconds);
        std::fflush(stderr);
        _exit(70);
      }
    }
  }).detach();
}

void run_one(const Bytes& data) {
  g_current = data;
  g_started_ns.store(now_ns());
  // A copy of exactly the input's size: reads past its end are reports.
  std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[data.size() + (data.empty() ? 1 : 0)]);
  if (!data.empty()) std::memcpy(copy.get(), data.data(), data.size());
  LLVMFuzzerTestOneInput(copy.get(), data.size());
  g_started_ns.store(0);
}

bool read_file(const fs::path& path, Bytes& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// Every regular file under the paths; a missing path is an empty folder.
std::vector<fs::path> list_inputs(const std::vector<std::string>& paths) {
  std::vector<fs::path> files;
  for (const auto& p : paths) {
    std::error_code ec;
    if (fs::is_regular_file(p, ec)) {
      files.emplace_back(p);
      continue;
    }
    if (!fs::is_directory(p, ec)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(p, ec)) {
      if (entry.is_regular_file()) files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

int replay(const Options& options) {
  size_t count = 0;
  for (const auto& path : list_inputs(options.paths)) {
    Bytes data;
    if (!read_file(path, data)) {
      std::fprintf(stderr, "hxfuzz: cannot read %s\n", path.c_str());
      return 1;
    }
    run_one(data);
    ++count;
  }
  std::printf("hxfuzz: replayed %zu inputs\n", count);
  return 0;
}

int unescape_hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Lines of the form  name="token"  or  "token"; '#' starts a comment.
void load_dictionary(const std::string& path, Mutator& mutator) {
  std::ifstream in(path);
  std::string line;
  size_t count = 0;
  while (std::getline(in, line)) {
    size_t open = line.find('"');
    size_t close = line.rfind('"');
    if (line.empty() || line[0] == '#' || open == std::string::npos || close <= open) continue;
    Bytes token;
    for (size_t i = open + 1; i < close; ++i) {
      if (line[i] == '\\' && i + 1 < close) {
        if (line[i + 1] == 'x' && i + 3 < close) {
          int hi = unescape_hex(line[i + 2]), lo = unescape_hex(line[i + 3]);
          if (hi >= 0 && lo >= 0) {
            token.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
            i += 3;
            continue;
          }
        }
        token.push_back(static_cast<std::uint8_t>(line[++i]));
        continue;
      }
      token.push_back(static_cast<std::uint8_t>(line[i]));
    }
    mutator.add_token(std::move(token));
    ++count;
  }
  std::printf("hxfuzz: %zu dictionary tokens from %s\n", count, path.c_str());
}

int fuzz(const Options& options) {
  Mutator mutator(options.seed != 0 ? options.seed
                                    : static_cast<std::uint64_t>(now_ns()) ^ static_cast<std::uint64_t>(getpid()));
  if (!options.dict.empty()) load_dictionary(options.dict, mutator);

  std::vector<std::string> sources = options.paths;
  if (!options.corpus.empty()) {
    std::error_code ec;
    fs::create_directories(options.corpus, ec);
    sources.push_back(options.corpus);
  }
  std::vector<Bytes> corpus;
  CoverageMap map;
  size_t largest = 0;
  size_t execs = 0;
  auto run_and_keep = [&](const Bytes& data) {
    reset_edge_counters();
    run_one(data);
    ++execs;
    if (map.merge(edge_counters())) {
      corpus.push_back(data);
      return true;
    }
    return false;
  };

  if (HxFuzzSeedInputs != nullptr) {
    HxFuzzSeedInputs([](const std::uint8_t* data, size_t size) { g_target_seeds.emplace_back(data, data + size); });
  }
  for (const auto& data : g_target_seeds) {
    largest = std::max(largest, data.size());
    run_and_keep(data);
  }
  for (const auto& path : list_inputs(sources)) {
    Bytes data;
    if (!read_file(path, data)) continue;
    largest = std::max(largest, data.size());
    run_and_keep(data);
  }
  if (corpus.empty()) run_and_keep(Bytes{});
  if (!coverage_available()) {
    std::fprintf(stderr, "hxfuzz: this build reports no coverage; build with HALVEX_FUZZ_COVERAGE=ON\n");
    return 2;
  }
  const size_t max_len = options.max_len != 0 ? options.max_len : std::min<size_t>(std::max<size_t>(largest, 4096), 1 << 20);
  std::printf("hxfuzz: start: %zu inputs kept of the seeds, %zu edges, max_len %zu\n", corpus.size(), map.edges(),
              max_len);
  std::fflush(stdout);

  const auto start = Clock::now();
  const auto stop = start + std::chrono::duration<double>(options.seconds);
  auto next_report = start + std::chrono::seconds(30);
  size_t kept_at_start = corpus.size();
  while (Clock::now() < stop) {
    for (int batch = 0; batch < 64; ++batch) {
      // Newer inputs are more often the ones that reach new code: half the
      // picks go to the last eighth of the corpus.
      size_t n = corpus.size();
      size_t index = mutator.rng()() % n;
      if (mutator.rng()() % 2 == 0 && n > 8) index = n - 1 - mutator.rng()() % (n / 8);
      Bytes data = corpus[index];
      const Bytes& other = corpus[mutator.rng()() % n];
      if (LLVMFuzzerCustomMutator != nullptr && mutator.rng()() % 2 == 0) {
        const size_t size = data.size();
        data.resize(max_len);
        data.resize(LLVMFuzzerCustomMutator(data.data(), size, max_len, static_cast<unsigned>(mutator.rng()())));
      } else {
        mutator.mutate(data, other, max_len);
      }
      if (run_and_keep(data) && !options.corpus.empty()) {
        write_file(fs::path(options.corpus) / hex_name(data), data);
      }
    }
    if (execs % 1024 < 64) mutator.set_learnt_tokens(take_compared_constants());
    if (Clock::now() >= next_report) {
      double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
      std::printf("hxfuzz: %.0fs execs %zu (%.0f/s) corpus %zu edges %zu features %zu\n", elapsed, execs,
                  static_cast<double>(execs) / elapsed, corpus.size(), map.edges(), map.features());
      std::fflush(stdout);
      next_report += std::chrono::seconds(30);
    }
  }
  double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("hxfuzz: done: %.0fs execs %zu (%.0f/s) corpus %zu (+%zu) edges %zu features %zu findings 0\n",
              elapsed, execs, static_cast<double>(execs) / std::max(elapsed, 1e-9), corpus.size(),
              corpus.size() - kept_at_start, map.edges(), map.features());
  return 0;
}

bool parse_options(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    auto value = [&](std::string_view name) -> const char* {
      return arg.substr(0, name.size()) == name ? argv[i] + name.size() : nullptr;
    };
    if (arg == "-replay") {
      options.replay = true;
    } else if (arg == "-fuzz") {
      options.fuzz = true;
    } else if (const char* v = value("-seconds=")) {
      options.seconds = std::atof(v);
    } else if (const char* v = value("-corpus=")) {
      options.corpus = v;
    } else if (const char* v = value("-artifacts=")) {
      options.artifacts = v;
    } else if (const char* v = value("-dict=")) {
      options.dict = v;
    } else if (const char* v = value("-max_len=")) {
      options.max_len = static_cast<size_t>(std::atoll(v));
    } else if (const char* v = value("-timeout=")) {
      options.timeout = std::atof(v);
    } else if (const char* v = value("-seed=")) {
      options.seed = static_cast<std::uint64_t>(std::atoll(v));
    } else if (!arg.empty() && arg[0] == '-') {
      std::fprintf(stderr, "hxfuzz: unknown option %s\n", argv[i]);
      return false;
    } else {
      options.paths.emplace_back(arg);
    }
  }
  return options.replay != options.fuzz;
}

}  // namespace
}  // namespace hxfuzz

// UndefinedBehaviorSanitizer keeps a runtime of its own beside ASan's, whose
// end does not run the death callback set above: it calls this hook on each
// report instead (every report ends the process: halt_on_error).
extern "C" void __ubsan_on_report() { hxfuzz::on_death(); }

int main(int argc, char** argv) {
  hxfuzz::Options options;
  if (!hxfuzz::parse_options(argc, argv, options)) {
    std::fprintf(stderr, "usage: %s -replay PATH... | -fuzz [-seconds=N -corpus=DIR -artifacts=DIR -dict=FILE "
                         "-max_len=N -timeout=N -seed=N] SEED_DIR...\n", argv[0]);
    return 2;
  }
  hxfuzz::g_artifacts = options.artifacts;
  __sanitizer_set_death_callback(hxfuzz::on_death);
  hxfuzz::start_watchdog(options.timeout);
  return options.replay ? hxfuzz::replay(options) : hxfuzz::fuzz(options);
}
