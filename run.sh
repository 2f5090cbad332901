#!/usr/bin/env bash
# Sets up and runs the main job; see scripts/run.sh.
exec bash "$(dirname "${BASH_SOURCE[0]}")/scripts/run.sh" "$@"
