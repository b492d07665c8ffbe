#!/usr/bin/env bash
# End-to-end tests: the real quelmo under a private Xvfb display, driven through
# WebKitWebDriver. QUELMO_BIN names the program (default build/debug/quelmo).
set -euo pipefail
cd "$(dirname "$0")/.."
export QUELMO_BIN=${QUELMO_BIN:-$PWD/build/${QUELMO_PRESET:-debug}/quelmo}
# Debian's Python: the harness uses only its standard library, but later scenarios use dbusmock.
exec /usr/bin/python3 -m unittest discover -s tests/e2e -p 'test_*.py' -v
