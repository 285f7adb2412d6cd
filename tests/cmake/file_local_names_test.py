#!/usr/bin/env python3
"""The file-local name check (scripts/check-file-local-names) on small sources: what it
takes for a file's own name, what it leaves, and which pairs of sources of one target it
refuses."""
import importlib.machinery
import importlib.util
import os
import sys
import unittest

_PATH = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "check-file-local-names")
_LOADER = importlib.machinery.SourceFileLoader("check_file_local_names", _PATH)
_SPEC = importlib.util.spec_from_loader(_LOADER.name, _LOADER)
names_check = importlib.util.module_from_spec(_SPEC)
_LOADER.exec_module(names_check)


def local_names(text):
    names = names_check.scan(text)[0]
    return {(n.name, n.kind, "::".join(n.namespace)) for n in names}


class Scan(unittest.TestCase):
    def test_the_names_a_file_keeps_to_itself(self):
        cases = [
            ("namespace a { namespace { int fail(int x) { return x; } } }", {("fail", "function", "a")}),
            ("namespace a { namespace {\ntemplate <typename T, typename = int>\nT pick(T t) { return t; }\n} }",
             {("pick", "function", "a")}),
            ("namespace { struct Frame { int n; }; class Row final : Base {}; }",
             {("Frame", "type", ""), ("Row", "type", "")}),
            ("namespace { enum class Kind : int { A, B }; enum { kOne, kTwo = 2 }; }",
             {("Kind", "type", ""), ("kOne", "constant", ""), ("kTwo", "constant", "")}),
            ("namespace a::b { namespace { using Map = std::map<int, int>; namespace fs = std::filesystem; } }",
             {("Map", "alias", "a::b"), ("fs", "alias", "a::b")}),
            ("namespace { using testing::HasSubstr; }", {("HasSubstr", "using", "")}),
            ("namespace { constexpr int kA = 1, kB = 2; const std::string kName = \"x\"; }",
             {("kA", "constant", ""), ("kB", "constant", ""), ("kName", "constant", "")}),
            # Outside an anonymous namespace: static names and const objects are the file's.
            ("namespace a { static void helper(); static int counter = 0; constexpr int kLimit = 4; }",
             {("helper", "function", "a"), ("counter", "variable", "a"), ("kLimit", "constant", "a")}),
            ("namespace { void (*disposition(int signal))(int) { return nullptr; } int (*table[4])() = {}; }",
             {("disposition", "function", ""), ("table", "variable", "")}),
            ("namespace { bool operator==(const A&, const A&) { return true; } }", {("operator==", "function", "")}),
            ("namespace { const auto pick = [](int x) { return x; }; std::array<int, 2> pair{1, 2}; }",
             {("pick", "constant", ""), ("pair", "variable", "")}),
        ]
        for text, expected in cases:
            with self.subTest(text=text):
                self.assertEqual(local_names(text), expected)

    def test_what_is_not_the_files_own(self):
        cases = [
            # Declared for other files, or defined for a class or a namespace elsewhere.
            "namespace a { int visible(int); int visible(int x) { return x; } }",
            "namespace a { void Store::save() { static int calls = 0; } }",
            "namespace a { void b::helper() {} extern const int kShared; inline constexpr int kHeader = 1; }",
            "namespace a { const char* kPointerToConst = \"x\"; }",
            # Test macros, and whatever bodies and literals hold.
            "namespace { TEST(Suite, Name) { int local = 1; struct Inner {}; } INSTANTIATE_TEST_SUITE_P(A, B, C); }",
            "void f() { namespace fs = std::filesystem; using namespace std; static int n; }",
            "const char* text = R\"(namespace { int hidden(); } {)\"; char brace = '{'; int big = 1'000'000;",
            "// namespace { int commented(); }\n/* namespace { int hidden(); } */\n#define X namespace { int y(); }\n",
            "struct Outer { static int member(); using Alias = int; };",
        ]
        for text in cases:
            with self.subTest(text=text):
                self.assertEqual(local_names(text), set())

    def test_directives_at_namespace_scope(self):
        cases = [
            ("namespace a { using namespace manager; }", [(1, "manager")]),
            ("namespace a {\nnamespace {\nusing namespace b::c;\n}\n}", [(3, "b::c")]),
            ("using namespace testing;", [(1, "testing")]),
            # A body's directive stays in the body; a standard literals namespace holds only
            # literal operators.
            ("void f() { using namespace manager; }", []),
            ("using namespace std::chrono_literals; using namespace std::literals;", []),
        ]
        for text, expected in cases:
            with self.subTest(text=text):
                self.assertEqual(names_check.scan(text)[1], expected)


class Check(unittest.TestCase):
    def failures(self, **sources):
        # Every source belongs to the target "t"; a name passes as the source's text.
        return names_check.check({"t": list(sources)}, read=lambda path: sources[path])

    def test_a_name_two_sources_define_is_refused(self):
        failures = self.failures(
            operations="namespace store { namespace { template <class T> auto fail(T&& t) { return t; } } }",
            validation="namespace store { namespace { int fail(std::string_view t); } }")
        self.assertEqual(len(failures), 1)
        self.assertIn("t: `fail` is file-local in 2 sources: operations:1 (function in store), "
                      "validation:1 (function in store)", failures[0])

    def test_a_file_local_function_another_source_defines_for_other_files_is_refused(self):
        # In a batch, a call to helper(7) in `calls` after `local` picks the file-local
        # helper(int) over its own helper(long).
        cases = [
            {"local": "namespace k { namespace { int helper(int x) { return x; } } }",
             "calls": "namespace k {\nlong helper(long x) { return x; }\nlong twice() { return helper(7); }\n}"},
            {"local": "namespace k { static int helper(int x) { return x; } }",
             "calls": "namespace k {\ntemplate <class T>\nT helper(T x) { return x; }\n}"},
        ]
        for sources in cases:
            with self.subTest(sources=sources):
                failures = self.failures(**sources)
                self.assertEqual(len(failures), 1, failures)
                self.assertIn("t: `helper` is file-local in local:1 (function in k) and defined for other files "
                              "in calls:", failures[0])

    def test_names_that_cannot_meet_pass(self):
        cases = [
            # Other namespaces: neither is found from the other's code.
            {"a": "namespace x { namespace { int fail(); } }", "b": "namespace y { namespace { int fail(); } }"},
            # The same alias or using-declaration, however it is spelt from its namespace.
            {"a": "namespace k::app { namespace fs = std::filesystem; using testing::slurp; }",
             "b": "namespace k::app { namespace fs = ::std::filesystem; using k::testing::slurp; }"},
            # A function defined for other files meets no file-local one of another
            # namespace, nor one of its own source, nor a member of its name.
            {"a": "namespace x { namespace { int helper(int); } }", "b": "namespace y { long helper(long x) { return x; } }"},
            {"a": "namespace k { namespace { int helper(int); } long helper(long x) { return x; } }",
             "b": "namespace k { void Store::helper() {} int helper_count() { return 0; } }"},
            # One source: its directive reaches no other.
        ]
        for sources in cases:
            with self.subTest(sources=sources):
                self.assertEqual(self.failures(**sources), [])
        self.assertEqual(names_check.check({"t": ["a"]}, read=lambda _: "using namespace testing;"), [])

    def test_aliases_and_directives_that_meet(self):
        cases = [
            ({"a": "namespace { using Clock = std::chrono::steady_clock; }",
              "b": "namespace { using Clock = std::chrono::system_clock; }"}, "`Clock` is file-local in 2 sources"),
            ({"a": "namespace k { using platform::write; }", "b": "namespace k { namespace { void write(int); } }"},
             "`write` is file-local in 2 sources"),
            ({"a": "namespace k { using namespace manager; }", "b": "namespace k { void f(); }"},
             "a:1: `using namespace manager` at namespace scope reaches the sources after it in a batch of t"),
        ]
        for sources, expected in cases:
            with self.subTest(sources=sources):
                failures = self.failures(**sources)
                self.assertEqual(len(failures), 1, failures)
                self.assertIn(expected, failures[0])


if __name__ == "__main__":
    sys.exit(unittest.main())
