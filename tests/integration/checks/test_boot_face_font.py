"""The font bundled for the LCD's boot face draws every character of the face:
scripts/boot-face-font --check passes on the source as it is, and fails, naming the character,
once the face in a copy of the source holds one the font has no glyph for."""
import os
import subprocess
import tempfile
import unittest
from pathlib import Path

ROOT = Path(os.environ.get("QUELMO_SOURCE_DIR") or Path(__file__).resolve().parents[3])
SCRIPT = ROOT / "scripts" / "boot-face-font"
SOURCE = ROOT / "ui" / "src" / "control_panel" / "app-control-view-display.ts"


def check(source=SOURCE):
    return subprocess.run(["/usr/bin/python3", str(SCRIPT), "--check", "--source", str(source)],
                          capture_output=True, text=True)


class BootFaceFontTest(unittest.TestCase):
    def test_the_bundled_font_draws_the_face(self):
        outcome = check()
        self.assertEqual((outcome.returncode, outcome.stderr), (0, ""))

    def test_a_character_without_a_glyph_fails_the_check(self):
        text = SOURCE.read_text(encoding="utf-8")
        marker = "distance: '"
        self.assertEqual(text.count(marker), 1, "the boot record's distance text")
        # (what is added to the face's literal, as the check names it)
        for added, named in [("\\u263A", "U+263A"), ("Z", "U+005A")]:
            with self.subTest(added=added), tempfile.TemporaryDirectory() as tmp:
                source = Path(tmp) / SOURCE.name
                source.write_text(text.replace(marker, marker + added), encoding="utf-8")
                outcome = check(source)
                self.assertEqual(outcome.returncode, 1, outcome.stderr)
                self.assertEqual(len(outcome.stderr.splitlines()), 1, outcome.stderr)
                self.assertIn(f"no glyph for {named}", outcome.stderr)


if __name__ == "__main__":
    unittest.main()
