/*
 * Reads a scenario's YAML into a Scenario. read_scenario loads the file up to its size limit and
 * hands the text to read_scenario_text, which parses it and lets a ScenarioReader fill the
 * Scenario in. The order inside matters: the drive is listed before the files entries so that they
 * can be checked against it, and the programs are in the Scenario before the StepReader gets it. A
 * mistake is reported through YamlReader::fail with the node it stands at, or with a null mark
 * when it concerns the file as a whole.
 */
#include "qx9/scenario/scenario_reader.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "qx9/scenario/drive_copy.h"
#include "qx9/scenario/step_reader.h"

namespace qx9::scenario {
namespace {

// "${NAME}" and "${NAME:-default}" from the environment, as a shell expands them,
// so a scenario can name an executable the build made wherever the build is.
std::string expand_environment(const std::string& text) {
  // With OUT unset, "${OUT:-build}/A.COM" becomes "build/A.COM". A variable that is set but empty
  // takes the default too, and without a default gives nothing. The first "}" closes, and what a
  // variable holds is not expanded again.
  std::string expanded;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t open = text.find("${", at);
    const std::size_t close = open == std::string::npos ? open : text.find('}', open);
    // A "${" that is never closed stays in the text as it is.
    if (close == std::string::npos) break;
    expanded += text.substr(at, open - at);
    const std::string inside = text.substr(open + 2, close - open - 2);
    const std::size_t dash = inside.find(":-");
    const std::string name = inside.substr(0, dash);
    const char* value = std::getenv(name.c_str());
    if (value != nullptr && *value != '\0') {
      expanded += value;
    } else if (dash != std::string::npos) {
      expanded += inside.substr(dash + 2);
    }
    at = close + 1;
  }
  return expanded + text.substr(at);
}

// Shared by the parser's own count and the check in read, so both refuse with the same words.
ListBound step_bound() {
  return {"steps", kMaxSteps, "a scenario has at most " + std::to_string(kMaxSteps) + " steps"};
}

class ScenarioReader {
 public:
  ScenarioReader(const YamlReader& reader, Scenario& scenario) : in_(reader), scenario_(scenario) {}

  void read(const YAML::Node& root, const std::filesystem::path& shipped_drive) {
    const YamlReader::Fields fields(in_, root, "a scenario", {"name", "programs", "drive", "files", "timeout", "steps"});
    scenario_.name = fields.take("name") ? in_.text(*fields.take("name"), "name", 1000) : in_.file().stem().string();
    const Duration timeout =
        fields.take("timeout") ? in_.duration(*fields.take("timeout"), "timeout", kMaxHostWait) : kDefaultTimeout;
    const std::filesystem::path folder = in_.file().parent_path();
    const YAML::Node programs = fields.need("programs");
    // Checked before an item is read; the node pointed at is the first one too many.
    if (programs.IsSequence() && programs.size() > kMaxPrograms)
      in_.fail(programs[kMaxPrograms], "a scenario starts at most " + std::to_string(kMaxPrograms) + " programs");
    for (const YAML::Node& item : in_.items(programs, "programs")) read_program(item, folder);
    if (scenario_.programs.empty()) in_.fail(programs, "expected at least one program");
    std::optional<DriveListing> drive;
    if (const auto named = fields.take("drive")) {
      // An absolute path replaces the folder; a relative one starts at the scenario file's folder,
      // not the working directory.
      scenario_.drive = folder / expand_environment(in_.text(*named, "drive"));
      drive = listed(*named, *scenario_.drive);
    }
    if (const auto files = fields.take("files")) {
      // The shipped drive is looked through only when there are entries to check against it, and a
      // refusal then points at files, there being no drive key.
      if (!drive && !shipped_drive.empty()) drive = listed(*files, shipped_drive);
      read_files(*files, drive);
    }
    const YAML::Node steps = fields.need("steps");
    // Steps merged into the top map come past the first pass's count.
    if (steps.IsSequence() && steps.size() > kMaxSteps) in_.fail(steps[kMaxSteps], step_bound().refusal);
    StepReader step_reader(in_, scenario_, timeout);
    for (const YAML::Node& step : in_.items(steps, "steps")) scenario_.steps.push_back(step_reader.read(step));
  }

 private:
  DriveListing listed(const YAML::Node& at, const std::filesystem::path& drive) const {
    try {
      return list_drive(drive);
    } catch (const DriveRefused& refused) {
      in_.fail(at, std::string(refused.what()) + " (" + drive.string() + ")");
    }
  }

  void read_program(const YAML::Node& item, const std::filesystem::path& folder) {
    Program program;
    // yaml-cpp counts lines and columns from zero, a report from one.
    program.line = static_cast<std::size_t>(item.Mark().line) + 1;
    program.column = static_cast<std::size_t>(item.Mark().column) + 1;
    if (item.IsScalar()) {
      program.what = in_.text(item, "a program");
    } else {
      const YamlReader::Fields fields(in_, item, "a program", {"program", "args", "start"});
      program.what = in_.text(fields.need("program"), "program");
      if (const auto arguments = fields.take("args")) {
        for (const YAML::Node& argument : in_.items(*arguments, "args"))
          program.arguments.push_back(in_.text(argument, "an argument"));
      }
      if (const auto start = fields.take("start")) {
        const std::string when = in_.text(*start, "start");
        if (when != "later" && when != "now") in_.fail(*start, "expected now or later for start, got " + shown_text(when));
        program.starts_later = when == "later";
      }
    }
    program.what = expand_environment(program.what);
    const std::filesystem::path path(program.what);
    // "DEMO.COM" and "bin/demo" are files, a bare "demo" a linked program. Steps name a file by
    // its last part, so "a/X.COM" and "b/X.COM" clash below.
    const bool file = path.has_parent_path() || path.has_extension();
    program.name = file ? path.filename().string() : program.what;
    if (file && path.is_relative()) program.what = (folder / path).string();
    for (const Program& other : scenario_.programs) {
      if (other.name == program.name) in_.fail(item, "program " + program.name + " is started twice");
    }
    scenario_.programs.push_back(std::move(program));
  }

  void read_files(const YAML::Node& files, const std::optional<DriveListing>& drive) {
    if (!files.IsMap()) in_.fail(files, "expected a map of drive paths to their contents for files");
    for (auto it = files.begin(); it != files.end(); ++it) {
      // c_str ends the path at a zero byte, should the text hold one, so the checks see the name
      // the system would.
      const std::filesystem::path path = in_.text(it->first, "a file's path", 1000).c_str();
      // "web/" has no file name and is refused; so is "web/../A.HTM", although it would stay
      // inside.
      bool inside = path.is_relative() && !path.empty() && path.has_filename();
      for (const auto& part : path) inside = inside && part != ".." && part != ".";
      if (!inside) in_.fail(it->first, "expected a path inside the drive, such as web/PAGE.HTM, not " + path.string());
      if (drive) {
        const std::string why = why_not_writable(*drive, path);
        if (!why.empty()) in_.fail(it->first, why);
      }
      for (const auto& [other, unused] : scenario_.files) {
        // Compared part by part: when either path runs out, it equals the other or would have to
        // be a folder for it. "web" clashes with "web/PAGE.HTM"; "web/A" and "web/B" differ at the
        // second part and both stay.
        const auto [end, rest] = std::mismatch(other.begin(), other.end(), path.begin(), path.end());
        if (end == other.end() || rest == path.end())
          in_.fail(it->first, path.string() + " and " + other.string() + " cannot both be files");
      }
      scenario_.files.emplace_back(path, in_.text(it->second, "a file's contents"));
    }
  }

  const YamlReader& in_;
  Scenario& scenario_;
};

}  // namespace

Scenario read_scenario(const std::filesystem::path& file, const std::filesystem::path& shipped_drive) {
  const YamlReader reader(file);
  std::ifstream in(file, std::ios::binary);
  if (!in) reader.fail(YAML::Mark::null_mark(), "cannot be read");
  std::string text;
  // One byte more than the limit, so a file that is too long shows itself without being read
  // whole.
  text.resize(kMaxFileBytes + 1);
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (text.size() > kMaxFileBytes) reader.fail(YAML::Mark::null_mark(), "a scenario file has at most 16 MB");
  return read_scenario_text(text, file, shipped_drive);
}

Scenario read_scenario_text(std::string_view text, const std::filesystem::path& file,
                            const std::filesystem::path& shipped_drive) {
  const YamlReader reader(file);
  const YAML::Node root = reader.load(text, step_bound());
  Scenario scenario;
  scenario.file = file;
  ScenarioReader(reader, scenario).read(root, shipped_drive);
  return scenario;
}

}  // namespace qx9::scenario
