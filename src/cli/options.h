// What every stowbox-cli command shares on its command line: CLI11 parsing with --opt=value and --opt value,
// "--", -h/--help and --version, "did you mean" for a mistyped option or command, usage errors on stderr with
// exit status 2; and the choice of a profile by name or id.
#pragma once

#include "archive/reg_entry.h"
#include "cli/commands.h"
#include "common/util.h"

#include <CLI/CLI.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sb::cli {

// A command's parser: its name ("stowbox-cli backup"), a description, and the exit-status text shown below
// its help.
std::unique_ptr<CLI::App> makeApp(const std::string& name, const std::string& description,
                                  const std::string& footer = {});

// Parses args (the words after the command's name). Returns nullopt when the command should run, else the
// exit status to end with: 0 after printing help or the version, 2 after a usage error (printed to stderr with
// the close matches of a mistyped word).
std::optional<int> parseArgs(CLI::App& app, const Args& args);
// The same for a whole argv (the program's own parser).
std::optional<int> parseArgv(CLI::App& app, int argc, char** argv);

// The known words closest to word (edit distance, case-insensitive), best first; empty when none is close.
std::vector<std::string> closeMatches(const std::string& word, const std::vector<std::string>& known);

// Chooses one entry of (id, name) by what the user typed: the exact name, else the one name equal to it
// case-insensitively, else, when byId, the entry whose id it is. On failure, error says why and lists close
// matches. The catalogue's ids change meaning when a program is configured, so those are chosen by name only.
std::optional<long long> chooseProfile(const std::string& typed,
                                       const std::vector<std::pair<long long, std::string>>& known, std::string* error,
                                       bool byId = true);

// A registry key as the user writes it: "HKEY_CURRENT_USER\Software\X" or "HKCU\Software\X" (any case of the
// root name); nullopt for an unknown root.
std::optional<RegKeyRef> parseKeyArgument(const std::string& text);

// text as a JSON value for the --json output of a command that prints as it goes: a string literal, quotes
// included, or the array of its bytes when it is not UTF-8 (json_output.h).
std::string jsonString(const std::string& text);

// Prints "<command>: <message>" to stderr and returns 2.
int usageFailure(const CLI::App& app, const std::string& message);

} // namespace sb::cli
