#!/usr/bin/env bash
# The web UI's unit tests (Vitest, with a stand-in for the native bridge).
set -euo pipefail
cd "$(dirname "$0")/../ui"
npx --no-install vitest run
