"""scripts/check-format on a small repository with the project's formatter settings: formatted C++
and TypeScript pass, a badly formatted line in either fails naming its file, and --fix formats
both."""
import os
import shutil
import subprocess
import tempfile
import unittest

ROOT = os.environ.get("QUELMO_SOURCE_DIR") or os.path.abspath(os.path.join(os.path.dirname(__file__), "../../.."))

FORMATTED = {
    "src/core/clock.cpp": "int twice(int x) { return 2 * x; }\n",
    "ui/src/lib/units.ts": "export function toMetric(value: number, factor = 1.609): number {\n"
                           "  return value * factor;\n}\n",
    "ui/vite.config.ts": "export default { base: '/' };\n",
    "ui/src/settings_window/sync.ts": """export async function send(bus: Bus): Promise<void> {
  await bus.port('settings').emitTo('main', 'settings-sync:update', {
    wsApi_port: 70000,
    notifications_provider: 'X',
    bogus: 1,
    driver: 'VIRTUAL',
    units: 'FURLONGS',
  });
}
""",
}
# One badly formatted line each, in a file the check must name.
BADLY = {
    "src/core/clock.cpp": "int twice(int x)   { return 2*x; }\n",
    "ui/src/lib/units.ts": 'export function toMetric(value: number, factor = 1.609): number { return value * factor }\n',
    # Prettier's first pass breaks the chain and the object; only a second one joins the chain.
    "ui/src/settings_window/sync.ts": """export async function send(bus: Bus): Promise<void> {
  await bus.port('settings').emitTo('main', 'settings-sync:update',
    { wsApi_port: 70000, notifications_provider: 'X', bogus: 1, driver: 'VIRTUAL', units: 'FURLONGS' });
}
""",
}


class CheckFormat(unittest.TestCase):
    def setUp(self):
        self.tree = tempfile.mkdtemp(prefix="quelmo-format-")
        for name in ("scripts/check-format", ".clang-format", "ui/.prettierrc.yaml"):
            os.makedirs(os.path.dirname(os.path.join(self.tree, name)), exist_ok=True)
            shutil.copy2(os.path.join(ROOT, name), os.path.join(self.tree, name))
        os.symlink(os.path.join(ROOT, "ui", "node_modules"), os.path.join(self.tree, "ui", "node_modules"))
        for path, text in FORMATTED.items():
            self.write(path, text)
        subprocess.run(["git", "init", "-q", self.tree], check=True)
        subprocess.run(["git", "-C", self.tree, "add", "."], check=True)

    def tearDown(self):
        shutil.rmtree(self.tree, ignore_errors=True)

    def write(self, path, text):
        os.makedirs(os.path.dirname(os.path.join(self.tree, path)), exist_ok=True)
        with open(os.path.join(self.tree, path), "w") as out:
            out.write(text)

    def check(self, *args):
        return subprocess.run([os.path.join(self.tree, "scripts", "check-format"), *args], capture_output=True,
                              text=True, timeout=120)

    def test_a_badly_formatted_line_fails_and_fix_formats_it(self):
        passed = self.check()
        self.assertEqual(passed.returncode, 0, passed.stderr)
        for path, text in BADLY.items():
            self.write(path, text)
        failed = self.check()
        self.assertEqual(failed.returncode, 1, failed.stderr)
        self.assertEqual(failed.stderr.splitlines(), [f"check-format: not formatted: {path}" for path in BADLY] +
                         ["check-format: scripts/check-format --fix formats them"])
        fixed = self.check("--fix")
        self.assertEqual(fixed.returncode, 0, fixed.stderr)
        for path, text in FORMATTED.items():
            with open(os.path.join(self.tree, path)) as formatted:
                self.assertEqual(formatted.read(), text, path)
        self.assertEqual(self.check().returncode, 0)

    def test_a_file_the_formatter_cannot_read_is_an_error(self):
        self.write("ui/src/lib/units.ts", "export function (\n")
        failed = self.check()
        self.assertEqual(failed.returncode, 2, failed.stderr)
        self.assertIn("ui/src/lib/units.ts", failed.stderr)


if __name__ == "__main__":
    unittest.main()
