// Draws a run's main figures as one SVG: grouped bars, the median of the
// rounds as the bar and the worst round as a whisker, under each server.
// Reads the TSV that bench/run.sh's tools append to (tag = server, figure,
// program or key or call, median, worst).
//
//   bench_chart FIGURES.tsv OUT.svg [NOTE]
//
// NOTE is a line printed under the title (what was measured, when).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "svg_page.h"

namespace {

using bench::NiceStep;
using bench::Xml;

// One measured value in the unit its figure is named for. A row without a worst value gets its
// median there, which later draws no whisker.
struct Figure {
  double median = 0.0;
  double worst = 0.0;
};

// The parsed TSV. The two vectors keep first-seen order, which the map would lose by sorting, and
// that order matters: a server's index picks its colour, and the order of the subjects is the
// order of the groups in the key panel.
struct Data {
  std::vector<std::string> servers;
  std::map<std::string, std::vector<std::string>> subjects;  // by figure, in file order
  std::map<std::tuple<std::string, std::string, std::string>, Figure> values;

  // Gives null where a server never measured that subject, so callers leave the bar out instead of
  // drawing a zero. The pointer leads into the map; the callers copy the Figure into a Bar at
  // once.
  const Figure* Find(const std::string& server, const std::string& figure,
                     const std::string& subject) const {
    const auto it = values.find({server, figure, subject});
    return it == values.end() ? nullptr : &it->second;
  }
};

// Fails only when the file cannot be opened. Rows that do not parse are skipped, so a readable
// file can still leave Data empty, which main checks for separately.
bool Read(const std::string& path, Data* data) {
  std::ifstream in(path);
  if (!in) return false;
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string server, figure, subject, median, worst;
    // The first four fields are required. The last may end at the line's end instead of a tab, so
    // a row of tag, figure, subject and median alone still passes.
    if (!std::getline(fields, server, '\t') || !std::getline(fields, figure, '\t') ||
        !std::getline(fields, subject, '\t') || !std::getline(fields, median, '\t')) {
      continue;
    }
    std::getline(fields, worst);
    Figure f;
    try {
      // A header row or other text makes stod throw. Both numbers are converted before anything is
      // stored, so a skipped row leaves no server or subject behind without a value.
      f.median = std::stod(median);
      f.worst = worst.empty() ? f.median : std::stod(worst);
    } catch (...) {
      continue;
    }
    if (std::find(data->servers.begin(), data->servers.end(), server) == data->servers.end()) {
      data->servers.push_back(server);
    }
    std::vector<std::string>& s = data->subjects[figure];
    if (std::find(s.begin(), s.end(), subject) == s.end()) s.push_back(subject);
    data->values[{server, figure, subject}] = f;  // a later run of the same tag wins
  }
  return true;
}

// Drops decimals as the number grows, to keep labels short: 12.34 gives "12", 3.456 gives "3.5",
// 0.256 gives "0.26" and 0.0042 gives "0.004". An exact zero, such as the axis origin, is plain
// "0".
std::string Num(double v) {
  char buf[32];
  const double a = std::fabs(v);
  if (a == 0.0) std::snprintf(buf, sizeof buf, "0");
  else if (a >= 10.0) std::snprintf(buf, sizeof buf, "%.0f", v);
  else if (a >= 1.0) std::snprintf(buf, sizeof buf, "%.1f", v);
  else if (a >= 0.01) std::snprintf(buf, sizeof buf, "%.2f", v);
  else std::snprintf(buf, sizeof buf, "%.3f", v);
  return buf;
}

// For display only. Lookups in Data need the raw tag, so translate a tag after Find and not
// before.
std::string ServerName(const std::string& tag) {
  if (tag == "pulseaudio") return "PulseAudio";
  if (tag == "pipewire") return "PipeWire (pulse server)";
  return tag;
}

struct Bar {
  std::string color;
  Figure figure;
};

struct Group {
  std::string label;
  std::vector<Bar> bars;
};

struct Key {
  std::string color, label;
};

// Collects SVG elements in the order they are drawn. Later elements paint over earlier ones, so
// the grid has to be written before the bars and the bars before their labels. As in SVG, y grows
// downwards.
class Svg {
 public:
  std::ostringstream out;

  // The text is passed through Xml, but `extra` goes into the tag as it is and must already be
  // well-formed attributes. y is the baseline of the text, not its top.
  void Text(double x, double y, const std::string& text, int size, const char* anchor = "start",
            const char* extra = "") {
    out << "<text x=\"" << x << "\" y=\"" << y << "\" font-size=\"" << size
        << "\" text-anchor=\"" << anchor << "\" " << extra << ">" << Xml(text) << "</text>\n";
  }
  void Line(double x1, double y1, double x2, double y2, const char* stroke, double width = 1) {
    out << "<line x1=\"" << x1 << "\" y1=\"" << y1 << "\" x2=\"" << x2 << "\" y2=\"" << y2
        << "\" stroke=\"" << stroke << "\" stroke-width=\"" << width << "\"/>\n";
  }
  void Rect(double x, double y, double w, double h, const std::string& fill) {
    out << "<rect x=\"" << x << "\" y=\"" << y << "\" width=\"" << w << "\" height=\"" << h
        << "\" fill=\"" << fill << "\"/>\n";
  }
  // An estimate, as no font is measured here: 16 units to the start of the text, 7 for each byte
  // of the label and 8 before the next key. "sox play" comes to 80. Legend advances by the same
  // width, so Panel can right-align a legend by its LegendWidth.
  static double KeyWidth(const Key& k) { return 24 + 7.0 * static_cast<double>(k.label.size()); }
  static double LegendWidth(const std::vector<Key>& keys) {
    double w = 0;
    for (const Key& k : keys) w += KeyWidth(k);
    return w;
  }
  void Legend(double x, double y, const std::vector<Key>& keys) {
    for (const Key& k : keys) {
      Rect(x, y - 10, 12, 12, k.color);
      Text(x + 16, y, k.label, 12);
      x += KeyWidth(k);
    }
  }
};

// For "#rrggbb": whether white text reads better on it than black.
bool IsDark(const std::string& color) {
  // A colour in another form cannot be split into channels and is taken as dark, so it gets white
  // text.
  if (color.size() != 7) return true;
  const long rgb = std::strtol(color.c_str() + 1, nullptr, 16);
  // Weighted brightness from 0 to 255. #2f6db5 comes to about 99 and gets white text; #8fb8e8
  // comes to about 177 and gets dark text.
  const double luma = 0.299 * double((rgb >> 16) & 255) + 0.587 * double((rgb >> 8) & 255) +
                      0.114 * double(rgb & 255);
  return luma < 150.0;
}

// Milliseconds with a unit that keeps the number short.
std::string WithUnit(double ms) {
  // 1500 becomes "1.5 s" and 0.25 becomes "250 µs".
  if (ms >= 1000.0) return Num(ms / 1000.0) + " s";
  if (ms >= 1.0) return Num(ms) + " ms";
  return Num(ms * 1000.0) + " µs";
}

// One panel of grouped bars. A log scale for figures that span decades.
void Panel(Svg& svg, double x, double y, double w, double h, const std::string& title,
           const std::vector<Group>& groups, bool logScale, const std::vector<Key>& keys = {}) {
  svg.Text(x, y + 14, title, 14, "start", "font-weight=\"bold\"");
  if (!keys.empty()) svg.Legend(x + w - 8 - Svg::LegendWidth(keys), y + 14, keys);
  // More than eight labels would collide side by side, so they are slanted, and the plot gives up
  // 92 units at the bottom instead of 26 to make room for them.
  const bool slanted = groups.size() > 8;
  const double left = x + 58, right = x + w - 8, top = y + 40;
  const double bottom = y + h - (slanted ? 92 : 26);
  double most = 0.0, mostMedian = 0.0, least = 1e9;
  for (const Group& g : groups) {
    for (const Bar& b : g.bars) {
      most = std::max({most, b.figure.median, b.figure.worst});
      mostMedian = std::max(mostMedian, b.figure.median);
      // Zero medians stay out of the minimum because the log scale has no place for zero.
      if (b.figure.median > 0) least = std::min(least, b.figure.median);
    }
  }
  if (most <= 0.0) most = 1.0;
  // One wild round must not flatten the medians: past twice the highest
  // median a whisker is cut at the top and its value written there.
  double lo = 0.0, hi = most <= 2.0 * mostMedian ? most * 1.08 : mostMedian * 1.8;
  if (logScale) {
    // Both ends are rounded out to whole decades. With a least median of 0.03 and a highest value
    // of 80, the axis runs from 0.01 to 1000, since 80 * 1.5 = 120 is past 100. The factor leaves
    // headroom for labels and keeps every whisker below the top, so none is cut on a log scale.
    lo = std::pow(10.0, std::floor(std::log10(std::max(std::min(least, most), 1e-4))));
    hi = std::pow(10.0, std::ceil(std::log10(most * 1.5)));
  }
  // Turns a value into a y coordinate, clamped to the plot so that nothing is drawn outside it. On
  // a log axis from 0.01 to 1000, a value of 1 lies two of five decades up, at 2/5 of the height;
  // a zero lands on the baseline.
  const auto yOf = [&](double v) {
    if (logScale) {
      const double c = std::clamp(v, lo, hi);
      return bottom - (bottom - top) * (std::log10(c) - std::log10(lo)) /
                          (std::log10(hi) - std::log10(lo));
    }
    return bottom - (bottom - top) * std::clamp(v, 0.0, hi) / hi;
  };
  // Grid and axis labels.
  if (logScale) {
    // The small tolerance keeps the top decade's line when repeated multiplication ends slightly
    // above hi.
    for (double t = lo; t <= hi * 1.0001; t *= 10.0) {
      svg.Line(left, yOf(t), right, yOf(t), "#e3e3e3");
      svg.Text(left - 6, yOf(t) + 4, WithUnit(t), 11, "end");
    }
  } else {
    const double step = NiceStep(hi);
    for (double t = 0.0; t <= hi; t += step) {
      svg.Line(left, yOf(t), right, yOf(t), "#e3e3e3");
      svg.Text(left - 6, yOf(t) + 4, Num(t), 11, "end");
    }
  }
  svg.Line(left, bottom, right, bottom, "#555");
  // An empty panel keeps its title and axes, and the division by the number of groups below is
  // never reached.
  if (groups.empty()) return;
  const double slot = (right - left) / static_cast<double>(groups.size());
  for (size_t gi = 0; gi < groups.size(); ++gi) {
    const Group& g = groups[gi];
    const double gx = left + slot * static_cast<double>(gi);
    // Leaves 10 units between groups and caps the width, so a few bars do not become slabs. In a
    // half-width panel with two servers a slot is 262 units; five bars could be 50.4 wide each and
    // are held to 44. The max avoids dividing by zero for a group without bars.
    const double barW = std::min(44.0, (slot - 10.0) / std::max<size_t>(g.bars.size(), 1));
    double bx = gx + (slot - barW * static_cast<double>(g.bars.size())) / 2.0;
    int cut = 0;  // whiskers cut so far in this group: their values step down
    for (const Bar& b : g.bars) {
      const double top0 = yOf(b.figure.median);
      const double cx = bx + barW / 2.0;
      // One unit is trimmed from each side, so neighbouring bars do not touch.
      svg.Rect(bx + 1, top0, barW - 2, bottom - top0, b.color);
      double labelY = top0;
      if (b.figure.worst > b.figure.median) {
        const double wy = yOf(b.figure.worst);
        svg.Line(cx, top0, cx, wy, "#222");
        // yOf has already clamped this whisker to the top edge; an arrowhead replaces the end cap
        // to show that it goes on. With a highest median of 100 and a worst of 500, hi is 180 and
        // the text reads "worst 500".
        if (b.figure.worst > hi) {
          svg.Line(cx - 4, wy + 6, cx, wy, "#222");
          svg.Line(cx + 4, wy + 6, cx, wy, "#222");
          svg.Text(cx + 5, wy + 9 + 12.0 * cut++, "worst " + Num(b.figure.worst), 10, "start",
                   "fill=\"#222\"");
        } else {
          svg.Line(cx - barW / 4.0, wy, cx + barW / 4.0, wy, "#222");
        }
        // The median's label moves above the whisker's end, or the whisker would run through it.
        labelY = wy;
      }
      const std::string label = logScale ? WithUnit(b.figure.median) : Num(b.figure.median);
      // The label goes inside only if the bar is wide and tall enough to hold it. On a log scale
      // it always stays outside.
      if (!logScale && barW >= 26 && bottom - top0 >= 18) {
        // Inside the bar's top, clear of the whisker.
        svg.Text(cx, top0 + 13, label, 11, "middle",
                 IsDark(b.color) ? "fill=\"white\"" : "fill=\"#111\"");
      } else if (barW >= 26) {
        svg.Text(cx, labelY - 4, label, 11, "middle");
      } else {
        char rotate[96];
        // Turns the label about its own anchor so that it reads upwards from the bar. Narrow bars
        // need this: 23 groups across the wide panel leave about 48 units each, so two bars get
        // about 19.
        std::snprintf(rotate, sizeof rotate, "transform=\"rotate(-90 %.1f %.1f)\"",
                      bx + barW / 2.0 + 4, labelY - 4);
        svg.Text(bx + barW / 2.0 + 4, labelY - 4, label, 10, "start", rotate);
      }
      bx += barW;
    }
    if (slanted) {
      char rotate[96];
      const double lx = gx + slot / 2.0 + 4, ly = bottom + 14;
      // Anchored at its end and turned about that point, the label finishes under the middle of
      // its group and runs down to the left.
      std::snprintf(rotate, sizeof rotate, "transform=\"rotate(-35 %.1f %.1f)\"", lx, ly);
      svg.Text(lx, ly, g.label, 11, "end", rotate);
    } else {
      svg.Text(gx + slot / 2.0, bottom + 16, g.label, 12, "middle");
    }
  }
}

// The names must equal the subjects in the TSV exactly; a program not listed here is not drawn.
// The order sets both the bars within a group and the legend.
const std::vector<std::pair<std::string, std::string>>& Programs() {
  static const std::vector<std::pair<std::string, std::string>> programs = {
      {"davoridud_eravav", "#2f6db5"}, {"sox play", "#e08a2c"},    {"ogg123", "#4c9a48"},
      {"floor pulse", "#7f7f7f"},      {"floor pipewire", "#a884c9"},
  };
  return programs;
}

// One group per server. A program without a figure leaves no gap, so a bar is identified by its
// colour and not by its position. Servers with no bars are dropped.
std::vector<Group> ByServer(const Data& d, const std::string& figure) {
  std::vector<Group> groups;
  for (const std::string& server : d.servers) {
    Group g{ServerName(server), {}};
    for (const auto& [name, color] : Programs()) {
      if (const Figure* f = d.Find(server, figure, name)) g.bars.push_back({color, *f});
    }
    if (!g.bars.empty()) groups.push_back(g);
  }
  return groups;
}

// The length of this array is the limit of 3 in ServerKeys, Keys and Stalls; all of them must
// change together. Servers past the third get no bars in the panels that colour by server.
const char* kServerColors[] = {"#2f6db5", "#8fb8e8", "#c9daf0"};
constexpr const char* kBareColor = "#7f7f7f";

// Colours go by index in d.servers, just as in Keys and Stalls, so the legend matches the bars
// only while all three walk the same list.
std::vector<Key> ServerKeys(const Data& d, bool bare) {
  std::vector<Key> keys;
  for (size_t i = 0; i < d.servers.size() && i < 3; ++i) {
    keys.push_back({kServerColors[i], ServerName(d.servers[i])});
  }
  if (bare) keys.push_back({kBareColor, "bare libvorbisfile"});
  return keys;
}

std::vector<Group> Keys(const Data& d) {
  std::vector<Group> groups;
  const auto it = d.subjects.find("key_ms");
  if (it == d.subjects.end()) return groups;
  for (const std::string& key : it->second) {
    Group g{key, {}};
    for (size_t i = 0; i < d.servers.size() && i < 3; ++i) {
      if (const Figure* f = d.Find(d.servers[i], "key_ms", key)) {
        g.bars.push_back({kServerColors[i], *f});
      }
    }
    // The group is kept even without bars, so each measured key has its label on the axis.
    groups.push_back(g);
  }
  return groups;
}

// The calls that can hold a caller up, and the bare work beside two of them.
std::vector<Group> Stalls(const Data& d) {
  // `call` and `bare` must match the labels that bench/call_stalls.cpp writes, character for
  // character. A label changed there makes its bar disappear here without an error. A null `bare`
  // means there is no comparison bar.
  struct Pick {
    const char* label;
    const char* call;
    const char* bare;
  };
  static const Pick picks[] = {
      {"InternalInit", "Vorbis_InternalInit (first in the process)", nullptr},
      {"Create", "VorbisPlayer_Create", nullptr},
      {"LoadFile (BGM)", "VorbisPlayer_LoadFile (BGM)", "BGM: all of it (open + clear)"},
      {"Play (first)", "VorbisPlayer_Play (first)", nullptr},
      {"SetVolume", "VorbisPlayer_SetVolume", nullptr},
      {"SetMute (on)", "VorbisPlayer_SetMute (on)", nullptr},
      {"Pause", "VorbisPlayer_Pause (pause)", nullptr},
      {"Pause (resume)", "VorbisPlayer_Pause (resume)", nullptr},
      {"SetPan", "VorbisPlayer_SetPan", nullptr},
      {"SetLoop", "VorbisPlayer_SetLoop", nullptr},
      {"StartFadeOut", "VorbisPlayer_StartFadeOut (2 s)", nullptr},
      {"GetPositionMs", "VorbisPlayer_GetPositionMs (playing)", nullptr},
      {"SeekMs (+5 s)", "VorbisPlayer_SeekMs (+5 s)", nullptr},
      {"SeekMs (far)", "VorbisPlayer_SeekMs (far: 80 % of the file)", nullptr},
      {"Stop", "VorbisPlayer_Stop (playing)", nullptr},
      {"Play (after Stop)", "VorbisPlayer_Play (after Stop)", nullptr},
      {"SePool_Init", "VorbisSePool_Init (16 voices)", nullptr},
      {"SE Play (first)", "VorbisSePool_Play (first: decodes the file)",
       "SE: all of it (open + decode + clear)"},
      {"SE Play (cached)", "VorbisSePool_Play (cached)", nullptr},
      {"SE StopAll", "VorbisSePool_StopAll (sounding)", nullptr},
      {"SePool_Finalize", "VorbisSePool_Finalize (sounding)", nullptr},
      {"Destroy (playing)", "VorbisPlayer_Destroy (playing)", nullptr},
      {"FinalizeAll", "Vorbis_FinalizeAll (BGM and SE playing)", nullptr},
  };
  std::vector<Group> groups;
  for (const Pick& p : picks) {
    Group g{p.label, {}};
    for (size_t i = 0; i < d.servers.size() && i < 3; ++i) {
      if (const Figure* f = d.Find(d.servers[i], "stall_ms", p.call)) {
        g.bars.push_back({kServerColors[i], *f});
      }
    }
    if (p.bare) {
      // The bare work only opens and decodes files and uses no sound server, so one bar is enough:
      // the first server that has the figure supplies it.
      for (const std::string& server : d.servers) {
        if (const Figure* f = d.Find(server, "bare_ms", p.bare)) {
          g.bars.push_back({kBareColor, *f});
          break;
        }
      }
    }
    if (!g.bars.empty()) groups.push_back(g);
  }
  return groups;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: bench_chart FIGURES.tsv OUT.svg [NOTE]\n");
    return 2;
  }
  Data d;
  if (!Read(argv[1], &d) || d.servers.empty()) {
    std::fprintf(stderr, "bench_chart: no figures in the TSV given\n");
    return 1;
  }
  constexpr double kWidth = 1200, kHalf = 590;
  Svg svg;
  double y = 0;
  svg.Text(20, 30, "davoridud_eravav beside sox play, ogg123 and the floor players", 20, "start",
           "font-weight=\"bold\"");
  if (argc == 4) svg.Text(20, 52, argv[3], 12, "start", "fill=\"#444\"");
  svg.Text(20, 70,
           "Bars: median of the rounds; whisker: the worst round. Lower is better everywhere. "
           "Floor players: libvorbisfile straight into libpulse-simple or a pw_stream.",
           12, "start", "fill=\"#444\"");
  std::vector<Key> programs;
  // Programs() holds name then colour, while Key takes colour then label, hence the swap.
  for (const auto& [name, color] : Programs()) programs.push_back({color, name});
  svg.Legend(20, 96, programs);
  y = 110;
  Panel(svg, 10, y, kHalf, 250, "Start-up: exec to the first audible sample (ms)",
        ByServer(d, "startup_ms"), false);
  Panel(svg, 10 + kHalf + 10, y, kHalf, 250, "Peak RSS (MiB)", ByServer(d, "rss_mib"), false);
  // Each step is the panel's height plus a gap of 10.
  y += 260;
  Panel(svg, 10, y, kHalf, 250, "CPU of the process (% of a core, per second played)",
        ByServer(d, "cpu_pct"), false);
  Panel(svg, 10 + kHalf + 10, y, kHalf, 250,
        "CPU of the process + the server's on it (% of a core)", ByServer(d, "total_cpu_pct"),
        false);
  y += 260;
  Panel(svg, 10, y, kWidth - 20, 260,
        "davoridud_eravav: key to heard at the sink (ms), by key, over the presses", Keys(d), false,
        ServerKeys(d, false));
  y += 270;
  Panel(svg, 10, y, kWidth - 20, 400,
        "davoridud_eravav: how long a call holds the caller (log scale)", Stalls(d), true,
        ServerKeys(d, true));
  y += 410;

  // After the last step y is the height of the whole page, 1310, so a panel added above must
  // advance y too or it will be cut off.
  return bench::WriteSvgPage(argv[2], kWidth, y, svg.out.str()) ? 0 : 1;
}
