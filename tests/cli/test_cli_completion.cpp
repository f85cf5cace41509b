// The bash completion of stowbox-cli, run by a real bash with the bash-completion package's helpers: each
// line as typed, and a word the completion must offer. Profile names come from the real stowbox-cli on the
// PATH, in a home of the test's own whose script declares them.
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

// One check: the words typed so far, and a candidate that must show up among the offers for the
// last of them.
struct CompletionCase {
    std::vector<std::string> words; // the last one is the word being completed
    // Compared against whole lines of the completion output, never against a part of a line.
    std::string offered;
};

// Quotes a word for the shell.
std::string shellWord(const std::string& word) {
    // Wraps the word in single quotes and turns each quote inside it into '\'' (close, escaped
    // quote, reopen), so it's becomes 'it'\''s', which bash reads back as the same word.
    std::string out = "'";
    for (char c : word)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Runs the completion function as bash does on Tab and returns what it offers, one candidate per
// line, with stderr mixed in.
std::string complete(const std::vector<std::string>& words) {
    // Each call gets a fresh home and registry, so no case sees the settings or profiles of
    // another.
    sb::test::TempDir dir;
    // The two profiles declared here are the only names that profile completion can offer, and one
    // of them holds a blank.
    sb::test::writeFile(dir.path() / "home/.config/stowbox/scripts/names.lua",
                        "profile_add('Mozilla Firefox', 'browser', '') profile_add('Git', 'notes', '')");
    // STOWBOX_DATA_DIR is set empty and the XDG variables are unset so the CLI reads only this
    // home; the built CLI's folder goes first on PATH so that the completion script runs this
    // build.
    std::string script = "export HOME=" + shellWord(dir.str("home")) +
                         " STOWBOX_REGISTRY=" + shellWord(dir.str("registry")) +
                         " STOWBOX_DATA_DIR=\n"
                         "unset XDG_CONFIG_HOME XDG_DATA_HOME\nmkdir -p \"$STOWBOX_REGISTRY\"\n"
                         "PATH=$(dirname " STOWBOX_CLI "):$PATH\n"
                         "source /usr/share/bash-completion/bash_completion\n"
                         "source " STOWBOX_COMPLETIONS_DIR "/stowbox-cli.bash\n"
                         "COMP_WORDS=(";
    // COMP_WORDS gets each word quoted, while COMP_LINE is the plain words joined by single
    // blanks, as the user would have typed them.
    std::string line;
    for (const std::string& w : words) {
        script += shellWord(w) + " ";
        line += (line.empty() ? "" : " ") + w;
    }
    // COMP_CWORD is the index of the last word (2 for three words) and COMP_POINT is the end of
    // the line, as if the cursor stood just after the word being completed.
    script += ")\nCOMP_CWORD=" + std::to_string(words.size() - 1) + "\nCOMP_LINE=" + shellWord(line) +
              "\nCOMP_POINT=${#COMP_LINE}\n_stowbox_cli\nprintf '%s\\n' \"${COMPREPLY[@]}\"\n";
    sb::test::writeFile(dir.path() / "complete.sh", script);
    // The cd lets bash find complete.sh by its bare name; the loop reads until fread returns 0.
    std::FILE* out = ::popen(("cd " + dir.str() + " && bash complete.sh 2>&1").c_str(), "r");
    // If no shell can be started, the empty text makes the expectation below fail.
    if (out == nullptr)
        return {};
    std::string text;
    char buffer[4096];
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, out))
        text.append(buffer, n);
    ::pclose(out);
    return text;
}

class BashCompletion : public ::testing::TestWithParam<CompletionCase> {};

TEST_P(BashCompletion, OffersTheWord) {
    const std::string offered = complete(GetParam().words);
    // A newline is put before the output and on both sides of the candidate, so only a full line
    // counts as a match and a candidate that is only part of a longer offer does not.
    EXPECT_NE(("\n" + offered).find("\n" + GetParam().offered + "\n"), std::string::npos) << offered;
}

// An empty last word, as after "reg", asks for every candidate at that point; after an opening
// quote the name comes back without backslash escapes.
INSTANTIATE_TEST_SUITE_P(
    Lines, BashCompletion,
    ::testing::Values(CompletionCase{{"stowbox-cli", "sch"}, "scheduler"},
                      CompletionCase{{"stowbox-cli", "backup", "--th"}, "--threads"},
                      CompletionCase{{"stowbox-cli", "backup", "--fo"}, "--force"},
                      CompletionCase{{"stowbox-cli", "backup", "--co"}, "--copy-to"},
                      CompletionCase{{"stowbox-cli", "pru"}, "prune"},
                      CompletionCase{{"stowbox-cli", "prune", "--keep-w"}, "--keep-weekly"},
                      CompletionCase{{"stowbox-cli", "history", "--j"}, "--json"},
                      CompletionCase{{"stowbox-cli", "restore", "--no"}, "--no-trash"},
                      CompletionCase{{"stowbox-cli", "reg", ""}, "delete"},
                      CompletionCase{{"stowbox-cli", "reg", "set", "HKCU\\X", "v", "REG_D"}, "REG_DWORD"},
                      CompletionCase{{"stowbox-cli", "scheduler", "show", "--"}, "--json"},
                      CompletionCase{{"stowbox-cli", "scheduler", "set", "--inc"}, "--incremental"},
                      CompletionCase{{"stowbox-cli", "scheduler", "set", "--weekly", "t"}, "thu"},
                      CompletionCase{{"stowbox-cli", "scheduler", "items", "--add-p"}, "--add-path"},
                      CompletionCase{{"stowbox-cli", "custom", "add"}, "add-reg"},
                      CompletionCase{{"stowbox-cli", "conf"}, "config"},
                      CompletionCase{{"stowbox-cli", "config", "re"}, "reset"},
                      CompletionCase{{"stowbox-cli", "list", "--r"}, "--raw"},
                      // A name with a blank stays one word on the line: escaped when typed bare, as is in quotes.
                      CompletionCase{{"stowbox-cli", "profiles", "--disable", "Moz"}, "Mozilla\\ Firefox"},
                      CompletionCase{{"stowbox-cli", "backup", "--profile", "\"Moz"}, "Mozilla Firefox"},
                      CompletionCase{{"stowbox-cli", "restore", "--profile", "'Mozilla F"}, "Mozilla Firefox"},
                      CompletionCase{{"stowbox-cli", "list", "--profile", "G"}, "Git"}));

} // namespace
