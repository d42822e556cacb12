// Renders the results of every benchmark of one bench/run as one table of medians and
// ratios (bench/README.md describes the convention this reads).
//
//   zelt_bench_table [--markdown FILE] RESULT...
//
// Each RESULT file holds what one benchmark program printed or wrote: Google Benchmark
// JSON documents, lines "name<TAB>nanoseconds[<TAB>key=value...]", or both; other lines
// are ignored. The table goes to stdout, and with --markdown also to FILE.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using nlohmann::json;

struct Row {
  std::string source;     // the result file's name, for names without a figure
  std::string figure;     // first part of the name
  std::string contender;  // second part
  std::string input;      // the rest
  double medianNs = NAN;
  double spreadPercent = NAN;  // see Spread in the README
  std::string error;
  std::vector<std::pair<std::string, std::string>> notes;  // counters and extras, in order
};

enum class Role { kFloor, kOurs, kAlternative };

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return s;
}

Role RoleOf(const std::string& contender) {
  std::string c = Lower(contender);
  if (c.find("floor") != std::string::npos) return Role::kFloor;
  if (c.rfind("zelt", 0) == 0 || c.rfind("ours", 0) == 0) return Role::kOurs;
  return Role::kAlternative;
}

std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(s);
  while (std::getline(in, part, sep)) parts.push_back(part);
  if (!s.empty() && s.back() == sep) parts.push_back("");
  return parts;
}

// Google Benchmark appends its run options to a name ("/real_time", "/min_time:0.200",
// "/repeats:5", "/threads:1", ...); they are not part of what is measured.
bool IsRunOption(const std::string& part) {
  static const char* const kWhole[] = {"real_time", "manual_time", "process_time"};
  static const char* const kPrefix[] = {"min_time:", "min_warmup_time:", "iterations:", "repeats:", "threads:"};
  for (const char* w : kWhole) {
    if (part == w) return true;
  }
  for (const char* p : kPrefix) {
    if (part.rfind(p, 0) == 0) return true;
  }
  return false;
}

void SetName(Row* row, const std::string& name) {
  std::vector<std::string> parts;
  for (const std::string& p : Split(name, '/')) {
    if (!IsRunOption(p)) parts.push_back(p);
  }
  if (parts.size() >= 3) {
    row->figure = parts[0];
    row->contender = parts[1];
    for (size_t i = 2; i < parts.size(); ++i) row->input += (i > 2 ? "/" : "") + parts[i];
  } else {
    // No figure in the name: the program that printed it stands for one, so its rows
    // with the same input share a group.
    row->figure = row->source;
    row->contender = parts.empty() ? name : parts[0];
    if (parts.size() == 2) row->input = parts[1];
  }
}

double NsPer(const std::string& unit) {
  if (unit == "us") return 1e3;
  if (unit == "ms") return 1e6;
  if (unit == "s") return 1e9;
  return 1.0;
}

std::string Number(double v) {
  char buf[32];
  if (std::fabs(v) >= 100 || v == std::floor(v)) {
    std::snprintf(buf, sizeof buf, "%.0f", v);
  } else if (std::fabs(v) >= 10) {
    std::snprintf(buf, sizeof buf, "%.1f", v);
  } else {
    std::snprintf(buf, sizeof buf, "%.3g", v);
  }
  return buf;
}

// Google Benchmark's fields that are not user counters.
bool IsStandardField(const std::string& key) {
  static const char* const kFields[] = {
      "name", "family_index", "per_family_instance_index", "run_name", "run_type", "repetitions",
      "repetition_index", "threads", "aggregate_name", "aggregate_unit", "iterations", "real_time",
      "cpu_time", "time_unit", "error_occurred", "error_message", "label", "bytes_per_second",
      "items_per_second"};
  for (const char* f : kFields) {
    if (key == f) return true;
  }
  return false;
}

void AddRate(Row* row, const json& b) {
  if (b.contains("bytes_per_second") && b["bytes_per_second"].is_number()) {
    row->notes.push_back({"MB/s", Number(b["bytes_per_second"].get<double>() / 1e6)});
  }
  if (b.contains("items_per_second") && b["items_per_second"].is_number()) {
    double perItem = 1e9 / b["items_per_second"].get<double>();
    row->notes.push_back({"per item", Number(perItem < 1e3 ? perItem : perItem / 1e3) + (perItem < 1e3 ? " ns" : " µs")});
  }
}

// One Google Benchmark JSON document: the median aggregate of each run where there is
// one, else the median of its repetitions (a binary that ignored the repetition flag).
void ReadGoogleBenchmark(const json& doc, const std::string& source, std::vector<Row>* rows) {
  if (!doc.contains("benchmarks") || !doc["benchmarks"].is_array()) return;
  std::map<std::string, std::vector<const json*>> iterations;
  std::map<std::string, const json*> medians, stddevs;
  std::vector<std::string> order;
  // Registration order (family, then instance), which a random interleaving of the
  // repetitions does not change; runs without those numbers keep the order they came in.
  std::map<std::string, std::pair<int64_t, int64_t>> rank;
  for (const json& b : doc["benchmarks"]) {
    std::string run = b.value("run_name", b.value("name", std::string()));
    if (run.empty()) continue;
    if (std::find(order.begin(), order.end(), run) == order.end()) {
      order.push_back(run);
      rank[run] = {b.value("family_index", int64_t(order.size()) << 20),
                   b.value("per_family_instance_index", int64_t(0))};
    }
    if (b.value("run_type", std::string("iteration")) == "aggregate") {
      std::string agg = b.value("aggregate_name", std::string());
      if (agg == "median") medians[run] = &b;
      if (agg == "stddev") stddevs[run] = &b;
    } else {
      iterations[run].push_back(&b);
    }
  }
  std::stable_sort(order.begin(), order.end(), [&](const std::string& a, const std::string& b) { return rank[a] < rank[b]; });
  for (const std::string& run : order) {
    Row row;
    row.source = source;
    SetName(&row, run);
    const json* chosen = nullptr;
    auto nsOf = [](const json& b) {
      return b.value("real_time", NAN) * NsPer(b.value("time_unit", std::string("ns")));
    };
    std::vector<const json*>& its = iterations[run];
    for (const json* b : its) {
      if (b->value("error_occurred", false)) row.error = b->value("error_message", std::string("error"));
    }
    if (medians.count(run)) {
      chosen = medians[run];
      row.medianNs = nsOf(*chosen);
      if (stddevs.count(run)) row.spreadPercent = 100.0 * nsOf(*stddevs[run]) / row.medianNs;
    } else if (!its.empty()) {
      std::vector<double> ns;
      for (const json* b : its) ns.push_back(nsOf(*b));
      std::sort(ns.begin(), ns.end());
      size_t n = ns.size();
      row.medianNs = n % 2 ? ns[n / 2] : (ns[n / 2 - 1] + ns[n / 2]) / 2;
      if (n > 1) row.spreadPercent = 100.0 * (ns[n - 1] - ns[0]) / 2 / row.medianNs;
      chosen = its[n / 2];
    }
    if (chosen != nullptr) {
      AddRate(&row, *chosen);
      if (chosen->contains("label") && !(*chosen)["label"].get<std::string>().empty()) {
        row.notes.push_back({"", (*chosen)["label"].get<std::string>()});
      }
      for (auto it = chosen->begin(); it != chosen->end(); ++it) {
        if (!IsStandardField(it.key()) && it.value().is_number()) {
          row.notes.push_back({it.key(), Number(it.value().get<double>())});
        }
      }
    }
    if (!row.error.empty() || !std::isnan(row.medianNs)) rows->push_back(row);
  }
}

// "name<TAB>ns[<TAB>key=value...]"; also "name ns" of exactly two words separated by
// spaces when the name has a "/", so that no line of a program's own report is taken.
bool ReadLine(const std::string& line, const std::string& source, std::vector<Row>* rows) {
  std::vector<std::string> fields = Split(line, '\t');
  if (fields.size() < 2) {
    std::istringstream in(line);
    fields.assign(std::istream_iterator<std::string>(in), std::istream_iterator<std::string>());
    if (fields.size() != 2 || fields[0].find('/') == std::string::npos) return false;
  }
  if (fields.size() < 2 || fields[0].empty()) return false;
  char* end = nullptr;
  double ns = std::strtod(fields[1].c_str(), &end);
  if (end == fields[1].c_str() || *end != '\0' || !(ns >= 0)) return false;
  Row row;
  row.source = source;
  SetName(&row, fields[0]);
  row.medianNs = ns;
  double lo = NAN, hi = NAN;
  for (size_t i = 2; i < fields.size(); ++i) {
    size_t eq = fields[i].find('=');
    if (eq == std::string::npos) continue;
    std::string key = fields[i].substr(0, eq), value = fields[i].substr(eq + 1);
    if (key == "min_ns") {
      lo = std::atof(value.c_str());
    } else if (key == "max_ns") {
      hi = std::atof(value.c_str());
    } else if (key == "sd_ns") {
      row.spreadPercent = 100.0 * std::atof(value.c_str()) / ns;
    } else if (key == "error") {
      row.error = value;
    } else if (key == "bytes" && ns > 0) {
      row.notes.push_back({"MB/s", Number(std::atof(value.c_str()) / ns * 1e3)});
    } else if (key == "items" && ns > 0) {
      double perItem = ns / std::atof(value.c_str());
      row.notes.push_back({"per item", Number(perItem < 1e3 ? perItem : perItem / 1e3) + (perItem < 1e3 ? " ns" : " µs")});
    } else if (key != "reps") {
      row.notes.push_back({key, value});
    }
  }
  if (std::isnan(row.spreadPercent) && !std::isnan(lo) && !std::isnan(hi) && ns > 0) {
    row.spreadPercent = 100.0 * (hi - lo) / 2 / ns;
  }
  rows->push_back(row);
  return true;
}

// End of the JSON value that starts at text[at] == '{', or npos.
size_t EndOfObject(const std::string& text, size_t at) {
  int depth = 0;
  bool inString = false;
  for (size_t i = at; i < text.size(); ++i) {
    char c = text[i];
    if (inString) {
      if (c == '\\') ++i;
      else if (c == '"') inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '{') {
      ++depth;
    } else if (c == '}' && --depth == 0) {
      return i + 1;
    }
  }
  return std::string::npos;
}

void ReadResultFile(const std::string& path, std::vector<Row>* rows) {
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string source = path.substr(path.rfind('/') + 1);
  for (const char* ext : {".out", ".json"}) {
    size_t n = std::strlen(ext);
    if (source.size() > n && source.compare(source.size() - n, n, ext) == 0) source.resize(source.size() - n);
  }
  size_t at = 0;
  while (at < text.size()) {
    size_t lineEnd = text.find('\n', at);
    if (lineEnd == std::string::npos) lineEnd = text.size();
    if (text[at] == '{') {
      size_t end = EndOfObject(text, at);
      if (end != std::string::npos) {
        json doc = json::parse(text.begin() + long(at), text.begin() + long(end), nullptr, false);
        if (!doc.is_discarded()) {
          ReadGoogleBenchmark(doc, source, rows);
          at = end;
          continue;
        }
      }
    }
    std::string line = text.substr(at, lineEnd - at);
    if (!line.empty() && line[0] != '#') ReadLine(line, source, rows);
    at = lineEnd + 1;
  }
}

std::string Duration(double ns) {
  if (std::isnan(ns)) return "";
  char buf[32];
  const char* unit = "ns";
  double v = ns;
  if (ns >= 1e9) v = ns / 1e9, unit = "s";
  else if (ns >= 1e6) v = ns / 1e6, unit = "ms";
  else if (ns >= 1e3) v = ns / 1e3, unit = "µs";
  std::snprintf(buf, sizeof buf, v >= 100 ? "%.0f %s" : v >= 10 ? "%.1f %s" : "%.2f %s", v, unit);
  return buf;
}

std::string Ratio(double r) {
  if (std::isnan(r) || std::isinf(r)) return "";
  char buf[32];
  std::snprintf(buf, sizeof buf, r >= 100 ? "%.0fx" : r >= 10 ? "%.1fx" : "%.2fx", r);
  return buf;
}

// Display width of UTF-8 text: bytes that do not continue a character.
size_t Width(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  std::string markdownPath;
  std::vector<Row> rows;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--markdown" && i + 1 < argc) {
      markdownPath = argv[++i];
    } else {
      ReadResultFile(arg, &rows);
    }
  }

  // A result read twice (a program that printed its JSON and wrote it to a file too)
  // counts once: the first is kept.
  std::vector<Row> unique;
  for (const Row& r : rows) {
    bool seen = false;
    for (const Row& u : unique) {
      seen = seen || (u.figure == r.figure && u.contender == r.contender && u.input == r.input);
    }
    if (!seen) unique.push_back(r);
  }
  rows.swap(unique);

  // Groups in order of first appearance; in each the floor, then ours, then the others.
  std::vector<std::pair<std::string, std::string>> groups;
  for (const Row& r : rows) {
    std::pair<std::string, std::string> key{r.figure, r.input};
    if (std::find(groups.begin(), groups.end(), key) == groups.end()) groups.push_back(key);
  }
  std::vector<std::vector<std::string>> table;
  table.push_back({"figure", "input", "contender", "median", "±", "x floor", "ours faster", "notes"});
  for (const auto& key : groups) {
    std::vector<const Row*> members;
    for (Role role : {Role::kFloor, Role::kOurs, Role::kAlternative}) {
      for (const Row& r : rows) {
        if (r.figure == key.first && r.input == key.second && RoleOf(r.contender) == role) members.push_back(&r);
      }
    }
    double floorNs = NAN, oursNs = NAN;
    for (const Row* r : members) {
      if (!r->error.empty()) continue;
      if (RoleOf(r->contender) == Role::kFloor && std::isnan(floorNs)) floorNs = r->medianNs;
      // Ours: the slowest of our roads, so that no alternative is flattered.
      if (RoleOf(r->contender) == Role::kOurs && !(r->medianNs <= oursNs)) oursNs = r->medianNs;
    }
    bool first = true;
    for (const Row* r : members) {
      std::vector<std::string> cells;
      cells.push_back(first ? r->figure : "");
      cells.push_back(first ? r->input : "");
      first = false;
      cells.push_back(r->contender);
      if (!r->error.empty()) {
        cells.push_back("error: " + r->error);
        cells.insert(cells.end(), {"", "", "", ""});
      } else {
        cells.push_back(Duration(r->medianNs));
        char spread[16] = "";
        if (!std::isnan(r->spreadPercent)) {
          std::snprintf(spread, sizeof spread, r->spreadPercent < 10 ? "%.1f%%" : "%.0f%%", r->spreadPercent);
        }
        cells.push_back(spread);
        cells.push_back(Ratio(r->medianNs / floorNs));
        cells.push_back(RoleOf(r->contender) == Role::kAlternative ? Ratio(r->medianNs / oursNs) : "");
        std::string notes;
        for (const auto& [k, v] : r->notes) notes += (notes.empty() ? "" : " ") + (k.empty() ? v : k + "=" + v);
        cells.push_back(notes);
      }
      table.push_back(cells);
    }
  }

  std::vector<size_t> widths(table[0].size(), 0);
  for (const auto& cells : table) {
    for (size_t i = 0; i < cells.size(); ++i) widths[i] = std::max(widths[i], Width(cells[i]));
  }
  // Numbers line up on the right, names on the left.
  auto rightAligned = [](size_t column) { return column >= 3 && column <= 6; };
  for (const auto& cells : table) {
    std::string line;
    for (size_t i = 0; i < cells.size(); ++i) {
      std::string pad(widths[i] - Width(cells[i]), ' ');
      line += rightAligned(i) ? pad + cells[i] : cells[i] + (i + 1 < cells.size() ? pad : "");
      if (i + 1 < cells.size()) line += "  ";
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    std::printf("%s\n", line.c_str());
  }

  if (!markdownPath.empty()) {
    std::ofstream md(markdownPath, std::ios::trunc);
    for (size_t n = 0; n < table.size(); ++n) {
      md << '|';
      for (const std::string& c : table[n]) md << ' ' << c << " |";
      md << '\n';
      if (n == 0) {
        md << '|';
        for (size_t i = 0; i < table[0].size(); ++i) md << (rightAligned(i) ? "---:|" : "---|");
        md << '\n';
      }
    }
  }
  return rows.empty() ? 1 : 0;
}
