#!/usr/bin/env bash
# The main job: a capture from the simulated receiver with the host tool.
set -euo pipefail
cd "$(dirname "$0")/.."
echo "run: the host tool (vqrhost) has not been built yet; nothing to run" >&2
exit 1
