"""Includes and the web UI's imports run only downward: scripts/check-layering on a small tree
refuses each wrong include or import and nothing else, and a project wired with
cmake/Layering.cmake, as the real one is, fails to build with a wrong include."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = os.environ.get("QUELMO_SOURCE_DIR") or os.path.abspath(os.path.join(os.path.dirname(__file__), "../../.."))
SCRIPT = os.path.join(ROOT, "scripts", "check-layering")

PROJECT = """
cmake_minimum_required(VERSION 3.25)
project(layering_probe LANGUAGES CXX)
include({layering})
file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${{CMAKE_SOURCE_DIR}}/src/*.cpp ${{CMAKE_SOURCE_DIR}}/lullmerevr_oscquery/*.cpp)
add_library(probe STATIC ${{sources}})
target_include_directories(probe PRIVATE ${{CMAKE_SOURCE_DIR}}/src ${{CMAKE_SOURCE_DIR}})
quelmo_check_layering(probe ${{CMAKE_SOURCE_DIR}})
"""

# Every include that may be made, one file per folder kind.
ALLOWED = {
    "src/core/clock.hpp": [],
    "src/core/clock.cpp": ["core/clock.hpp"],
    "src/platform/ble/ble.hpp": ["core/clock.hpp"],
    "src/platform/ble/ble.cpp": ["platform/ble/ble.hpp", "../../core/clock.hpp"],
    "src/shell/window.hpp": ["core/clock.hpp", "platform/ble/ble.hpp"],
    "src/shell/window.cpp": ["shell/window.hpp", "window.hpp"],
    "src/treadmill/link.hpp": ["core/clock.hpp", "platform/ble/ble.hpp", "lullmerevr_oscquery/server.hpp"],
    "src/treadmill/ftms/driver.cpp": ["treadmill/link.hpp", "../link.hpp", "<vector>"],
    "src/osc/send.cpp": ["lullmerevr_oscquery/server.hpp", "core/clock.hpp"],
    "src/app/modules.cpp": ["treadmill/link.hpp", "shell/window.hpp", "osc/send.hpp", "platform/ble/ble.hpp"],
    "src/osc/send.hpp": [],
    # a use between features that the check names
    "src/game_input/loop.hpp": ["osc/send.hpp"],
    "src/main.cpp": ["app/modules.hpp", "shell/window.hpp"],
    "src/app/modules.hpp": [],
    "lullmerevr_oscquery/server.hpp": ["core/clock.hpp", "platform/ble/ble.hpp"],
    "lullmerevr_oscquery/server.cpp": ["lullmerevr_oscquery/server.hpp", "server.hpp"],
}

# (file, include, the folder the report names as the wrong target)
WRONG = [
    ("src/treadmill/ftms/driver.cpp", "shell/window.hpp", "shell"),
    ("src/treadmill/link.hpp", "app/modules.hpp", "app"),
    ("src/treadmill/link.hpp", "osc/send.hpp", "osc"),
    ("src/osc/send.cpp", "../treadmill/link.hpp", "treadmill"),
    ("src/osc/send.hpp", "game_input/loop.hpp", "game_input"),
    ("src/shell/window.cpp", "app/modules.hpp", "app"),
    ("src/shell/window.hpp", "treadmill/link.hpp", "treadmill"),
    ("src/platform/ble/ble.cpp", "shell/window.hpp", "shell"),
    ("src/platform/ble/ble.hpp", "osc/send.hpp", "osc"),
    ("src/core/clock.cpp", "platform/ble/ble.hpp", "platform"),
    ("lullmerevr_oscquery/server.cpp", "shell/window.hpp", "shell"),
    ("lullmerevr_oscquery/server.hpp", "osc/send.hpp", "osc"),
]


def write(tree, path, includes, extra=None):
    full = os.path.join(tree, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    lines = ["#pragma once"] if path.endswith(".hpp") else []
    for include in includes + ([extra] if extra else []):
        lines.append(f"#include {include}" if include.startswith("<") else f'#include "{include}"')
    if path.endswith(".cpp"):
        lines.append("int " + path.replace("/", "_").replace(".", "_") + "() { return 0; }")
    with open(full, "w") as out:
        out.write("\n".join(lines) + "\n")


# Every import a UI file may make, one or two files per folder kind; tests and testing/ import
# anything.
UI_ALLOWED = {
    "ui/src/lib/equal.ts": [],
    "ui/src/lib/model.ts": ["import { BehaviorSubject } from 'rxjs';", "import { deepEqual } from './equal';"],
    "ui/src/lib/shared-styles.ts": ["import globalStyles from '../styles.css?inline';"],
    "ui/src/bridge/ipc.ts": ["import type { Model } from '../lib/model';"],
    "ui/src/bridge/plugins/fs.ts": ["import { invoke } from '../ipc';", "import { deepEqual } from '../../lib/equal';"],
    "ui/src/settings/keys.ts": [],
    "ui/src/settings/store.ts": ["import { Model } from '../lib/model';", "import { invoke } from '../bridge/ipc';",
                                 "import { KEYS } from './keys';"],
    "ui/src/treadmill/models.ts": [],
    "ui/src/treadmill/ports.ts": ["export type { TreadmillState } from './models';"],
    "ui/src/treadmill/ftms/driver.ts": ["import type { TreadmillState } from '../models';",
                                        "import { readTextFile } from '../../bridge/plugins/fs';"],
    "ui/src/osc/osc-service.ts": [
        "import { LitElement } from 'lit';",
        "import type { TreadmillReader } from '../treadmill/ports';",
        "import { AppSettingsService } from '../settings/store';",
        "import {\n  Model,\n} from '../lib/model';",
        "// import { TreadmillService } from '../treadmill/treadmill-service';",
        "const text = `import x from '../app/services'`;",
        "const lazy = () => import('./osc-lazy');",
    ],
    "ui/src/osc/osc-lazy.ts": ["import iconDataUrl from '../../../icons/128x128.png?inline';"],
    "ui/src/app/services.ts": ["import { FtmsDriver } from '../treadmill/ftms/driver';",
                               "import { OscService } from '../osc/osc-service';"],
    "ui/src/main.ts": ["import './styles.css';", "export { root } from './app/services';"],
    "ui/src/testing/fake-driver.ts": ["import { FtmsDriver } from '../treadmill/ftms/driver';"],
    "ui/src/osc/osc-service.test.ts": ["import { FtmsDriver } from '../treadmill/ftms/driver';",
                                       "import { root } from '../app/services';",
                                       "import { fake } from '../testing/fake-driver';"],
}

# (file, import, the folder the report names as the wrong target); the import forms vary on purpose.
UI_WRONG = [
    ("ui/src/osc/osc-service.ts", "import { speedOf } from '../treadmill/models';", "treadmill"),
    ("ui/src/osc/osc-service.ts", "import type { FtmsDriver } from '../treadmill/ftms/driver';", "treadmill"),
    ("ui/src/osc/osc-service.ts", "const fake = await import('../testing/fake-driver');", "testing"),
    ("ui/src/treadmill/ports.ts", "export type { OscState } from '../osc/osc-service';", "osc"),
    ("ui/src/treadmill/ftms/driver.ts", "import { root } from '../../app/services';", "app"),
    ("ui/src/settings/store.ts", "import type { TreadmillReader } from '../treadmill/ports';", "treadmill"),
    ("ui/src/bridge/plugins/fs.ts", "import { KEYS } from '../../settings/keys';", "settings"),
    ("ui/src/lib/model.ts", "import '../treadmill/ports';", "treadmill"),
    ("ui/src/lib/equal.ts", "import { invoke } from '../bridge/ipc';", "bridge"),
    ("ui/src/lib/equal.ts", "export * from '../main';", "main.ts"),
]


def write_ui(tree, path, statements):
    full = os.path.join(tree, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "w") as out:
        out.write("\n".join(statements + ["export const x = 1;"]) + "\n")


class Layering(unittest.TestCase):
    def setUp(self):
        self.tree = tempfile.mkdtemp(prefix="quelmo-layering-")
        for path, includes in ALLOWED.items():
            write(self.tree, path, includes)
        for path, statements in UI_ALLOWED.items():
            write_ui(self.tree, path, statements)

    def tearDown(self):
        shutil.rmtree(self.tree, ignore_errors=True)

    def check(self):
        return subprocess.run([sys.executable, SCRIPT, self.tree], capture_output=True, text=True, timeout=60)

    def test_each_rule_refuses_its_wrong_include_and_nothing_else(self):
        self.assertEqual(self.check().returncode, 0, self.check().stderr)
        for path, include, _ in WRONG:
            write(self.tree, path, ALLOWED[path] + [i for p, i, _ in WRONG if p == path])
        result = self.check()
        self.assertEqual(result.returncode, 1)
        reports = result.stderr.splitlines()
        for path, include, target in WRONG:
            self.assertTrue(any(line.startswith(f"{path}:") and f"may not include {include} ({target})" in line
                                for line in reports), f"{path} including {include}:\n{result.stderr}")
        self.assertEqual(len(reports), len(WRONG), result.stderr)

    def test_each_rule_refuses_its_wrong_import_and_nothing_else(self):
        passed = self.check()
        self.assertEqual(passed.returncode, 0, passed.stderr)
        for path in {path for path, _, _ in UI_WRONG}:
            write_ui(self.tree, path, UI_ALLOWED[path] + [s for p, s, _ in UI_WRONG if p == path])
        result = self.check()
        self.assertEqual(result.returncode, 1)
        reports = result.stderr.splitlines()
        for path, statement, target in UI_WRONG:
            specifier = statement.split("'")[1]
            self.assertTrue(any(line.startswith(f"{path}:") and f"may not import {specifier} ({target})" in line
                                for line in reports), f"{path} importing {specifier}:\n{result.stderr}")
        self.assertEqual(len(reports), len(UI_WRONG), result.stderr)
        self.assertIn("ui/src/osc/osc-service.ts:10: osc may not import ../treadmill/models (treadmill): another "
                      "feature is reached only through its ports.ts, see docs/architecture.md", reports)
        self.assertIn("ui/src/lib/equal.ts:1: lib may not import ../bridge/ipc (bridge): imports run only "
                      "downward, see docs/architecture.md", reports)

    def test_a_wrong_include_or_import_fails_the_build(self):
        with open(os.path.join(self.tree, "CMakeLists.txt"), "w") as out:
            out.write(PROJECT.format(layering=os.path.join(ROOT, "cmake", "Layering.cmake")))
        build = os.path.join(self.tree, "build")
        subprocess.run(["cmake", "-S", self.tree, "-B", build, "-G", "Ninja"], check=True, capture_output=True,
                       timeout=300)
        run = lambda: subprocess.run(["cmake", "--build", build], capture_output=True, text=True, timeout=300)
        built = run()
        self.assertEqual(built.returncode, 0, built.stdout + built.stderr)
        write(self.tree, "src/treadmill/ftms/driver.cpp", ALLOWED["src/treadmill/ftms/driver.cpp"], "shell/window.hpp")
        failed = run()
        self.assertNotEqual(failed.returncode, 0, failed.stdout)
        self.assertIn("src/treadmill/ftms/driver.cpp:4: treadmill may not include shell/window.hpp (shell)", failed.stdout)
        write(self.tree, "src/treadmill/ftms/driver.cpp", ALLOWED["src/treadmill/ftms/driver.cpp"])
        path, statement, _ = UI_WRONG[0]
        write_ui(self.tree, path, UI_ALLOWED[path] + [statement])
        failed = run()
        self.assertNotEqual(failed.returncode, 0, failed.stdout)
        self.assertIn(f"{path}:10: osc may not import ../treadmill/models (treadmill)", failed.stdout)
        write_ui(self.tree, path, UI_ALLOWED[path])
        rebuilt = run()
        self.assertEqual(rebuilt.returncode, 0, rebuilt.stdout + rebuilt.stderr)


if __name__ == "__main__":
    unittest.main()
