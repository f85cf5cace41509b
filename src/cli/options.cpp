// Shared command-line conventions of stowbox-cli (see options.h).
#include "cli/options.h"

#include "cli/json_output.h"
#include "common/text.h"
#include "common/version.h"

#include <algorithm>
#include <cstdio>

namespace sb::cli {

namespace {

// Levenshtein distance kept in one row: before row[j] is overwritten it holds the distance from
// a's first i-1 characters to b's first j, and diagonal holds the old row[j-1]. For example,
// "bakup" against "backup" gives 1 (one insertion), and an empty a gives b.size().
std::size_t editDistance(const std::string& a, const std::string& b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            // The three choices are deletion (the old row[j], from the row above, plus 1),
            // insertion (the new row[j-1] plus 1) and substitution, which costs nothing when the
            // characters match.
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// Every name a mistyped word may have meant: the options and the subcommands of app.
std::vector<std::string> knownWords(const CLI::App& app) {
    std::vector<std::string> words;
    // Only long names are collected, each with "--" before it; short names never become
    // suggestions.
    for (const CLI::Option* option : app.get_options()) {
        for (const std::string& name : option->get_lnames())
            words.push_back("--" + name);
    }
    // The empty filter takes every subcommand of app, not only the ones that were parsed.
    for (const CLI::App* sub : app.get_subcommands({}))
        words.push_back(sub->get_name());
    return words;
}

// The words of a parse error that the parser did not expect.
std::vector<std::string> unexpectedWords(const CLI::App& app) {
    std::vector<std::string> words = app.remaining();
    for (std::string& word : words) {
        // "--jsn=1" is cut to "--jsn" so the value does not count against the match; words without
        // a leading "--" are left whole.
        if (const std::size_t eq = word.find('='); word.rfind("--", 0) == 0 && eq != std::string::npos)
            word.resize(eq);
    }
    return words;
}

int report(const CLI::App& app, const CLI::Error& e) {
    // The error belongs to the innermost subcommand that was named ("stowbox-cli scheduler show").
    const CLI::App* where = &app;
    std::string name = app.get_name();
    // Each step follows the first parsed subcommand, and the loop stops at a level where none was
    // parsed.
    for (std::vector<CLI::App*> subs = where->get_subcommands(); !subs.empty(); subs = where->get_subcommands()) {
        where = subs.front();
        name += " " + where->get_name();
    }
    std::string message = e.what();
    // Each unexpected word gets at most one hint, the best match among the words known at that
    // level.
    for (const std::string& word : unexpectedWords(*where)) {
        const std::vector<std::string> close = closeMatches(word, knownWords(*where));
        if (!close.empty())
            message += "\nDid you mean '" + close.front() + "' instead of '" + word + "'?";
    }
    std::fprintf(stderr, "%s: %s\nRun '%s --help' for more information.\n", name.c_str(), message.c_str(),
                 name.c_str());
    return 2;
}

std::optional<int> finish(CLI::App& app, const CLI::ParseError& e) {
    // CLI11 reports --help and --version as a ParseError whose exit code is Success, and app.exit
    // prints the text.
    if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) {
        // --help or --version: printed on stdout.
        app.exit(e, std::cout, std::cerr);
        return 0;
    }
    // Any other parse error is a usage error: the message goes to stderr and the exit status is 2.
    return report(app, e);
}

} // namespace

std::unique_ptr<CLI::App> makeApp(const std::string& name, const std::string& description, const std::string& footer) {
    // CLI::App takes the description first and the name second.
    auto app = std::make_unique<CLI::App>(description, name);
    // Every command prints the program's version the one way: "stowbox-cli 1.251".
    app->set_version_flag("--version", std::string("stowbox-cli ") + sb::kVersion);
    app->get_formatter()->column_width(28);
    if (!footer.empty())
        app->footer(footer);
    return app;
}

// Gives nothing when the command should go on, else the exit status to return: 0 after --help or
// --version, 2 after a usage error.
std::optional<int> parseArgs(CLI::App& app, const Args& args) {
    // CLI11 takes the words in reverse order.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try {
        app.parse(reversed);
    } catch (const CLI::ParseError& e) {
        return finish(app, e);
    }
    return std::nullopt;
}

std::optional<int> parseArgv(CLI::App& app, int argc, char** argv) {
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return finish(app, e);
    }
    return std::nullopt;
}

// Matching ignores ASCII case. The allowed distance is max(2, shorter length / 3): "bakup" against
// "backup" is distance 1, within max(2, 1) = 2. The results are sorted by distance, ties keep the
// order of known, and a repeated name is listed once.
std::vector<std::string> closeMatches(const std::string& word, const std::vector<std::string>& known) {
    const std::string folded = asciiLower(word);
    std::vector<std::pair<std::size_t, std::string>> scored;
    for (const std::string& candidate : known) {
        const std::string lower = asciiLower(candidate);
        std::size_t distance = editDistance(folded, lower);
        // A word that starts or contains what was typed is close too ("fire" for "Mozilla Firefox").
        if (folded.size() >= 3 && lower.find(folded) != std::string::npos)
            distance = std::min<std::size_t>(distance, 1);
        // The limit uses the unfolded lengths, which are the same as the folded ones because
        // asciiLower changes only ASCII letters.
        const std::size_t limit = std::max<std::size_t>(2, std::min(word.size(), candidate.size()) / 3);
        if (distance <= limit)
            scored.emplace_back(distance, candidate);
    }
    std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> out;
    for (auto& entry : scored)
        if (std::find(out.begin(), out.end(), entry.second) == out.end())
            out.push_back(std::move(entry.second));
    return out;
}

// The order of tests is exact name, then one case-insensitive match, then an ambiguity error, then
// refusing digits unless byId, then an id match, then "not found". error must point to a string,
// because every failure path writes to it.
std::optional<long long> chooseProfile(const std::string& typed,
                                       const std::vector<std::pair<long long, std::string>>& known, std::string* error,
                                       bool byId) {
    for (const auto& [id, name] : known)
        if (name == typed)
            return id;
    std::vector<long long> folded;
    const std::string lower = asciiLower(typed);
    for (const auto& [id, name] : known)
        if (asciiLower(name) == lower)
            folded.push_back(id);
    if (folded.size() == 1)
        return folded.front();
    std::vector<std::string> names;
    for (const auto& [id, name] : known)
        names.push_back(name);
    if (folded.size() > 1) {
        *error =
            "the profile name '" + typed + "' is ambiguous; give it with its exact case" + (byId ? " or its id" : "");
        return std::nullopt;
    }
    const bool number =
        !typed.empty() && std::all_of(typed.begin(), typed.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (number && !byId) {
        *error = "'" + typed +
                 "' is a number, not a profile name: profile numbers change when programs are configured, so "
                 "profiles are chosen by name (see stowbox-cli profiles)";
        return std::nullopt;
    }
    // Eleven digits at most keeps std::stoll far from overflow; a longer number falls through to
    // "no profile".
    if (number && typed.size() < 12) {
        const long long wanted = std::stoll(typed);
        for (const auto& [id, name] : known)
            if (id == wanted)
                return id;
    }
    *error = "no profile is called '" + typed + "'";
    // Suggestions come from the names only, never from the ids, and the message lists at most five
    // of them.
    const std::vector<std::string> close = closeMatches(typed, names);
    if (!close.empty()) {
        *error += "; did you mean";
        for (std::size_t i = 0; i < close.size() && i < 5; ++i)
            *error += (i == 0 ? " '" : ", '") + close[i] + "'";
        *error += "?";
    } else {
        *error += " (see stowbox-cli profiles)";
    }
    return std::nullopt;
}

// Through jsonLine, a text that is not UTF-8 comes back as a byte array instead of a quoted
// string.
std::string jsonString(const std::string& text) {
    return jsonLine(Json(text));
}

// Returns 2, the same status as the parse-error path.
int usageFailure(const CLI::App& app, const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", app.get_name().c_str(), message.c_str());
    return 2;
}

} // namespace sb::cli
