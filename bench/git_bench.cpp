// Git changes of a repository with 5,000 changed files: parsing the NUL-separated status
// output (modified, untracked and renamed files) and the side-by-side rows of a unified
// diff covering all of them; then the whole read through real git (the status run of a
// change list, and the four runs of a selected file's diff) in a temporary repository.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "git/command.h"
#include "git/diff_rows.h"
#include "git/reader.h"

namespace {

using namespace kestrane::git;
namespace fs = std::filesystem;

constexpr int kFiles = 5000;

// The number keeps each path unique and `i % 97` spreads the files over 97 folders; the space in
// the file name makes the parsers cope with paths that hold one. For 2500 the result is
// "src/module_075/component file 2500.cpp".
std::string path_of(int i) {
    char name[96];
    std::snprintf(name, sizeof name, "src/module_%03d/component file %04d.cpp", i % 97, i);
    return name;
}

// Built on the first call and kept for the whole run, so the reference stays valid and the timed
// loop pays only for parsing.
const std::string& status_output() {
    static const std::string out = [] {
        std::string s;
        for (int i = 0; i < kFiles; ++i) {
            if (i % 10 == 0) {
                // A rename takes two NUL-ended fields, the new path and then the old one. The NUL
                // is added as a char because a "\0" literal would append nothing.
                s += "R  " + path_of(i) + '\0' + "old/" + path_of(i) + '\0';
            } else {
                // Of 5,000 entries 500 are renames; the rest split into 1,500 untracked and 3,000
                // modified. Entry 3 is untracked, 4 modified, 30 a rename.
                s += (i % 3 == 0 ? "?? " : " M ") + path_of(i) + '\0';
            }
        }
        return s;
    }();
    return out;
}

const std::string& diff_output() {
    static const std::string out = [] {
        std::string s = "Working tree changes\n";
        for (int i = 0; i < kFiles; ++i) {
            const std::string p = path_of(i);
            s += "diff --git a/" + p + " b/" + p + "\nindex 1111111..2222222 100644\n--- a/" + p + "\n+++ b/" + p +
                 "\n@@ -10,7 +10,8 @@ void function_" + std::to_string(i) + "()\n";
            s += "     int a = 1;\n     int b = 2;\n-    return a + b;\n+    int c = a + b;\n+    return c;\n"
                 "     // done\n }\n \n";
        }
        return s;
    }();
    return out;
}

void BM_ParseStatus5000(benchmark::State& state) {
    const std::string& out = status_output();
    for (auto _ : state) {
        auto files = parse_git_status(out);
        benchmark::DoNotOptimize(files);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(out.size()));
    state.counters["files"] = kFiles;
}
BENCHMARK(BM_ParseStatus5000)->Unit(benchmark::kMicrosecond);

void BM_ParseDiffRows5000(benchmark::State& state) {
    const std::string& out = diff_output();
    // Declared outside the loop so that the last parse's count is still there for the counter; the
    // input is the same each time.
    std::size_t rows = 0;
    for (auto _ : state) {
        auto parsed = parse_diff_rows(out);
        rows = parsed.size();
        benchmark::DoNotOptimize(parsed);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(out.size()));
    state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_ParseDiffRows5000)->Unit(benchmark::kMillisecond);

// A repository of 5,000 committed files, every one of them changed since.
class RealRepository {
public:
    RealRepository() {
        // A writable array, because mkdtemp replaces the X's in place.
        char pattern[] = "/tmp/kestrane-git-bench-XXXXXX";
        if (!::mkdtemp(pattern)) std::abort();
        root_ = pattern;
        run({"init", "-q"});
        for (int i = 0; i < kFiles; ++i) write(i, "line one\nline two\nline three\n");
        run({"add", "-A"});
        // Name, address and signing are set for this one commit, so it does not depend on the
        // machine's git configuration.
        run({"-c", "user.name=Bench", "-c", "user.email=bench@example.com", "-c", "commit.gpgsign=false", "commit",
             "-q", "-m", "base"});
        // The second line changes and a fourth is added, and nothing is staged. The size grows
        // from 29 to 37 bytes, so the change shows even where timestamps are equal.
        for (int i = 0; i < kFiles; ++i) write(i, "line one\nline 2\nline three\nline four\n");
    }
    ~RealRepository() {
        // With an error code the removal reports failure without throwing out of the destructor.
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    const fs::path& root() const { return root_; }

private:
    void write(int i, const char* content) {
        const fs::path p = root_ / path_of(i);
        fs::create_directories(p.parent_path());
        // The temporary stream closes at the end of the statement, so the content is written out
        // before the next git run.
        std::ofstream(p) << content;
    }
    void run(std::vector<std::string> args) {
        if (!run_git(root_, args)) std::abort();
    }
    fs::path root_;
};

// Made on first use, before the caller's timed loop, and shared by both benchmarks below; they
// must only read it, or the expected 5,000 entries would no longer hold.
RealRepository& repository() {
    static RealRepository repo;
    return repo;
}

void BM_ReadChangeList5000(benchmark::State& state) {
    const fs::path& root = repository().root();
    for (auto _ : state) {
        auto listing = read_git_changes(root, std::nullopt);
        if (!listing || listing->files.size() != kFiles) state.SkipWithError("unexpected listing");
        benchmark::DoNotOptimize(listing);
    }
}
BENCHMARK(BM_ReadChangeList5000)->Unit(benchmark::kMillisecond);

void BM_ReadSelectedDiff5000(benchmark::State& state) {
    const fs::path& root = repository().root();
    // The middle file, 2500.
    const std::string selected = path_of(kFiles / 2);
    for (auto _ : state) {
        auto listing = read_git_changes(root, selected);
        if (!listing || !listing->text) state.SkipWithError("unexpected listing");
        // Turning the text into rows is part of the measured time.
        auto rows = parse_diff_rows(*listing->text);
        benchmark::DoNotOptimize(rows);
    }
}
BENCHMARK(BM_ReadSelectedDiff5000)->Unit(benchmark::kMillisecond);

}  // namespace
