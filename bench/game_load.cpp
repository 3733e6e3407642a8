// A game's load on three libraries side by side: this tree's library
// (bench_game_ours), SDL2_mixer (bench_game_sdl_mixer) and OpenAL Soft with
// libvorbisfile streaming (bench_game_openal). Every round of every
// workload runs each harness once, each in a new process, the order
// turning each round; figures are medians of the rounds.
//
//   bench_game_load --tag TAG --output null|pulse --rate HZ --media DIR --work DIR
//                   --library PATH/ravozezuz.dll --harness PATH [--harness PATH ...]
//                   [--workloads bgm,se,calls,cache] [--rounds N] [--seconds S]
//                   --tsv FILE
//   bench_game_load --table FILE.tsv [FILE.tsv ...]
//
// The first form appends rows "tag, figure, subject, median, worst" to the
// TSV (per point: "LIB N" subjects; per library: slopes, the cost of one
// more stream or voice, fitted by least squares over the points of each
// round, median and highest of the rounds). The second prints the table.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "child_process.h"
#include "contenders.h"
#include "ravozezuz/outside_text.h"

namespace {

// Runs harness programs as child processes, once per library, workload point and round, and turns
// their printed figures and peak memory into median and worst rows appended to a TSV; with --table
// it reads such TSVs back and prints a Markdown table. Each workload goes through RunPoint and
// RunOne to lists of Rounds, from which Tsv writes its rows. A failed round keeps its place in the
// list, so an index means the same round at each point of a library. Writing and printing share
// nothing but the tag, figure and subject strings, which must be spelled alike on both sides.
constexpr int kBgmPoints[] = {1, 2, 4, 8, 16};
// PrintTable asks for the subjects ending in " 64" from this list and in " 1" and " 16" from the
// BGM list; without one of these points its table row shows "-".
constexpr int kSePoints[] = {8, 16, 32, 64};
// The calls workload runs both loads at once, each at the highest point of its own scaling list.
constexpr int kCallsBgm = 16, kCallsSe = 64;
// The cached SEs: the cost of 16 more, from 1 to 17 (the pool is there in both).
constexpr int kCacheFew = 1, kCacheMany = 17;

// The defaults stand for whatever the command line leaves out; main refuses to run while tag,
// output, media, work, library, tsv or the harness list is empty.
struct Options {
  std::string tag, output, media, work, library, tsv;
  std::vector<std::string> harnesses;
  std::set<std::string> workloads = {"bgm", "se", "calls", "cache"};
  int rateHz = 48000, rounds = 5;
  double seconds = 10.0;
};

// Paths from the command line go through this before they reach the terminal in an error message.
std::string Shown(const std::string& s) { return EscapeOutsideText(s); }

// What one round of one harness reported.
struct Round {
  // Stays false when the child did not start, did not exit or exited with a nonzero status; the
  // other fields are then left at their defaults and must not be used as figures.
  bool ok = false;
  double rssMiB = 0.0;
  std::map<std::string, double> r;                     // R lines
  std::map<std::string, std::vector<double>> calls;    // C lines: median, p99, worst
};

// One load to measure: the counts become the harness's --bgm, --se-voices and --cache, and those a
// workload does not use stay 0.
struct Point {
  std::string workload;
  int bgm = 0, se = 0, cache = 0;
  std::string cacheStem;
  // The label names the log files and the progress lines, so it has to differ between the points
  // of a run: 17 cached SEs of stem "short" give "cache_short17".
  std::string Label() const {
    if (workload == "bgm") return "bgm" + std::to_string(bgm);
    if (workload == "se") return "se" + std::to_string(se);
    if (workload == "cache") return "cache_" + cacheStem + std::to_string(cache);
    return "calls";
  }
};

// Each harness gets the variables of all three libraries and its own library picks out the one it
// knows, so the caller need not tell them apart. The OpenAL Soft configuration named here is
// written by Run before the first child starts.
std::vector<std::string> Env(const Options& o) {
  const bool pulse = o.output == "pulse";
  return {std::string("RAVOZEZUZ_AUDIO=") + (pulse ? "pulse" : "null"),
          std::string("SDL_AUDIODRIVER=") + (pulse ? "pulseaudio" : "dummy"),
          std::string("ALSOFT_DRIVERS=") + (pulse ? "pulse" : "null"),
          "ALSOFT_CONF=" + o.work + "/alsoft.conf"};
}

// The result is the key under which rounds are grouped and the subject in the TSV, and it has to
// match kLibraries for the table to find it. The search covers the whole path, directories
// included, and a path with neither word counts as "ours".
std::string Name(const std::string& harness) {
  if (harness.find("sdl_mixer") != std::string::npos) return "SDL2_mixer";
  if (harness.find("openal") != std::string::npos) return "OpenAL Soft";
  return "ours";
}

// Runs the harness to its end, with output and errors sent to log files, then reads the figures
// back from the output file. A failure comes back as a Round with ok false, not as an exception,
// so the remaining rounds still run.
Round RunOne(const Options& o, const std::string& harness, const Point& p, int round) {
  bench::ChildSpec spec;
  spec.argv = {harness,  "--workload", p.workload, "--media",   o.media,
               "--library", o.library, "--rate",   std::to_string(o.rateHz),
               "--bgm",     std::to_string(p.bgm), "--se-voices", std::to_string(p.se),
               "--cache",   std::to_string(p.cache), "--cache-stem", p.cacheStem,
               "--seconds", std::to_string(o.seconds)};
  spec.env = Env(o);
  // Tag, library, point and round together keep the logs of one run apart; a second run with the
  // same tag and work directory uses the same names.
  const std::string stem = o.work + "/logs/" + o.tag + "-" + Name(harness) + "-" + p.Label() +
                           "-r" + std::to_string(round);
  spec.stdoutPath = stem + ".out";
  spec.stderrPath = stem + ".err";
  std::string error;
  const bench::Child child = bench::StartChild(spec, &error);
  Round out;
  if (child.pid < 0) return out;
  // The limit passed on is the start time plus the workload's length plus 60 s for loading and
  // closing: 70 s after the start for the default 10 s.
  const bench::ChildUsage usage = bench::WaitChild(child, child.startSeconds + o.seconds + 60.0);
  if (!usage.exited || usage.status != 0) {
    std::fprintf(stderr, "%s %s round %d failed (see %s)\n", Name(harness).c_str(),
                 p.Label().c_str(), round, Shown(spec.stderrPath).c_str());
    return out;
  }
  out.ok = true;
  // The peak is reported in KiB and covers the whole life of the process, loading included.
  out.rssMiB = static_cast<double>(usage.peakRssKiB) / 1024.0;
  std::ifstream in(spec.stdoutPath);
  for (std::string line; std::getline(in, line);) {
    std::istringstream f(line);
    std::string mark, name;
    // Mark and name are cut at tabs because names such as "SE play" hold spaces; the numbers after
    // them can be read with >>, which skips tabs as white space.
    std::getline(f, mark, '\t');
    std::getline(f, name, '\t');
    if (mark == "R") {
      double v = 0;
      // Lines whose numbers do not parse are dropped, so a name can be absent from the map even in
      // a round that is ok.
      if (f >> v) out.r[name] = v;
    } else if (mark == "C") {
      double count = 0, median = 0, p99 = 0, worst = 0;
      // The count is read just to step over it; RunCalls relies on this order of the three values.
      if (f >> count >> median >> p99 >> worst) out.calls[name] = {median, p99, worst};
    }
  }
  return out;
}

// Both need a vector with at least one value, since they dereference the iterator found; Tsv::Rows
// checks that before it calls them.
double Max(const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); }
double Min(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

// The least-squares slope of y over x.
double Slope(const std::vector<double>& x, const std::vector<double>& y) {
  const double n = static_cast<double>(x.size());
  double sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    sx += x[i];
    sy += y[i];
    sxx += x[i] * x[i];
    sxy += x[i] * y[i];
  }
  const double d = n * sxx - sx * sx;
  // d is 0 when all x are equal or there are none; 0 then stands in for a division by zero.
  return d == 0.0 ? 0.0 : (n * sxy - sx * sy) / d;
}

class Tsv {
 public:
  // Opened for appending, so several runs with different tags can collect in one file.
  Tsv(const std::string& path, const std::string& tag) : out_(path, std::ios::app), tag_(tag) {}
  void Row(const std::string& figure, const std::string& subject, double median, double worst) {
    out_ << tag_ << '\t' << figure << '\t' << subject << '\t' << median << '\t' << worst << '\n';
    // Each row leaves the stream's buffer at once, so the rows of finished workloads are in the
    // file even if a later one ends the program.
    out_.flush();
  }
  // Reduces one value per round to a row. An empty vector writes no row, which the table later
  // shows as "-". With lowIsWorst the worst column holds the smallest value: 60, 62, 58 give
  // median 60 and worst 58.
  void Rows(const std::string& figure, const std::string& subject, const std::vector<double>& v,
            bool lowIsWorst = false) {
    if (!v.empty()) Row(figure, subject, bench::Median(v), lowIsWorst ? Min(v) : Max(v));
  }

 private:
  std::ofstream out_;
  std::string tag_;
};

// All rounds of one workload point, the harnesses' order turning each round.
std::map<std::string, std::vector<Round>> RunPoint(const Options& o, const Point& p) {
  std::map<std::string, std::vector<Round>> byLibrary;
  const size_t n = o.harnesses.size();
  for (int round = 1; round <= o.rounds; ++round) {
    for (size_t i = 0; i < n; ++i) {
      // With three harnesses round 1 runs them as 1, 2, 0, round 2 as 2, 0, 1 and round 3 as 0, 1,
      // 2, so none keeps the same place.
      const std::string& h = o.harnesses[(i + static_cast<size_t>(round)) % n];
      byLibrary[Name(h)].push_back(RunOne(o, h, p, round));
    }
  }
  return byLibrary;
}

// Per round r: the values of `get` at every point, for the slope of round r.
using Series = std::map<std::string, std::vector<std::vector<double>>>;  // library -> point -> rounds

// Writes two kinds of rows for each library: the figure at each point, over the rounds, and the
// slope over the points, fitted once per round and then reduced over the rounds. Each library
// needs one inner vector per point, which RunScaling's resize provides. Negative values mark
// failed rounds.
void SeriesRows(Tsv& tsv, const std::string& figure, const std::string& slopeFigure,
                const std::vector<int>& points, const Series& series) {
  for (const auto& [library, byPoint] : series) {
    std::vector<double> slopes;
    for (size_t r = 0;; ++r) {
      std::vector<double> x, y;
      for (size_t i = 0; i < points.size(); ++i) {
        // A failed point is left out of its round's fit and the others still count: without 8
        // streams the line goes through 1, 2, 4 and 16.
        if (r < byPoint[i].size() && byPoint[i][r] >= 0.0) {
          x.push_back(points[i]);
          y.push_back(byPoint[i][r]);
        }
      }
      // The loop has no other end: past the last round no point has a value left, and a line needs
      // at least two.
      if (x.size() < 2) break;
      slopes.push_back(Slope(x, y));
    }
    for (size_t i = 0; i < points.size(); ++i) {
      std::vector<double> ok;
      for (const double v : byPoint[i]) {
        if (v >= 0.0) ok.push_back(v);
      }
      tsv.Rows(figure, library + " " + std::to_string(points[i]), ok);
    }
    tsv.Rows(slopeFigure, library, slopes);
  }
}

// A scaling workload: bgm streams or se voices at each point.
void RunScaling(const Options& o, Tsv& tsv, const std::string& workload,
                const std::vector<int>& points) {
  Series cpu, rss;
  int dry = 0;
  for (size_t i = 0; i < points.size(); ++i) {
    Point p{workload, workload == "bgm" ? points[i] : 0, workload == "se" ? points[i] : 0, 0, ""};
    std::fprintf(stderr, "%s: %s\n", o.tag.c_str(), p.Label().c_str());
    // Each pass handles one point for all libraries, while SeriesRows wants all points of one
    // library; the two maps turn the data round.
    for (auto& [library, rounds] : RunPoint(o, p)) {
      // Makes room for all points at once; repeating it at later points changes nothing, as the
      // size is the same.
      cpu[library].resize(points.size());
      rss[library].resize(points.size());
      for (const Round& r : rounds) {
        // -1 keeps the round's place in the list, and it cannot be mistaken for a measurement
        // because CPU time and memory are not negative. A harness that exits with 0 has to have
        // printed cpu_ms_per_s, since at() throws when the name is absent.
        cpu[library][i].push_back(r.ok ? r.r.at("cpu_ms_per_s") : -1.0);
        rss[library][i].push_back(r.ok ? r.rssMiB : -1.0);
        if (r.ok) dry += static_cast<int>(r.r.count("streams_dry") ? r.r.at("streams_dry") : 0);
      }
    }
  }
  SeriesRows(tsv, workload + "_cpu_ms_per_s", workload + "_cpu_per_extra", points, cpu);
  SeriesRows(tsv, workload + "_rss_mib", workload + "_rss_per_extra_mib", points, rss);
  // One total over all libraries, points and rounds, so median and worst columns carry the same
  // number.
  tsv.Row(workload + "_streams_dry", "all", dry, dry);
}

// Measures a cached effect as the growth in peak memory between two runs that differ just in the
// number cached, so what both runs have in common cancels out.
void RunCache(const Options& o, Tsv& tsv) {
  // The stem goes to the harness to choose the media; the label ends the TSV subject, and
  // PrintTable looks it up by exactly this text.
  for (const auto& [stem, label] : {std::pair{"short", "1.09 s"}, std::pair{"long", "6.1 s"}}) {
    std::map<std::string, std::vector<double>> few, many;
    for (const int k : {kCacheFew, kCacheMany}) {
      const Point p{"cache", 0, 0, k, stem};
      std::fprintf(stderr, "%s: %s\n", o.tag.c_str(), p.Label().c_str());
      for (auto& [library, rounds] : RunPoint(o, p)) {
        for (const Round& r : rounds) (k == kCacheFew ? few : many)[library].push_back(r.ok ? r.rssMiB : -1);
      }
    }
    for (const auto& [library, f] : few) {
      std::vector<double> kib;
      const std::vector<double>& m = many[library];
      for (size_t r = 0; r < f.size() && r < m.size(); ++r) {
        // The difference is taken within a round and then spread over the 16 extra effects, from
        // MiB to KiB: 40 MiB with one and 56 MiB with 17 give 16 * 1024 / 16 = 1024 KiB each. If
        // either run of the round failed, the round gives no value.
        if (f[r] >= 0 && m[r] >= 0) kib.push_back((m[r] - f[r]) * 1024.0 / (kCacheMany - kCacheFew));
      }
      tsv.Rows("se_cache_kib", library + " " + label, kib);
    }
  }
}

// Reduces the rounds in two ways: single figures by name, and timings by call name with three
// values a round. Failed rounds are skipped outright here, as nothing is paired by round.
void RunCalls(const Options& o, Tsv& tsv) {
  const Point p{"calls", kCallsBgm, kCallsSe, 0, ""};
  std::fprintf(stderr, "%s: %s\n", o.tag.c_str(), p.Label().c_str());
  for (auto& [library, rounds] : RunPoint(o, p)) {
    std::map<std::string, std::vector<double>> r;
    std::map<std::string, std::vector<std::vector<double>>> calls;
    for (const Round& round : rounds) {
      if (!round.ok) continue;
      for (const auto& [name, v] : round.r) r[name].push_back(v);
      for (const auto& [name, v] : round.calls) calls[name].push_back(v);
    }
    // Asking the map for a figure that no round reported creates an empty vector, and Rows then
    // writes nothing.
    tsv.Rows("calls_cpu_ms_per_s", library, r["cpu_ms_per_s"]);
    tsv.Rows("calls_active_median", library, r["active_median"]);
    // The lowest count is the bad end here, so the worst column gets the minimum over the rounds;
    // the table prints that column as "lowest".
    tsv.Rows("calls_active_min", library, r["active_min"], true);
    tsv.Rows("calls_active_max", library, r["active_max"]);
    tsv.Rows("calls_sounding_median", library, r["sounding_median"]);
    tsv.Rows("calls_streams_dry", library, r["streams_dry"]);
    tsv.Rows("calls_se_failed", library, r["se_failed"]);
    // The order must follow the three values RunOne stores, as k indexes both.
    const char* figures[] = {"call_median_us", "call_p99_us", "call_worst_us"};
    for (const auto& [name, perRound] : calls) {
      for (size_t k = 0; k < 3; ++k) {
        std::vector<double> v;
        for (const std::vector<double>& three : perRound) v.push_back(three[k]);
        // Each figure is reduced over the rounds on its own: the worst column of call_worst_us is
        // the slowest call of the whole run, while its median column is the typical round's
        // slowest.
        tsv.Rows(figures[k], library + ": " + name, v);
      }
    }
  }
}

// ---- the table, from the TSVs of one or more runs

struct Table {
  // Keyed by tag, figure and subject; the pair is median, then worst.
  std::map<std::tuple<std::string, std::string, std::string>, std::pair<double, double>> v;
  bool Has(const std::string& tag, const std::string& fig, const std::string& subj) const {
    return v.count({tag, fig, subj}) > 0;
  }
  // The format must take exactly one double. A missing row gives "-", so a table from a partial
  // set of runs still prints.
  std::string Get(const std::string& tag, const std::string& fig, const std::string& subj,
                  const char* format, bool worst = false) const {
    const auto it = v.find({tag, fig, subj});
    if (it == v.end()) return "-";
    char buf[32];
    std::snprintf(buf, sizeof buf, format, worst ? it->second.second : it->second.first);
    return buf;
  }
};

// These must equal the strings Name returns, and their order must match the header line PrintTable
// prints, since Row fills the columns in this order.
const char* const kLibraries[] = {"ours", "SDL2_mixer", "OpenAL Soft"};

void PrintRow(const std::string& label, const std::vector<std::string>& cells) {
  std::printf("| %s |", label.c_str());
  for (const std::string& c : cells) std::printf(" %s |", c.c_str());
  std::printf("\n");
}

// A row with one cell per library, made by `cell`.
template <typename F>
void Row(const std::string& label, F&& cell) {
  std::vector<std::string> cells;
  for (const char* library : kLibraries) cells.push_back(cell(std::string(library)));
  PrintRow(label, cells);
}

// Loads all files into one Table first and prints afterwards, so the tags may be spread over the
// files in any way.
int PrintTable(const std::vector<std::string>& paths) {
  Table t;
  for (const std::string& path : paths) {
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
      std::istringstream f(line);
      std::string tag, fig, subj, median, worst;
      // A line needs its first four fields to count; the fifth may be missing, and the median then
      // serves as worst too.
      if (!std::getline(f, tag, '\t') || !std::getline(f, fig, '\t') ||
          !std::getline(f, subj, '\t') || !std::getline(f, median, '\t')) {
        continue;
      }
      std::getline(f, worst);
      try {
        // A later row with the same key replaces the earlier one, so after a repeated run into the
        // same TSV the newest figures show. Lines whose numbers cannot be converted throw in stod
        // and are passed over.
        t.v[{tag, fig, subj}] = {std::stod(median), worst.empty() ? std::stod(median) : std::stod(worst)};
      } catch (...) {
      }
    }
  }
  // The table finds rows under these three tags alone, so runs meant for it must be given one of
  // them as --tag.
  const std::string n = "null", p44 = "pulse-44k", p48 = "pulse-48k";
  std::printf("| | ours | SDL2_mixer | OpenAL Soft |\n|---|---|---|---|\n");
  // Builds one cell from the medians of the three outputs, always in the order null, 44.1 kHz, 48
  // kHz that the row labels state.
  const auto three = [&](const std::string& fig, const std::string& subj, const char* fmt) {
    return t.Get(n, fig, subj, fmt) + " / " + t.Get(p44, fig, subj, fmt) + " / " +
           t.Get(p48, fig, subj, fmt);
  };
  Row("CPU per extra BGM stream (ms/s), null (48 kHz) / PulseAudio 44.1 kHz / 48 kHz",
      [&](const std::string& l) { return three("bgm_cpu_per_extra", l, "%.2f"); });
  Row("1 BGM stream (ms/s), null / 44.1 / 48",
      [&](const std::string& l) { return three("bgm_cpu_ms_per_s", l + " 1", "%.1f"); });
  Row("16 BGM streams (ms/s), null / 44.1 / 48",
      [&](const std::string& l) { return three("bgm_cpu_ms_per_s", l + " 16", "%.1f"); });
  Row("CPU per extra SE voice (ms/s), null / PulseAudio 44.1 kHz / 48 kHz",
      [&](const std::string& l) { return three("se_cpu_per_extra", l, "%.3f"); });
  Row("64 SE voices (ms/s), null / 44.1 / 48",
      [&](const std::string& l) { return three("se_cpu_ms_per_s", l + " 64", "%.1f"); });
  Row("memory per extra BGM stream (MiB, null; 16 streams' peak RSS)", [&](const std::string& l) {
    return t.Get(n, "bgm_rss_per_extra_mib", l, "%.2f") + " (" +
           t.Get(n, "bgm_rss_mib", l + " 16", "%.1f") + ")";
  });
  Row("memory per cached SE (KiB, null), 1.09 s / 6.1 s", [&](const std::string& l) {
    return t.Get(n, "se_cache_kib", l + " 1.09 s", "%.0f") + " / " +
           t.Get(n, "se_cache_kib", l + " 6.1 s", "%.0f");
  });
  for (const std::string& tag : {p44, p48, n}) {
    // The calls rows are printed for a tag just when "ours" has figures under it; the other
    // libraries' cells fall back to "-" on their own.
    if (!t.Has(tag, "calls_cpu_ms_per_s", "ours")) continue;
    const std::string where = tag == n ? "null" : tag == p44 ? "PulseAudio 44.1 kHz" : "PulseAudio 48 kHz";
    Row("16 BGM + 64 SE, " + where + ": SetVolume median / worst; SE play p99 / worst (us)",
        [&](const std::string& l) {
          // Subjects here are the library, a colon and the call name as the harness printed it,
          // joined the way RunCalls does. The "true" arguments pick the worst column, the highest
          // over the rounds.
          return t.Get(tag, "call_median_us", l + ": SetVolume", "%.2f") + " / " +
                 t.Get(tag, "call_worst_us", l + ": SetVolume", "%.0f", true) + "; " +
                 t.Get(tag, "call_p99_us", l + ": SE play", "%.1f") + " / " +
                 t.Get(tag, "call_worst_us", l + ": SE play", "%.0f", true);
        });
    Row("  the other calls, worst (us): position; playing? (x16); active count; the frame's own work",
        [&](const std::string& l) {
          return t.Get(tag, "call_worst_us", l + ": BGM position", "%.0f", true) + "; " +
                 t.Get(tag, "call_worst_us", l + ": BGM playing?", "%.0f", true) + "; " +
                 t.Get(tag, "call_worst_us", l + ": SE active count", "%.0f", true) + "; " +
                 t.Get(tag, "call_worst_us", l + ": the frame's own work", "%.0f", true);
        });
    Row("  SE active count with 64 sounding: median (lowest, highest) of the frames' readings",
        [&](const std::string& l) {
          // Median comes from the median column, the two bounds from the worst columns: the
          // minimum over rounds for active_min, the maximum for active_max.
          return t.Get(tag, "calls_active_median", l, "%.0f") + " (" +
                 t.Get(tag, "calls_active_min", l, "%.0f", true) + ", " +
                 t.Get(tag, "calls_active_max", l, "%.0f", true) + ")";
        });
    Row("  the process's CPU (ms/s)",
        [&](const std::string& l) { return t.Get(tag, "calls_cpu_ms_per_s", l, "%.1f"); });
  }
  return 0;
}

int Run(const Options& o) {
  // Creates just the last directory, so the work directory has to exist. An existing logs
  // directory makes the call fail without harm, and its result is not used.
  mkdir((o.work + "/logs").c_str(), 0755);
  {
    // OpenAL Soft's best resampler (1.19's default is linear).
    std::ofstream conf(o.work + "/alsoft.conf");
    // The inner block closes the file, so its text is written out before any harness starts and
    // reads it.
    conf << "[general]\nresampler = bsinc24\n";
  }
  Tsv tsv(o.tsv, o.tag);
  // The workloads run in this fixed order, whatever order --workloads names them in.
  if (o.workloads.count("bgm")) RunScaling(o, tsv, "bgm", {std::begin(kBgmPoints), std::end(kBgmPoints)});
  if (o.workloads.count("se")) RunScaling(o, tsv, "se", {std::begin(kSePoints), std::end(kSePoints)});
  if (o.workloads.count("calls")) RunCalls(o, tsv);
  if (o.workloads.count("cache")) RunCache(o, tsv);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // Table mode is recognised as the first argument only; everything after it is taken as a TSV
  // path.
  if (!args.empty() && args[0] == "--table") return PrintTable({args.begin() + 1, args.end()});
  Options o;
  // Arguments are read as pairs of key and value; an unknown key is skipped with its value, and a
  // last key without a value is not looked at.
  for (size_t i = 0; i + 1 < args.size(); i += 2) {
    const std::string& key = args[i];
    const std::string& value = args[i + 1];
    if (key == "--tag") o.tag = value;
    else if (key == "--output") o.output = value;
    else if (key == "--rate") o.rateHz = std::stoi(value);
    else if (key == "--media") o.media = value;
    else if (key == "--work") o.work = value;
    else if (key == "--library") o.library = value;
    else if (key == "--harness") o.harnesses.push_back(value);
    else if (key == "--rounds") o.rounds = std::stoi(value);
    else if (key == "--seconds") o.seconds = std::stod(value);
    else if (key == "--tsv") o.tsv = value;
    else if (key == "--workloads") {
      // The list replaces the default set of all four instead of adding to it.
      o.workloads.clear();
      std::istringstream list(value);
      for (std::string w; std::getline(list, w, ',');) o.workloads.insert(w);
    }
  }
  // Checked before anything is written or started; rate, rounds, seconds and workloads have
  // defaults and are not asked for.
  if (o.tag.empty() || (o.output != "null" && o.output != "pulse") || o.media.empty() ||
      o.work.empty() || o.library.empty() || o.harnesses.empty() || o.tsv.empty()) {
    std::fprintf(stderr,
                 "usage: bench_game_load --tag TAG --output null|pulse --rate HZ --media DIR "
                 "--work DIR --library PATH --harness PATH... [--workloads bgm,se,calls,cache] "
                 "[--rounds N] [--seconds S] --tsv FILE\n"
                 "       bench_game_load --table FILE.tsv...\n");
    return 2;
  }
  return Run(o);
}
