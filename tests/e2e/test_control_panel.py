"""The control panel in the real window, on the simulated treadmill: the LCD after its boot
record, START, + and −, the unit switch and STOP pressed with real pointer input, the press
rule of the keys, the window's picture, the driver question of the input switch without a
virtual input device, renders of the LCD while walking, and the close tab.

The steps build on each other (one program run), so the tests are numbered in their order. The
window's picture is kept in QUELMO_E2E_PICTURES (default: quelmo-e2e-pictures in the temporary
folder)."""
import json
import os
import struct
import subprocess
import tempfile
import time
import unittest
import zlib
from pathlib import Path

from harness import DEEP_QUERY, FakeBluezTestCase, ShellTestCase, wait_until

LIT_LAMPS = DEEP_QUERY + """
    const display = deepQuery(document, 'app-control-view-display');
    return [...display.shadowRoot.querySelectorAll('[data-lamp]')].filter(l => !l.classList.contains('off'))
      .map(l => l.dataset.lamp);
"""

LCD_TEXT = DEEP_QUERY + """
    const value = deepQuery(document, `app-lcd-speed-value[data-field=${arguments[0]}]`);
    if (!value) return null;
    const digits = value.shadowRoot.querySelector('.digits').textContent;
    const lit = !value.shadowRoot.querySelector('.point').classList.contains('off');
    return lit ? digits[0] + '.' + digits[1] : digits;
"""


def read_png(path):
    """(width, height, rows of (r, g, b, a)) of an 8-bit RGB or RGBA PNG, without a library."""
    data = Path(path).read_bytes()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    pos, chunks = 8, {}
    idat = b""
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IDAT":
            idat += body
        else:
            chunks.setdefault(kind, body)
        pos += 12 + length
    width, height, depth, colour = struct.unpack(">IIBB", chunks[b"IHDR"][:10])
    assert depth == 8 and colour in (2, 6), f"PNG depth {depth} colour type {colour}"
    channels = 4 if colour == 6 else 3
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up = previous[i]
            corner = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 0xFF
        rows.append([tuple(line[x * channels:(x + 1) * channels]) + ((255,) if channels == 3 else ())
                     for x in range(width)])
        previous = line
    return width, height, rows


class ControlPanelTest(ShellTestCase):
    data_files = {"app_settings.dat": json.dumps({"driver": "VIRTUAL"})}

    @classmethod
    def session_env(cls):
        # No virtual input device, whatever this machine has.
        return {"QUELMO_UINPUT_DEVICE": str(cls.tmp / "no-uinput")}

    def lcd(self, field):
        return self.session.run(LCD_TEXT, field)

    def wait_lcd(self, field, text, timeout=5.0):
        last = []

        def check():
            last[:] = [self.lcd(field)]
            return last[0] == text
        try:
            wait_until(check, timeout, f"{field} to read {text}")
        except AssertionError:
            raise AssertionError(f"{field} reads {last[0] if last else None!r}, not {text!r}") from None

    def press(self, key):
        self.click(f"[data-id={key}]")

    def unit_lit(self):
        return self.session.run(DEEP_QUERY + """
            const unit = deepQuery(document, 'app-lcd-speed-unit');
            return [...unit.shadowRoot.querySelectorAll('div')].filter(d => !d.classList.contains('off'))
              .map(d => d.textContent);""")

    def test_1_after_the_boot_record_the_lcd_shows_the_simulated_treadmill(self):
        self.wait_for_view()
        self.wait_lcd("max", "10", timeout=10)
        self.assertEqual(self.lcd("current"), "0.0")
        self.assertEqual(self.lcd("target"), "0.0")

    def test_2_the_window_picture_shows_the_panel(self):
        self.wait_for_view()
        self.wait_lcd("max", "10", timeout=10)
        time.sleep(0.5)  # the light-up flicker has ended by now; let the last frame settle
        panel = self.deep_rect("app-control-view")
        self.assertEqual(panel, {"x": 32, "y": 32, "width": 480, "height": 784})
        pictures = Path(os.environ.get("QUELMO_E2E_PICTURES", Path(tempfile.gettempdir()) / "quelmo-e2e-pictures"))
        pictures.mkdir(parents=True, exist_ok=True)
        path = pictures / "control-panel.png"
        how = self.window_picture(path)
        print(f"\nwindow picture ({how}): {path}")
        width, height, rows = read_png(path)
        self.assertEqual((width, height), (544, 848))

        def pixel(x, y):
            return rows[int(y)][int(x)]
        # START is orange.
        x, y = self.deep_centre("[data-id=TREADMILL_START]")
        r, g, b, _ = pixel(x, y + 10)
        self.assertTrue(r > 180 and 40 < g < 140 and b < 90, f"START is {r, g, b}")
        # The LCD is dark: its lit segments and lamps are a small part of it.
        display = self.deep_rect("app-control-view-display")
        box = [rows[y][int(display["x"]):int(display["x"] + display["width"])]
               for y in range(int(display["y"]), int(display["y"] + display["height"]))]
        levels = sorted(sum(p[:3]) / 3 for row in box for p in row)
        self.assertLess(levels[len(levels) // 2], 64, "the LCD's median brightness")
        self.assertLess(sum(levels) / len(levels), 100, "the LCD's mean brightness")
        # The panel body is light grey; outside it the window is see-through or black.
        r, g, b, a = pixel(36, 700)
        self.assertTrue(min(r, g, b) > 150, f"the panel at (36, 700) is {r, g, b}")
        r, g, b, a = pixel(20, 700)
        self.assertTrue(a == 0 or max(r, g, b) < 20, f"the margin at (20, 700) is {r, g, b, a}")

    def test_2b_the_footer_shows_the_version_under_the_pointer(self):
        shown = DEEP_QUERY + """
            const maker = deepQuery(document, '[data-id=MAKER]');
            return [...maker.querySelectorAll('span')].filter(s => getComputedStyle(s).display !== 'none')
              .map(s => s.textContent);"""
        self.assertEqual(self.session.run(shown), ["dornwell"])
        x, y = self.deep_centre("[data-id=MAKER]")
        self.pointer(("move", x, y))
        wait_until(lambda: self.session.run(shown) == ["v0.2.6"], 5, "the version under the pointer")
        self.pointer(("move", x, y - 300))

    def test_3_start_walks_the_belt_and_plus_minus_step_the_target(self):
        self.wait_lcd("max", "10", timeout=10)
        self.press("TREADMILL_START")
        self.wait_lcd("target", "2.0", timeout=2)
        self.wait_lcd("current", "2.0", timeout=6)
        self.press("TARGET_SPEED_UP")
        self.wait_lcd("target", "2.5")
        self.press("TARGET_SPEED_DOWN")
        self.wait_lcd("target", "2.0")

    def test_4_the_unit_switch_lights_mph(self):
        self.press("TARGET_SPEED_UP")
        self.wait_lcd("target", "2.5")
        self.press("UNITS_SWITCH")
        self.wait_lcd("target", "1.6")
        self.assertEqual(self.unit_lit(), ["MPH"])
        self.press("UNITS_SWITCH")
        self.wait_lcd("target", "2.5")
        self.assertEqual(self.unit_lit(), ["KMPH"])

    def test_5_the_lcd_renders_only_when_a_shown_value_changes(self):
        self.wait_lcd("current", "2.5", timeout=6)
        time.sleep(1)  # the belt settles at its target
        self.session.run("""
            const display = customElements.get('app-control-view-display');
            window.__lcdRenders = [];
            const render = display.prototype.render;
            display.prototype.render = function () {
              const r = this.record.value;
              window.__lcdRenders.push(JSON.stringify(r));
              return render.call(this);
            };""")
        time.sleep(10)
        renders = self.session.run("return window.__lcdRenders")
        print(f"\nLCD renders over 10 s of steady walking: {len(renders)}")
        for before, after in zip(renders, renders[1:]):
            self.assertNotEqual(before, after, "a render without a change of what the LCD shows")
        # The statistics change what the LCD shows about once a second while walking (steps,
        # distance): no more than one render for each, and one spare.
        self.assertLessEqual(len(renders), 12)

    def test_6_a_key_fires_on_leaving_while_held_and_not_again_on_release(self):
        self.session.run(DEEP_QUERY + """
            const view = deepQuery(document, 'app-control-view');
            window.__released = [];
            const release = view.manager.onReleaseButton.bind(view.manager);
            view.manager.onReleaseButton = (id) => { window.__released.push(id); return release(id); };""")
        stop_x, stop_y = self.deep_centre("[data-id=TREADMILL_STOP]")
        up_x, up_y = self.deep_centre("[data-id=TARGET_SPEED_UP]")
        # Press +, leave it while holding, release over STOP.
        self.pointer(("move", up_x, up_y), ("down",), ("pause", 80), ("move", up_x + 120, up_y))
        wait_until(lambda: self.session.run("return window.__released.length"), 5, "the action on leaving")
        self.assertEqual(self.session.run("return window.__released"), ["TARGET_SPEED_UP"])
        self.pointer(("move", stop_x, stop_y), ("up",))
        time.sleep(0.5)
        self.assertEqual(self.session.run("return window.__released"), ["TARGET_SPEED_UP"])
        self.wait_lcd("target", "3.0")

    def test_7_stop_brings_both_speeds_to_zero(self):
        self.press("TREADMILL_STOP")
        self.wait_lcd("target", "0.0")
        self.wait_lcd("current", "0.0", timeout=8)

    def test_7b_reset_stats_takes_the_driver_away_and_the_target_does_not_come_back(self):
        self.press("TREADMILL_START")
        self.wait_lcd("current", "2.0", timeout=6)
        self.press("RESET_STATS")
        # The driver goes for a second and comes back; the belt must not start again by itself.
        self.wait_lcd("target", "0.0", timeout=2)
        wait_until(lambda: "leak_add" in self.session.run(LIT_LAMPS), 5, "the driver to come back")
        time.sleep(1.5)
        self.assertEqual((self.lcd("target"), self.lcd("current")), ("0.0", "0.0"))

    def test_8_input_switch_without_a_virtual_input_device_asks_and_keeps_the_mode(self):
        self.assertEqual(self.x_windows("Driver required"), [])
        self.press("INPUT_SWITCH")
        dialogs = wait_until(lambda: self.x_windows("Driver required"), 10, "the driver question")
        self.assertEqual(len(dialogs), 1)
        self.assertFalse(self.session.run(DEEP_QUERY + "return deepQuery(document, '[data-id=XINPUT_LED]').active"))
        self.assertTrue(self.session.run(DEEP_QUERY + "return deepQuery(document, '[data-id=OSC_LED]').active"))
        outcome = self.with_services("async (root) => [root.appSettings.state.gameInput_default_inputMode,"
                                     " root.gameInput.state.mode]")
        self.assertEqual(outcome, ["ok", ["VRChatOSC", "VRChatOSC"]])
        # Answer no (Escape), so the close of the next test is not held up by a modal question.
        subprocess.run(["xdotool", "key", "--window", str(dialogs[0]), "Escape"], env=self.env, check=False)
        try:
            wait_until(lambda: not self.x_windows("Driver required"), 5, "the question to close")
        except AssertionError:
            subprocess.run(["xdotool", "windowclose", str(dialogs[0])], env=self.env, check=False)
            wait_until(lambda: not self.x_windows("Driver required"), 5, "the question to close")

    def test_9_the_close_tab_runs_the_quit_tasks_and_the_program_exits_0(self):
        self.press("UNITS_SWITCH")
        self.wait_lcd("max", "6.2")
        # One click, held as a hand holds it: the tab sinks under the pressed pointer meanwhile,
        # and the release must still close.
        x, y = self.deep_centre("[data-id=CLOSE]")
        self.pointer(("move", x, y), ("down",), ("pause", 250), ("up",))
        self.assertEqual(self.wait_for_exit(runs=1, timeout=15), 0)
        # The settings were saved by the quit task; a new run on the same folder reads them.
        stored = json.loads((self.app_data / "app_settings.dat").read_text())
        self.assertEqual((stored["units"], stored["gameInput_default_inputMode"], stored["driver"]),
                         ("IMPERIAL", "VRChatOSC", "VIRTUAL"))
        self.restart()
        self.wait_for_view()
        self.wait_lcd("max", "6.2", timeout=10)


class WalkingPadStandbyTest(FakeBluezTestCase):
    """A WalkingPad waiting in standby lights the standby lamp only: neither running nor pause."""
    data_files = {"app_settings.dat": json.dumps({"driver": "WALKINGPAD"})}

    def test_a_walking_pad_in_standby_lights_standby(self):
        self.wait_for_view()
        last = []

        def standby():
            last[:] = [self.session.run(LIT_LAMPS)]
            return last[0] == ["leak_add", "power_settings_new"]
        try:
            wait_until(standby, 20, "the standby lamp")
        except AssertionError:
            raise AssertionError(f"lit lamps: {last[0] if last else None}") from None


if __name__ == "__main__":
    unittest.main()
