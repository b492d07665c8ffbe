"""The boot record's face in the real window: a fresh LCD shows it where the distance goes,
drawn with the font bundled for it (the machine's own fonts may have none of its characters),
and the window's picture is kept in QUELMO_E2E_PICTURES (default: quelmo-e2e-pictures in the
temporary folder)."""
import os
import subprocess
import tempfile
import unittest
from pathlib import Path

from harness import DEEP_QUERY, ShellTestCase

# A new LCD in place of the running one: it starts on the boot record, as at the program's
# start, and keeps it, as its manager never gives a record (a picture takes longer than the
# boot record lasts). Its light-up flicker is run to its end, so every element is lit.
FRESH_LCD = DEEP_QUERY + """
    const old = deepQuery(document, 'app-control-view-display');
    const fresh = document.createElement('app-control-view-display');
    fresh.manager = { select: () => new Promise(() => {}) };
    old.replaceWith(fresh);
    fresh.updateComplete.then(() => {
      for (const element of fresh.shadowRoot.querySelectorAll('*'))
        for (const animation of element.getAnimations()) animation.finish();
      done(fresh.shadowRoot.querySelector('[data-field=distance]').textContent);
    });
"""

# The state of the bundled font of the face: "loaded" once a face was drawn with it.
FACE_FONT = """
    document.fonts.ready.then(() => done([...document.fonts]
      .filter(f => f.family.replace(/["']/g, '') === 'Boot Face').map(f => f.status)));
"""


class BootFaceTest(ShellTestCase):
    def test_a_fresh_lcd_draws_the_face_with_the_bundled_font(self):
        self.wait_for_view()
        pictures = Path(os.environ.get("QUELMO_E2E_PICTURES", Path(tempfile.gettempdir()) / "quelmo-e2e-pictures"))
        pictures.mkdir(parents=True, exist_ok=True)
        path = pictures / "boot-face.png"

        face = self.session.run_async(FRESH_LCD)
        self.assertRegex(face, r"[^\x00-\x7f]", "the boot record's face")
        self.window_picture(path)
        system_fonts = subprocess.run(["fc-list", ":charset=ff61 a788", "family"], capture_output=True,
                                      text=True).stdout.split("\n")
        print(f"\nboot face {face} pictured: {path}; system fonts with U+FF61 and U+A788: "
              f"{[f for f in system_fonts if f] or 'none'}")
        # The page and the views' shared styles each declare it.
        statuses = self.session.run_async(FACE_FONT)
        self.assertTrue(statuses and set(statuses) == {"loaded"}, f"the boot face's font: {statuses}")


if __name__ == "__main__":
    unittest.main()
