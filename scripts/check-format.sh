#!/usr/bin/env bash
# Every C++ file of the tree as .clang-format lays it out; prints what differs and fails
# if anything does. clang-format-14 -i on the files it names lays them out so.
set -euo pipefail
cd "$(dirname "$0")/.."
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format-14 --dry-run --Werror
