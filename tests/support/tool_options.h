// The command line of a test or benchmark tool, read with CLI11 as the launcher
// reads its own: a wrong one, or --help, ends the process with CLI11's answer.
#pragma once

#include <CLI/CLI.hpp>

#include <cstdlib>

namespace qx9::testing {

inline void parse_or_exit(CLI::App& app, int argc, char* argv[]) {
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    std::exit(app.exit(error));
  }
}

}  // namespace qx9::testing
