"""scripts/check-coawait on a small tree: each shape it must refuse, and the near misses it must
let through."""
import os
import subprocess
import sys
import tempfile
import unittest

ROOT = os.environ.get("QUELMO_SOURCE_DIR") or os.path.abspath(os.path.join(os.path.dirname(__file__), "../../.."))
SCRIPT = os.path.join(ROOT, "scripts", "check-coawait")

API = """
#pragma once
#include <functional>
using Fill = std::function<void(int&)>;
Task<void> call_with(int a, std::function<void()> fill);
struct Bus {
    template <class T>
    Task<T> call(const char* method, Fill fill);
};
template <class F>
Task<void> run_blocking(F f);
"""

# (file name, body, what the report must say or None when nothing may be reported)
CASES = [
    ("value_capture", "co_await run_blocking([x] { use(x); });", "by-value captures"),
    ("default_copy", "co_await run_blocking([=] { use(x); });", "by-value captures"),
    ("init_capture", "co_await run_blocking([y = std::move(z)] { use(y); });", "by-value captures"),
    ("mixed_capture", "co_await run_blocking([&a, b] { use(a, b); });", "by-value captures"),
    ("copy_of_this", "co_await run_blocking([*this] { go(); });", "by-value captures"),
    ("lambda_before_await", "auto r = g([s] { return s; }, co_await h());", "by-value captures"),
    ("in_condition", "if (!co_await g([v] { return v; })) return;", "by-value captures"),
    ("multi_line", "auto r = co_await g(1,\n    2,\n    [v] { return v; });", "by-value captures"),
    ("explicit_function", "co_await call_with(1, std::function<void()>([&] {}));", "std::function built"),
    ("alias_built", "co_await bus.call<int>(\"m\", Fill(fill));", "Fill built"),
    ("reference_to_function_param", "co_await call_with(1, [&r] { r = 1; });", "turned into std::function (by call_with)"),
    ("captureless_to_function_param", "co_await call_with(1, [] {});", "turned into std::function (by call_with)"),
    ("template_call", "co_await bus->call<int>(\"m\", [](int& m) { m = 1; });", "turned into std::function (by call)"),
    ("named_closure", "auto fill = [&r] { r = 1; };\nco_await call_with(1, fill);", "closure fill turned into std::function"),
    ("awaitable_or", "co_await (read() || timer.async_wait(use_awaitable));", "awaitable ||"),
    ("operators", "using namespace boost::asio::experimental::awaitable_operators;\nauto x = 1;", "awaitable operators"),
    # Near misses.
    ("template_by_reference", "co_await run_blocking([&x] { x(); });", None),
    ("template_captureless", "co_await run_blocking([] { work(); });", None),
    ("this_pointer", "co_await run_blocking([this] { go(); });", None),
    ("named_function_value", "const Fill fill = [x](int& m) { m = x; };\nco_await bus.call<int>(\"m\", fill);", None),
    ("named_before", "auto f = [x] { return x; };\nco_await g();\nf();", None),
    ("coroutine_lambda_body", "spawn([x]() -> Task<void> { co_await sleep_for(x); }());", None),
    ("subscript", "co_await g(values[i], table[2][3]);", None),
    ("logical_or_of_results", "if (co_await a() || co_await b()) return;", None),
    ("comment_and_text", "// co_await g([x] {});\nlog(\"co_await g([x] {})\");\n/* co_await (a || b) */", None),
    ("function_outside_await", "std::function<void()> f = [x] {};\nco_await g();", None),
    ("cast_after_a_loop", "for (auto& c : all) {\n    c.close([x] { use(x); });\n}\n(void)co_await g();", None),
]


class CoAwaitCheck(unittest.TestCase):
    def test_refuses_each_shape_and_passes_the_near_misses(self):
        with tempfile.TemporaryDirectory() as tree:
            folder = os.path.join(tree, "src", "feature")
            os.makedirs(folder)
            with open(os.path.join(folder, "api.hpp"), "w") as out:
                out.write(API)
            for name, body, _ in CASES:
                with open(os.path.join(folder, name + ".cpp"), "w") as out:
                    out.write('#include "feature/api.hpp"\nTask<void> f() {\n' + body + "\n}\n")
            # Inside core the awaitable operators are the building block of with_timeout.
            os.makedirs(os.path.join(tree, "src", "core"))
            with open(os.path.join(tree, "src", "core", "timeout.hpp"), "w") as out:
                out.write("using namespace boost::asio::experimental::awaitable_operators;\n"
                          "Task<void> t() { co_await (a() || timer.async_wait(use_awaitable)); }\n")
            result = subprocess.run([sys.executable, SCRIPT, tree], capture_output=True, text=True, timeout=60)
            self.assertEqual(result.returncode, 1, result.stderr)
            lines = result.stderr.splitlines()
            for name, body, expected in CASES:
                reported = [line for line in lines if line.startswith(f"src/feature/{name}.cpp:")]
                if expected is None:
                    self.assertEqual(reported, [], f"{name}: {body}")
                else:
                    self.assertTrue(any(expected in line for line in reported), f"{name}: {body}\n{reported}")
            self.assertFalse([line for line in lines if "src/core/" in line], lines)
            self.assertFalse([line for line in lines if "api.hpp" in line], lines)


if __name__ == "__main__":
    unittest.main()
