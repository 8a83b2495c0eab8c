#!/usr/bin/env bash
# Formats the project's C++ and Objective-C++ sources with .clang-format:
# scripts/format.sh [--check]  (--check changes nothing and fails on a difference)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

mode=(-i)
if [[ "${1:-}" == "--check" ]]; then
    mode=(--dry-run --Werror)
fi

git ls-files -- '*.cpp' '*.h' '*.mm' ':!:scripts/mac-layer-stand-ins/**' | xargs -r clang-format "${mode[@]}"
